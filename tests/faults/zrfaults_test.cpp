// Faults with the real host, client shell and omniNames: the naming service
// goes away and comes back, the host dies, freezes or is stopped while
// clients call. Nothing may crash or hang, and every call either completes or
// fails with a reason.
#include "zrfaultsupport.h"
#include "zrtestrows.h"

#include <corvelsample.hh>
#include <gtest/gtest.h>
#include <zrtestnaming.h>

#include <chrono>
#include <sys/stat.h>
#include <csignal>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using zrtest::operator<<;  // rows print by their names

using namespace zrtest;
using zrfault::elapsedMs;

const std::string kService = "corvelsampleadapter";
using Clock = std::chrono::steady_clock;

// How much longer than the call timeout a failing call may take to answer:
// process scheduling on a loaded machine, not a speed goal.
const int kSlackMs = 5000;

std::string call(const std::string& method, const std::string& arg = std::string())
{
    return "call " + kService + " " + method + (arg.empty() ? "" : " " + arg);
}

bool startsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

void stopHost(ChildProcess& host)
{
    host.signal(SIGTERM);
    ASSERT_TRUE(host.waitExit(kExitMs)) << "the host does not end on SIGTERM";
    EXPECT_EQ(0, host.termSignal()) << host.errors();
    EXPECT_EQ(0, host.exitCode()) << host.errors();
}

enum class NamingLoss { Stopped, Killed };
const char* rowName(NamingLoss loss)
{
    return loss == NamingLoss::Stopped ? "Sigterm" : "Sigkill";
}

class NamingServiceLossTest : public ::testing::TestWithParam<NamingLoss> {
protected:
    // Ends the naming service the row's way and starts it again on its data
    // directory and port.
    void restartNamingService()
    {
        if (GetParam() == NamingLoss::Killed) {
            ::kill(m_names.pid(), SIGKILL);
        }
        m_names.stop();
        m_names.restart();
    }
    zrtest::NamingServiceProcess m_names;
};

// The naming service goes away while the host serves and comes back on its
// data directory: an adapter got before keeps working throughout, and a
// client that starts afterwards resolves the service.
TEST_P(NamingServiceLossTest, ServiceIsResolvedAgainAfterTheRestart)
{
    auto host = startHost(hostCommand(m_names.initRef(), 0));
    ASSERT_FALSE(HasFailure());
    ClientShell held(m_names.initRef());
    ASSERT_EQ("get 0 CorvelSampleAdapter", held.ask("get " + kService + " CorvelSample"));
    EXPECT_EQ("call before", held.ask(call("echo", "before")));

    if (GetParam() == NamingLoss::Killed) {
        ::kill(m_names.pid(), SIGKILL);
    }
    m_names.stop();
    EXPECT_EQ("call during", held.ask(call("echo", "during"))) << "the service depends on the naming service";

    m_names.restart();
    ClientShell fresh(m_names.initRef());
    ASSERT_EQ("get 0 CorvelSampleAdapter", fresh.ask("get " + kService + " CorvelSample"));
    EXPECT_EQ("call after", fresh.ask(call("echo", "after")));
    EXPECT_EQ("call 3", fresh.ask(call("calls")));
    // Both listeners are subscribed with the one servant.
    EXPECT_EQ("call after", fresh.askUntil(call("events"), "call after"));
    EXPECT_EQ("call before,during,after", held.askUntil(call("events"), "call before,during,after"));
    EXPECT_EQ(0, fresh.quit()) << fresh.process().errors();
    EXPECT_EQ(0, held.quit()) << held.process().errors();
    stopHost(*host);
}

// A naming service restarted without its data (an emptied data folder)
// knows none of the names of a running host: the host binds them again
// within its check interval (5 s), and they lead to the running service.
TEST(NamingServiceLossTest, AHostBindsItsNamesAgainWhenTheNamingServiceLostThem)
{
    const int kKeepPublishedMs = 5000;
    zrtest::NamingServiceProcess names;
    auto host = startHost(hostCommand(names.initRef(), kDefaultTransport));
    ASSERT_FALSE(HasFailure());
    names.restart(true);
    CORBA::Object_var found = resolveName(names.port(), "CorvelSample");
    EXPECT_TRUE(CORBA::is_nil(found)) << "the naming service kept its data";
    const auto begin = Clock::now();
    while (CORBA::is_nil(found) && elapsedMs(begin) < kKeepPublishedMs + kSlackMs) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        found = resolveName(names.port(), "CorvelSample");
    }
    ASSERT_FALSE(CORBA::is_nil(found)) << "not bound again; the host wrote:\n" << host->errors();
    CorvelSample::Service_var service = CorvelSample::Service::_narrow(found);
    CORBA::ULongLong epoch = 0;
    CORBA::String_var answer = service->echo("back", epoch);
    EXPECT_STREQ("back", answer.in());
    stopHost(*host);
}

