// The service object outside start/fini, and the host-side exports: trace
// lines with masks and positions, init's results, info, the factory and its
// deleter, status records, the version record.
#include "zrtlcorvelservice.h"
#include "zrtestrows.h"
#include "zrtlsvctestsupport.h"

#include <zrsfwmockorbgmock.h>

#include <ace/Log_Msg.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <ostream>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>

using ::testing::ElementsAre;
using ::testing::Pair;
using ::testing::Return;

namespace {

using zrtest::operator<<;  // rows print by their names

// Compared as exact text with the file name in trace lines and in ACE's status record. Each "\\"
// is one backslash in the string, and the last separator is a forward slash.
const char* const kServicePath = "\\hmi_prog\\svc\\zrtlcorvelservice/zrtlcorvelservice";
const char* const kInfoText = "Sparse info from ZrTlCorvelService.";

// Shared base of the tests here. The mock manager is a member, so each test gets its own, and a
// default or expectation set in one test or row cannot leak into the next. NiceMock keeps calls
// without an expectation from printing warnings.
class ServiceObjectTest : public ::testing::Test {
protected:
    // Runs before each test, which matters because LinesFollowTheTraceMask changes the module's
    // mask and does not put it back itself.
    void SetUp() override { zrtltest::openModuleTrace(); }

    ::testing::NiceMock<zrsfwmockorb::MockOrbManager> m_orb;

