// The adapter creator of an instance class: creation and announcement,
// sharing, refusals and failures, reference counting and teardown, the
// hand-out list of manager mode, and the creator trace lines.
#include "zrtladptestsupport.h"
#include "zrtestoutput.h"
#include "zrtestrows.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

// Fails the n-th non-throwing allocation from the moment it is armed (1 = the
// next one), so that the creator's two allocations can be failed one by one.
// Memory comes from the ordinary operator new, so that it pairs with delete.
namespace {

using zrtest::operator<<;  // rows print by their names
// Zero means disarmed. The counter is atomic because the operator below serves the whole program,
// including threads that libraries may start.
std::atomic<int> g_failNothrowAllocation{0};
}

// Replaces the global non-throwing operator new for the whole test program. Armed with 2, the
// first call finds 2, lowers the counter to 1 and gets memory; the second finds 1, lowers it to 0
// and gets null; later calls get memory again.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    // The load comes first so that a disarmed counter is left at 0 and not counted down.
    if (g_failNothrowAllocation.load() > 0 && g_failNothrowAllocation.fetch_sub(1) == 1)
        return nullptr;
    // The function is noexcept, so an exception from the ordinary operator new has to become null
    // here or it would end the program.
    try {
        return ::operator new(size);
    } catch (...) {
        return nullptr;
    }
}

// The language calls this form when a constructor throws inside a non-throwing new expression. It
// has to free with the ordinary operator, the partner of the one the memory came from.
void operator delete(void* p, const std::nothrow_t&) noexcept
{
    ::operator delete(p);
}

using namespace zrtladptest;
using ::testing::_;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::Invoke;
using ::testing::IsEmpty;
using ::testing::Return;
using ::testing::StrEq;
using ::testing::Throw;

namespace {

typedef ZrTlCorvelSvcAdapterInst1 Inst;
typedef ZrSfwHmiServiceAdapterCreator<Inst> Creator;
typedef ZrTlCreatorProbe<Inst> Probe;

// The step through int32_t keeps the sign. Where long has 64 bits, a direct cast of 0x80800004
// would give 2155872260, while this gives -2139095036, the value that a 32-bit result code has as
// a long.
const long kNoMemory = static_cast<long>(static_cast<int32_t>(0x80800004u));
const long kSystemException = static_cast<long>(static_cast<int32_t>(0x80000808u));

// A creator trace line as the adapter receives it.
std::string line(const std::string& name, const char* op, long count, const std::string& text, const char* marker)
{
    // A blank text and an empty one give different lines: for text " " and marker "<<<<<", count 0
    // gives "svc::release()[0]", three spaces, the marker and a closing space. With text "" there
    // are two spaces before the marker.
    return name + "::" + op + "[" + std::to_string(count) + "] " + text + " " + marker + " ";
}

std::string hex(const void* p)
{
    char buf[32];
    // Written without leading zeros, so a null pointer gives "0x0", the form the teardown lines
    // use for a cleared variable. The 32 characters hold the prefix, 16 digits and the terminator.
    std::snprintf(buf, sizeof buf, "0x%" PRIxPTR, reinterpret_cast<std::uintptr_t>(p));
    return buf;
}

class CreatorTest : public AdapterSideTest {
protected:
    void TearDown() override
    {
        // Disarms an allocation failure that a test did not use up, before the base teardown or a
        // later test can run into it.
        g_failNothrowAllocation = 0;
        AdapterSideTest::TearDown();
    }

public:  // for the scripts of table rows
    // The framework's adapter host or manager, made and installed on demand
    // and kept until the case ends.
    TestAdapterHost& host()
    {
        // The first call is what installs the host, even when it stands inside EXPECT_CALL or
        // ON_CALL. A test must therefore call it only when its case is meant to have a host; the
        // same goes for manager() below.
        if (!m_host)
            m_host = std::make_unique<TestAdapterHost>();
        return *m_host;
    }
    TestAdapterManager& manager()
    {
        if (!m_manager)
            m_manager = std::make_unique<TestAdapterManager>();
        return *m_manager;
    }

