// start and fini of the service object: the argument scan, the library
// search and load, the publication through the ORB manager with every
// failure, and the withdrawal with its order, failures and repetition.
// The service implementation libraries are the fixtures built beside the
// tests; the area "appl" is a temporary directory of links to them plus the
// build's lib directory.
#include "zrtlcorvelservice.h"
#include "zrtestoutput.h"
#include "zrtestrows.h"
#include "zrtlsvctestsupport.h"

#include <zrsfwmockorbgmock.h>

#include <omniORB4/Naming.hh>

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

using ::testing::_;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Invoke;
using ::testing::Return;
using ::testing::StartsWith;
using ::testing::StrEq;
using ::testing::Throw;
using zrsfwmockorb::DefaultCalls;
using zrtltest::Args;

namespace {

using zrtest::operator<<;  // rows print by their names

// Each pair holds a trace text and its mask. Whole vectors are compared, so a line that is
// missing, added, out of order or traced with another mask fails the check.
typedef std::vector<std::pair<std::string, unsigned int>> Lines;

// Both the status record and the trace lines must carry exactly this text. The doubled backslashes
// are C++ escapes for single ones; the slash before the last part is as it stands in the text.
const char* const kServicePath = "\\hmi_prog\\svc\\zrtlcorvelservice/zrtlcorvelservice";
// Besides the entry and exit lines of start and fini, the exception line carries this mask.
const unsigned int kEntryExit = 0x40010001u;
// This mask is also what afterParameters goes by when it skips the parameter lines, so no line
// that directly follows them may use it.
const unsigned int kParameter = 0x20000100u;
const unsigned int kProgress = 0x20000001u;
const unsigned int kPublish = 0x20010001u;

// The expected texts are compared character for character, spelling and double blanks included, so
// a change to a trace text in the service has to be repeated here.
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

// The path is the one the search found. For a link in the area that is the link's own path, not
// the path of the fixture it points to.
std::string loadLine(const std::string& path)
{
    return "Service ZrTlCorvelService::start()  calling new QLibrary(" + path + ").......";
}

// Fixtures are also found without a link, because their directory is on the search path: "-lib
// zrtlsvcfix_noinst" is expected to load libzrtlsvcfix_noinst.so from there.
std::string fixturePath(const std::string& variant)
{
    return std::string(ZRTL_FIXTURE_DIR) + "/libzrtlsvcfix_" + variant + ".so";
}

// The events of a fini that withdraws a published servant, in order; the
// base's fini gives the ORB manager back (releaseObject).
const std::vector<std::string> kFullWithdrawal = {"closeServiceInst", "unbindObject", "deactivatePersistentObject",
                                                  "deleteServiceInst", "releaseObject"};

// What happened, in order: entry points of the fixtures and the ORB
// manager calls of the publication and withdrawal.
std::vector<std::string> g_events;

// A mock action that notes `event`, then does `action`.
template <class Action>
auto noting(const char* event, Action action)
{
    // The note comes first, so a call is in g_events even if the action then throws or answers a
    // failure. The last action gives the mocked method its result. The generic lambda takes
    // whatever arguments the method has, so one helper serves every signature.
    return ::testing::DoAll([event](auto&&...) { g_events.push_back(event); }, action);
}

// What the ORB manager `orb` does on `method`, a call of publication or
// withdrawal, from now on: `action`, the call noted in g_events first.
#define ZRTL_ON(orb, method, action) ON_CALL(orb, method).WillByDefault(noting(#method, action))

// The fixtures get this function as a callback and write into the same vector as the mock actions.
// That puts library entry points and ORB manager calls into one sequence whose order can be
// checked.
void onFixtureEvent(const char* event)
{
    g_events.push_back(event);
}

// dlsym returns an untyped address, so nothing checks these signatures against the fixtures. They
// must be changed together with the fixture functions they describe.
typedef void (*FixtureControl)(void (*)(const char*), int);
typedef TAO_ServantBase* (*FixtureServant)();

// Loads a fixture variant (it stays loaded, as the service leaves it) and
// hands its entry points to the test.
void* openFixture(const std::string& variant, bool throwFromGetInst = false)
{
    // The loader recognises a file that is already loaded, also when it is reached through a link.
    // The service's L.dll is therefore the same library instance as this handle, and the callback
    // and the servant seen here are the ones the service uses.
    void* handle = dlopen(fixturePath(variant).c_str(), RTLD_NOW);
    EXPECT_NE(handle, nullptr) << dlerror();
    // Looking up symbols with a null handle would search the global scope instead of the fixture,
    // so the function stops here after reporting the failure.
    if (!handle)
        return nullptr;
    auto control = reinterpret_cast<FixtureControl>(dlsym(handle, "zrtlSvcFixtureControl"));
    EXPECT_NE(control, nullptr);
    // The throw setting lives in the loaded library and outlasts a test. SetUp opens "full" with
    // false each time, which clears what the ExceptionFromGetInstOfService row has switched on.
    if (control)
        control(&onFixtureEvent, throwFromGetInst ? 1 : 0);
    return handle;
}

// The servant belongs to the library. Tests compare this pointer with what reaches the ORB manager
// and must not delete it.
TAO_ServantBase* fixtureServant(void* handle)
{
    auto servant = reinterpret_cast<FixtureServant>(dlsym(handle, "zrtlSvcFixtureServant"));
    return servant ? servant() : nullptr;
}

// Each test gets its own area directory, mock ORB manager and initialised service. The mock's
// defaults answer success and note their calls, so a test only replaces the answer it is about.
// Some members are public because the table rows arrange the mock from outside the class.
class PublicationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        zrtltest::openModuleTrace();
        ASSERT_TRUE(m_area.isValid());
        // Expected load lines are built from this path and compared as text, so links in the
        // temporary path are resolved once, before the path goes into the search variable.
        m_areaPath = QDir(m_area.path()).canonicalPath().toStdString();
        // The area comes before the fixture directory. Names such as L.dll exist only as links in
        // the area, while the lib*.so fixtures are found in the second entry.
        const std::string search = m_areaPath + ":" + ZRTL_FIXTURE_DIR;
        setenv("ZRHMI_AREA_APPL", search.c_str(), 1);
        g_events.clear();
        // The mock's list of references runs on across tests. If two were handed out earlier, the
        // mark is 2 and the first reference of this test is element 2 of the whole list.
        m_referenceMark = zrsfwmockorb::references().size();
        DefaultCalls& defaults = m_orb.defaults();
        ZRTL_ON(m_orb, activatePersistentObject, Invoke(&defaults, &DefaultCalls::activatePersistentObject));
        // Written out instead of using ZRTL_ON because the action also keeps the object, which
        // lets tests compare the bound reference with the one activation wrote.
        ON_CALL(m_orb, bindObjectToName)
            .WillByDefault(noting("bindObjectToName", Invoke([this](CORBA::Object* obj, const char*) {
                                      m_bound.push_back(obj);
                                      return 0L;
                                  })));
        ZRTL_ON(m_orb, unbindObject, Return(0));
        // The object is kept here too, so that a test can tell which activation's reference fini
        // withdrew.
        ON_CALL(m_orb, deactivatePersistentObject)
            .WillByDefault(noting("deactivatePersistentObject", Invoke([this](CORBA::Object* obj) {
                                      m_deactivated.push_back(obj);
                                      return 0L;
                                  })));
        ON_CALL(m_orb, releaseObject)
            .WillByDefault(noting("releaseObject", Invoke(&defaults, &DefaultCalls::releaseObject)));
        m_full = openFixture("full");
        // The defaults have to be in place before this point, since init already asks the ORB
        // manager for its object; a refusal there makes init answer -1.
        m_service.reset(new ZrTlCorvelService);
        ASSERT_EQ(m_service->init(0, nullptr), 0);
    }
    void TearDown() override
    {
        // The service's destructor still calls releaseObject on the mock, so the service goes
        // while the mock is alive.
        m_service.reset();
        unsetenv("ZRHMI_AREA_APPL");
    }