    // Every line carries the service's source path and the line of a trace
    // statement of the service's source.
    static void expectServicePositions(const std::vector<zrtrc::Line>& lines)
    {
        for (const zrtrc::Line& line : lines) {
            EXPECT_EQ(line.file, kServicePath) << line.text;
            // The reported number is looked up in the service's source text instead of being
            // compared with a fixed number, so that source can gain or lose lines without edits
            // here. The looked-up line itself has to contain "ZRTL_TRACE(". An empty list passes,
            // as for the destructor row.
            EXPECT_NE(zrtltest::serviceSourceLine(line.line).find("ZRTL_TRACE("), std::string::npos)
                << line.text << " at line " << line.line;
        }
    }
};

// ---------------------------------------------------------------------------
// Trace lines of every operation but start and fini.

struct LineRow {
    const char* name;
    // Null stands for destruction: the test then destroys the service instead of calling something
    // on it.
    std::function<void(ZrTlCorvelService&, zrsfwmockorb::MockOrbManager&)> operation;
    // Text and mask of the expected lines, in the order they are emitted. The comparison is exact,
    // so an extra line fails the row as surely as a missing one.
    std::vector<std::pair<std::string, unsigned int>> lines;
};


// The init rows expect mask 0x40010001 and the other operations 0x40020001. The texts are not
// uniform: init's normal lines have no parentheses after the name, while its failure line has them
// and takes the place of the normal exit line.
const LineRow kLineRows[] = {
    {"InitSuccess",
     [](ZrTlCorvelService& s, zrsfwmockorb::MockOrbManager&) { s.init(0, nullptr); },
     {{"Service ZrTlCorvelService::init >>>>>", 0x40010001u}, {"Service ZrTlCorvelService::init <<<<<", 0x40010001u}}},
    {"InitFailure",
     [](ZrTlCorvelService& s, zrsfwmockorb::MockOrbManager& orb) {
         ON_CALL(orb, getObject()).WillByDefault(Return(-1));
         s.init(0, nullptr);
     },
     {{"Service ZrTlCorvelService::init >>>>>", 0x40010001u},
      {"Service ZrTlCorvelService::init() Failed to initialize ZrSfwHmiService! <<<<<", 0x40010001u}}},
    {"Suspend",
     [](ZrTlCorvelService& s, zrsfwmockorb::MockOrbManager&) { s.suspend(); },
     {{"Service ZrTlCorvelService::suspend() >>>>>", 0x40020001u},
      {"Service ZrTlCorvelService::suspend() <<<<<", 0x40020001u}}},
    {"Resume",
     [](ZrTlCorvelService& s, zrsfwmockorb::MockOrbManager&) { s.resume(); },
     {{"Service ZrTlCorvelService::resume() >>>>>", 0x40020001u},
      {"Service ZrTlCorvelService::resume() <<<<<", 0x40020001u}}},
    {"Info",
     [](ZrTlCorvelService& s, zrsfwmockorb::MockOrbManager&) {
         // A null pointer makes info allocate the text, so the row has to free it, with the array
         // form of delete.
         char* text = nullptr;
         s.info(&text);
         delete[] text;
     },
     {{"Service ZrTlCorvelService::info() >>>>>", 0x40020001u}, {"Service ZrTlCorvelService::info() <<<<<", 0x40020001u}}},
    {"QueryForShutdown",
     [](ZrTlCorvelService& s, zrsfwmockorb::MockOrbManager&) {
         bool agree = false;
         s.queryForShutdown(0, agree);
     },
     {{"Service ZrTlCorvelService::queryForShutdown() >>>>>", 0x40020001u},
      {"Service ZrTlCorvelService::queryForShutdown() <<<<<", 0x40020001u}}},
    {"CancelShutdown",
     [](ZrTlCorvelService& s, zrsfwmockorb::MockOrbManager&) { s.cancelShutdown(); },
     {{"Service ZrTlCorvelService::cancelShutdown() >>>>>", 0x40020001u},
      {"Service ZrTlCorvelService::cancelShutdown() <<<<<", 0x40020001u}}},
    {"Destructor", nullptr, {}},
};

class ServiceLineTest : public ServiceObjectTest, public ::testing::WithParamInterface<LineRow> {};

TEST_P(ServiceLineTest, EmitsItsLinesWithMaskAndPosition)
{
    const LineRow& row = GetParam();
    std::unique_ptr<ZrTlCorvelService> service(new ZrTlCorvelService);
    // Opened after the service is built, so the constructor's two lines stay out of the
    // comparison. The destructor row calls reset while the capture is still open, which is how its
    // empty list proves that destruction is silent.
    zrtltest::TraceCapture capture;
    if (row.operation)
        row.operation(*service, m_orb);
    else
        service.reset();
    EXPECT_EQ(capture.textsAndMasks(), row.lines);
    expectServicePositions(capture.lines());
}

INSTANTIATE_TEST_SUITE_P(Operations, ServiceLineTest, ::testing::ValuesIn(kLineRows),
                         zrtest::RowName());

TEST_F(ServiceObjectTest, ConstructorEmitsEntryAndExit)
{
    // Has to come before the service, since the lines under test are written during construction.
    zrtltest::TraceCapture capture;
    ZrTlCorvelService service;
    EXPECT_THAT(capture.textsAndMasks(),
                ElementsAre(Pair("Service ZrTlCorvelService::ZrTlCorvelService() >>>>>", 0x40010001u),
                            Pair("Service ZrTlCorvelService::ZrTlCorvelService() <<<<<", 0x40010001u)));
    expectServicePositions(capture.lines());
}

TEST_F(ServiceObjectTest, LinesFollowTheTraceMask)
{
    // Level 3 (the registered default) keeps the level-4 lines back.
    zrtrc::setModuleMask(zrtltest::kModule, 0x3fffffffu);
    // One capture serves both halves of the test. The first half must leave it empty, so the final
    // comparison sees just what was emitted under the second mask.
    zrtltest::TraceCapture capture;
    ZrTlCorvelService service;
    service.suspend();
    EXPECT_TRUE(capture.lines().empty());
    // Without the 0x20000 category the 0x40020001 lines stay back, the
    // 0x40010001 lines do not.
    zrtrc::setModuleMask(zrtltest::kModule, 0xfffdffffu);
    // Mask 0xfffdffff lacks only bit 0x20000. 0x40020001 has that bit, so suspend adds nothing;
    // 0x40010001 does not have it, so both init lines come through.
    service.suspend();
    service.init(0, nullptr);
    EXPECT_EQ(capture.texts(),
              (std::vector<std::string>{"Service ZrTlCorvelService::init >>>>>", "Service ZrTlCorvelService::init <<<<<"}));
}

// ---------------------------------------------------------------------------
// init

// The base's init takes the ORB manager; init answers 0 when it could, -1
// when not (whatever negative the manager answered).
TEST_F(ServiceObjectTest, InitMapsTheBaseResult)
{
    const std::pair<long, int> cases[] = {{-7, -1}, {-1, -1}, {0, 0}};
    for (const auto& c : cases) {
        m_orb.restoreDefaults();
        // Each pass adds an expectation for exactly one call. The newest matching expectation is
        // tried first, so a pass gets its own answer and not that of an earlier pass; a second
        // getObject call within one init would fail the test.
        EXPECT_CALL(m_orb, getObject()).WillOnce(Return(c.first));
        ZrTlCorvelService service;
        zrtltest::Args args{"-lib", "x", "-ORBendPoint", "giop:tcp:127.0.0.1:"};
        EXPECT_EQ(service.init(args.argc(), args.argv()), c.second) << "manager's answer " << c.first;
    }
}

TEST_F(ServiceObjectTest, InitThroughTheSharedObjectInterface)
{
    // This expectation is what proves that the service's override ran through the base reference.
    // The -1 alone would not, because ACE_Shared_Object's own init also returns -1.
    EXPECT_CALL(m_orb, getObject()).WillOnce(Return(-7));
    ZrTlCorvelService service;
    ACE_Shared_Object& shared = service;
    EXPECT_EQ(shared.init(0, nullptr), -1);
}

// ---------------------------------------------------------------------------
// info

TEST_F(ServiceObjectTest, InfoWithoutBufferHandsOutANewCopy)
{
    ZrTlCorvelService service;
    char* text = nullptr;
    // With a null pointer the length plays no part: 0 here and 3 below both give the full text.
    // The result counts the characters without the terminator.
    EXPECT_EQ(service.info(&text, 0), static_cast<int>(std::strlen(kInfoText)));
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, kInfoText);
    char* second = nullptr;
    service.info(&second, 3);
    // Both copies are still alive here, so different addresses cannot be the result of freed
    // memory being reused.
    EXPECT_NE(second, text) << "every call makes its own copy";
    EXPECT_STREQ(second, kInfoText);
    delete[] text;
    delete[] second;
}