    // Null means that the case runs without this part. The tests that retry reset both pointers to
    // get rid of the scripted refusal or exception, and the retry then runs with neither.
    std::unique_ptr<TestAdapterHost> m_host;
    std::unique_ptr<TestAdapterManager> m_manager;

protected:
    // createObject for service "svc" with object name "CorvelObject".
    long create(Inst*& adapter, const char* name = "svc",
                ZrTlAdapterHolder holder = ZrTlAdapterHolder::OutlivesCall)
    {
        // The argument vector lives for this one call. With the default holder and a manager
        // installed, the address of the caller's variable is recorded, so that variable has to
        // stay where it is until the creator's teardown has cleared it.
        Args args{"CorvelObject", name};
        return Creator::createObject(adapter, name, args.argc(), args.argv(), holder);
    }
};

struct AnnounceCase {
    const char* name;
    bool host;
    // Used only when host is set. The answer -1 is the refusal and belongs to the failure cases
    // below.
    long hostAnswer;
    bool manager;
    const char* announcedTo;  // "host", "manager", or null
    // Whether handed out variables are recorded, which is expected only where the manager took the
    // announcement.
    bool managerMode;
};

class CreatorAnnounceTest : public CreatorTest, public ::testing::WithParamInterface<AnnounceCase> {};

TEST_P(CreatorAnnounceTest, FirstRequestCreatesInitialisesAndAnnounces)
{
    const AnnounceCase& c = GetParam();
    if (c.host)
        ON_CALL(host(), onAdapterCreated).WillByDefault(Return(c.hostAnswer));
    if (c.manager)
        manager();

    // The adapter's init takes the ORB manager and resolves the object name;
    // then the creator takes the manager for the announcement, gives it back,
    // and announces itself to the host, else the manager.
    {
        ::testing::InSequence order;
        // getObject is expected twice on purpose: the first call is the adapter's init, the second
        // the creator's. The sequence keeps the two apart and puts the release after the second
        // one, before the announcement.
        EXPECT_CALL(m_orb, getObject());
        EXPECT_CALL(m_orb, resolveObjectByName(StrEq("CorvelObject"), _));
        EXPECT_CALL(m_orb, getObject());
        EXPECT_CALL(m_orb, releaseObject(false));
        // The predicate runs when the announcement arrives, not when the expectation is set. It
        // therefore also demands that the creator is already the current one while createObject is
        // still announcing it.
        const auto isCurrent = [](ZrSfwSvcAdpRefCount* creator) { return creator == Probe::current(); };
        if (c.host)
            EXPECT_CALL(host(), onAdapterCreated(::testing::Truly(isCurrent), StrEq("svc")))
                .Times(c.announcedTo && std::string(c.announcedTo) == "host" ? 1 : 0);
        if (c.manager)
            EXPECT_CALL(manager(), onAdapterCreated(::testing::Truly(isCurrent), StrEq("svc")))
                .Times(c.announcedTo && std::string(c.announcedTo) == "manager" ? 1 : 0);
    }

    Inst* first = nullptr;
    ASSERT_EQ(create(first), 0);
    ASSERT_NE(Probe::current(), nullptr);
    // One request holds one reference. Announcing the creator to the framework adds none by
    // itself.
    EXPECT_EQ(Probe::refCount(), 1);
    ::testing::Mock::VerifyAndClearExpectations(&m_orb);

    // Manager mode shows in the hand-out list: both variables outlive the calls.
    Inst* second = nullptr;
    ASSERT_EQ(create(second), 0);
    EXPECT_EQ(second, first);
    // Both variables are listed in manager mode, the one of the first request and the one that
    // merely shares the adapter, so the list holds two.
    EXPECT_EQ(Probe::handOutCount(), c.managerMode ? 2u : 0u);

    // Two references are still held here, so it takes the forced form to end the creator.
    Probe::current()->release(true);
    EXPECT_EQ(Probe::current(), nullptr);
    // Outside manager mode the variables keep the old address although the adapter is gone. They
    // are compared here and must not be dereferenced.
    EXPECT_EQ(first == nullptr && second == nullptr, c.managerMode);
}

// HostTakesPrecedence installs both and expects no manager mode, so an installed manager is not
// enough: it has to be the one that got the announcement. NeitherLeavesItUnannounced shows that
// creation succeeds without either.
const AnnounceCase kAnnounceCases[] = {
    {"HostOnly", true, 0, false, "host", false},
    {"HostAnswerOtherThanMinusOneAccepts", true, -2, false, "host", false},
    {"ManagerOnly", false, 0, true, "manager", true},
    {"HostTakesPrecedence", true, 0, true, "host", false},
    {"NeitherLeavesItUnannounced", false, 0, false, nullptr, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, CreatorAnnounceTest, ::testing::ValuesIn(kAnnounceCases),
                         zrtest::RowName());

TEST_F(CreatorTest, LaterRequestSharesTheAdapterWithoutTheFramework)
{
    // Called for its effect: it installs the host whose silence is checked further down.
    host();
    Inst* first = nullptr;
    ASSERT_EQ(create(first), 0);
    // The first creation writes the two lines around the init and a closing line, but no opening
    // line for createObject itself. A later request does write an opening line, as the second list
    // shows.
    EXPECT_THAT(m_trace.frameworkTexts(),
                ElementsAre(line("svc", "createObject()", 1, "Call Adapter-init()", ">>>>>"),
                            line("svc", "createObject()", 1, "Call Adapter-init()", "<<<<<"),
                            line("svc", "createObject()", 1, "", "<<<<<")));

    m_trace.clear();
    // Nothing of the framework but the trace channel.
    m_orb.restoreDefaults();
    EXPECT_CALL(m_orb, getObject()).Times(0);
    EXPECT_CALL(m_orb, releaseObject(_)).Times(0);
    EXPECT_CALL(m_orb, resolveObjectByName(_, _)).Times(0);
    EXPECT_CALL(m_orb, activateTransientObject(_, _)).Times(0);
    EXPECT_CALL(host(), onAdapterCreated(_, _)).Times(0);
    Inst* second = nullptr;
    // The second request asks for another object and another name. It still gets the first
    // adapter, and its trace lines carry "svc", so both arguments of a later request have no
    // effect.
    Args other{"OtherObject", "othername"};
    ASSERT_EQ(Creator::createObject(second, "othername", other.argc(), other.argv()), 0);
    EXPECT_EQ(second, first);
    EXPECT_EQ(Probe::refCount(), 2);
    // The request enters with count 1, addRef raises it to 2 and the closing line shows 2.
    EXPECT_THAT(m_trace.frameworkTexts(), ElementsAre(line("svc", "createObject()", 1, " ", ">>>>>"),
                                                       line("svc", "addRef()", 1, " ", ">>>>>"),
                                                       line("svc", "addRef()", 2, " ", "<<<<<"),
                                                       line("svc", "createObject()", 2, "", "<<<<<")));
    m_orb.restoreDefaults();  // the teardown gives the manager back
}

struct FailureCase {
    const char* name;
    // Runs before the request and prepares the mocks. It gets the fixture so that it can reach the
    // ORB mock and install a host or manager only for its own row.
    std::function<void(CreatorTest&)> script;
    // What createObject has to return. It may differ from the answer of the mock that failed.
    long result;
    std::vector<std::string> linesAfterInitEntry;  // up to the teardown's lines
};

// The lines of a release that takes the count of "svc" from 1 to 0 and so
// ends the adapter.
const std::vector<std::string> kLastReleaseLines = {
    line("svc", "release()", 1, " ", ">>>>>"),
    line("svc", "removeRef()", 1, " ", ">>>>>"),
    line("svc", "removeRef()", 0, " ", "<<<<<"),
    line("svc", "release()", 0, "Call Adapter-fini()", ">>>>>"),
    line("svc", "release()", 0, "Call Adapter-fini()", "<<<<<"),
    line("svc", "release()", 0, " ", "<<<<<")};

// Has to stand above kFailureCases: both are initialised at program start in the order of their
// definition, and the InitFails row copies this vector.
const std::vector<std::string> kInitFailedLines = {
    line("svc", "createObject()", 1, "Call Adapter-init() failed", "<<<<<"),
    line("svc", "createObject()", 1, "failed", "<<<<<")};

class CreatorFailureTest : public CreatorTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(CreatorFailureTest, FailedCreationEndsAdapterAndCreator)
{
    const FailureCase& c = GetParam();
    c.script(*this);
    Inst* adapter = reinterpret_cast<Inst*>(&adapter);  // not null, to see it cleared
    // What the call prints on standard output is caught and thrown away; nothing about it is
    // checked.
    zrtest::OutputCapture captured(zrtest::OutputCapture::Stdout);
    EXPECT_EQ(create(adapter), c.result);
    captured.text();

    EXPECT_EQ(adapter, nullptr);
    EXPECT_EQ(Probe::current(), nullptr);
    EXPECT_EQ(Probe::handOutCount(), 0u);
    // The expected trace is put together from three parts: the init's opening line, the row's own
    // lines and the six lines of the last release. For InitFails that makes 1 + 2 + 6 = 9 lines,
    // and it shows that a failed creation is undone through the ordinary release.
    std::vector<std::string> expected = {line("svc", "createObject()", 1, "Call Adapter-init()", ">>>>>")};
    expected.insert(expected.end(), c.linesAfterInitEntry.begin(), c.linesAfterInitEntry.end());
    expected.insert(expected.end(), kLastReleaseLines.begin(), kLastReleaseLines.end());
    EXPECT_EQ(m_trace.frameworkTexts(), expected);

    // The next request tries afresh.
    m_orb.restoreDefaults();
    m_host.reset();
    m_manager.reset();
    // The name has to be resolved once more, which proves that a new adapter is initialised and no
    // remainder of the failed one is shared.
    EXPECT_CALL(m_orb, resolveObjectByName(StrEq("CorvelObject"), _)).Times(1);
    ASSERT_EQ(create(adapter), 0);
    EXPECT_NE(adapter, nullptr);
}

// The results follow two rules. A failing getObject is passed on as it is, so -7 comes back as -7,
// while a refusal of -1 by host or manager is reported as kRefused.
const FailureCase kFailureCases[] = {
    {"InitFails",
     [](CreatorTest& t) {
         // A CORBA exception from the name resolution is turned into a result code. The throw
         // cases below show the contrast: a runtime_error from the same call passes through to the
         // caller.
         ON_CALL(t.m_orb, resolveObjectByName(_, _)).WillByDefault(Throw(CORBA::TRANSIENT()));
     },
     kSystemException, kInitFailedLines},
    // The adapter's init takes the ORB manager; the creator's own request fails.
    {"GetObjectFails",
     [](CreatorTest& t) { EXPECT_CALL(t.m_orb, getObject()).WillOnce(Return(0)).WillOnce(Return(-7)); },
     -7,
     {line("svc", "createObject()", 1, "Call Adapter-init()", "<<<<<"),
      line("svc", "createObject()", 1, "getObject(pOrbManager) failed", "<<<<<")}},
    {"HostRefuses",
     [](CreatorTest& t) { ON_CALL(t.host(), onAdapterCreated).WillByDefault(Return(-1)); },
     kRefused,
     {line("svc", "createObject()", 1, "Call Adapter-init()", "<<<<<"),
      line("svc", "createObject()", 1, "pHost->onAdapterCreated failed", "<<<<<")}},
    {"ManagerRefuses",
     [](CreatorTest& t) { ON_CALL(t.manager(), onAdapterCreated).WillByDefault(Return(-1)); },
     kRefused,
     {line("svc", "createObject()", 1, "Call Adapter-init()", "<<<<<"),
      line("svc", "createObject()", 1, "pAdapterManager->onAdapterCreated failed", "<<<<<")}},
};

INSTANTIATE_TEST_SUITE_P(Cases, CreatorFailureTest, ::testing::ValuesIn(kFailureCases),
                         zrtest::RowName());

struct ThrowCase {
    const char* name;
    // Prepares the mock that throws, in the same way as the script of a failure case.
    std::function<void(CreatorTest&)> script;
    const char* thrown;  // what reaches the caller of createObject
    bool initEnded;      // the adapter's init had returned
};

// What `f` lets out: "runtime_error", "bad_alloc", the CORBA exception's
// name, or "nothing".
std::string thrownBy(const std::function<void()>& f)
{
    // An exception of a type not listed leaves this function and is reported by gtest. The CORBA
    // branch catches the base by reference, so _name() still gives the name of the thrown type.
    try {
        f();
    } catch (const std::runtime_error&) {
        return "runtime_error";
    } catch (const std::bad_alloc&) {
        return "bad_alloc";
    } catch (const CORBA::Exception& ex) {
        // The name is copied into the returned string while the exception still exists.
        return ex._name();
    }
    return "nothing";
}

class CreatorThrowTest : public CreatorTest, public ::testing::WithParamInterface<ThrowCase> {};

// An exception out of the creation ends the new adapter and creator as a
// failure would, and reaches the caller unchanged.
TEST_P(CreatorThrowTest, ExceptionEndsAdapterAndCreatorAndPassesOn)
{
    const ThrowCase& c = GetParam();
    c.script(*this);
    Inst* adapter = reinterpret_cast<Inst*>(&adapter);  // not null, to see it cleared
    // If the exception were swallowed, the answer would be "nothing" and the row would fail,
    // whatever result createObject returned.
    EXPECT_EQ(thrownBy([&] { create(adapter); }), c.thrown);

    EXPECT_EQ(adapter, nullptr);
    EXPECT_EQ(Probe::current(), nullptr);
    EXPECT_EQ(Probe::handOutCount(), 0u);
    // The members are looked at directly, because host() and manager() would install a fresh
    // object and then count nothing in it.
    if (m_host) {
        EXPECT_EQ(m_host->adapterCount(), 0u);
    }
    if (m_manager) {
        EXPECT_EQ(m_manager->adapterCount(), 0u);
    }
    std::vector<std::string> expected = {line("svc", "createObject()", 1, "Call Adapter-init()", ">>>>>")};
    // The closing line of the init is written only when init returned. Unlike a failure, an
    // exception leaves no "failed" line, so the trace goes from here straight to the release.
    if (c.initEnded)
        expected.push_back(line("svc", "createObject()", 1, "Call Adapter-init()", "<<<<<"));
    expected.insert(expected.end(), kLastReleaseLines.begin(), kLastReleaseLines.end());
    EXPECT_EQ(m_trace.frameworkTexts(), expected);

    m_orb.restoreDefaults();
    m_host.reset();
    m_manager.reset();
    // The retry runs without host and manager and with the ORB defaults, so it succeeds only if
    // the exception left no half-built creator behind.
    ASSERT_EQ(create(adapter), 0);
    EXPECT_NE(adapter, nullptr);
}

const ThrowCase kThrowCases[] = {
    {"NonCorbaFromResolution",
     [](CreatorTest& t) {
         // The exception passes through the adapter's init, so the row expects no closing init
         // line.
         ON_CALL(t.m_orb, resolveObjectByName(_, _)).WillByDefault(Throw(std::runtime_error("resolution")));
     },
     "runtime_error", false},
    // The adapter's init takes the ORB manager through the framework's base.
    {"CorbaFromTheBaseInit",
     [](CreatorTest& t) { EXPECT_CALL(t.m_orb, getObject()).WillOnce(Throw(CORBA::TRANSIENT())); }, "TRANSIENT",
     false},
    {"FromGetObject",
     [](CreatorTest& t) {
         // The first getObject belongs to the adapter's init and has to succeed, otherwise the
         // exception would come too early and initEnded would be false.
         EXPECT_CALL(t.m_orb, getObject()).WillOnce(Return(0)).WillOnce(Throw(std::bad_alloc()));
     },
     "bad_alloc", true},
    {"FromTheHost",
     [](CreatorTest& t) {
         // At this point the adapter is initialised and the creator is being announced, so the
         // most has to be undone: the host must not keep an entry either.
         ON_CALL(t.host(), onAdapterCreated).WillByDefault(Throw(std::runtime_error("host")));
     },
     "runtime_error", true},
    {"FromTheManager",
     [](CreatorTest& t) { ON_CALL(t.manager(), onAdapterCreated).WillByDefault(Throw(CORBA::COMM_FAILURE())); },
     "COMM_FAILURE", true},
};

INSTANTIATE_TEST_SUITE_P(Cases, CreatorThrowTest, ::testing::ValuesIn(kThrowCases), zrtest::RowName());

struct AllocationCase {
    const char* name;
    int failingAllocation;  // 1: the creator, 2: the instance object
};

class CreatorAllocationTest : public CreatorTest, public ::testing::WithParamInterface<AllocationCase> {};

// Neither failure leaves a creator behind: one without adapter would hand
// out or finish a missing adapter.
TEST_P(CreatorAllocationTest, NoMemoryLeavesNothingBehind)
{
    // Installs a host although none may be told: the allocation has to fail before any
    // announcement, and before the ORB manager is requested.
    EXPECT_CALL(host(), onAdapterCreated(_, _)).Times(0);
    EXPECT_CALL(m_orb, getObject()).Times(0);
    Inst* adapter = nullptr;
    // Cleared so that an ENOMEM found afterwards must have been set during the request.
    errno = 0;
    // Armed as the last step before the request, after the mocks are set up, so that no
    // non-throwing allocation of the test itself uses up the count.
    g_failNothrowAllocation = GetParam().failingAllocation;
    EXPECT_EQ(create(adapter), kNoMemory);
    EXPECT_EQ(errno, ENOMEM);
    g_failNothrowAllocation = 0;
    EXPECT_EQ(adapter, nullptr);
    EXPECT_EQ(Probe::current(), nullptr);
    // The failure comes before the init, so not even the init's opening line is written.
    EXPECT_THAT(m_trace.frameworkTexts(), IsEmpty());
    ::testing::Mock::VerifyAndClearExpectations(&host());
    m_orb.restoreDefaults();

    EXPECT_CALL(host(), onAdapterCreated(_, _)).Times(1);
    ASSERT_EQ(create(adapter), 0);
    EXPECT_NE(adapter, nullptr);
    // A count of 1 shows that this creator is new; a leftover one would have been shared and
    // counted 2.
    EXPECT_EQ(Probe::refCount(), 1);
}

const AllocationCase kAllocationCases[] = {{"Creator", 1}, {"InstanceObject", 2}};

INSTANTIATE_TEST_SUITE_P(Cases, CreatorAllocationTest, ::testing::ValuesIn(kAllocationCases),
                         zrtest::RowName());

struct DesignerCase {
    const char* name;
    const char* application;  // null: no QCoreApplication instance
    const char* service;
    // Expects kRefused and no creator. Otherwise the request has to succeed as usual.
    bool refused;
};

class CreatorDesignerTest : public CreatorTest, public ::testing::WithParamInterface<DesignerCase> {};

TEST_P(CreatorDesignerTest, FormDesignerRefusesAllButThreeNames)
{
    const DesignerCase& c = GetParam();
    // QCoreApplication keeps a reference to argc and uses argv for as long as it exists, so both
    // are static and outlive the object.
    static int argc = 1;
    static char arg0[] = "zrtl_adapter_test";
    static char* argv[] = {arg0, nullptr};
    // Stays empty for the row without an instance. Otherwise the application ends with the test,
    // which the next row relies on, as Qt allows one instance at a time.
    std::unique_ptr<QCoreApplication> app;
    if (c.application) {
        app.reset(new QCoreApplication(argc, argv));
        QCoreApplication::setApplicationName(QString::fromLatin1(c.application));
    } else {
        QCoreApplication::setApplicationName(QStringLiteral("Designer"));  // the name alone does not refuse
    }

    Inst* adapter = nullptr;
    const long result = create(adapter, c.service);
    if (c.refused) {
        EXPECT_EQ(result, kRefused);
        EXPECT_EQ(adapter, nullptr);
        EXPECT_EQ(Probe::current(), nullptr);
        // The refusal comes before the adapter's init, so it leaves no line in the trace.
        EXPECT_THAT(m_trace.frameworkTexts(), IsEmpty());
    } else {
        EXPECT_EQ(result, 0);
        EXPECT_NE(adapter, nullptr);
    }
    // The application name is kept per process and outlives the application object. Left at
    // "Designer", it would leak into later tests.
    QCoreApplication::setApplicationName(QString());
}

// Both comparisons are exact. "designer" and "DESIGNER" do not refuse, and "ZrTrc" is refused
// although "zrtrc" is exempt.
const DesignerCase kDesignerCases[] = {
    {"Designer", "Designer", "svc", true},
    {"ExemptNameIsCaseSensitive", "Designer", "ZrTrc", true},
    {"ExemptZrtrc", "Designer", "zrtrc", false},
    {"ExemptZrrsadapter", "Designer", "zrrsadapter", false},
    {"ExemptZrtxtadapter", "Designer", "zrtxtadapter", false},
    {"LowerCaseApplication", "designer", "svc", false},
    {"UpperCaseApplication", "DESIGNER", "svc", false},
    {"OtherApplication", "Panel", "svc", false},
    {"NoApplicationInstance", nullptr, "svc", false},
};

INSTANTIATE_TEST_SUITE_P(Cases, CreatorDesignerTest, ::testing::ValuesIn(kDesignerCases),
                         zrtest::RowName());

TEST_F(CreatorTest, DesignerRefusalOnlyAppliesToTheFirstRequest)
{
    static int argc = 1;
    static char arg0[] = "zrtl_adapter_test";
    static char* argv[] = {arg0, nullptr};
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Panel"));
    Inst* first = nullptr;
    ASSERT_EQ(create(first), 0);
    // The creator already exists when the name changes. The second request shares its adapter and
    // raises the count to 2 without being refused.
    QCoreApplication::setApplicationName(QStringLiteral("Designer"));
    Inst* second = nullptr;
    EXPECT_EQ(create(second), 0);
    EXPECT_EQ(second, first);
    EXPECT_EQ(Probe::refCount(), 2);
    QCoreApplication::setApplicationName(QString());
}

// AddRef to DeleteAdapter are calls on the current creator. DestroyObject is the static entry,
// which also works when there is none.
enum class Op { AddRef, RemoveRef, Release, ForcedRelease, DeleteAdapter, DestroyObject };

struct CountStep {
    Op op;
    // What the call returns, which is not always the count: destroyObject answers 0 while a
    // reference remains.
    long result;
    // Read through the probe, which gives -100 when there is no creator. A value of -1 is
    // therefore a real count of a creator that still exists.
    long countAfter;  // -100: no creator any more
};

struct CountCase {
    const char* name;
    // Each request holds one reference, so this is also the count before the first step.
    int requests;  // createObject calls before the steps
    std::vector<CountStep> steps;
    std::vector<std::string> lastStepLines;  // creator lines of the last step; empty: not checked
};

class CreatorCountTest : public CreatorTest, public ::testing::WithParamInterface<CountCase> {};

TEST_P(CreatorCountTest, CountsAndTearsDownAsTold)
{
    const CountCase& c = GetParam();
    // Only the adapter's fini gives the ORB manager back without taking it
    // first (the creation's announcement takes it and gives it back).
    EXPECT_CALL(m_orb, releaseObject(false)).Times(::testing::AnyNumber());
    std::vector<Inst*> holders(c.requests, nullptr);
    for (Inst*& holder : holders)
        ASSERT_EQ(create(holder), 0);

    std::size_t linesBeforeLastStep = 0;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        const CountStep& step = c.steps[i];
        // Taken again before each step, so after the loop it marks where the lines of the last
        // step begin.
        linesBeforeLastStep = m_trace.frameworkTexts().size();
        // Fetched anew for each step, since the step before may have ended the creator and left
        // the old pointer dangling.
        Creator* const current = Probe::current();
        ASSERT_TRUE(current || step.op == Op::DestroyObject) << "step " << i;
        long result = 0;
        switch (step.op) {
        case Op::AddRef: result = current->addRef(); break;
        case Op::RemoveRef: result = current->removeRef(); break;
        case Op::Release: result = current->release(false); break;
        case Op::ForcedRelease: result = current->release(true); break;
        case Op::DeleteAdapter: result = current->deleteAdapter(); break;
        case Op::DestroyObject: result = Creator::destroyObject(); break;
        }
        EXPECT_EQ(result, step.result) << "step " << i;
        EXPECT_EQ(ZrTlCreatorProbe<Inst>::refCount(), step.countAfter) << "step " << i;
    }
    if (!c.lastStepLines.empty()) {
        const std::vector<std::string> lines = m_trace.frameworkTexts();
        // Lines of the creations and of earlier steps are cut off, so a row lists the last step
        // alone. ReleaseFromThree leaves four: release opens at 3, removeRef goes from 3 to 2,
        // release closes at 2.
        EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(linesBeforeLastStep), lines.end()),
                  c.lastStepLines);
    }
}