public:  // for the rows' arrangements
    // The activation answers `result`, writing a new reference when it is
    // not negative.
    void activationAnswers(long result)
    {
        // The newest ON_CALL wins, so this replaces the default from SetUp. A negative answer
        // writes no reference and references() does not grow. Otherwise the default action writes
        // one first, its own answer is dropped, and `result` is returned.
        if (result < 0)
            ZRTL_ON(m_orb, activatePersistentObject, Return(result));
        else
            ZRTL_ON(m_orb, activatePersistentObject,
                    ::testing::DoAll(Invoke(&m_orb.defaults(), &DefaultCalls::activatePersistentObject),
                                     Return(result)));
    }

protected:
    // The references activation handed out during this case, in order.
    std::vector<CORBA::Object_ptr> references() const
    {
        // Only the part from the mark onwards is returned, so index 0 is the first activation of
        // the running test that wrote a reference.
        std::vector<CORBA::Object_ptr> all = zrsfwmockorb::references();
        return std::vector<CORBA::Object_ptr>(all.begin() + static_cast<std::ptrdiff_t>(m_referenceMark), all.end());
    }

    // A link in the area named `name`, to the fixture `variant`.
    std::string linkInArea(const std::string& name, const std::string& variant = "full")
    {
        // `name` is the full file name with its suffix. QFile::link does not replace an existing
        // file, so linking the same name twice in one test fails the check.
        const std::string path = m_areaPath + "/" + name;
        EXPECT_TRUE(QFile::link(QString::fromStdString(fixturePath(variant)), QString::fromStdString(path)));
        return path;
    }

    int start(std::initializer_list<std::string> elements)
    {
        // The argument vector lives only for this call. Whatever the service needs later, such as
        // the object name for fini, it must have copied.
        Args args(elements);
        return m_service->start(args.argc(), args.argv());
    }

    // Links L.dll into the area and starts with "-lib L -class N".
    int startL()
    {
        // This makes the link as well, so a test can call startL once; a further start of the same
        // library goes through start().
        linkInArea("L.dll");
        return start({"-lib", "L", "-class", "N"});
    }

    // The lines after the entry line and the parameter lines.
    static Lines afterParameters(const Lines& lines)
    {
        // Lines are skipped by position and mask. With an entry line and four parameter lines, i
        // ends at 5 and the result begins with the first line after the scan. Without either kind,
        // all lines are returned.
        std::size_t i = 0;
        if (i < lines.size() && lines[i].first == kEntry)
            ++i;
        while (i < lines.size() && lines[i].second == kParameter)
            ++i;
        return Lines(lines.begin() + static_cast<std::ptrdiff_t>(i), lines.end());
    }

    // Checks the ACE log record of the current thread. The recorded line number is looked up in
    // the service's source and must lie on a ZRTL_STATUS statement, so no line numbers have to be
    // kept up to date here.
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
        // A status record would have replaced this mark with the line number of its own statement.
        // The check has meaning only after markLogRecord in the same test.
        EXPECT_EQ(ACE_Log_Msg::instance()->linenum(), 4711) << "no status record";
    }

