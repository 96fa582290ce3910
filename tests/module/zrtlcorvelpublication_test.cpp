// start and fini of the service object: the argument scan, the library
// search and load, the publication through the ORB manager with every
// failure, and the withdrawal with its order, failures and repetition.
// The service implementation libraries are the fixtures built beside the
// tests; the area "appl" is a temporary directory of links to them plus the
// build's lib directory.
#include "zrtlcorvelservice.h"
#include "zrtlsvctestsupport.h"

#include <zrsfwdouble.h>

#include <ace/Log_Msg.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <ostream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using zrsfwdouble::Call;
using zrsfwdouble::Throw;
using zrtltest::Args;

namespace {

typedef std::vector<std::pair<std::string, unsigned int>> Lines;

const char* const kServicePath = "\\hmi_prog\\svc\\zrtlcorvelservice/zrtlcorvelservice";
const unsigned int kEntryExit = 0x40010001u;
const unsigned int kParameter = 0x20000100u;
const unsigned int kProgress = 0x20000001u;
const unsigned int kPublish = 0x20010001u;

const std::string kEntry = "Service ZrTlCorvelService::start() >>>>>";
const std::string kExit = "Service ZrTlCorvelService::start() <<<<<";
const std::string kNoValid = "Service ZrTlCorvelService::start() no vaild parameters";
const std::string kNotFound = "Service ZrTlCorvelService::start() Library not found";
const std::string kResolve = "Service ZrTlCorvelService::start()  calling m_pLib->resolve(getInstOfService).......";
const std::string kGetInst = "Service ZrTlCorvelService::start()  calling fctGetInstOfService().......";
const std::string kNoServant = "Service ZrTlCorvelService::start() ERROR: m_pServiceImpl==0";
const std::string kActivate = "Service ZrTlCorvelService::start()  calling activatePersistentObject().......";
const std::string kActivateError = "Service ZrTlCorvelService::start() activatePersistentObject got error <<<<<";
const std::string kBind = "Service ZrTlCorvelService::start()  calling bindObjectToName().......";
const std::string kBindError = "Service ZrTlCorvelService::start() bindObjectToName got error <<<<<";
const std::string kException = "Service ZrTlCorvelService::start() EXCEPTION <<<<<";
const std::string kFiniEntry = "Service ZrTlCorvelService::fini() >>>>>";
const std::string kFiniExit = "Service ZrTlCorvelService::fini() <<<<<";

std::string loadLine(const std::string& path)
{
    return "Service ZrTlCorvelService::start()  calling new QLibrary(" + path + ").......";
}

std::string fixturePath(const std::string& variant)
{
    return std::string(ZRTL_FIXTURE_DIR) + "/libzrtlsvcfix_" + variant + ".so";
}

// The events of a fini that withdraws a published servant, in order.
const std::vector<std::string> kFullWithdrawal = {"closeServiceInst", "unbindObject", "deactivatePersistentObject",
                                                  "deleteServiceInst", "ZrSfwHmiService::fini"};

// What happened, in order: entry points of the fixtures and the ORB
// manager and base calls of the withdrawal and publication.
std::vector<std::string> g_events;

void onFixtureEvent(const char* event)
{
    g_events.push_back(event);
}

typedef void (*FixtureControl)(void (*)(const char*), int);
typedef TAO_ServantBase* (*FixtureServant)();

// Loads a fixture variant (it stays loaded, as the service leaves it) and
// hands its entry points to the test.
void* openFixture(const std::string& variant, bool throwFromGetInst = false)
{
    void* handle = dlopen(fixturePath(variant).c_str(), RTLD_NOW);
    EXPECT_NE(handle, nullptr) << dlerror();
    if (!handle)
        return nullptr;
    auto control = reinterpret_cast<FixtureControl>(dlsym(handle, "zrtlSvcFixtureControl"));
    EXPECT_NE(control, nullptr);
    if (control)
        control(&onFixtureEvent, throwFromGetInst ? 1 : 0);
    return handle;
}

TAO_ServantBase* fixtureServant(void* handle)
{
    auto servant = reinterpret_cast<FixtureServant>(dlsym(handle, "zrtlSvcFixtureServant"));
    return servant ? servant() : nullptr;
}

class PublicationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        zrsfwdouble::reset();
        zrtltest::openModuleTrace();
        ASSERT_TRUE(m_area.isValid());
        m_areaPath = QDir(m_area.path()).canonicalPath().toStdString();
        const std::string search = m_areaPath + ":" + ZRTL_FIXTURE_DIR;
        setenv("ZRHMI_AREA_APPL", search.c_str(), 1);
        g_events.clear();
        recordEvent(Call::ActivatePersistentObject, "activatePersistentObject");
        recordEvent(Call::BindObjectToName, "bindObjectToName");
        recordEvent(Call::UnbindObject, "unbindObject");
        recordEvent(Call::DeactivatePersistentObject, "deactivatePersistentObject");
        recordEvent(Call::ServiceFini, "ZrSfwHmiService::fini");
        m_full = openFixture("full");
        m_service.reset(new ZrTlCorvelService);
        ASSERT_EQ(m_service->init(0, nullptr), 0);
    }
    void TearDown() override
    {
        m_service.reset();
        unsetenv("ZRHMI_AREA_APPL");
        zrsfwdouble::reset();
    }

    static void recordEvent(Call call, const char* event)
    {
        zrsfwdouble::setHook(call, zrsfwdouble::Hook([event] { g_events.push_back(event); }));
    }

    // A link in the area named `name`, to the fixture `variant`.
    std::string linkInArea(const std::string& name, const std::string& variant = "full")
    {
        const std::string path = m_areaPath + "/" + name;
        EXPECT_TRUE(QFile::link(QString::fromStdString(fixturePath(variant)), QString::fromStdString(path)));
        return path;
    }

    int start(std::initializer_list<std::string> elements)
    {
        Args args(elements);
        return m_service->start(args.argc(), args.argv());
    }

    // Links L.dll into the area and starts with "-lib L -class N".
    int startL()
    {
        linkInArea("L.dll");
        return start({"-lib", "L", "-class", "N"});
    }

    // The lines after the entry line and the parameter lines.
    static Lines afterParameters(const Lines& lines)
    {
        std::size_t i = 0;
        if (i < lines.size() && lines[i].first == kEntry)
            ++i;
        while (i < lines.size() && lines[i].second == kParameter)
            ++i;
        return Lines(lines.begin() + static_cast<std::ptrdiff_t>(i), lines.end());
    }

    static void expectStatus(int status)
    {
        ACE_Log_Msg* const record = ACE_Log_Msg::instance();
        EXPECT_EQ(record->op_status(), status);
        EXPECT_STREQ(record->file(), kServicePath);
        EXPECT_NE(zrtltest::serviceSourceLine(record->linenum()).find("ZRTL_STATUS("), std::string::npos)
            << "line " << record->linenum();
    }
    static void expectNoStatus()
    {
        EXPECT_EQ(ACE_Log_Msg::instance()->linenum(), 4711) << "no status record";
    }

    QTemporaryDir m_area;
    std::string m_areaPath;
    void* m_full = nullptr;
    std::unique_ptr<ZrTlCorvelService> m_service;
};

