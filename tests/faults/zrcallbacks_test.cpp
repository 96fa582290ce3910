// Listeners that a stranger subscribes with the sample service: references
// to a port that refuses connections, or to one that never completes them
// (a machine that vanished); and the listener of a client that hangs. A
// client's echo never waits for them, the service drops them and says so in
// its trace, a listener subscribed twice is one, a client that already took
// an event still gets its events within a few seconds however many
// strangers wait, and SIGTERM still ends the host within a few seconds.
#include "zrfaultsupport.h"
#include "zrtestrows.h"

#include <corvelsample.hh>
#include <gtest/gtest.h>
#include <zrsfw/zrsfwdeliverycore.h>
#include <zrtestnaming.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using zrtest::operator<<;  // rows print by their names

using namespace zrtest;
using zrfault::elapsedMs;
using Clock = std::chrono::steady_clock;

const std::string kService = "corvelsampleadapter";
const std::string kDropLine = "CorvelSample: listener dropped: delivery failed with ";

// The longest an echo may take while strangers are subscribed: far below
// the call timeout, which is what one stuck listener used to cost.
const int kEchoBoundMs = kCallTimeoutMs / 2;
// How long a client that already took an event may wait for the next one,
// however many strangers are subscribed: a few of the service's listener
// call timeouts, plus scheduling on a loaded machine.
const int kEventBoundMs = 10000;
// How long SIGTERM may take to end the host: the delivery's drain and one
// listener call, plus scheduling on a loaded machine.
const int kStopBoundMs = 10000;

// Stopped: a second client shell, stopped (SIGSTOP) once its listener took
// an event; its endpoint takes calls and never answers them.
enum class Stranger { Refusing, Vanished, Stopped };

struct StrangerCase {
    const char* name;
    Stranger kind;
    int count;            // listeners subscribed, each at its own object key
    bool twice;           // each subscribed twice
};

class StrangerListenerTest : public ::testing::TestWithParam<StrangerCase> {};