public:  // for the rows' arrangements
    ::testing::NiceMock<zrsfwmockorb::MockOrbManager> m_orb;

protected:
    std::size_t m_referenceMark = 0;
    std::vector<CORBA::Object*> m_bound;        // what the default binding got, in order
    std::vector<CORBA::Object*> m_deactivated;  // what the default deactivation got, in order
    QTemporaryDir m_area;
    std::string m_areaPath;
    void* m_full = nullptr;
    // Declared after m_orb, so that even without TearDown the service would be destroyed before
    // the mock it calls.
    std::unique_ptr<ZrTlCorvelService> m_service;
};

// ---------------------------------------------------------------------------
// The argument scan.

struct ScanRow {
    const char* name;
    std::vector<std::string> argv;
    const char* library;  // file name found in the area; null: no vaild parameters
    // Null together with `library`: such a row expects that nothing is activated.
    const char* object;   // object name activated
};


// Must stand above kScanRows, which keeps a pointer into this string. The trace shows only its
// first 40 characters, N and 39 digits, while the activation must get the whole name.
const std::string kLong60 = "N123456789012345678901234567890123456789012345678901234567890";

// A value is itself examined as an option. For "-lib", "-class", "N" the library is "-class", and
// the scan then meets "-class" again and takes "N" as the object name. For "-class", "-lib", "L"
// the object is "-lib" and the library "L". An option in the last element has no value and leaves
// an earlier value alone.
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

// PublicationTest already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class ArgumentScanTest : public PublicationTest, public ::testing::WithParamInterface<ScanRow> {};

TEST_P(ArgumentScanTest, FindsLibraryAndObjectName)
{
    const ScanRow& row = GetParam();
    // L1.dll is left out on purpose of the links: if the row LastLibWins took the first "-lib",
    // start would find no library and fail.
    for (const char* name : {"L.dll", "L2.dll", "-class.dll", "L.dll.dll"})
        linkInArea(name);
    if (row.library) {
        // An expectation without an action of its own falls back to the ON_CALL default, so the
        // activation still writes a reference and start can go on to the binding.
        EXPECT_CALL(m_orb, activatePersistentObject(_, StrEq(row.object), _)).Times(1);
        EXPECT_CALL(m_orb, bindObjectToName(_, StrEq(row.object))).Times(1);
    } else {
        EXPECT_CALL(m_orb, activatePersistentObject(_, _, _)).Times(0);
    }
    zrtltest::TraceCapture capture;
    Args args(row.argv);
    const int result = m_service->start(args.argc(), args.argv());
    const Lines lines = capture.textsAndMasks();

    Lines expectedParameters;
    // An empty vector still gives one parameter line, so the expected list is not empty in that
    // case either.
    if (row.argv.empty())
        expectedParameters.emplace_back("Service  --> no parameters are used.", kParameter);
    for (const std::string& element : row.argv)
        expectedParameters.emplace_back("Service  --> " + element.substr(0, 40), kParameter);
    // Guards the index and iterators below: one entry line plus the parameter lines must be there
    // before they are cut out.
    ASSERT_GE(lines.size(), expectedParameters.size() + 1);
    EXPECT_EQ(lines[0], std::make_pair(kEntry, kEntryExit));
    EXPECT_EQ(Lines(lines.begin() + 1, lines.begin() + 1 + static_cast<std::ptrdiff_t>(expectedParameters.size())),
              expectedParameters);

    // A scan without both values ends start at once: the "no vaild" line is the last one, with no
    // exit line after it, and the status is still recorded.
    if (!row.library) {
        EXPECT_EQ(result, -1);
        EXPECT_EQ(afterParameters(lines), (Lines{{kNoValid, kProgress}}));
        expectStatus(-1);
        return;
    }
    EXPECT_EQ(result, 0);
    const Lines rest = afterParameters(lines);
    ASSERT_FALSE(rest.empty());
    // The load line names the full path, which shows which of the four links was chosen.
    EXPECT_EQ(rest[0], std::make_pair(loadLine(m_areaPath + "/" + row.library), kProgress));
}