// RemoveRefToZeroThenRelease shows that removeRef by itself ends nothing. The plain release then
// goes from 0 to -1 and does not tear down either, since it does so only on reaching exactly 0.
// The forced release ends the creator from -1 and returns 0.
const CountCase kCountCases[] = {
    {"ReleaseFromThree", 3, {{Op::Release, 2, 2}},
     {line("svc", "release()", 3, " ", ">>>>>"), line("svc", "removeRef()", 3, " ", ">>>>>"),
      line("svc", "removeRef()", 2, " ", "<<<<<"), line("svc", "release()", 2, " ", "<<<<<")}},
    // The teardown's lines show the count removeRef left, not 0.
    {"ForcedReleaseFromThree", 3, {{Op::ForcedRelease, 0, -100}},
     {line("svc", "release()", 3, " ", ">>>>>"), line("svc", "removeRef()", 3, " ", ">>>>>"),
      line("svc", "removeRef()", 2, " ", "<<<<<"), line("svc", "release()", 2, "Call Adapter-fini()", ">>>>>"),
      line("svc", "release()", 2, "Call Adapter-fini()", "<<<<<"), line("svc", "release()", 2, " ", "<<<<<")}},
    {"RemoveRefToZeroThenRelease", 1,
     {{Op::RemoveRef, 0, 0}, {Op::Release, -1, -1}, {Op::ForcedRelease, 0, -100}}, {}},
    {"RemoveRefToZeroThenDeleteAdapter", 1, {{Op::RemoveRef, 0, 0}, {Op::DeleteAdapter, 0, -100}}, {}},
    {"AddRefRaisesZero", 1, {{Op::RemoveRef, 0, 0}, {Op::AddRef, 1, 1}, {Op::Release, 0, -100}}, {}},
    {"DestroyObjectGivesOneBack", 2,
     {{Op::DestroyObject, 0, 1}, {Op::DestroyObject, 0, -100}, {Op::DestroyObject, 0, -100}}, {}},
    {"DeleteAdapterWithReferences", 2, {{Op::DeleteAdapter, 0, -100}, {Op::DestroyObject, 0, -100}}, {}},
};