// With a caller's buffer, info behaves like strncpy and returns the smaller of length and text
// size. The text has 35 characters: length 64 fills bytes 0 to 34 with text and 35 to 63 with
// zeros, while length 10 copies ten characters and adds no terminator.
TEST_F(ServiceObjectTest, InfoIntoACallerBufferIsBoundedByLength)
{
    const std::size_t textLength = std::strlen(kInfoText);
    struct Case {
        std::size_t length;
        int expected;
    };
    const Case cases[] = {
        {64, static_cast<int>(textLength)},        // copied with the rest zero-filled
        {textLength + 1, static_cast<int>(textLength)},  // exactly with terminator
        {textLength, static_cast<int>(textLength)},      // no terminator
        {10, 10},                                        // cut, no terminator
        {0, 0},                                          // nothing copied
    };
    ZrTlCorvelService service;
    for (const Case& c : cases) {
        // Larger than the longest length tried, 64, so at least 16 bytes behind the stated length
        // keep the '~' fill and reveal a write past it.
        char buffer[80];
        std::memset(buffer, '~', sizeof buffer);
        char* text = buffer;
        EXPECT_EQ(service.info(&text, c.length), c.expected) << "length " << c.length;
        EXPECT_EQ(text, buffer) << "the caller's buffer is kept";
        const std::size_t copied = std::min(c.length, textLength);
        // Built with an explicit size because the buffer has no terminator when the length is 35
        // or less.
        EXPECT_EQ(std::string(buffer, copied), std::string(kInfoText, copied)) << "length " << c.length;
        for (std::size_t i = copied; i < c.length; ++i)
            EXPECT_EQ(buffer[i], '\0') << "length " << c.length << ", byte " << i;
        for (std::size_t i = std::max(c.length, copied); i < sizeof buffer; ++i)
            EXPECT_EQ(buffer[i], '~') << "length " << c.length << ", byte " << i << " is beyond the buffer";
    }
}