INSTANTIATE_TEST_SUITE_P(Rows, ArgumentScanTest, ::testing::ValuesIn(kScanRows),
                         zrtest::RowName());

// The vector holds valid options, but with a negative count none of them may be used. The trace is
// the same as for an empty vector.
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
    EXPECT_CALL(m_orb, activatePersistentObject(_, StrEq("Kept"), _)).Times(1);
    EXPECT_CALL(m_orb, bindObjectToName(_, StrEq("Kept"))).Times(1);
    {
        Args first{"-lib", "absent", "-class", "Kept"};
        // The -1 comes from the library search. By then the scan has already taken over "Kept",
        // which the second start relies on.
        EXPECT_EQ(m_service->start(first.argc(), first.argv()), -1);
        first.scribble();  // the host reuses or frees its vector
    }
    // No "-class" now: the earlier one still names the object.
    EXPECT_EQ(start({"-lib", "L"}), 0);
}

// ---------------------------------------------------------------------------
// Publication: the whole road and every failure.

TEST_F(PublicationTest, StartPublishesTheServant)
{
    const std::string path = linkInArea("L.dll");
    TAO_ServantBase* activated = nullptr;
    // The matcher accepts any servant and serves only to store the pointer, so that it can be
    // compared after the call.
    const auto notes = [&activated](TAO_ServantBase* servant) {
        activated = servant;
        return true;
    };
    EXPECT_CALL(m_orb, activatePersistentObject(::testing::Truly(notes), StrEq("Corvel/Object"), _)).Times(1);
    zrtltest::TraceCapture capture;
    // Sets a status other than the expected 0, so that the 0 checked below must have been recorded
    // by this start.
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
    // Each trace line must name the service's path and a source line that holds a ZRTL_TRACE
    // statement.
    for (const zrtrc::Line& line : capture.lines()) {
        EXPECT_EQ(line.file, kServicePath);
        EXPECT_NE(zrtltest::serviceSourceLine(line.line).find("ZRTL_TRACE("), std::string::npos) << line.text;
    }
    expectStatus(0);
    EXPECT_EQ(g_events, (std::vector<std::string>{"getInstOfService", "activatePersistentObject", "bindObjectToName"}));
    EXPECT_EQ(activated, fixtureServant(m_full)) << "the library's servant is activated";
    // Without this, two null pointers would satisfy the comparison above.
    EXPECT_NE(activated, nullptr);
    ASSERT_EQ(references().size(), 1u);
    EXPECT_EQ(m_bound, std::vector<CORBA::Object*>{references()[0]}) << "the reference activation wrote is bound";
}

// The rows are built before any test object or area directory exists. Arrangement and expected
// lines are therefore functions that get the test and the area path when the row runs.
struct FailureRow {
    const char* name;
    // May be null, meaning that the defaults from SetUp stay.
    std::function<void(PublicationTest&)> arrange;
    std::vector<std::string> argv;
    std::function<Lines(const std::string& areaPath)> lines;  // after the parameter lines
    int result;
    const char* printed;  // standard output begins with it ("" for nothing)
};


// The resolve line follows the load line even when the library cannot be loaded. That case shows
// only afterwards, by going straight to the missing servant without the getInstOfService line.
Lines withLoad(const std::string& path, Lines more)
{
    Lines lines{{loadLine(path), kProgress}, {kResolve, kProgress}};
    lines.insert(lines.end(), more.begin(), more.end());
    return lines;
}