INSTANTIATE_TEST_SUITE_P(Cases, CreatorCountTest, ::testing::ValuesIn(kCountCases),
                         zrtest::RowName());

TEST_F(CreatorTest, OperationsWithoutCreatorDoNothing)
{
    EXPECT_CALL(m_orb, getObject()).Times(0);
    EXPECT_CALL(m_orb, releaseObject(_)).Times(0);
    // Without a creator, giving back a reference counts as success, so a caller cannot tell from
    // the 0 whether one existed.
    EXPECT_EQ(Creator::destroyObject(), 0);
    EXPECT_THAT(m_trace.frameworkTexts(), IsEmpty());
}

// The teardown of manager mode clears every recorded variable, in list
// order, with one group of lines for each.
TEST_F(CreatorTest, TeardownClearsTheRecordedVariables)
{
    // Has to come before the first request, as it is that request's announcement that puts the
    // creator into manager mode.
    manager();
    Inst* holders[3] = {nullptr, nullptr, nullptr};
    for (Inst*& holder : holders)
        ASSERT_EQ(create(holder), 0);
    // Saved while the variable still holds it, because the expected lines need the address after
    // the teardown has cleared the variables. It is formatted later, not dereferenced.
    Inst* const adapter = holders[0];
    ASSERT_EQ(Probe::handOutCount(), 3u);

    // These two calls take the count from 3 to 1. The trace is cleared after them, so that the
    // list below holds just the lines of the third, which ends the adapter.
    ASSERT_EQ(Creator::destroyObject(), 0);
    ASSERT_EQ(Creator::destroyObject(), 0);
    m_trace.clear();
    ASSERT_EQ(Creator::destroyObject(), 0);

    // destroyObject writes one line with both markers and leaves the rest to release, whose six
    // lines follow with their usual counts.
    std::vector<std::string> expected = {line("svc", "destroyObject()", 1, " ", ">>>>><<<<<")};
    expected.insert(expected.end(), kLastReleaseLines.begin(), kLastReleaseLines.end());
    for (int i = 0; i < 3; ++i) {
        // For the second variable this gives "vec_size:3 i:1 ", followed by the variable's value
        // and then its own address.
        const std::string where = "vec_size:3 i:" + std::to_string(i) + " ";
        expected.push_back(line("svc", "release()", 0, "Freed the gecachet Adapter:", ""));
        expected.push_back(line("svc", "release()", 0, "Before",
                                (where + hex(adapter) + " " + hex(&holders[i]) + " ").c_str()));
        // The value has become 0x0 while the address is the same as in the Before line, so it is
        // the caller's own variable that was cleared.
        expected.push_back(
            line("svc", "release()", 0, "After  ", (where + "0x0 " + hex(&holders[i]) + " ").c_str()));
    }
    EXPECT_EQ(m_trace.frameworkTexts(), expected);
    // Guards against a doubled prefix, which would appear if the format added "0x" to a pointer
    // text that already has one.
    for (const std::string& l : m_trace.frameworkTexts())
        EXPECT_EQ(l.find("0x0x"), std::string::npos) << l;
    EXPECT_THAT(holders, ElementsAre(nullptr, nullptr, nullptr));
    EXPECT_EQ(Probe::current(), nullptr);
    EXPECT_EQ(Probe::handOutCount(), 0u);
}