TEST_F(ServiceObjectTest, InfoWithoutPointerDoesNothing)
{
    ZrTlCorvelService service;
    // Without a place to store the text the answer is 0, not the text's length.
    EXPECT_EQ(service.info(nullptr, 10), 0);
}

// ---------------------------------------------------------------------------
// suspend, resume, queryForShutdown, cancelShutdown

TEST_F(ServiceObjectTest, SuspendAndResumeRecordStatusZero)
{
    ZrTlCorvelService service;
    ACE_Service_Object& object = service;
    const std::function<int()> operations[] = {[&] { return object.suspend(); }, [&] { return object.resume(); }};
    for (const auto& operation : operations) {
        for (int round = 0; round < 2; ++round) {
            // Plants a status other than 0, so that the 0 read afterwards must come from the
            // operation. The second round shows that a repeated call records again.
            zrtltest::markLogRecord(-1);
            // Set right before the call, as the operation has to carry the current errno into the
            // record; anything run in between could change it.
            errno = ENOENT;
            EXPECT_EQ(operation(), 0);
            ACE_Log_Msg* const record = ACE_Log_Msg::instance();
            EXPECT_EQ(record->op_status(), 0);
            EXPECT_STREQ(record->file(), kServicePath);
            EXPECT_EQ(record->errnum(), ENOENT);
            EXPECT_NE(zrtltest::serviceSourceLine(record->linenum()).find("ZRTL_STATUS("), std::string::npos)
                << "line " << record->linenum();
        }
    }
    // Also after fini.
    EXPECT_EQ(service.fini(), 0);
    zrtltest::markLogRecord(-1);
    EXPECT_EQ(object.suspend(), 0);
    EXPECT_EQ(ACE_Log_Msg::instance()->op_status(), 0);
}

TEST_F(ServiceObjectTest, OtherOperationsWriteNoStatusRecord)
{
    ZrTlCorvelService service;
    zrtltest::markLogRecord(77);
    // The answers are used in order: the first init succeeds and the second, on another object,
    // fails. Neither outcome may touch the status record.
    EXPECT_CALL(m_orb, getObject()).WillOnce(Return(0)).WillOnce(Return(-1));
    service.init(0, nullptr);
    ZrTlCorvelService second;
    second.init(0, nullptr);
    char* text = nullptr;
    service.info(&text);
    delete[] text;
    bool agree = false;
    service.queryForShutdown(0, agree);
    service.cancelShutdown();
    EXPECT_EQ(ACE_Log_Msg::instance()->op_status(), 77);
    // 4711 is the line number expected from markLogRecord, so status and position together show
    // that the planted record was not overwritten.
    EXPECT_EQ(ACE_Log_Msg::instance()->linenum(), 4711);
}

TEST_F(ServiceObjectTest, QueryForShutdownAlwaysAgrees)
{
    ZrTlCorvelService service;
    for (int reason : {0, 1, -1, 12345}) {
        // Starting from false shows that agree is really written; the later run starting from true
        // shows that it is set and not toggled.
        bool agree = false;
        service.queryForShutdown(reason, agree);
        EXPECT_TRUE(agree) << reason;
    }
    bool agree = true;
    service.queryForShutdown(0, agree);
    EXPECT_TRUE(agree);
}

// ---------------------------------------------------------------------------
// Exports