// The lines of a start that loads the area's L.dll, then `more`.
std::function<Lines(const std::string&)> loadingL(Lines more)
{
    // `more` is captured by copy, because the list given in the table row is gone when the
    // function is called.
    return [more](const std::string& area) { return withLoad(area + "/L.dll", more); };
}

// What follows the load when the ORB manager refuses the activation.
const Lines kActivationFailed = {
    {kGetInst, kProgress}, {kActivate, kPublish}, {kActivateError, kProgress}, {kExit, kEntryExit}};
// What follows the load when the naming service refuses the binding.
const Lines kBindingFailed = {{kGetInst, kProgress}, {kActivate, kPublish}, {kBind, kPublish},
                              {kBindError, kProgress}, {kExit, kEntryExit}};

// The two ORB calls are judged differently: any negative answer fails the activation (-1 and -3),
// but only -1 fails the binding, so -2 ends with result 0. Refused calls still trace the exit
// line; a missing library, a missing servant and an exception do not.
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
    {"ActivationMinusOne", [](PublicationTest& t) { t.activationAnswers(-1); },
     {"-lib", "L", "-class", "N"},
     loadingL(kActivationFailed),
     -1, ""},
    {"ActivationOtherNegative", [](PublicationTest& t) { t.activationAnswers(-3); },
     {"-lib", "L", "-class", "N"},
     loadingL(kActivationFailed),
     -1, ""},
    {"BindingMinusOne", [](PublicationTest& t) { ZRTL_ON(t.m_orb, bindObjectToName, Return(-1)); },
     {"-lib", "L", "-class", "N"},
     loadingL(kBindingFailed),
     -1, ""},
    {"BindingOtherNegativeCountsAsSuccess",
     [](PublicationTest& t) { ZRTL_ON(t.m_orb, bindObjectToName, Return(-2)); },
     {"-lib", "L", "-class", "N"},
     loadingL({{kGetInst, kProgress}, {kActivate, kPublish}, {kBind, kPublish}, {kExit, kEntryExit}}),
     0, ""},
    {"SystemExceptionFromActivation",
     [](PublicationTest& t) {
         // The minor code 3 and COMPLETED_NO come back in the expected output as "minor 0x3,
         // completed NO".
         ZRTL_ON(t.m_orb, activatePersistentObject, Throw(CORBA::TRANSIENT(3, CORBA::COMPLETED_NO)));
     },
     {"-lib", "L", "-class", "N"},
     loadingL({{kGetInst, kProgress}, {kActivate, kPublish}, {kException, kEntryExit}}),
     -1, "ANY EXCEPTION: TRANSIENT (IDL:omg.org/CORBA/TRANSIENT:1.0), minor 0x3, completed NO\n"},
    {"UserExceptionFromBinding",
     [](PublicationTest& t) {
         // For a user exception only the start of the printed line is checked. The binding line is
         // traced before the throw, so it precedes the exception line.
         ZRTL_ON(t.m_orb, bindObjectToName,
                 Throw(CosNaming::NamingContext::NotFound(CosNaming::NamingContext::missing_node, CosNaming::Name())));
     },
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
        // The inner block closes the file, so its content is on disk before start looks at it. The
        // search finds broken.dll by name; only the load fails.
        QFile broken(QString::fromStdString(m_areaPath + "/broken.dll"));
        ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
        broken.write("not a library\n");
    }
    if (row.arrange)
        row.arrange(*this);
    // Nothing is undone.
    EXPECT_CALL(m_orb, unbindObject(_)).Times(0);
    EXPECT_CALL(m_orb, deactivatePersistentObject(_)).Times(0);
    zrtltest::TraceCapture capture;
    // No row expects 99, so the status checked below must come from this start.
    zrtltest::markLogRecord(99);
    zrtest::OutputCapture captured(zrtest::OutputCapture::Stdout);
    Args args(row.argv);
    const int result = m_service->start(args.argc(), args.argv());
    // Read before the first check, since gtest reports failed checks on standard output too.
    const std::string printed = captured.text();

    EXPECT_EQ(result, row.result);
    EXPECT_EQ(afterParameters(capture.textsAndMasks()), row.lines(m_areaPath));
    expectStatus(row.result);
    if (*row.printed)
        EXPECT_THAT(printed, StartsWith(row.printed));
    else
        EXPECT_EQ(printed, "");
    ::testing::Mock::VerifyAndClearExpectations(&m_orb);
}

INSTANTIATE_TEST_SUITE_P(Rows, StartFailureTest, ::testing::ValuesIn(kFailureRows),
                         zrtest::RowName());

