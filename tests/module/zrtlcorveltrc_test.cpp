// The module trace: the in-place trace test against the mask and flag words,
// the lazy registration with its category table, line emission, status
// records and printed exceptions.
#include "zrtlsvctestsupport.h"
#include "zrtestoutput.h"
#include "zrtestrows.h"

#include <ace/Log_Msg.h>
#include <ace/Log_Msg_Callback.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <ostream>
#include <cstdio>
#include <sstream>
#include <thread>

using zrtltest::kModule;

namespace {

using zrtest::operator<<;  // rows print by their names

// Puts the record back to the state a freshly loaded module has.
void restoreLoadState()
{
    // Only the two pointers are put back. The words they point at and the cell s_pTrc keep their
    // values, so a test that needs an unregistered module has to clear s_pTrc itself.
    ModuleTrc::s_trcCachedInfo.pMask = &ModuleTrc::s_trcDefaultMask;
    ModuleTrc::s_trcCachedInfo.pFlags = &ModuleTrc::s_trcDefaultFlags;
}

// The test prepares nothing, so it sees the load state only as long as no earlier test in the
// process has left the record pointing elsewhere.
TEST(ModuleTrcState, StartsWithDefaultWords)
{
    // The top four bits of 0x7fffffff give level 7 and the 28 bits below switch on all categories.
    // With flag word 0, a line up to level 7 passes the in-place tests before the module is
    // registered.
    EXPECT_EQ(ModuleTrc::s_trcDefaultMask, 0x7fffffffu);
    EXPECT_EQ(ModuleTrc::s_trcDefaultFlags, 0u);
    EXPECT_EQ(ModuleTrc::s_trcCachedInfo.pMask, &ModuleTrc::s_trcDefaultMask);
    EXPECT_EQ(ModuleTrc::s_trcCachedInfo.pFlags, &ModuleTrc::s_trcDefaultFlags);
}

// ---------------------------------------------------------------------------
// The in-place tests. The facility is opened completely, so its own test
// agrees to whatever reaches it; the record points at the row's words, and
// the facility repoints it exactly when a line got past the in-place tests.

struct TrcTestRow {
    const char* name;
    // The word the record's pMask points at during the row: level in the top four bits, categories
    // in the 28 bits below.
    unsigned int maskWord;
    unsigned int flagWord;
    // The level stands already shifted into the top four bits: 0x20000000 is level 2.
    unsigned int level;
    unsigned int categories;
    // Serves for two checks: the answer of isTrcOn, and whether the facility was asked at all.
    bool expected;
};


class ModuleTrcTest : public ::testing::TestWithParam<TrcTestRow> {
protected:
    // The module is opened before each row because a refusal by the facility itself would look the
    // same as a line stopped in place.
    void SetUp() override { zrtltest::openModuleTrace(); }
    // A row that is stopped in place leaves the record pointing at locals of the finished test
    // body. Without this reset the next trace line would read through dangling pointers.
    void TearDown() override { restoreLoadState(); }
};

TEST_P(ModuleTrcTest, InPlaceTestsDecideWhetherTheFacilityIsAsked)
{
    const TrcTestRow& row = GetParam();
    // The copies give the record addresses that belong to this row alone, which is what lets the
    // pointer comparison below tell whether the facility replaced them.
    unsigned int maskWord = row.maskWord;
    unsigned int flagWord = row.flagWord;
    ModuleTrc::s_trcCachedInfo.pMask = &maskWord;
    ModuleTrc::s_trcCachedInfo.pFlags = &flagWord;

    // For Level3StopsLevel4 the word 0x3fffffff has level 3 and the line has level 4, so the
    // answer is false and the facility is not reached.
    EXPECT_EQ(ModuleTrc::isTrcOn(row.level, row.categories), row.expected);
    // The facility is watched through its side effect: asked, it points pMask at a word of its
    // own, so a pointer still equal to &maskWord means it was not called.
    const bool askedFacility = ModuleTrc::s_trcCachedInfo.pMask != &maskWord;
    EXPECT_EQ(askedFacility, row.expected) << "the facility is called only for lines past the in-place tests";
}

// OnlySecondCategoryOn shows the category rule: 0x70000002 & 0x10002 leaves 0x2, which is not the
// whole 0x10002, so the line is stopped. Level8PassesLevel4 guards the unsigned comparison: read
// as signed, 0x8fffffff would be negative and lose against 0x40000000.
const TrcTestRow kTrcRows[] = {
    // Every mask in use passes the default words 0x7fffffff / 0.
    {"Default_40010001", 0x7fffffffu, 0u, 0x40000000u, 0x10001u, true},
    {"Default_40020001", 0x7fffffffu, 0u, 0x40000000u, 0x20001u, true},
    {"Default_20000100", 0x7fffffffu, 0u, 0x20000000u, 0x100u, true},
    {"Default_20000001", 0x7fffffffu, 0u, 0x20000000u, 0x1u, true},
    {"Default_20010001", 0x7fffffffu, 0u, 0x20000000u, 0x10001u, true},
    {"Default_20020002", 0x7fffffffu, 0u, 0x20000000u, 0x20002u, true},
    {"Default_00010002", 0x7fffffffu, 0u, 0x00000000u, 0x10002u, true},
    {"Default_20010002", 0x7fffffffu, 0u, 0x20000000u, 0x10002u, true},
    // Level: the word's top four bits against the line's level, unsigned.
    {"Level3PassesLevel2", 0x3fffffffu, 0u, 0x20000000u, 0x1u, true},
    {"Level3StopsLevel4", 0x3fffffffu, 0u, 0x40000000u, 0x1u, false},
    {"EqualLevelPasses", 0x4fffffffu, 0u, 0x40000000u, 0x1u, true},
    {"Level8PassesLevel4", 0x8fffffffu, 0u, 0x40000000u, 0x1u, true},
    {"Level15PassesLevel15", 0xffffffffu, 0u, 0xf0000000u, 0x1u, true},
    {"Level0PassesWordLevel0", 0x0fffffffu, 0u, 0x00000000u, 0x10002u, true},
    {"Level0PassesBareCategories", 0x00010002u, 0u, 0x00000000u, 0x10002u, true},
    {"Level2StopsWordLevel0", 0x0fffffffu, 0u, 0x20000000u, 0x1u, false},
    // Categories: every bit of the line must be on.
    {"BothCategoriesOn", 0x7fffffffu & ~0x4u, 0u, 0x20000000u, 0x10002u, true},
    {"OnlySecondCategoryOn", 0x70000002u, 0u, 0x20000000u, 0x10002u, false},
    {"OnlyFirstCategoryOn", 0x70010000u, 0u, 0x20000000u, 0x10002u, false},
    {"CategoryOff", 0x7ffffffeu, 0u, 0x20000000u, 0x1u, false},
    {"NoCategoryWordPassesOnlyNoCategoryLine", 0x70000000u, 0u, 0x20000000u, 0x0u, true},
    // Flag bit 0 turns every line off; the other flag bits do not.
    {"FlagBit0Off", 0xffffffffu, 1u, 0x20000000u, 0x1u, false},
    {"FlagBit0OffLevel0", 0xffffffffu, 0xffffffffu, 0x00000000u, 0x10002u, false},
    {"OtherFlagBitsIgnored", 0xffffffffu, 0xfffffffeu, 0x40000000u, 0x10001u, true},
};

// gtest needs the generated names to be unique and made of letters, digits and underscores, which
// limits what the name column may hold.
INSTANTIATE_TEST_SUITE_P(Words, ModuleTrcTest, ::testing::ValuesIn(kTrcRows),
                         zrtest::RowName());

TEST(ModuleTrcLines, FirstLineAfterLoadRegistersAndIsWritten)
{
    // As after load: default words, empty cell. The first line tested
    // reaches the facility, which registers the module through getTrc.
    ModuleTrc::s_pTrc = nullptr;
    restoreLoadState();
    // Registrations add up over the whole process, so the test compares with a count taken
    // beforehand instead of with a fixed number.
    const std::size_t before = zrtrc::registrations().size();
    zrtltest::TraceCapture capture;
    ZRTL_TRACE(0x20000001, ZRTL_SRC_SERVICE, "first line");
    // An assertion, because the next check calls through the pointer.
    ASSERT_NE(ModuleTrc::s_pTrc, nullptr);
    EXPECT_STREQ(ModuleTrc::s_pTrc->moduleName(), kModule);
    EXPECT_EQ(zrtrc::registrations().size(), before + 1);
    // Registered with level 3: a level-2 line is written.
    EXPECT_EQ(capture.texts(), std::vector<std::string>{"first line"});
}

TEST(ModuleTrcLines, LineCarriesMaskPositionAndConvertedArguments)
{
    zrtltest::openModuleTrace();
    zrtltest::TraceCapture capture;
    // The bytes c3 a4 are one character in UTF-8. Finding the same two bytes in the written text
    // shows that a QString given for %s is converted to UTF-8.
    const QString path = QString::fromUtf8("/x/\xc3\xa4.so");
    // The sum names the line directly below, so the trace call has to stay right under this
    // statement.
    const int line = __LINE__ + 1;
    ZRTL_TRACE(0x00010002, ZRTL_SRC_SVCADAPTERIMPL, "path %s, count %d, text %s", path, 42, "plain");
    const std::vector<zrtrc::Line> lines = capture.lines();
    // The size is asserted first because the checks below index the first element.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].mask, 0x00010002u);
    EXPECT_EQ(lines[0].file, "\\hmi_prog\\svc\\zrtlcorvelservice/zrtlcorvelsvcadapterimpl");
    EXPECT_EQ(lines[0].line, line);
    EXPECT_EQ(lines[0].text, "path /x/\xc3\xa4.so, count 42, text plain");
}

TEST(ModuleTrcLines, ArgumentsOfAnUnwantedLineAreNotEvaluated)
{
    zrtltest::openModuleTrace();
    // Lowers the module to level 2 with all categories on. The level 4 line below is then stopped,
    // while the level 2 line still passes.
    zrtrc::setModuleMask(kModule, 0x2fffffffu);
    zrtltest::TraceCapture capture;
    int evaluated = 0;
    // The lambda counts its own calls. The count stays 0 after the stopped line and is 1 after the
    // written one, so the macro tests the mask before it evaluates its arguments, and evaluates
    // them once.
    auto text = [&evaluated]() {
        ++evaluated;
        return QString("x");
    };
    ZRTL_TRACE(0x40010001, ZRTL_SRC_SERVICE, "%s", text());
    EXPECT_EQ(evaluated, 0);
    ZRTL_TRACE(0x20000001, ZRTL_SRC_SERVICE, "%s", text());
    EXPECT_EQ(evaluated, 1);
    EXPECT_EQ(capture.texts(), std::vector<std::string>{"x"});
}

TEST(ModuleTrcLines, SourcePathsAreTheModulesOwn)
{
    // The mixed separators belong to the value: backslashes up to the directory, then one forward
    // slash before the file name, and no extension.
    EXPECT_STREQ(ZRTL_SRC_SERVICE, "\\hmi_prog\\svc\\zrtlcorvelservice/zrtlcorvelservice");
    EXPECT_STREQ(ZRTL_SRC_SVCADAPTER, "\\hmi_prog\\svc\\zrtlcorvelservice/zrtlcorvelsvcadapter");
    EXPECT_STREQ(ZRTL_SRC_SVCADAPTERIMPL, "\\hmi_prog\\svc\\zrtlcorvelservice/zrtlcorvelsvcadapterimpl");
}

// ---------------------------------------------------------------------------
// Registration.

class ModuleTrcRegistration : public ::testing::Test {
protected:
    void TearDown() override
    {
        // The order matters. The refusal has to be lifted and the cell emptied before getTrc,
        // since a refused registration or the reserved value 1 would leave later tests without an
        // instance. The record is reset last, so it ends in the load state whatever registering
        // did to it.
        zrtrc::setRefuseRegistration(false);
        ModuleTrc::s_pTrc = nullptr;
        ModuleTrc::getTrc();
        restoreLoadState();
    }
};

TEST_F(ModuleTrcRegistration, RegistersTheCategoryTableOnce)
{
    const std::size_t before = zrtrc::registrations().size();
    ModuleTrc::s_pTrc = nullptr;
    ZrTrc* const trc = ModuleTrc::getTrc();
    ASSERT_NE(trc, nullptr);
    EXPECT_EQ(ModuleTrc::s_pTrc, trc);
    EXPECT_STREQ(trc->moduleName(), kModule);
    // The second call has to be answered from the cell. The count taken afterwards covers both
    // calls, so before + 1 proves that just one of them registered.
    EXPECT_EQ(ModuleTrc::getTrc(), trc);

    const std::vector<zrtrc::Registration> all = zrtrc::registrations();
    ASSERT_EQ(all.size(), before + 1) << "a registered cell is not registered again";
    const zrtrc::Registration& r = all.back();
    EXPECT_EQ(r.module, kModule);
    // 0x3fffffff is level 3 with all 28 category bits on.
    EXPECT_EQ(r.defaultMask, 0x3fffffffu);
    EXPECT_EQ(r.defaultLevelMask, 0x3fffffffu);

    // The expected table, written here on its own rather than taken from the
    // module: the texts are the module's fixed category names. Every bit not
    // listed is "?" without description.
    struct Category {
        // Index into the two vectors below, so it has to stay under 28.
        std::size_t bit;
        const char* name;
        const char* description;
    };
    const Category kNamed[] = {
        {0, "Service", "The ZrTlCorvelService itself"},
        {1, "Service Adapter", "The service adapter for ZrTlCorvelService"},
        {2, "Service Test Dialog", "The test dialog for ZrTlCorvelService"},
        {8, "trace Parameters", "trace the parameters for the calls"},
        {9, "trace Events", "trace the CORBA events and Qt Signals"},
        {10, "trace Errors", "used for all errormessages in the zrtlcorvelservice modules"},
    };
    // One entry for each of the bits 0 to 27, the part of the mask below the four level bits. The
    // loop overwrites the named ones: entry 8 becomes "trace Parameters", while entry 3 stays "?".
    std::vector<std::string> names(28, "?");
    std::vector<std::string> descriptions(28, "");
    for (const Category& c : kNamed) {
        names[c.bit] = c.name;
        descriptions[c.bit] = c.description;
    }
    EXPECT_EQ(r.names, names);
    EXPECT_EQ(r.descriptions, descriptions);
}

TEST_F(ModuleTrcRegistration, ReservedCellIsNoInstanceAndNeverRegisters)
{
    const std::size_t before = zrtrc::registrations().size();
    // The value 1 is no address of an object. getTrc has to recognise it by value, answer null and
    // leave it in place, whereas a null cell would make it register.
    ModuleTrc::s_pTrc = reinterpret_cast<ZrTrc*>(1);
    EXPECT_EQ(ModuleTrc::getTrc(), nullptr);
    EXPECT_EQ(ModuleTrc::getTrc(), nullptr);
    EXPECT_EQ(zrtrc::registrations().size(), before);
    EXPECT_EQ(ModuleTrc::s_pTrc, reinterpret_cast<ZrTrc*>(1));

    // A wanted line finds no instance and is dropped.
    zrtltest::TraceCapture capture;
    ZRTL_TRACE(0x20000001, ZRTL_SRC_SERVICE, "dropped");
    EXPECT_TRUE(capture.lines().empty());
}

TEST_F(ModuleTrcRegistration, RefusedRegistrationIsRetriedOnTheNextCall)
{
    const std::size_t before = zrtrc::registrations().size();
    ModuleTrc::s_pTrc = nullptr;
    zrtrc::setRefuseRegistration(true);
    EXPECT_EQ(ModuleTrc::getTrc(), nullptr);
    EXPECT_EQ(ModuleTrc::getTrc(), nullptr);
    // Refused attempts are recorded too: two calls add two entries, and the successful one further
    // down makes it three. The cell stays null in between, which is what allows the retry.
    EXPECT_EQ(zrtrc::registrations().size(), before + 2);
    EXPECT_EQ(ModuleTrc::s_pTrc, nullptr);

    zrtrc::setRefuseRegistration(false);
    ZrTrc* const trc = ModuleTrc::getTrc();
    ASSERT_NE(trc, nullptr);
    EXPECT_STREQ(trc->moduleName(), kModule);
    EXPECT_EQ(zrtrc::registrations().size(), before + 3);
}

// ---------------------------------------------------------------------------
// Status records and printed exceptions.

class CountingCallback : public ACE_Log_Msg_Callback {
public:
    // Counts the records handed over, so that a count of 0 can show that recording a status sends
    // none here.
    void log(ACE_Log_Record&) override { ++calls; }
    int calls = 0;
};

TEST(ModuleStatusRecord, SetsPositionStatusAndLastErrorOnly)
{
    // ACE keeps one such record for each thread, and later tests on this thread use the same one.
    // Its settings are therefore saved here and put back at the end.
    ACE_Log_Msg* const record = ACE_Log_Msg::instance();
    const bool oldRestart = record->restart();
    ACE_OSTREAM_TYPE* const oldStream = record->msg_ostream();
    ACE_Log_Msg_Callback* const oldCallback = record->msg_callback();

    std::ostringstream stream;
    CountingCallback callback;
    record->restart(false);
    record->msg_ostream(&stream);
    record->msg_callback(&callback);

    // The line number follows the status, 320 for -1 and 321 for 0, so the second pass fails if
    // values of the first one remain. Status 0 has to be recorded as well, not just failures.
    for (int status : {-1, 0}) {
        // Set directly before the call, because zrtlRecordStatus takes the last error from errno
        // and library calls in between may change it.
        errno = EACCES;
        zrtlRecordStatus(ZRTL_SRC_SERVICE, 321 + status, status);
        EXPECT_EQ(record->op_status(), status);
        EXPECT_EQ(record->linenum(), 321 + status);
        EXPECT_STREQ(record->file(), "\\hmi_prog\\svc\\zrtlcorvelservice/zrtlcorvelservice");
        EXPECT_EQ(record->errnum(), EACCES);
        EXPECT_FALSE(record->restart());
        EXPECT_EQ(record->msg_ostream(), &stream);
        EXPECT_EQ(record->msg_callback(), &callback);
    }
    EXPECT_TRUE(stream.str().empty()) << "nothing is printed";
    EXPECT_EQ(callback.calls, 0);

    // The record still points at the local stream and callback, which end with this test, so the
    // old ones have to be back before it returns.
    record->restart(oldRestart);
    record->msg_ostream(oldStream);
    record->msg_callback(oldCallback);
}

TEST(ModuleStatusRecord, IsTheCallingThreadsOwn)
{
    // The mark 99 differs from the -1 the other thread records. If both threads shared one record,
    // the check after the join would find -1.
    zrtltest::markLogRecord(99);
    std::thread other([] { zrtlRecordStatus(ZRTL_SRC_SERVICE, 1, -1); });
    other.join();
    EXPECT_EQ(ACE_Log_Msg::instance()->op_status(), 99);
}

TEST(ModuleException, PrintsCaptionAndExceptionOnStandardOutput)
{
    zrtest::OutputCapture captured(zrtest::OutputCapture::Stdout);
    try {
        // The minor code 0x12 is printed in hexadecimal and the completion status without its
        // COMPLETED_ prefix, as the expected text below shows.
        throw CORBA::TRANSIENT(0x12, CORBA::COMPLETED_MAYBE);
    } catch (const CORBA::Exception& ex) {
        zrtlPrintException(ex, "ANY EXCEPTION");
    }
    EXPECT_EQ(captured.text(),
              "ANY EXCEPTION: TRANSIENT (IDL:omg.org/CORBA/TRANSIENT:1.0), minor 0x12, completed MAYBE\n");
}

}  // namespace