// The list grows beyond its initial 32 entries; a variable that ends with its
// call is never recorded.
TEST_F(CreatorTest, HandOutListGrowsAndSkipsShortLivedVariables)
{
    manager();
    // The vector gets its full size at once. Growing it later would move the elements, and the
    // addresses already in the list would dangle.
    std::vector<Inst*> holders(40, nullptr);
    for (Inst*& holder : holders)
        ASSERT_EQ(create(holder), 0);
    {
        // This variable is gone before the teardown. Had its address been recorded, the teardown
        // would write to a variable that no longer exists, which is what EndsWithCall is there to
        // prevent.
        Inst* local = nullptr;
        ASSERT_EQ(create(local, "svc", ZrTlAdapterHolder::EndsWithCall), 0);
        EXPECT_EQ(local, holders[0]);
    }
    EXPECT_EQ(Probe::handOutCount(), 40u);
    // The short-lived variable still counts as a reference: 40 recorded holders plus this one give
    // 41, while the list stays at 40.
    EXPECT_EQ(Probe::refCount(), 41);

    EXPECT_EQ(Probe::current()->release(true), 0);
    for (Inst* holder : holders)
        EXPECT_EQ(holder, nullptr);
    std::size_t groups = 0;
    // The comparison adds 1 for each line with this text. The text opens a group, so the sum is
    // the number of groups, one for each recorded variable.
    for (const std::string& l : m_trace.frameworkTexts())
        groups += l.find("Freed the gecachet Adapter:") != std::string::npos;
    EXPECT_EQ(groups, 40u);
}