std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int countOf(const std::string& text, const std::string& part)
{
    int n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

TEST_P(StrangerListenerTest, EchoAnswersAtOnceAndTheStrangersAreDropped)
{
    const StrangerCase& row = GetParam();
    zrtest::NamingServiceProcess names;
    TempDir dir;
    const std::string trace = dir.path() + "/trace";
    std::vector<std::string> env = testEnvironment();
    env.back() = "ZRTRC_FILE=" + trace;
    auto host = startHost(hostCommand(names.initRef(), 0), env);
    ASSERT_FALSE(HasFailure());
    ClientShell shell(names.initRef());
    ASSERT_EQ("get 0 CorvelSampleAdapter", shell.ask("get " + kService + " CorvelSample"));

    CORBA::Object_var obj = resolveName(names.port(), "CorvelSample");
    CorvelSample::Service_var service = CorvelSample::Service::_narrow(obj);
    ASSERT_FALSE(CORBA::is_nil(service));

    // Step 1: the client's listener takes an event, then the strangers
    // subscribe.
    EXPECT_EQ("call first", shell.ask("call " + kService + " echo first"));
    std::string events;
    for (const auto start = Clock::now(); events.find("first") == std::string::npos && elapsedMs(start) < kEventBoundMs;)
        events = shell.ask("call " + kService + " events");
    ASSERT_NE(std::string::npos, events.find("first")) << events;
    const int port = zrtest::freeLoopbackPort();
    zrtest::SilentListener vanished(port, zrtest::SilentListener::Connecting::Never);
    if (row.kind == Stranger::Refusing)
        vanished.close();
    CORBA::ULongLong before = 0;
    std::unique_ptr<ClientShell> stopped;
    if (row.kind == Stranger::Stopped) {
        stopped = std::make_unique<ClientShell>(names.initRef());
        ASSERT_EQ("get 0 CorvelSampleAdapter", stopped->ask("get " + kService + " CorvelSample"));
        ASSERT_EQ("call taken", stopped->ask("call " + kService + " echo taken"));
        ASSERT_EQ("call taken", stopped->askUntil("call " + kService + " events", "call taken"));
        service->calls(before);
        stopped->process().signal(SIGSTOP);  // killed with `stopped`
    }
    // The client's listener is one of the service's bound; those beyond it
    // are refused with IMP_LIMIT.
    const int room = static_cast<int>(ZrSfwDeliveryLimits().listeners) - 1;
    const int subscribed = row.kind == Stranger::Stopped ? row.count : std::min(row.count, room);
    int refused = 0;
    for (int i = 0; row.kind != Stranger::Stopped && i < row.count; ++i) {
        const std::string loc = "corbaloc::127.0.0.1:" + std::to_string(port) + "/stranger" + std::to_string(i);
        CORBA::Object_var ref = orb()->string_to_object(loc.c_str());
        CorvelSample::Listener_var listener = CorvelSample::Listener::_unchecked_narrow(ref);
        try {
            before = service->subscribe(listener);
        } catch (const CORBA::IMP_LIMIT&) {
            ++refused;
            continue;
        }
        if (row.twice) {
            EXPECT_EQ(before, service->subscribe(listener)) << "a second subscribe dropped a listener";
        }
    }
    EXPECT_EQ(row.count - subscribed, refused) << "listeners beyond the bound were not refused, or others were";

    // Step 2: ten echoes at once, and one through the client's adapter, each
    // answered at once.
    std::atomic<long long> slowest{0};
    std::atomic<int> wrong{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 10; ++t) {
        callers.emplace_back([&, t] {
            const std::string text = "parallel" + std::to_string(t);
            const auto begin = Clock::now();
            try {
                CORBA::ULongLong epoch = 0;
                CORBA::String_var answer = service->echo(text.c_str(), epoch);
                wrong += text != answer.in();
            } catch (const CORBA::Exception&) {
                ++wrong;
            }
            const long long took = elapsedMs(begin);
            for (long long seen = slowest; took > seen && !slowest.compare_exchange_weak(seen, took);) {
            }
        });
    }
    for (std::thread& t : callers)
        t.join();
    EXPECT_EQ(0, wrong.load());
    EXPECT_LT(slowest.load(), kEchoBoundMs) << "an echo waited for the listeners";
    const auto begin = Clock::now();
    EXPECT_EQ("call mine", shell.ask("call " + kService + " echo mine"));
    EXPECT_LT(elapsedMs(begin), kEchoBoundMs) << "the client's echo waited for the listeners";

    // Step 3: the client's own listener hears its echo soon, and every
    // stranger is dropped once, each drop advancing the epoch by one and
    // traced.
    const auto waiting = Clock::now();
    while (events.find(",mine") == std::string::npos && elapsedMs(waiting) < kEventBoundMs)
        events = shell.ask("call " + kService + " events");
    EXPECT_NE(std::string::npos, events.find(",mine")) << "the strangers held up a client's events: " << events;
    CORBA::ULongLong epoch = before;
    for (const auto start = Clock::now(); epoch != before + subscribed && elapsedMs(start) < 30000;) {
        service->calls(epoch);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(before + subscribed, epoch) << "not every stranger was dropped, or one was dropped twice";
    const std::string lines = readFile(trace);
    EXPECT_EQ(subscribed, countOf(lines, kDropLine)) << lines.substr(0, 2000);

    // Step 4: SIGTERM ends the host soon, whatever the strangers do, and its
    // name is gone.
    EXPECT_EQ("release 0", shell.ask("release " + kService));
    EXPECT_EQ(0, shell.quit()) << shell.process().errors();
    const auto stopping = Clock::now();
    host->signal(SIGTERM);
    ASSERT_TRUE(host->waitExit(kExitMs)) << "the host does not end on SIGTERM";
    EXPECT_LT(elapsedMs(stopping), kStopBoundMs) << "the host took long to end";
    EXPECT_EQ(0, host->exitCode()) << host->errors();
    CORBA::Object_var gone = resolveName(names.port(), "CorvelSample");
    EXPECT_TRUE(CORBA::is_nil(gone)) << "the name is still bound after the host ended";
}

INSTANTIATE_TEST_SUITE_P(
    Strangers, StrangerListenerTest,
    ::testing::Values(StrangerCase{"None", Stranger::Refusing, 0, false},
                      StrangerCase{"OneRefusingTwice", Stranger::Refusing, 1, true},
                      StrangerCase{"OneVanished", Stranger::Vanished, 1, false},
                      StrangerCase{"OneStopped", Stranger::Stopped, 1, false},
                      StrangerCase{"ThousandRefusing", Stranger::Refusing, 1000, false},
                      StrangerCase{"ThousandVanished", Stranger::Vanished, 1000, false}),
    zrtest::RowName());

}  // namespace