TEST_F(PublicationTest, OtherExceptionsPassThrough)
{
    linkInArea("L.dll");
    ZRTL_ON(m_orb, bindObjectToName, Throw(std::runtime_error("binding")));
    zrtltest::TraceCapture capture;
    // Only CORBA exceptions are turned into -1. Others reach the caller, and the binding line
    // stays the last one traced, without an exception or exit line.
    EXPECT_THROW(start({"-lib", "L", "-class", "N"}), std::runtime_error);
    EXPECT_EQ(capture.texts().back(), kBind);
}

TEST_F(PublicationTest, WithoutOrbManagerActivationFails)
{
    linkInArea("L.dll");
    // A service whose base init found no ORB manager.
    ON_CALL(m_orb, getObject()).WillByDefault(Return(-1));
    // The mock's refusal has to be set before this, as the service from SetUp already got its
    // manager. Start still loads the library and gets the servant, and then reports a failed
    // activation without the mock being called.
    m_service.reset(new ZrTlCorvelService);
    ASSERT_EQ(m_service->init(0, nullptr), -1);
    EXPECT_CALL(m_orb, activatePersistentObject(_, _, _)).Times(0);
    zrtltest::TraceCapture capture;
    EXPECT_EQ(start({"-lib", "L", "-class", "N"}), -1);
    EXPECT_EQ(afterParameters(capture.textsAndMasks()),
              withLoad(m_areaPath + "/L.dll", kActivationFailed));
    // The servant from the failed start is still held, so fini attempts the withdrawal and fails.
    // A service without a servant answers 0 even if it never had a manager.
    EXPECT_EQ(m_service->fini(), -1) << "nothing to unbind with";
}

TEST_F(PublicationTest, ServantIsKeptWhenALaterLibraryGivesNone)
{
    ASSERT_EQ(startL(), 0);
    // The second library has no getInstOfService: the servant of the first
    // is published again.
    EXPECT_CALL(m_orb, activatePersistentObject(fixtureServant(m_full), StrEq("M"), _)).Times(1);
    // On a fresh service this library makes start fail with -1, as the row NoGetInstOfService
    // shows. Here the servant held from the first start is used instead, under the new name.
    EXPECT_EQ(start({"-lib", "zrtlsvcfix_noinst", "-class", "M"}), 0);
}

TEST_F(PublicationTest, LibraryStaysLoadedAfterFailureAndDestruction)
{
    const std::string path = fixturePath("nullinst");
    // RTLD_NOLOAD gives a handle only if the library is already loaded. The check needs a process
    // in which no earlier test has loaded this fixture; the NullServant row and
    // FiniWithoutServantOnlyFinishesTheBase load it too.
    ASSERT_EQ(dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr) << "loaded only by the service";
    EXPECT_EQ(start({"-lib", "zrtlsvcfix_nullinst", "-class", "N"}), -1);
    m_service.reset();
    // Neither the failed start nor the destructor may unload the library, so it must still be
    // found here.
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
        // Each row has its own file name, so nothing remembered about the first row's path can
        // affect the second.
        const std::string name = std::string("retry") + row.name;
        const std::string path = m_areaPath + "/" + name + ".dll";
        {
            QFile file(QString::fromStdString(path));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(row.content);
        }
        // A new service per row is needed: the one that published in the row before would still
        // hold its servant, and the first start below would then succeed instead of answering -1.
        m_service.reset(new ZrTlCorvelService);
        ASSERT_EQ(m_service->init(0, nullptr), 0);
        EXPECT_EQ(start({"-lib", name, "-class", "N"}), -1);

        // The bad file has to go first, because a link cannot be made over an existing name. The
        // start after it uses the same service and the same path.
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
    // Drops what start left behind, so that the checks below see only fini.
    g_events.clear();
    capture.clear();
    zrtltest::markLogRecord(-1);
    EXPECT_EQ(m_service->fini(), 0);
    EXPECT_EQ(g_events, std::vector<std::string>{"releaseObject"});
    EXPECT_EQ(capture.textsAndMasks(), (Lines{{kFiniEntry, kEntryExit}, {kFiniExit, kEntryExit}}));
    expectStatus(0);

    // A service that never ran init has no manager to give back, and fini
    // still answers 0.
    ZrTlCorvelService fresh;
    g_events.clear();
    EXPECT_EQ(fresh.fini(), 0);
    // Not even releaseObject is called, unlike for the service above, whose init had got a
    // manager.
    EXPECT_TRUE(g_events.empty());
}