// ---------------------------------------------------------------------------
// The argument scan.

struct ScanRow {
    const char* name;
    std::vector<std::string> argv;
    const char* library;  // file name found in the area; null: no vaild parameters
    const char* object;   // object name activated
};

void PrintTo(const ScanRow& row, std::ostream* os)
{
    *os << row.name;
}


const std::string kLong60 = "N123456789012345678901234567890123456789012345678901234567890";

const ScanRow kScanRows[] = {
    {"OptionsInFirstElement", {"-lib", "L", "-class", "N"}, "L.dll", "N"},
    {"OrderDoesNotMatter", {"-class", "N", "-lib", "L"}, "L.dll", "N"},
    {"LibValueAlsoOption", {"-lib", "-class", "N"}, "-class.dll", "N"},
    {"ClassValueAlsoOption", {"-class", "-lib", "L"}, "L.dll", "-lib"},
    {"LastLibWins", {"-lib", "L1", "-lib", "L2", "-class", "N"}, "L2.dll", "N"},
    {"LastClassWins", {"-class", "N1", "-lib", "L", "-class", "N2"}, "L.dll", "N2"},
    {"UnknownElementsOnlyTraced", {"prog", "-x", "-lib", "L", "--", "-class", "N"}, "L.dll", "N"},
    {"LibInLastElementChangesNothing", {"-lib", "L", "-class", "N", "-lib"}, "L.dll", "N"},
    {"DllAlwaysAppended", {"-lib", "L.dll", "-class", "N"}, "L.dll.dll", "N"},
    {"LongElementCutInTrace", {"-lib", "L", "-class", kLong60}, "L.dll", kLong60.c_str()},
    {"LibInCapitals", {"-LIB", "L", "-class", "N"}, nullptr, nullptr},
    {"ClassInOtherCase", {"-lib", "L", "-Class", "N"}, nullptr, nullptr},
    {"OptionWholeTextOnly", {"-library", "L", "-class", "N"}, nullptr, nullptr},
    {"OptionWithBlank", {"-lib ", "L", "-class", "N"}, nullptr, nullptr},
    {"ClassInLastElement", {"-lib", "L", "-class"}, nullptr, nullptr},
    {"LibOnly", {"-lib", "L"}, nullptr, nullptr},
    {"EmptyLibValue", {"-lib", "", "-class", "N"}, nullptr, nullptr},
    {"EmptyClassValue", {"-lib", "L", "-class", ""}, nullptr, nullptr},
    {"NoArguments", {}, nullptr, nullptr},
};