// With the channel off the teardown formats and writes no line, but still
// clears every recorded variable.
TEST_F(CreatorTest, TeardownClearsTheRecordedVariablesWithTheChannelOff)
{
    manager();
    Inst* holders[2] = {nullptr, nullptr};
    for (Inst*& holder : holders)
        ASSERT_EQ(create(holder), 0);
    // Switched off only after the creations, so that the teardown is the part that runs without
    // the channel. The trace is cleared afterwards to drop the lines written until then.
    ModuleTrace::setFrameworkChannel(false);
    m_trace.clear();

    EXPECT_EQ(Probe::current()->release(true), 0);
    // Clearing must not depend on tracing: the same loop that writes the Before and After lines
    // also sets the variables to null.
    EXPECT_THAT(holders, ElementsAre(nullptr, nullptr));
    EXPECT_THAT(m_trace.frameworkTexts(), IsEmpty());
    EXPECT_EQ(Probe::handOutCount(), 0u);
}

// deleteAdapter ends the adapter at once, silently, and leaves the list and
// its variables as they are; the next creator empties the list.
TEST_F(CreatorTest, DeleteAdapterLeavesTheListAlone)
{
    manager();
    Inst* holders[2] = {nullptr, nullptr};
    for (Inst*& holder : holders)
        ASSERT_EQ(create(holder), 0);
    Inst* const adapter = holders[0];
    m_trace.clear();

    // The adapter's fini gives the ORB manager back, and that is all.
    EXPECT_CALL(m_orb, releaseObject(false)).Times(1);
    // Excludes a new announcement round, which would take the manager first. The single release
    // above therefore belongs to the adapter's fini.
    EXPECT_CALL(m_orb, getObject()).Times(0);
    EXPECT_EQ(Probe::current()->deleteAdapter(), 0);
    EXPECT_EQ(Probe::current(), nullptr);
    EXPECT_THAT(m_trace.frameworkTexts(), IsEmpty());
    // Although no trace line is written, the manager has been told that the adapter ended.
    EXPECT_EQ(manager().adapterCount(), 0u);
    m_orb.restoreDefaults();
    // Both variables still hold the address of the ended adapter. The test compares them and must
    // not use them.
    EXPECT_THAT(holders, ElementsAre(adapter, adapter));
    EXPECT_EQ(Probe::handOutCount(), 2u);

    Inst* next = nullptr;
    ASSERT_EQ(create(next), 0);
    // The two old entries are gone and the new variable is the only one listed. Had they stayed,
    // the next teardown would clear variables that belong to the earlier creator.
    EXPECT_EQ(Probe::handOutCount(), 1u);
}