TEST_F(PublicationTest, FiniWithdrawsInOrderThenOnlyFinishesTheBase)
{
    ASSERT_EQ(startL(), 0);
    ASSERT_EQ(references().size(), 1u);
    g_events.clear();
    EXPECT_CALL(m_orb, unbindObject(StrEq("N"))).Times(1);
    zrtltest::TraceCapture capture;
    zrtltest::markLogRecord(-1);
    EXPECT_EQ(m_service->fini(), 0);
    // The library closes its service first, then the name and the object are withdrawn, and only
    // then is the servant deleted, so no published name leads to a deleted servant. The manager is
    // given back last.
    EXPECT_EQ(g_events, kFullWithdrawal);
    EXPECT_EQ(m_deactivated, std::vector<CORBA::Object*>{references()[0]});
    EXPECT_EQ(capture.textsAndMasks(), (Lines{{kFiniEntry, kEntryExit}, {kFiniExit, kEntryExit}}));
    expectStatus(0);

    // The base has given its manager back: nothing more reaches the ORB
    // manager.
    g_events.clear();
    // The first fini has cleared the servant as well; if it were still held, a withdrawal without
    // a manager would answer -1.
    EXPECT_EQ(m_service->fini(), 0);
    EXPECT_TRUE(g_events.empty());
}

// A second start after a successful one: fini withdraws the reference of
// the last activation that wrote one.
struct RestartRow {
    const char* name;
    long secondActivation;  // what the manager answers to the second activation
    int secondResult;
    // Counts from 0 in references(): 0 is the reference from startL, 1 the one from the second
    // start.
    std::size_t withdrawn;  // index of the activation whose reference fini deactivates
};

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
    // Replaces the answer only after the first start has published, so both rows begin with one
    // written and bound reference.
    activationAnswers(row.secondActivation);
    EXPECT_CALL(m_orb, activatePersistentObject(_, _, _)).Times(1);
    ASSERT_EQ(start({"-lib", "L", "-class", "N"}), row.secondResult);
    // The second activation wrote a reference only when it succeeded.
    const std::vector<CORBA::Object_ptr> refs = references();
    ASSERT_EQ(refs.size(), row.secondActivation < 0 ? 1u : 2u);
    // A failed activation ends start before the binding, so the second row has bound only once.
    ASSERT_EQ(m_bound.size(), row.secondResult == 0 ? 2u : 1u);
    // What fini deactivates must be the reference bound last, in both rows.
    EXPECT_EQ(m_bound.back(), refs[row.withdrawn]);

    g_events.clear();
    EXPECT_EQ(m_service->fini(), 0);
    EXPECT_EQ(g_events, kFullWithdrawal);
    EXPECT_EQ(m_deactivated, std::vector<CORBA::Object*>{refs[row.withdrawn]});
}

INSTANTIATE_TEST_SUITE_P(Rows, RestartTest, ::testing::ValuesIn(kRestartRows), zrtest::RowName());

TEST_F(PublicationTest, FiniAfterFailedActivationStillWithdraws)
{
    linkInArea("L.dll");
    activationAnswers(-1);
    ASSERT_EQ(start({"-lib", "L", "-class", "N"}), -1);
    g_events.clear();
    EXPECT_EQ(m_service->fini(), 0);
    // The servant alone decides whether fini withdraws. It was obtained before the activation
    // failed, so the whole sequence runs although nothing was bound.
    EXPECT_EQ(g_events, kFullWithdrawal);
}

// Only -1 is a failure of unbinding and deactivation; what the manager
// answers when the base gives it back counts for nothing.
TEST_F(PublicationTest, FiniIgnoresOtherNegativeResults)
{
    ASSERT_EQ(startL(), 0);
    ZRTL_ON(m_orb, unbindObject, Return(-2));
    ZRTL_ON(m_orb, deactivatePersistentObject, Return(-5));
    ON_CALL(m_orb, releaseObject).WillByDefault(noting("releaseObject", Return(-1)));
    g_events.clear();
    EXPECT_EQ(m_service->fini(), 0);
    EXPECT_EQ(g_events, kFullWithdrawal);
}

TEST_F(PublicationTest, FiniWithoutCloseAndDeleteSkipsThem)
{
    // This fixture publishes normally but gives no close and delete events; the ORB manager calls
    // must still follow in their usual order.
    ASSERT_EQ(start({"-lib", "zrtlsvcfix_bare", "-class", "N"}), 0);
    g_events.clear();
    EXPECT_EQ(m_service->fini(), 0);
    EXPECT_EQ(g_events, (std::vector<std::string>{"unbindObject", "deactivatePersistentObject", "releaseObject"}));
}

struct FiniFailureRow {
    const char* name;
    bool unbindingFails;  // else the deactivation fails
    // Ends with the failing call itself, since a call is noted before it answers. The steps after
    // it, including deleteServiceInst and the base's releaseObject, must not run.
    std::vector<std::string> events;
};


const FiniFailureRow kFiniFailureRows[] = {
    {"Unbind", true, {"closeServiceInst", "unbindObject"}},
    {"Deactivate", false, {"closeServiceInst", "unbindObject", "deactivatePersistentObject"}},
};