class ArgumentScanTest : public PublicationTest, public ::testing::WithParamInterface<ScanRow> {};

TEST_P(ArgumentScanTest, FindsLibraryAndObjectName)
{
    const ScanRow& row = GetParam();
    for (const char* name : {"L.dll", "L2.dll", "-class.dll", "L.dll.dll"})
        linkInArea(name);
    zrtltest::TraceCapture capture;
    Args args(row.argv);
    const int result = m_service->start(args.argc(), args.argv());
    const Lines lines = capture.textsAndMasks();

    Lines expectedParameters;
    if (row.argv.empty())
        expectedParameters.emplace_back("Service  --> no parameters are used.", kParameter);
    for (const std::string& element : row.argv)
        expectedParameters.emplace_back("Service  --> " + element.substr(0, 40), kParameter);
    ASSERT_GE(lines.size(), expectedParameters.size() + 1);
    EXPECT_EQ(lines[0], std::make_pair(kEntry, kEntryExit));
    EXPECT_EQ(Lines(lines.begin() + 1, lines.begin() + 1 + static_cast<std::ptrdiff_t>(expectedParameters.size())),
              expectedParameters);

    if (!row.library) {
        EXPECT_EQ(result, -1);
        EXPECT_EQ(afterParameters(lines), (Lines{{kNoValid, kProgress}}));
        EXPECT_EQ(zrsfwdouble::count(Call::ActivatePersistentObject), 0u);
        expectStatus(-1);
        return;
    }
    EXPECT_EQ(result, 0);
    const Lines rest = afterParameters(lines);
    ASSERT_FALSE(rest.empty());
    EXPECT_EQ(rest[0], std::make_pair(loadLine(m_areaPath + "/" + row.library), kProgress));
    EXPECT_EQ(zrsfwdouble::names(Call::ActivatePersistentObject), std::vector<std::string>{row.object});
    EXPECT_EQ(zrsfwdouble::names(Call::BindObjectToName), std::vector<std::string>{row.object});
}

INSTANTIATE_TEST_SUITE_P(Rows, ArgumentScanTest, ::testing::ValuesIn(kScanRows),
                         zrtltest::RowName());

TEST_F(PublicationTest, NegativeArgcUsesNoParameters)
{
    zrtltest::TraceCapture capture;
    Args args{"-lib", "L", "-class", "N"};
    EXPECT_EQ(m_service->start(-1, args.argv()), -1);
    EXPECT_EQ(capture.textsAndMasks(),
              (Lines{{kEntry, kEntryExit}, {"Service  --> no parameters are used.", kParameter}, {kNoValid, kProgress}}));
}

TEST_F(PublicationTest, ObjectNameOfAnEarlierCallOutlivesTheCallersVector)
{
    linkInArea("L.dll");
    {
        Args first{"-lib", "absent", "-class", "Kept"};
        EXPECT_EQ(m_service->start(first.argc(), first.argv()), -1);
        first.scribble();  // the host reuses or frees its vector
    }
    // No "-class" now: the earlier one still names the object.
    EXPECT_EQ(start({"-lib", "L"}), 0);
    EXPECT_EQ(zrsfwdouble::names(Call::ActivatePersistentObject), std::vector<std::string>{"Kept"});
    EXPECT_EQ(zrsfwdouble::names(Call::BindObjectToName), std::vector<std::string>{"Kept"});
}