// Processes that talked to the naming service before its restart talk to
// the restarted one: a client that had resolved once gets a new adapter for
// the service, and the host unbinds its name when it ends.
TEST_P(NamingServiceLossTest, RunningProcessesUseTheRestartedNamingService)
{
    auto host = startHost(hostCommand(m_names.initRef(), 0));
    ASSERT_FALSE(HasFailure());
    ClientShell held(m_names.initRef());
    ASSERT_EQ("get 0 CorvelSampleAdapter", held.ask("get " + kService + " CorvelSample"));
    EXPECT_EQ("release 0", held.ask("release " + kService));

    restartNamingService();
    EXPECT_EQ("get 0 CorvelSampleAdapter", held.ask("get " + kService + " CorvelSample"));
    EXPECT_EQ("call after", held.ask(call("echo", "after")));
    EXPECT_EQ(0, held.quit()) << held.process().errors();

    stopHost(*host);
    CORBA::Object_var gone = resolveName(m_names.port(), "CorvelSample");
    EXPECT_TRUE(CORBA::is_nil(gone)) << "the host did not unbind from the restarted naming service; it wrote:\n"
                                     << host->output() << host->errors();
}

INSTANTIATE_TEST_SUITE_P(Ways, NamingServiceLossTest, ::testing::Values(NamingLoss::Stopped, NamingLoss::Killed),
                         zrtest::RowName());

// Killed: SIGKILL, a new host on the same fixed endpoint. Moved: SIGKILL, a
// new host with the default transport, so on another port; MovedWithNaming:
// the same, and the naming service restarted meanwhile. Frozen: SIGSTOP,
// then SIGCONT.
enum class HostLoss { Killed, Moved, MovedWithNaming, Frozen };
const char* rowName(HostLoss loss)
{
    switch (loss) {
    case HostLoss::Killed:
        return "Sigkill";
    case HostLoss::Moved:
        return "SigkillNewPort";
    case HostLoss::MovedWithNaming:
        return "SigkillNewPortNamingRestarted";
    case HostLoss::Frozen:
        break;
    }
    return "Sigstop";
}

class HostLossTest : public ::testing::TestWithParam<HostLoss> {};