class FiniFailureTest : public PublicationTest, public ::testing::WithParamInterface<FiniFailureRow> {};

TEST_P(FiniFailureTest, FailsQuietlyAndIsRepeatedByTheNextFini)
{
    const FiniFailureRow& row = GetParam();
    ASSERT_EQ(startL(), 0);
    if (row.unbindingFails)
        ZRTL_ON(m_orb, unbindObject, Return(-1));
    else
        ZRTL_ON(m_orb, deactivatePersistentObject, Return(-1));
    g_events.clear();
    zrtltest::TraceCapture capture;
    zrtltest::markLogRecord(42);
    EXPECT_EQ(m_service->fini(), -1);
    EXPECT_EQ(g_events, row.events);
    // Only the entry line appears: a -1 from the manager ends fini without an exit line, an error
    // text or a status record.
    EXPECT_EQ(capture.textsAndMasks(), (Lines{{kFiniEntry, kEntryExit}}));
    expectNoStatus();

    if (row.unbindingFails)
        ZRTL_ON(m_orb, unbindObject, Return(0));
    else
        ZRTL_ON(m_orb, deactivatePersistentObject, Return(0));
    // The next fini begins again from the top, so closeServiceInst is called a second time and the
    // full sequence is expected, not just the remaining steps.
    g_events.clear();
    EXPECT_EQ(m_service->fini(), 0);
    EXPECT_EQ(g_events, kFullWithdrawal);
}

INSTANTIATE_TEST_SUITE_P(Rows, FiniFailureTest, ::testing::ValuesIn(kFiniFailureRows),
                         zrtest::RowName());

TEST_F(PublicationTest, FiniPrintsACorbaExceptionAndIsRepeatedByTheNextFini)
{
    ASSERT_EQ(startL(), 0);
    // Unlike a plain -1 answer, a CORBA exception is printed and recorded as status -1. Minor code
    // 9 and COMPLETED_YES appear in the text as "minor 0x9, completed YES".
    ZRTL_ON(m_orb, deactivatePersistentObject, Throw(CORBA::OBJECT_NOT_EXIST(9, CORBA::COMPLETED_YES)));
    g_events.clear();
    zrtltest::TraceCapture capture;
    zrtest::OutputCapture captured(zrtest::OutputCapture::Stdout);
    EXPECT_EQ(m_service->fini(), -1);
    EXPECT_EQ(captured.text(),
              "ANY EXCEPTION: OBJECT_NOT_EXIST (IDL:omg.org/CORBA/OBJECT_NOT_EXIST:1.0), minor 0x9, completed YES\n");
    EXPECT_EQ(g_events, (std::vector<std::string>{"closeServiceInst", "unbindObject", "deactivatePersistentObject"}));
    EXPECT_EQ(capture.textsAndMasks(), (Lines{{kFiniEntry, kEntryExit}}));
    expectStatus(-1);

    ZRTL_ON(m_orb, deactivatePersistentObject, Return(0));
    g_events.clear();
    EXPECT_EQ(m_service->fini(), 0);
    // The servant survived the exception, so the withdrawal starts over with the close and this
    // time gets as far as giving the manager back.
    EXPECT_EQ(g_events.front(), "closeServiceInst");
    EXPECT_EQ(g_events.back(), "releaseObject");
}

TEST_F(PublicationTest, FiniLetsOtherExceptionsPass)
{
    ASSERT_EQ(startL(), 0);
    ZRTL_ON(m_orb, unbindObject, Throw(std::bad_alloc()));
    // As in start, an exception that is not a CORBA one is not turned into a result.
    EXPECT_THROW(m_service->fini(), std::bad_alloc);
}

TEST_F(PublicationTest, DestructionAfterPublicationCallsNothing)
{
    ASSERT_EQ(startL(), 0);
    g_events.clear();
    // The base's destructor gives the manager back; nothing is withdrawn.
    EXPECT_CALL(m_orb, unbindObject(_)).Times(0);
    EXPECT_CALL(m_orb, deactivatePersistentObject(_)).Times(0);
    EXPECT_CALL(m_orb, releaseObject(false)).Times(1);
    zrtltest::TraceCapture capture;
    m_service.reset();
    // The event list shows that the library's close and delete entry points are left alone as
    // well, which the mock expectations could not tell.
    EXPECT_EQ(g_events, std::vector<std::string>{"releaseObject"});
    EXPECT_TRUE(capture.lines().empty());
    // The library stays loaded after the service is gone, so its servant can still be asked for.
    EXPECT_NE(fixtureServant(m_full), nullptr) << "the servant is the library's";
}

}  // namespace