// ---------------------------------------------------------------------------
// Publication: the whole road and every failure.

TEST_F(PublicationTest, StartPublishesTheServant)
{
    const std::string path = linkInArea("L.dll");
    zrtltest::TraceCapture capture;
    zrtltest::markLogRecord(-1);
    EXPECT_EQ(start({"-lib", "L", "-class", "Corvel/Object"}), 0);
    EXPECT_EQ(capture.textsAndMasks(), (Lines{{kEntry, kEntryExit},
                                              {"Service  --> -lib", kParameter},
                                              {"Service  --> L", kParameter},
                                              {"Service  --> -class", kParameter},
                                              {"Service  --> Corvel/Object", kParameter},
                                              {loadLine(path), kProgress},
                                              {kResolve, kProgress},
                                              {kGetInst, kProgress},
                                              {kActivate, kPublish},
                                              {kBind, kPublish},
                                              {kExit, kEntryExit}}));
    for (const zrtrc::Line& line : capture.lines()) {
        EXPECT_EQ(line.file, kServicePath);
        EXPECT_NE(zrtltest::serviceSourceLine(line.line).find("ZRTL_TRACE("), std::string::npos) << line.text;
    }
    expectStatus(0);
    EXPECT_EQ(g_events, (std::vector<std::string>{"getInstOfService", "activatePersistentObject", "bindObjectToName"}));

    const std::vector<zrsfwdouble::CallRecord> activations = zrsfwdouble::calls(Call::ActivatePersistentObject);
    ASSERT_EQ(activations.size(), 1u);
    EXPECT_EQ(activations[0].servant, fixtureServant(m_full));
    EXPECT_NE(activations[0].servant, nullptr);
    EXPECT_EQ(activations[0].name, "Corvel/Object");
    const std::vector<zrsfwdouble::CallRecord> bindings = zrsfwdouble::calls(Call::BindObjectToName);
    ASSERT_EQ(bindings.size(), 1u);
    EXPECT_EQ(bindings[0].object, activations[0].object) << "the reference activation wrote is bound";
    EXPECT_NE(bindings[0].object, nullptr);
}

struct FailureRow {
    const char* name;
    std::function<void(PublicationTest&)> arrange;
    std::vector<std::string> argv;
    std::function<Lines(const std::string& areaPath)> lines;  // after the parameter lines
    int result;
    const char* printed;  // standard output begins with it ("" for nothing)
};

void PrintTo(const FailureRow& row, std::ostream* os)
{
    *os << row.name;
}


Lines withLoad(const std::string& path, Lines more)
{
    Lines lines{{loadLine(path), kProgress}, {kResolve, kProgress}};
    lines.insert(lines.end(), more.begin(), more.end());
    return lines;
}

// The lines of a start that loads the area's L.dll, then `more`.
std::function<Lines(const std::string&)> loadingL(Lines more)
{
    return [more](const std::string& area) { return withLoad(area + "/L.dll", more); };
}

// What follows the load when the ORB manager refuses the activation.
const Lines kActivationFailed = {
    {kGetInst, kProgress}, {kActivate, kPublish}, {kActivateError, kProgress}, {kExit, kEntryExit}};
// What follows the load when the naming service refuses the binding.
const Lines kBindingFailed = {{kGetInst, kProgress}, {kActivate, kPublish}, {kBind, kPublish},
                              {kBindError, kProgress}, {kExit, kEntryExit}};