TEST_F(CreatorTest, NotificationsReachTheAdapter)
{
    Inst* adapter = nullptr;
    ASSERT_EQ(create(adapter), 0);
    m_trace.clear();
    Creator* const creator = Probe::current();
    ASSERT_TRUE(adapter->isServiceAvailable());
    ASSERT_FALSE(adapter->isShutdownRequested());
    // Neither name used here is the adapter's object name "CorvelObject", and the state changes
    // all the same: the notification counts, whatever name it carries.
    EXPECT_EQ(creator->serviceRemoved("CorvelOther"), 0);
    EXPECT_FALSE(adapter->isServiceAvailable());
    EXPECT_EQ(creator->serviceCreated("CorvelSample"), 0);
    EXPECT_TRUE(adapter->isServiceAvailable());
    EXPECT_EQ(creator->onAdapterShutdown(), 0);
    EXPECT_TRUE(adapter->isShutdownRequested());
    // The two service notifications write nothing to this channel, so the shutdown leaves the
    // single line, with both markers in one.
    EXPECT_THAT(m_trace.frameworkTexts(), ElementsAre(line("svc", "onAdapterShutdown()", 1, " ", ">>>>><<<<<")));
}

TEST_F(CreatorTest, LinesAreCutToTheBufferAndSkippedWhenTheChannelIsOff)
{
    // The name alone is longer than a line may be. Each line is cut to 511 characters before the
    // operation and marker appear, so the three lines of the creation come out identical.
    const std::string longName(600, 'n');
    Inst* adapter = nullptr;
    ASSERT_EQ(create(adapter, longName.c_str()), 0);
    const std::vector<std::string> lines = m_trace.frameworkTexts();
    ASSERT_EQ(lines.size(), 3u);
    for (const std::string& l : lines)
        EXPECT_EQ(l, longName.substr(0, 511));

    // The overlong name is used again with the channel off, through a shared request and a forced
    // teardown. Both have to work without writing a line.
    ModuleTrace::setFrameworkChannel(false);
    m_trace.clear();
    Inst* second = nullptr;
    ASSERT_EQ(create(second, longName.c_str()), 0);
    Probe::current()->release(true);
    EXPECT_THAT(m_trace.frameworkTexts(), IsEmpty());
}

