// The client shell end to end: the module's adapters, the sample adapter
// library and its listener, against a service host with the sample service.
#include "zrtestsample.h"
#include "zrtestrows.h"

#include <corvelsample.hh>
#include <corvelsampleadapter.h>
#include <gtest/gtest.h>
#include <zrtestnaming.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <deque>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

namespace {

using zrtest::operator<<;  // rows print by their names

using namespace zrtest;

const std::string kService = "corvelsampleadapter";
// What events answers while no answer of the service has confirmed the
// adapter's subscription, as for an adapter whose service was never found:
// its listener cannot have heard what the service sent.
const std::string kUnconfirmedEvents =
    "call error events may have been missed: no answer of the service has confirmed the subscription since the last "
    "failure";

TEST(ClientTest, EchoesHearsTheEventAndReleasesTheAdapter)
{
    PublishedSample sample;
    ASSERT_FALSE(HasFailure());

    ClientShell shell(sample.names.initRef());
    ASSERT_EQ("get 0 CorvelSampleAdapter", shell.ask("get " + kService + " CorvelSample"));
    EXPECT_EQ("call hello", shell.ask("call " + kService + " echo hello"));
    EXPECT_EQ("call world", shell.ask("call " + kService + " echo world"));
    EXPECT_EQ("call hello,world", shell.askUntil("call " + kService + " events", "call hello,world"));
    EXPECT_EQ("call 2", shell.ask("call " + kService + " calls"));

    // A second get shares the adapter: one release leaves it alive.
    EXPECT_EQ("get 0 CorvelSampleAdapter", shell.ask("get " + kService + " CorvelSample"));
    EXPECT_EQ("release 0", shell.ask("release " + kService));
    EXPECT_EQ("call hello,world", shell.ask("call " + kService + " events"));
    // The last release tears it down: the adapter object is gone.
    EXPECT_EQ("release 0", shell.ask("release " + kService));
    EXPECT_EQ("call error no adapter object for " + kService, shell.ask("call " + kService + " events"));

    // A new adapter has a new listener, which hears only what comes after.
    ASSERT_EQ("get 0 CorvelSampleAdapter", shell.ask("get " + kService + " CorvelSample"));
    EXPECT_EQ("call again", shell.ask("call " + kService + " echo again"));
    EXPECT_EQ("call again", shell.askUntil("call " + kService + " events", "call again"));
    EXPECT_EQ("call 3", shell.ask("call " + kService + " calls"));
    EXPECT_EQ(0, shell.quit()) << shell.process().errors();

    // The host hears of the shell's end only through a dropped listener;
    // it goes on serving and ends cleanly.
    sample.expectHostEndsCleanly();
}

std::string join(const std::deque<std::string>& words)
{
    std::string line;
    for (const std::string& word : words)
        line += (line.empty() ? "" : ",") + word;
    return line;
}

// The adapter keeps the newest events and counts those that fell out; the
// service's end sends "closing" as its last event before the host ends.
TEST(ClientTest, TheAdapterKeepsTheNewestEventsAndHearsClosing)
{
    PublishedSample sample;
    ASSERT_FALSE(HasFailure());
    const std::unique_ptr<ClientShell> shell = sample.shellWithAdapter();
    ASSERT_FALSE(HasFailure());

    // Echoes in rounds, each heard before the next round, so that the
    // listener is never so far behind that the service drops it.
    const int kept = CorvelSampleListener::kEventsKept;
    std::deque<std::string> newest;
    for (int i = 0; i < kept + 2; ++i) {
        const std::string text = "e" + std::to_string(i);
        ASSERT_EQ("call " + text, shell->ask("call " + kService + " echo " + text));
        newest.push_back(text);
        if (newest.size() > static_cast<std::size_t>(kept))
            newest.pop_front();
        if (i % 20 == 19 || i == kept + 1) {
            const std::string list = "call " + join(newest);
            ASSERT_EQ(list, shell->askUntil("call " + kService + " events", list));
        }
    }
    EXPECT_EQ("call 2", shell->ask("call " + kService + " eventsDropped"));

    sample.expectHostEndsCleanly();
    newest.pop_front();
    newest.push_back("closing");
    EXPECT_EQ("call " + join(newest), shell->ask("call " + kService + " events")) << "the service's last event was lost";
    EXPECT_EQ("call 3", shell->ask("call " + kService + " eventsDropped"));
    EXPECT_EQ(0, shell->quit()) << shell->process().errors();
}

// Large events are kept by their bytes too: a client hearing events of a
// megabyte holds a few of them, not a hundred.
TEST(ClientTest, TheAdapterKeepsAtMostItsBytesOfEvents)
{
    PublishedSample sample;
    ASSERT_FALSE(HasFailure());
    const std::unique_ptr<ClientShell> shell = sample.shellWithAdapter();
    ASSERT_FALSE(HasFailure());

    const int length = 1000 * 1000;  // fits a shell line with its command
    const int fit = static_cast<int>(CorvelSampleListener::kEventBytesKept / (2 * length));
    ASSERT_LT(fit + 2, CorvelSampleListener::kEventsKept);
    for (int i = 0; i < fit + 2; ++i) {
        const std::string text(static_cast<std::size_t>(length), static_cast<char>('a' + i));
        ASSERT_EQ("call " + text, shell->ask("call " + kService + " echo " + text));
    }
    EXPECT_EQ("call 2", shell->askUntil("call " + kService + " eventsDropped", "call 2"));
    EXPECT_EQ(0, shell->quit()) << shell->process().errors();
}

TEST(ClientTest, TwoShellsAtOnceHearEachOther)
{
    PublishedSample sample;
    ASSERT_FALSE(HasFailure());

    ClientShell first(sample.names.initRef());
    ClientShell second(sample.names.initRef());
    ASSERT_EQ("get 0 CorvelSampleAdapter", first.ask("get " + kService + " CorvelSample"));
    ASSERT_EQ("get 0 CorvelSampleAdapter", second.ask("get " + kService + " CorvelSample"));
    EXPECT_EQ("call from-first", first.ask("call " + kService + " echo from-first"));
    EXPECT_EQ("call from-first", second.askUntil("call " + kService + " events", "call from-first"));
    EXPECT_EQ("call from-second", second.ask("call " + kService + " echo from-second"));
    EXPECT_EQ("call from-first,from-second",
              first.askUntil("call " + kService + " events", "call from-first,from-second"));
    EXPECT_EQ("call 2", second.ask("call " + kService + " calls"));

    // The first leaves; the second goes on and no longer shares events.
    EXPECT_EQ("release 0", first.ask("release " + kService));
    EXPECT_EQ(0, first.quit()) << first.process().errors();
    EXPECT_EQ("call alone", second.ask("call " + kService + " echo alone"));
    EXPECT_EQ("call from-first,from-second,alone",
              second.askUntil("call " + kService + " events", "call from-first,from-second,alone"));
    EXPECT_EQ("call 3", second.ask("call " + kService + " calls"));
    EXPECT_EQ(0, second.quit()) << second.process().errors();

    sample.expectHostEndsCleanly();
}

// A listener in the test process that takes a while over its first event
// (as one that opens a window would) and none over the others; records the
// events as its calls end.
class SlowToStartListener : public POA_CorvelSample::Listener {
public:
    void notify(const char* event) override
    {
        if (m_bFirst.exchange(false))
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events += (m_events.empty() ? "" : ",") + std::string(event);
    }
    // "call " and the events so far, as the shell's events answers.
    std::string events() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return "call " + m_events;
    }

private:
    std::atomic<bool> m_bFirst{true};
    mutable std::mutex m_mutex;  // guards m_events
    std::string m_events;        // comma-separated, oldest first
};