const FailureRow kFailureRows[] = {
    {"NoValidParameters", nullptr, {"-lib", "L"}, [](const std::string&) { return Lines{{kNoValid, kProgress}}; }, -1, ""},
    {"LibraryNotFound", nullptr, {"-lib", "absent", "-class", "N"},
     [](const std::string&) { return Lines{{kNotFound, kProgress}}; }, -1, ""},
    {"LibraryNotLoadable",
     [](PublicationTest&) {},
     {"-lib", "broken", "-class", "N"},
     [](const std::string& area) { return withLoad(area + "/broken.dll", {{kNoServant, kProgress}}); }, -1, ""},
    {"NoGetInstOfService", nullptr, {"-lib", "zrtlsvcfix_noinst", "-class", "N"},
     [](const std::string&) { return withLoad(fixturePath("noinst"), {{kNoServant, kProgress}}); }, -1, ""},
    {"NullServant", nullptr, {"-lib", "zrtlsvcfix_nullinst", "-class", "N"},
     [](const std::string&) { return withLoad(fixturePath("nullinst"), {{kGetInst, kProgress}, {kNoServant, kProgress}}); },
     -1, ""},
    {"ActivationMinusOne", [](PublicationTest&) { zrsfwdouble::setResult(Call::ActivatePersistentObject, -1); },
     {"-lib", "L", "-class", "N"},
     loadingL(kActivationFailed),
     -1, ""},
    {"ActivationOtherNegative", [](PublicationTest&) { zrsfwdouble::setResult(Call::ActivatePersistentObject, -3); },
     {"-lib", "L", "-class", "N"},
     loadingL(kActivationFailed),
     -1, ""},
    {"BindingMinusOne", [](PublicationTest&) { zrsfwdouble::setResult(Call::BindObjectToName, -1); },
     {"-lib", "L", "-class", "N"},
     loadingL(kBindingFailed),
     -1, ""},
    {"BindingOtherNegativeCountsAsSuccess", [](PublicationTest&) { zrsfwdouble::setResult(Call::BindObjectToName, -2); },
     {"-lib", "L", "-class", "N"},
     loadingL({{kGetInst, kProgress}, {kActivate, kPublish}, {kBind, kPublish}, {kExit, kEntryExit}}),
     0, ""},
    {"SystemExceptionFromActivation",
     [](PublicationTest&) { zrsfwdouble::setThrow(Call::ActivatePersistentObject, Throw::Transient, 3, CORBA::COMPLETED_NO); },
     {"-lib", "L", "-class", "N"},
     loadingL({{kGetInst, kProgress}, {kActivate, kPublish}, {kException, kEntryExit}}),
     -1, "ANY EXCEPTION: TRANSIENT (IDL:omg.org/CORBA/TRANSIENT:1.0), minor 0x3, completed NO\n"},
    {"UserExceptionFromBinding", [](PublicationTest&) { zrsfwdouble::setThrow(Call::BindObjectToName, Throw::NotFound); },
     {"-lib", "L", "-class", "N"},
     loadingL({{kGetInst, kProgress}, {kActivate, kPublish}, {kBind, kPublish}, {kException, kEntryExit}}),
     -1, "ANY EXCEPTION: "},
    {"ExceptionFromGetInstOfService", [](PublicationTest&) { openFixture("full", true); },
     {"-lib", "L", "-class", "N"},
     loadingL({{kGetInst, kProgress}, {kException, kEntryExit}}),
     -1, "ANY EXCEPTION: TRANSIENT (IDL:omg.org/CORBA/TRANSIENT:1.0), minor 0x7, completed NO\n"},
};

class StartFailureTest : public PublicationTest, public ::testing::WithParamInterface<FailureRow> {};

TEST_P(StartFailureTest, ReportsAndLeavesWhatWasDone)
{
    const FailureRow& row = GetParam();
    linkInArea("L.dll");
    {
        QFile broken(QString::fromStdString(m_areaPath + "/broken.dll"));
        ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
        broken.write("not a library\n");
    }
    if (row.arrange)
        row.arrange(*this);
    zrtltest::TraceCapture capture;
    zrtltest::markLogRecord(99);
    ::testing::internal::CaptureStdout();
    Args args(row.argv);
    const int result = m_service->start(args.argc(), args.argv());
    const std::string printed = ::testing::internal::GetCapturedStdout();

    EXPECT_EQ(result, row.result);
    EXPECT_EQ(afterParameters(capture.textsAndMasks()), row.lines(m_areaPath));
    expectStatus(row.result);
    if (*row.printed)
        EXPECT_THAT(printed, StartsWith(row.printed));
    else
        EXPECT_EQ(printed, "");
    // Nothing is undone.
    EXPECT_EQ(zrsfwdouble::count(Call::UnbindObject), 0u);
    EXPECT_EQ(zrsfwdouble::count(Call::DeactivatePersistentObject), 0u);
}