// The framework may call back into the creator from inside onAdapterCreated
// on the creating thread.
TEST_F(CreatorTest, FrameworkMayAddRefInsideTheAnnouncement)
{
    // The scripted answer calls accept() first, so the manager still enters the creator, and then
    // takes a reference while createObject is on the stack. A creator that held a non-recursive
    // lock during the announcement would block here.
    ON_CALL(manager(), onAdapterCreated).WillByDefault(Invoke([this](ZrSfwSvcAdpRefCount* creator, const char* name) {
        const long answer = manager().accept(creator, name);
        creator->addRef();
        return answer;
    }));
    Inst* adapter = nullptr;
    ASSERT_EQ(create(adapter), 0);
    EXPECT_NE(adapter, nullptr);
    // One reference belongs to the request and one to the manager, so createObject must not set
    // the count again after the announcement.
    EXPECT_EQ(Probe::refCount(), 2);
}

// A creator the framework ends inside the announcement has no adapter to
// hand out.
TEST_F(CreatorTest, FrameworkMayEndTheCreatorInsideTheAnnouncement)
{
    // The forced release deletes the creator while its own createObject is still waiting for the
    // answer. After the announcement, createObject therefore has to find out whether the creator
    // still exists before it touches it.
    ON_CALL(host(), onAdapterCreated).WillByDefault(Invoke([this](ZrSfwSvcAdpRefCount* creator, const char* name) {
        // The host enters the creator before ending it. The final count of 0 then means that an
        // entry was removed, not that none was made.
        const long answer = host().accept(creator, name);
        creator->release(true);
        return answer;
    }));
    Inst* adapter = nullptr;
    // The host's answer was an acceptance, but there is no adapter left, so the request is
    // reported as refused and the caller's variable stays null.
    EXPECT_EQ(create(adapter), kRefused);
    EXPECT_EQ(adapter, nullptr);
    EXPECT_EQ(Probe::current(), nullptr);
    EXPECT_EQ(host().adapterCount(), 0u) << "the ended adapter was not told to the host";
}

}  // namespace