TEST_F(ServiceObjectTest, FactoryFillsTheSlotAndItsDeleterDestroysSilently)
{
    ACE_Service_Object_Exterminator deleter = nullptr;
    zrtltest::TraceCapture capture;
    ACE_Service_Object* object = _make_ZrTlCorvelService(&deleter);
    ASSERT_NE(object, nullptr);
    ASSERT_NE(deleter, nullptr);
    EXPECT_NE(dynamic_cast<ZrTlCorvelService*>(object), nullptr);
    EXPECT_EQ(capture.lines().size(), 2u) << "constructor lines";

    capture.clear();
    // The deleter has to accept null. In the next call the object's address arrives as void*,
    // taken from an ACE_Service_Object*, so the deleter must cast it back to that type. The object
    // is gone afterwards.
    deleter(nullptr);
    deleter(object);
    EXPECT_TRUE(capture.lines().empty()) << "destruction traces nothing";
}

TEST_F(ServiceObjectTest, FactoryWithoutSlotStillCreates)
{
    ACE_Service_Object* object = _make_ZrTlCorvelService(nullptr);
    ASSERT_NE(object, nullptr);
    EXPECT_NE(dynamic_cast<ZrTlCorvelService*>(object), nullptr);
    delete object;
}

TEST_F(ServiceObjectTest, ExportsAreUndecoratedAndStable)
{
    // Looking a function up by its plain name works only if it has C linkage and is visible to the
    // dynamic linker. Comparing addresses also shows that the name leads to the very function this
    // test is linked against.
    EXPECT_EQ(dlsym(RTLD_DEFAULT, "_make_ZrTlCorvelService"), reinterpret_cast<void*>(&_make_ZrTlCorvelService));
    EXPECT_EQ(dlsym(RTLD_DEFAULT, "getServiceClassInfo"), reinterpret_cast<void*>(&getServiceClassInfo));
    EXPECT_EQ(dlsym(RTLD_DEFAULT, "zrVerGetVersion"), reinterpret_cast<void*>(&zrVerGetVersion));

    EXPECT_STREQ(getServiceClassInfo(), "ZrTlCorvelService");
    // Compares pointers, not texts: repeated calls must hand out the same storage, as the version
    // record does below.
    EXPECT_EQ(getServiceClassInfo(), getServiceClassInfo());
    EXPECT_EQ(zrVerGetVersion(), zrVerGetVersion());
}

TEST_F(ServiceObjectTest, VersionRecordHasEightLines)
{
    const std::string record = zrVerGetVersion();
    std::vector<std::string> lines;
    std::stringstream in(record);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 8u) << record;
    // Needed besides the count, because getline yields no extra empty line for a final newline, so
    // a record ending in one would still count eight.
    EXPECT_NE(record.back(), '\n');
    EXPECT_EQ(lines[0], "@(#) $program_version_id:");
    EXPECT_EQ(lines[1], ZRTL_TEST_MODULE_VERSION);
    EXPECT_TRUE(std::regex_match(lines[1], std::regex("[0-9]{2}\\.[0-9]{2}\\.[0-9]{2}\\.[0-9]{2}"))) << lines[1];
    EXPECT_EQ(lines[2], std::string(ZRTL_TEST_MODULE_VERSION) + "." + ZRTL_TEST_BUILD_NUMBER);
    EXPECT_TRUE(std::regex_match(lines[2], std::regex("[0-9]{2}(\\.[0-9]{2}){3}\\.[0-9]{3}"))) << lines[2];
    // The day has no padding: "Mar 5 2020" matches, while the two spaces that __DATE__ puts before
    // a one-digit day do not. Date and time change with the build, so only their form is checked.
    EXPECT_TRUE(std::regex_match(lines[3], std::regex("(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                                                      "[1-9][0-9]? [0-9]{4}")))
        << lines[3];
    EXPECT_TRUE(std::regex_match(lines[4], std::regex("[0-2][0-9]:[0-5][0-9]:[0-6][0-9]"))) << lines[4];
    // The empty line is part of the record and counts towards the eight.
    EXPECT_EQ(lines[5], "");
    EXPECT_EQ(lines[6], "Trevan Corvel");
    EXPECT_EQ(lines[7], "zrtlcorvelservice");
}

}  // namespace