INSTANTIATE_TEST_SUITE_P(Rows, StartFailureTest, ::testing::ValuesIn(kFailureRows),
                         zrtltest::RowName());

TEST_F(PublicationTest, OtherExceptionsPassThrough)
{
    linkInArea("L.dll");
    zrsfwdouble::setThrow(Call::BindObjectToName, Throw::StdRuntimeError);
    zrtltest::TraceCapture capture;
    EXPECT_THROW(start({"-lib", "L", "-class", "N"}), std::runtime_error);
    EXPECT_EQ(capture.texts().back(), kBind);
}

TEST_F(PublicationTest, WithoutOrbManagerActivationFails)
{
    linkInArea("L.dll");
    zrsfwdouble::setServiceOrbManager(false);
    zrtltest::TraceCapture capture;
    EXPECT_EQ(start({"-lib", "L", "-class", "N"}), -1);
    EXPECT_EQ(afterParameters(capture.textsAndMasks()),
              withLoad(m_areaPath + "/L.dll", kActivationFailed));
    EXPECT_EQ(m_service->fini(), -1) << "nothing to unbind with";
}

TEST_F(PublicationTest, ServantIsKeptWhenALaterLibraryGivesNone)
{
    ASSERT_EQ(startL(), 0);
    // The second library has no getInstOfService: the servant of the first
    // is published again.
    EXPECT_EQ(start({"-lib", "zrtlsvcfix_noinst", "-class", "M"}), 0);
    const std::vector<zrsfwdouble::CallRecord> activations = zrsfwdouble::calls(Call::ActivatePersistentObject);
    ASSERT_EQ(activations.size(), 2u);
    EXPECT_EQ(activations[1].servant, activations[0].servant);
    EXPECT_EQ(activations[1].name, "M");
}

TEST_F(PublicationTest, LibraryStaysLoadedAfterFailureAndDestruction)
{
    const std::string path = fixturePath("nullinst");
    ASSERT_EQ(dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr) << "loaded only by the service";
    EXPECT_EQ(start({"-lib", "zrtlsvcfix_nullinst", "-class", "N"}), -1);
    m_service.reset();
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(handle, nullptr);
}