struct OrderCase {
    const char* name;
    bool shellEchoes;   // the shell echoes, one by one; else the test process, back to back
    bool slowListener;  // a SlowToStartListener listens; else the shell's adapter
};

class ListenerOrderTest : public ::testing::TestWithParam<OrderCase> {};

// A listener hears many echoes in a row exactly in the order they were
// echoed, whichever delivery thread sends each: its next event goes out
// only once it answered the last.
TEST_P(ListenerOrderTest, HearsEchoesInTheirOrder)
{
    const OrderCase& row = GetParam();
    const int kEchoes = 20;
    PublishedSample sample;
    ASSERT_FALSE(HasFailure());
    const std::unique_ptr<ClientShell> shell = sample.shellWithAdapter();
    ASSERT_FALSE(HasFailure());
    CORBA::Object_var obj = resolveName(sample.names.port(), "CorvelSample");
    CorvelSample::Service_var service = CorvelSample::Service::_narrow(obj);
    ASSERT_FALSE(CORBA::is_nil(service));

    // The slow listener, served by the test process's ORB until deactivated
    // at the end; the POA owns it.
    SlowToStartListener* slow = nullptr;
    PortableServer::POA_var poa;
    PortableServer::ObjectId_var id;
    if (row.slowListener) {
        CORBA::Object_var poaObj = orb()->resolve_initial_references("RootPOA");
        poa = PortableServer::POA::_narrow(poaObj);
        PortableServer::POAManager_var manager = poa->the_POAManager();
        manager->activate();
        slow = new SlowToStartListener;
        id = poa->activate_object(slow);
        slow->_remove_ref();
        CORBA::Object_var ref = poa->id_to_reference(id);
        CorvelSample::Listener_var listener = CorvelSample::Listener::_narrow(ref);
        service->subscribe(listener);
    }

    std::string expected = "call ";
    for (int i = 0; i < kEchoes; ++i) {
        const std::string text = "e" + std::to_string(i);
        expected += (i ? "," : "") + text;
        if (row.shellEchoes) {
            EXPECT_EQ("call " + text, shell->ask("call " + kService + " echo " + text));
        } else {
            CORBA::ULongLong epoch = 0;
            CORBA::String_var answer = service->echo(text.c_str(), epoch);
        }
    }
    if (slow) {
        std::string events = slow->events();
        for (int i = 0; i < 200 && events.size() < expected.size(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            events = slow->events();
        }
        EXPECT_EQ(expected, events);
        poa->deactivate_object(id);
    } else {
        EXPECT_EQ(expected, shell->askUntil("call " + kService + " events", expected));
    }
    EXPECT_EQ(0, shell->quit()) << shell->process().errors();

    sample.expectHostEndsCleanly();
}

INSTANTIATE_TEST_SUITE_P(Rows, ListenerOrderTest,
                         ::testing::Values(OrderCase{"ShellEchoes", true, false},
                                           OrderCase{"BackToBack", false, false},
                                           OrderCase{"SlowFirstEvent", false, true}),
                         zrtest::RowName());

// A service that is not published, and one whose host died: the adapter is
// made all the same, and its calls report the failure in lastError.
TEST(ClientTest, MissingAndDeadServiceShowAsCallErrors)
{
    zrtest::NamingServiceProcess names;
    ClientShell shell(names.initRef());
    ASSERT_EQ("get 0 CorvelSampleAdapter", shell.ask("get " + kService + " CorvelSample"));
    EXPECT_EQ("call error echo failed: no service reference", shell.ask("call " + kService + " echo x"));
    EXPECT_EQ("call error calls failed: no service reference", shell.ask("call " + kService + " calls"));
    EXPECT_EQ(kUnconfirmedEvents, shell.ask("call " + kService + " events"));
    EXPECT_EQ("release 0", shell.ask("release " + kService));

    auto host = startHost(hostCommand(names.initRef(), 0));
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ("get 0 CorvelSampleAdapter", shell.ask("get " + kService + " CorvelSample"));
    EXPECT_EQ("call alive", shell.ask("call " + kService + " echo alive"));
    host->signal(SIGKILL);
    ASSERT_TRUE(host->waitExit(kExitMs));
    const std::string dead = shell.ask("call " + kService + " echo dead");
    EXPECT_EQ(0u, dead.find("call error echo failed: ")) << dead;
    EXPECT_NE(std::string::npos, dead.find("; events may have been missed")) << dead;
    // events makes no call, but says that the subscription is in doubt.
    const std::string events = shell.ask("call " + kService + " events");
    EXPECT_EQ(0u, events.find("call error events may have been missed: ")) << events;
    // Releasing an adapter whose service is dead ends it without a hang.
    EXPECT_EQ("release 0", shell.ask("release " + kService));
    EXPECT_EQ(0, shell.quit()) << shell.process().errors();
}

// An object name with a blank, as a panel's "Valves left": published by a
// host, reached by a shell that quotes it, and a quoted text echoed whole.
TEST(ClientTest, QuotedObjectNameWithABlank)
{
    zrtest::NamingServiceProcess names;
    auto host = startHost(hostCommand(names.initRef(), 0, {"-lib", "corvelsample", "-class", "Valves left"}));
    ASSERT_FALSE(HasFailure());
    ClientShell shell(names.initRef());
    ASSERT_EQ("get 0 CorvelSampleAdapter", shell.ask("get " + kService + " \"Valves left\""));
    EXPECT_EQ("call open  both", shell.ask("call " + kService + " echo 'open  both'"));
    EXPECT_EQ("release 0", shell.ask("release " + kService));
    EXPECT_EQ(0, shell.quit()) << shell.process().errors();
}

struct ShellLine {
    const char* name;
    std::string line;
    std::string answer;
};

class ClientShellInputTest : public ::testing::TestWithParam<ShellLine> {};

// Lines that are no command, or no call the adapter object has, get an
// answer and leave the shell working.
TEST_P(ClientShellInputTest, AnswersAndGoesOn)
{
    zrtest::NamingServiceProcess names;
    ClientShell shell(names.initRef());
    ASSERT_EQ("get 0 CorvelSampleAdapter", shell.ask("get " + kService + " CorvelSample"));
    EXPECT_EQ(GetParam().answer, shell.ask(GetParam().line));
    EXPECT_EQ(kUnconfirmedEvents, shell.ask("call " + kService + " events")) << "the shell no longer works";
    EXPECT_EQ(0, shell.quit()) << shell.process().errors();
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ClientShellInputTest,
    ::testing::Values(
        ShellLine{"UnknownCommand", "frobnicate now", "error unknown command frobnicate"},
        ShellLine{"GetWithoutService", "get", "error usage: get SERVICE [OBJECT]"},
        ShellLine{"GetWithTooManyWords", "get a b c", "error usage: get SERVICE [OBJECT]"},
        ShellLine{"ReleaseWithoutService", "release", "error usage: release SERVICE"},
        ShellLine{"CallWithoutMethod", "call " + kService, "error usage: call SERVICE METHOD [ARG]..."},
        ShellLine{"QuitWithWords", "quit now", "error usage: quit"},
        ShellLine{"CallOnServiceNeverGot", "call nothing echo x", "call error no adapter object for nothing"},
        ShellLine{"UnknownMethod", "call " + kService + " frobnicate",
                  "call error CorvelSampleAdapter has no method frobnicate"},
        ShellLine{"WrongArgumentCount", "call " + kService + " echo a b",
                  "call error CorvelSampleAdapter has no echo of 2 arguments; it has QString echo(QString text)"},
        ShellLine{"SignalIsNoMethod", "call " + kService + " destroyed",
                  "call error CorvelSampleAdapter has no method destroyed"},
        ShellLine{"TooManyArguments", "call " + kService + " echo 1 2 3 4 5 6 7 8 9 10 11",
                  "call error at most 10 arguments"},
        ShellLine{"LineLongerThanAMegabyte", std::string(3 << 20, 'x'), "error line longer than 1048576 bytes"},
        ShellLine{"ReleaseOfAnUnknownName", "release never-got", "release -1"}),
    zrtest::RowName());

// More distinct service names than the module has instance classes: the
// first ten get adapters (without adapter objects: no such libraries), the
// rest get -1, and the shell and the sample's adapter keep working.
TEST(ClientTest, ManyServiceNames)
{
    zrtest::NamingServiceProcess names;
    ClientShell shell(names.initRef());
    ASSERT_EQ("get 0 CorvelSampleAdapter", shell.ask("get " + kService + " CorvelSample"));
    for (int i = 1; i <= 11; ++i) {
        const std::string name = "no-such-adapter-" + std::to_string(i) + std::string(200, 'n');
        EXPECT_EQ(i < 10 ? "get 0 null" : "get -1 null", shell.ask("get " + name)) << name.substr(0, 20);
        EXPECT_EQ(i < 10 ? "release 0" : "release -1", shell.ask("release " + name)) << name.substr(0, 20);
    }
    EXPECT_EQ(kUnconfirmedEvents, shell.ask("call " + kService + " events"));
    EXPECT_EQ(0, shell.quit()) << shell.process().errors();
}

// The end of input ends the shell like quit.
TEST(ClientTest, EndOfInputShutsTheAdaptersDown)
{
    zrtest::NamingServiceProcess names;
    ClientShell shell(names.initRef());
    ASSERT_EQ("get 0 CorvelSampleAdapter", shell.ask("get " + kService + " CorvelSample"));
    shell.process().closeInput();
    ASSERT_TRUE(shell.process().waitExit(kExitMs));
    EXPECT_EQ(0, shell.process().exitCode()) << shell.process().errors();
}

}  // namespace