// True once the process `pid` is stopped (state T in /proc/<pid>/stat), so
// that no call is made while a signal is still on its way; false after
// `timeoutMs`.
bool waitStopped(pid_t pid, int timeoutMs)
{
    const std::string statPath = "/proc/" + std::to_string(pid) + "/stat";
    for (const auto begin = Clock::now(); elapsedMs(begin) < timeoutMs;) {
        std::ifstream stat(statPath);
        std::string line;
        std::getline(stat, line);
        const std::size_t afterName = line.rfind(')');
        if (afterName != std::string::npos && line.compare(afterName, 3, ") T") == 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// A client shell whose adapter may be watched: its answers told from the
// signal lines that come between them, which are kept.
class WatchedShell {
public:
    explicit WatchedShell(const std::string& initRef) : m_shell(initRef) {}
    // The answer to `command`: the next line that is no signal line.
    std::string ask(const std::string& command)
    {
        if (!m_shell.process().writeLine(command))
            return "<not written>";
        std::string line;
        while (m_shell.process().readLine(line, kStartMs)) {
            if (!startsWith(line, "signal "))
                return line;
            m_signals.push_back(line);
        }
        return "<no answer>";
    }
    // The signal lines beginning with `prefix` heard so far, after waiting
    // up to kStartMs for the first.
    int heard(const std::string& prefix)
    {
        std::string line;
        for (const auto begin = Clock::now(); count(prefix) == 0 && elapsedMs(begin) < kStartMs;)
            if (m_shell.process().readLine(line, 100))
                m_signals.push_back(line);
        return count(prefix);
    }
    int quit() { return m_shell.quit(); }
    ChildProcess& process() { return m_shell.process(); }

private:
    int count(const std::string& prefix) const
    {
        int n = 0;
        for (const std::string& line : m_signals)
            n += startsWith(line, prefix) ? 1 : 0;
        return n;
    }
    ClientShell m_shell;
    std::vector<std::string> m_signals;  // in the order they came
};

// An "events" answer without the event `stray` wherever it stands; the
// answer as it is when `stray` is empty.
std::string withoutEvent(const std::string& answer, const std::string& stray)
{
    const std::string head = "call ";
    if (stray.empty() || !startsWith(answer, head))
        return answer;
    std::string kept;
    std::istringstream events(answer.substr(head.size()));
    for (std::string event; std::getline(events, event, ',');)
        if (event != stray)
            kept += (kept.empty() ? "" : ",") + event;
    return head + kept;
}

// The events an adapter has received, asked until the last one is `last` or
// the wait for listener events runs out; the last answer. `stray` names an
// event that may come at any moment (a call its caller gave up on, served
// late): it is left out of the answers.
template <class Shell>
std::string eventsUntil(Shell& shell, const std::string& last, const std::string& stray = std::string())
{
    std::string answer;
    for (const auto begin = Clock::now(); elapsedMs(begin) < 10000;) {
        answer = withoutEvent(shell.ask(call("events")), stray);
        if (answer.size() >= last.size() && answer.compare(answer.size() - last.size(), last.size(), last) == 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return answer;
}

// The host dies (SIGKILL) or freezes (SIGSTOP) while a client holds an
// adapter. The client's calls fail with a reason, no later than the call
// timeout allows, and say that events may have been missed; a second client
// gets its adapter meanwhile, without a subscription. Once a host serves
// again (a new one on the same fixed endpoint or on a port of its own, or
// the thawed one) the same adapter objects work again, without a new get,
// and both clients' events arrive again: the adapters subscribe again by
// themselves, and a watch hears the events and that some may have been
// missed.
TEST_P(HostLossTest, CallsFailCleanlyAndWorkAgainWithoutANewGet)
{
    zrtest::NamingServiceProcess names;
    const bool moved = GetParam() == HostLoss::Moved || GetParam() == HostLoss::MovedWithNaming;
    const int endpoint = moved ? kDefaultTransport : zrtest::freeLoopbackPort();
    auto host = startHost(hostCommand(names.initRef(), endpoint));
    ASSERT_FALSE(HasFailure());
    WatchedShell shell(names.initRef());
    ASSERT_EQ("get 0 CorvelSampleAdapter", shell.ask("get " + kService + " CorvelSample"));
    ASSERT_EQ("call before", shell.ask(call("echo", "before")));
    ASSERT_EQ("call before", eventsUntil(shell, "before"));
    ASSERT_EQ("watch 0", shell.ask("watch " + kService));
    ASSERT_EQ("call watched", shell.ask(call("echo", "watched")));
    ASSERT_EQ(1, shell.heard("signal " + kService + " notified watched"));
    ASSERT_EQ("call before,watched", eventsUntil(shell, "watched"));

    if (GetParam() != HostLoss::Frozen) {
        host->signal(SIGKILL);
        ASSERT_TRUE(host->waitExit(kExitMs));
    } else {
        host->signal(SIGSTOP);
        ASSERT_TRUE(waitStopped(host->pid(), kExitMs)) << "the host did not stop";
    }

    for (const std::string& method : {std::string("echo"), std::string("calls")}) {
        const auto begin = Clock::now();
        const std::string answer = shell.ask(call(method, method == "echo" ? "lost" : ""));
        const long long took = elapsedMs(begin);
        EXPECT_TRUE(startsWith(answer, "call error " + method + " failed: ")) << answer;
        EXPECT_NE(std::string::npos, answer.find("; events may have been missed")) << answer;
        EXPECT_LT(took, kCallTimeoutMs + kSlackMs) << method << " was not bounded by the call timeout";
        if (GetParam() == HostLoss::Frozen) {
            EXPECT_NE(std::string::npos, answer.find("TIMEOUT")) << answer;
            EXPECT_GE(took, kCallTimeoutMs / 2) << "a frozen host answered: " << answer;
        }
    }
    // The adapter object itself is unharmed: what it holds locally answers,
    // with the warning.
    EXPECT_TRUE(startsWith(shell.ask(call("events")), "call error events may have been missed: "));
    // A get meanwhile makes an adapter whose subscription fails.
    ClientShell late(names.initRef());
    EXPECT_EQ("get 0 CorvelSampleAdapter", late.ask("get " + kService + " CorvelSample"));
    EXPECT_TRUE(startsWith(late.ask(call("events")), "call error events may have been missed: "));

    if (GetParam() == HostLoss::MovedWithNaming)
        names.restart();
    if (GetParam() != HostLoss::Frozen) {
        host = startHost(hostCommand(names.initRef(), endpoint));
        ASSERT_FALSE(HasFailure());
    } else {
        host->signal(SIGCONT);
    }
    EXPECT_EQ("call again", shell.ask(call("echo", "again")));
    if (GetParam() != HostLoss::Frozen) {
        // A new host knew no listener: the loss is told once, to the watch
        // and in the next events answer.
        EXPECT_EQ(1, shell.heard("signal " + kService + " missed events may have been missed: "));
        EXPECT_TRUE(startsWith(shell.ask(call("events")), "call error events may have been missed: "));
        EXPECT_TRUE(startsWith(shell.ask(call("events")), "call before,watched")) << "the loss was told twice";
    }
    // A new host counts from the start; the thawed one may also have served
    // the frozen echo late (its answer dropped after the timeout).
    const std::string count = shell.ask(call("calls"));
    if (GetParam() != HostLoss::Frozen) {
        EXPECT_EQ("call 1", count);
    } else {
        EXPECT_TRUE(count == "call 3" || count == "call 4") << count;
    }
    EXPECT_EQ("call late", late.ask(call("echo", "late")));
    EXPECT_EQ("call more", shell.ask(call("echo", "more")));

    // Each hears the echoes made after its own first answer again, which
    // subscribed it again when it had to. A new host on the old endpoint had
    // no listener when "again" came (the answer told the adapter to
    // subscribe); one on a new port is found by name and subscribed to before
    // "again" is sent; the thawed one kept the first subscription, may have
    // served "lost" late, and the late get's subscribe too.
    // "lost", if the thawed host serves it, may come at any point after the
    // thaw, also after "more", and to the late adapter too once it is
    // subscribed.
    const std::string stray = GetParam() == HostLoss::Frozen ? "lost" : "";
    const std::string events = eventsUntil(shell, ",more", stray);
    // The host may freeze after the listener heard "watched" but before the
    // host read its answer: on the thaw that call's deadline has passed, so
    // it fails with TIMEOUT and the listener is dropped with what was queued
    // for it ("again" among it, or before it). The loss is told to the
    // watch, and a later answer's epoch makes the adapter subscribe again.
    const bool droppedAtThaw = GetParam() == HostLoss::Frozen &&
                               shell.heard("signal " + kService + " missed events may have been missed: ") == 1;
    if (GetParam() == HostLoss::Killed || droppedAtThaw)
        EXPECT_EQ("call before,watched,late,more", events);
    else
        EXPECT_EQ("call before,watched,again,late,more", events);
    EXPECT_EQ(1, shell.heard("signal " + kService + " notified more")) << "the watch ended";
    const std::string lateEvents = eventsUntil(late, "more", stray);
    if (moved)
        EXPECT_EQ("call late,more", lateEvents);
    else if (GetParam() == HostLoss::Killed)
        EXPECT_EQ("call more", lateEvents);
    else
        EXPECT_TRUE(lateEvents == "call more" || lateEvents == "call late,more") << lateEvents;

    EXPECT_EQ("release 0", late.ask("release " + kService));
    EXPECT_EQ(0, late.quit()) << late.process().errors();
    EXPECT_EQ("release 0", shell.ask("release " + kService));
    EXPECT_EQ(0, shell.quit()) << shell.process().errors();
    stopHost(*host);
}

INSTANTIATE_TEST_SUITE_P(Ways, HostLossTest,
                         ::testing::Values(HostLoss::Killed, HostLoss::Moved, HostLoss::MovedWithNaming, HostLoss::Frozen),
                         zrtest::RowName());

// A client started without any timeout option calls a host that hangs
// (stopped with SIGSTOP): the call fails within the framework's default
// call timeout, and the failure names that timeout.
TEST(DefaultCallTimeoutTest, ACallToAHungHostFailsNamingTheTimeout)
{
    const int defaultTimeoutMs = 10000;
    PublishedSample sample;
    ASSERT_FALSE(HasFailure());
    ChildProcess shell({kClientProgram, "-ORBInitRef", sample.names.initRef(), kModulePath}, testEnvironment());
    ASSERT_EQ("get 0 CorvelSampleAdapter", shell.ask("get " + kService + " CorvelSample", kStartMs));
    ASSERT_EQ("call before", shell.ask(call("echo", "before"), kStartMs));

    sample.host->signal(SIGSTOP);
    ASSERT_TRUE(waitStopped(sample.host->pid(), kExitMs)) << "the host did not stop";
    const auto begin = Clock::now();
    const std::string answer = shell.ask(call("echo", "hung"), defaultTimeoutMs + kStartMs);
    const long long took = elapsedMs(begin);
    EXPECT_TRUE(startsWith(answer, "call error echo failed: TIMEOUT")) << answer;
    EXPECT_NE(std::string::npos,
              answer.find("no answer within the call timeout of 10000 ms (clientCallTimeOutPeriod)"))
        << answer;
    EXPECT_GE(took, defaultTimeoutMs / 2) << "a hung host answered";
    EXPECT_LT(took, defaultTimeoutMs + kSlackMs) << "not bounded by the default call timeout";
    sample.host->signal(SIGCONT);
    sample.expectHostEndsCleanly();
}

enum class NamingDown { Stopped, Silent };
const char* rowName(NamingDown down)
{
    return down == NamingDown::Stopped ? "PortClosed" : "PortSilent";
}

class ClientWithoutNamingTest : public ::testing::TestWithParam<NamingDown> {};

// A client that starts while the naming service is down (its port closed, or
// open and never answering): get creates the adapter all the same, with no
// object reference, within the call timeout; its calls report that in
// lastError. With the naming service back, the same adapter finds the
// service and its listener hears the events; after a release and a new
// get, everything works as well, callbacks included.
TEST_P(ClientWithoutNamingTest, GetIsAFailedResolutionThenWorksAfterANewGet)
{
    PublishedSample sample;
    ASSERT_FALSE(HasFailure());
    sample.names.stop();
    std::unique_ptr<zrtest::SilentListener> silent;
    if (GetParam() == NamingDown::Silent)
        silent = std::make_unique<zrtest::SilentListener>(sample.names.port());

    ClientShell shell(sample.names.initRef());
    const auto begin = Clock::now();
    EXPECT_EQ("get 0 CorvelSampleAdapter", shell.ask("get " + kService + " CorvelSample"));
    EXPECT_LT(elapsedMs(begin), kCallTimeoutMs + kSlackMs) << "get was not bounded by the call timeout";
    EXPECT_EQ("call error echo failed: no service reference", shell.ask(call("echo", "nobody")));
    EXPECT_EQ("call error calls failed: no service reference", shell.ask(call("calls")));
    EXPECT_EQ("call error events may have been missed: no answer of the service has confirmed the subscription "
              "since the last failure",
              shell.ask(call("events")))
        << "the listener is not subscribed";

    if (silent)
        silent->close();
    sample.names.restart();
    EXPECT_EQ("call back", shell.ask(call("echo", "back")));
    EXPECT_EQ("call back", shell.askUntil(call("events"), "call back")) << "the listener was never subscribed";
    EXPECT_EQ("release 0", shell.ask("release " + kService));
    ASSERT_EQ("get 0 CorvelSampleAdapter", shell.ask("get " + kService + " CorvelSample"));
    EXPECT_EQ("call works", shell.ask(call("echo", "works")));
    EXPECT_EQ("call 2", shell.ask(call("calls")));
    EXPECT_EQ("call works", shell.askUntil(call("events"), "call works"));
    EXPECT_EQ(0, shell.quit()) << shell.process().errors();
    sample.expectHostEndsCleanly();
}

INSTANTIATE_TEST_SUITE_P(Ways, ClientWithoutNamingTest, ::testing::Values(NamingDown::Stopped, NamingDown::Silent),
                         zrtest::RowName());

struct GetCauseRow {
    const char* name;
    const char* objectName;
    enum { Running, Down, None } naming;
    const char* cause;  // after "zrsfwclient: get corvelsampleadapter: "
};

class GetCauseTest : public ::testing::TestWithParam<GetCauseRow> {};

// A get whose object name does not resolve answers as before, with the
// adapter object, and tells on standard error which name and what the
// naming service answered.
TEST_P(GetCauseTest, TheAnswerStaysAndTheCauseGoesToStandardError)
{
    const GetCauseRow& row = GetParam();
    zrtest::NamingServiceProcess names;
    std::string initRef = names.initRef();
    if (row.naming == GetCauseRow::Down)
        names.stop();
    else if (row.naming == GetCauseRow::None)
        initRef = "Other=" + names.corbaloc();
    ClientShell shell(initRef);
    EXPECT_EQ("get 0 CorvelSampleAdapter", shell.ask("get " + kService + " " + row.objectName));
    EXPECT_EQ(0, shell.quit());
    const std::string cause = "zrsfwclient: get " + kService + ": " + row.cause;
    EXPECT_NE(std::string::npos, shell.process().errors().find(cause)) << shell.process().errors();
    EXPECT_EQ(std::string::npos, shell.process().output().find("could not be resolved")) << "a cause among the answers";
}

INSTANTIATE_TEST_SUITE_P(
    Rows, GetCauseTest,
    ::testing::Values(
        GetCauseRow{"UnknownName", "Nobody", GetCauseRow::Running,
                    "the object name \"Nobody\" could not be resolved: not found in the naming service at "
                    "giop:tcp:127.0.0.1:"},
        GetCauseRow{"NamingServiceDown", "CorvelSample", GetCauseRow::Down,
                    "the object name \"CorvelSample\" could not be resolved: the naming service is unreachable at "
                    "giop:tcp:127.0.0.1:"},
        GetCauseRow{"NoNamingServiceConfigured", "CorvelSample", GetCauseRow::None,
                    "the object name \"CorvelSample\" could not be resolved: no naming service configured (give "
                    "-ORBInitRef NameService=corbaloc::HOST:PORT/NameService)"}),
    zrtest::RowName());

struct StartStopRow {
    const char* name;
    enum { NamingStopped, FifoConfig, FifoTrace, FifoTraceSettings } stage;
    const char* told;  // on standard error
};

class HostStartStopTest : public ::testing::TestWithParam<StartStopRow> {};

// SIGTERM ends a host at every stage of its start, also one that waits for a
// naming service that does not answer (its call timeout set to a minute
// here); a FIFO given as a file is refused at once instead of waited for.
TEST_P(HostStartStopTest, SigtermEndsTheHostWithinTheBound)
{
    const StartStopRow& row = GetParam();
    const int kBoundMs = 5000;
    zrtest::NamingServiceProcess names;
    TempDir dir;
    const std::string fifo = dir.path() + "/fifo";
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    std::vector<std::string> command = {kHostProgram, "-ORBInitRef", names.initRef(), "-ORBclientCallTimeOutPeriod",
                                        "60000"};
    if (row.stage == StartStopRow::FifoConfig) {
        command.insert(command.end(), {"--config", fifo});
    } else {
        command.insert(command.end(), {kModulePath, "-lib", "corvelsample", "-class", "CorvelSample"});
    }
    std::vector<std::string> env = testEnvironment();
    if (row.stage == StartStopRow::FifoTrace)
        env.push_back("ZRTRC_FILE=" + fifo);
    if (row.stage == StartStopRow::FifoTraceSettings)
        env.push_back("ZRTRC_CONFIG=" + fifo);
    if (row.stage == StartStopRow::NamingStopped) {
        ::kill(names.pid(), SIGSTOP);
        ASSERT_TRUE(waitStopped(names.pid(), kExitMs));
    }

    ChildProcess host(command, env);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    host.signal(SIGTERM);
    const auto begin = Clock::now();
    const bool ended = host.waitExit(kBoundMs);
    if (row.stage == StartStopRow::NamingStopped)
        ::kill(names.pid(), SIGCONT);
    ASSERT_TRUE(ended) << "the host ignored SIGTERM; it wrote:\n" << host.errors();
    EXPECT_LT(elapsedMs(begin), kBoundMs);
    EXPECT_NE(std::string::npos, host.errors().find(row.told)) << host.errors();
}

INSTANTIATE_TEST_SUITE_P(
    Rows, HostStartStopTest,
    ::testing::Values(
        StartStopRow{"NamingServiceStopped", StartStopRow::NamingStopped,
                     "zrsfwhost: Terminated during start-up: ending at once"},
        StartStopRow{"FifoAsConfiguration", StartStopRow::FifoConfig,
                     ": cannot read the configuration: a FIFO, not a regular file: refused"},
        StartStopRow{"FifoAsTraceFile", StartStopRow::FifoTrace, "(a FIFO: refused), writing to standard error"},
        StartStopRow{"FifoAsTraceSettings", StartStopRow::FifoTraceSettings,
                     "(a FIFO: refused), using the environment's settings"}),
    zrtest::RowName());

// SIGTERM reaches the host while three clients have calls queued and under
// way: every call gets an answer, either its own echo or a failure with a
// reason; the host ends normally and its name is unbound.
TEST(HostStopTest, SigtermWhileClientsCall)
{
    const int kShells = 3;
    const int kWarmCalls = 20;
    const int kQueuedCalls = 600;
    PublishedSample sample;
    ASSERT_FALSE(HasFailure());

    std::vector<std::unique_ptr<ClientShell>> shells;
    for (int s = 0; s < kShells; ++s) {
        shells.push_back(std::make_unique<ClientShell>(sample.names.initRef()));
        ASSERT_EQ("get 0 CorvelSampleAdapter", shells.back()->ask("get " + kService + " CorvelSample"));
    }
    auto echoes = [](int s, int from, int to) {
        std::vector<std::string> lines;
        for (int n = from; n < to; ++n)
            lines.push_back(call("echo", "s" + std::to_string(s) + "-" + std::to_string(n)));
        return lines;
    };
    for (int s = 0; s < kShells; ++s) {
        const std::vector<std::string> answers = zrfault::askAll(*shells[s], echoes(s, 0, kWarmCalls));
        ASSERT_EQ(static_cast<std::size_t>(kWarmCalls), answers.size());
        EXPECT_EQ("call s" + std::to_string(s) + "-0", answers.front());
    }

    // Queue a batch on every shell, then stop the host while they run.
    for (int s = 0; s < kShells; ++s) {
        std::string text;
        for (const std::string& line : echoes(s, kWarmCalls, kWarmCalls + kQueuedCalls))
            text += line + "\n";
        ASSERT_TRUE(shells[s]->process().write(text, kStartMs));
    }
    sample.host->signal(SIGTERM);

    for (int s = 0; s < kShells; ++s) {
        int completed = 0;
        int failed = 0;
        std::string line;
        for (int n = kWarmCalls; n < kWarmCalls + kQueuedCalls; ++n) {
            ASSERT_TRUE(shells[s]->process().readLine(line, kCallTimeoutMs + kSlackMs))
                << "shell " << s << " gave no answer for call " << n << "; it wrote:\n"
                << shells[s]->process().errors();
            if (line == "call s" + std::to_string(s) + "-" + std::to_string(n))
                ++completed;
            else if (startsWith(line, "call error echo failed: ") ||
                     // The echo came back with a new epoch (the service
                     // dropped this listener: its queue full, or a call to
                     // it failed), and the subscription that called for
                     // met the stopping host.
                     startsWith(line, "call error subscribe failed: "))
                ++failed;
            else
                ADD_FAILURE() << "shell " << s << ", call " << n << ": " << line;
        }
        RecordProperty("shell" + std::to_string(s), std::to_string(completed) + " completed, " +
                                                        std::to_string(failed) + " failed");
    }
    ASSERT_TRUE(sample.host->waitExit(kExitMs)) << "the host does not end on SIGTERM";
    EXPECT_EQ(0, sample.host->termSignal()) << sample.host->errors();
    EXPECT_EQ(0, sample.host->exitCode()) << sample.host->errors();

    for (int s = 0; s < kShells; ++s) {
        const std::string answer = shells[s]->ask(call("echo", "after"));
        EXPECT_TRUE(startsWith(answer, "call error echo failed: ")) << answer;
        EXPECT_EQ("release 0", shells[s]->ask("release " + kService));
        EXPECT_EQ(0, shells[s]->quit()) << shells[s]->process().errors();
    }
    CORBA::Object_var gone = resolveName(sample.names.port(), "CorvelSample");
    EXPECT_TRUE(CORBA::is_nil(gone)) << "the name is still bound after the host ended";
}

}  // namespace