// A library that could not be loaded is tried again by the next start: once
// its file has been put right, that start loads it and publishes.
TEST_F(PublicationTest, ALibraryThatCouldNotBeLoadedIsTriedAgain)
{
    struct Row {
        const char* name;
        const char* content;  // what the file first holds
    };
    const Row rows[] = {{"Empty", ""}, {"Text", "not a library\n"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string name = std::string("retry") + row.name;
        const std::string path = m_areaPath + "/" + name + ".dll";
        {
            QFile file(QString::fromStdString(path));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(row.content);
        }
        m_service.reset(new ZrTlCorvelService);
        ASSERT_EQ(m_service->init(0, nullptr), 0);
        EXPECT_EQ(start({"-lib", name, "-class", "N"}), -1);

        ASSERT_TRUE(QFile::remove(QString::fromStdString(path)));
        linkInArea(name + ".dll");
        EXPECT_EQ(start({"-lib", name, "-class", "N"}), 0);
    }
}

// ---------------------------------------------------------------------------
// Withdrawal.

TEST_F(PublicationTest, FiniWithoutServantOnlyFinishesTheBase)
{
    zrtltest::TraceCapture capture;
    EXPECT_EQ(start({"-lib", "zrtlsvcfix_nullinst", "-class", "N"}), -1);  // library loaded, no servant
    g_events.clear();
    capture.clear();
    zrtltest::markLogRecord(-1);
    EXPECT_EQ(m_service->fini(), 0);
    EXPECT_EQ(g_events, std::vector<std::string>{"ZrSfwHmiService::fini"});
    EXPECT_EQ(capture.textsAndMasks(), (Lines{{kFiniEntry, kEntryExit}, {kFiniExit, kEntryExit}}));
    expectStatus(0);

    ZrTlCorvelService fresh;
    g_events.clear();
    EXPECT_EQ(fresh.fini(), 0);
    EXPECT_EQ(g_events, std::vector<std::string>{"ZrSfwHmiService::fini"});
}

TEST_F(PublicationTest, FiniWithdrawsInOrderThenOnlyFinishesTheBase)
{
    ASSERT_EQ(startL(), 0);
    const CORBA::Object_ptr reference = zrsfwdouble::calls(Call::ActivatePersistentObject)[0].object;
    g_events.clear();
    zrtltest::TraceCapture capture;
    zrtltest::markLogRecord(-1);
    EXPECT_EQ(m_service->fini(), 0);
    EXPECT_EQ(g_events, kFullWithdrawal);
    EXPECT_EQ(zrsfwdouble::names(Call::UnbindObject), std::vector<std::string>{"N"});
    ASSERT_EQ(zrsfwdouble::calls(Call::DeactivatePersistentObject).size(), 1u);
    EXPECT_EQ(zrsfwdouble::calls(Call::DeactivatePersistentObject)[0].object, reference);
    EXPECT_EQ(capture.textsAndMasks(), (Lines{{kFiniEntry, kEntryExit}, {kFiniExit, kEntryExit}}));
    expectStatus(0);

    g_events.clear();
    EXPECT_EQ(m_service->fini(), 0);
    EXPECT_EQ(g_events, std::vector<std::string>{"ZrSfwHmiService::fini"});
}

// A second start after a successful one: fini withdraws the reference of
// the last activation that wrote one.
struct RestartRow {
    const char* name;
    long secondActivation;  // what the manager answers to the second activation
    int secondResult;
    std::size_t withdrawn;  // index of the activation whose reference fini deactivates
};

void PrintTo(const RestartRow& row, std::ostream* os)
{
    *os << row.name;
}

const RestartRow kRestartRows[] = {
    {"SecondActivationReplacesTheReference", 0, 0, 1},
    // The manager writes nil on a failure; the earlier reference stays.
    {"FailedSecondActivationKeepsTheEarlierReference", -1, -1, 0},
};

class RestartTest : public PublicationTest, public ::testing::WithParamInterface<RestartRow> {};

TEST_P(RestartTest, FiniDeactivatesTheLatestWrittenReference)
{
    const RestartRow& row = GetParam();
    ASSERT_EQ(startL(), 0);
    zrsfwdouble::setResult(Call::ActivatePersistentObject, row.secondActivation);
    ASSERT_EQ(start({"-lib", "L", "-class", "N"}), row.secondResult);
    const std::vector<zrsfwdouble::CallRecord> activations = zrsfwdouble::calls(Call::ActivatePersistentObject);
    ASSERT_EQ(activations.size(), 2u);
    ASSERT_NE(activations[0].object, nullptr);
    EXPECT_EQ(activations[1].object == nullptr, row.secondActivation < 0);
    const std::vector<zrsfwdouble::CallRecord> bindings = zrsfwdouble::calls(Call::BindObjectToName);
    ASSERT_EQ(bindings.size(), row.secondResult == 0 ? 2u : 1u);
    EXPECT_EQ(bindings.back().object, activations[row.withdrawn].object);

    g_events.clear();
    EXPECT_EQ(m_service->fini(), 0);
    EXPECT_EQ(g_events, kFullWithdrawal);
    const std::vector<zrsfwdouble::CallRecord> deactivations = zrsfwdouble::calls(Call::DeactivatePersistentObject);
    ASSERT_EQ(deactivations.size(), 1u);
    EXPECT_EQ(deactivations[0].object, activations[row.withdrawn].object);
}

INSTANTIATE_TEST_SUITE_P(Rows, RestartTest, ::testing::ValuesIn(kRestartRows), zrtltest::RowName());

TEST_F(PublicationTest, FiniAfterFailedActivationStillWithdraws)
{
    linkInArea("L.dll");
    zrsfwdouble::setResult(Call::ActivatePersistentObject, -1);
    ASSERT_EQ(start({"-lib", "L", "-class", "N"}), -1);
    g_events.clear();
    EXPECT_EQ(m_service->fini(), 0);
    EXPECT_EQ(g_events, kFullWithdrawal);
}

TEST_F(PublicationTest, FiniIgnoresTheBaseResultAndOtherNegativeResults)
{
    ASSERT_EQ(startL(), 0);
    zrsfwdouble::setResult(Call::UnbindObject, -2);
    zrsfwdouble::setResult(Call::DeactivatePersistentObject, -5);
    zrsfwdouble::setResult(Call::ServiceFini, -1);
    g_events.clear();
    EXPECT_EQ(m_service->fini(), 0);
    EXPECT_EQ(g_events, kFullWithdrawal);
}

TEST_F(PublicationTest, FiniWithoutCloseAndDeleteSkipsThem)
{
    ASSERT_EQ(start({"-lib", "zrtlsvcfix_bare", "-class", "N"}), 0);
    g_events.clear();
    EXPECT_EQ(m_service->fini(), 0);
    EXPECT_EQ(g_events,
              (std::vector<std::string>{"unbindObject", "deactivatePersistentObject", "ZrSfwHmiService::fini"}));
}

struct FiniFailureRow {
    const char* name;
    Call failing;
    std::vector<std::string> events;
};

void PrintTo(const FiniFailureRow& row, std::ostream* os)
{
    *os << row.name;
}


const FiniFailureRow kFiniFailureRows[] = {
    {"Unbind", Call::UnbindObject, {"closeServiceInst", "unbindObject"}},
    {"Deactivate", Call::DeactivatePersistentObject, {"closeServiceInst", "unbindObject", "deactivatePersistentObject"}},
};

class FiniFailureTest : public PublicationTest, public ::testing::WithParamInterface<FiniFailureRow> {};

TEST_P(FiniFailureTest, FailsQuietlyAndIsRepeatedByTheNextFini)
{
    const FiniFailureRow& row = GetParam();
    ASSERT_EQ(startL(), 0);
    zrsfwdouble::setResult(row.failing, -1);
    g_events.clear();
    zrtltest::TraceCapture capture;
    zrtltest::markLogRecord(42);
    EXPECT_EQ(m_service->fini(), -1);
    EXPECT_EQ(g_events, row.events);
    EXPECT_EQ(capture.textsAndMasks(), (Lines{{kFiniEntry, kEntryExit}}));
    expectNoStatus();

    zrsfwdouble::setResult(row.failing, 0);
    g_events.clear();
    EXPECT_EQ(m_service->fini(), 0);
    EXPECT_EQ(g_events, kFullWithdrawal);
}

INSTANTIATE_TEST_SUITE_P(Rows, FiniFailureTest, ::testing::ValuesIn(kFiniFailureRows),
                         zrtltest::RowName());

TEST_F(PublicationTest, FiniPrintsACorbaExceptionAndIsRepeatedByTheNextFini)
{
    ASSERT_EQ(startL(), 0);
    zrsfwdouble::setThrow(Call::DeactivatePersistentObject, Throw::ObjectNotExist, 9, CORBA::COMPLETED_YES);
    g_events.clear();
    zrtltest::TraceCapture capture;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(m_service->fini(), -1);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "ANY EXCEPTION: OBJECT_NOT_EXIST (IDL:omg.org/CORBA/OBJECT_NOT_EXIST:1.0), minor 0x9, completed YES\n");
    EXPECT_EQ(g_events, (std::vector<std::string>{"closeServiceInst", "unbindObject", "deactivatePersistentObject"}));
    EXPECT_EQ(capture.textsAndMasks(), (Lines{{kFiniEntry, kEntryExit}}));
    expectStatus(-1);

    zrsfwdouble::setThrow(Call::DeactivatePersistentObject, Throw::Nothing);
    g_events.clear();
    EXPECT_EQ(m_service->fini(), 0);
    EXPECT_EQ(g_events.front(), "closeServiceInst");
    EXPECT_EQ(g_events.back(), "ZrSfwHmiService::fini");
}

TEST_F(PublicationTest, FiniLetsOtherExceptionsPass)
{
    ASSERT_EQ(startL(), 0);
    zrsfwdouble::setThrow(Call::UnbindObject, Throw::StdBadAlloc);
    EXPECT_THROW(m_service->fini(), std::bad_alloc);
}

TEST_F(PublicationTest, DestructionAfterPublicationCallsNothing)
{
    ASSERT_EQ(startL(), 0);
    g_events.clear();
    zrsfwdouble::clearCalls();
    zrtltest::TraceCapture capture;
    m_service.reset();
    EXPECT_TRUE(g_events.empty());
    EXPECT_TRUE(zrsfwdouble::calls().empty());
    EXPECT_TRUE(capture.lines().empty());
    EXPECT_NE(fixtureServant(m_full), nullptr) << "the servant is the library's";
}

}  // namespace
