// Listeners that a stranger subscribes with the sample service: references
// to a port that refuses connections, or to one that never completes them
// (a machine that vanished); and the listener of a client that hangs. A
// client's echo never waits for them, the service drops them and says so in
// its trace, a listener subscribed twice is one, a client that already took
// an event still gets its events within a few seconds however many
// strangers wait, and SIGTERM still ends the host within a few seconds.
// Beyond the bound of listeners a subscribe is refused; large events for
// listeners that never answer stay within the bound of bytes queued.
#include "zrfaultsupport.h"
#include "zrtestrows.h"

#include <corvelsample.hh>
#include <gtest/gtest.h>
#include <zrsfw/zrsfwdeliverycore.h>
#include <zrtestnaming.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <csignal>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <ostream>
#include <sstream>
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

// A listener in the test process that counts the events it hears and
// keeps the short ones. One that hangs answers its first call and keeps
// every later one until released; a slow one takes `pauseMs` over each.
class CountingListener : public POA_CorvelSample::Listener {
public:
    explicit CountingListener(bool hangs = false, int pauseMs = 0) : m_bHangs(hangs), m_nPauseMs(pauseMs) {}
    void notify(const char* event) override
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(m_nPauseMs));
        std::unique_lock<std::mutex> lock(m_mutex);
        if (std::strlen(event) < 64)
            m_short.push_back(event);
        ++m_nHeard;
        m_changed.notify_all();
        if (m_bHangs && m_nHeard > 1)
            m_changed.wait(lock, [this] { return m_bReleased; });
    }
    // Waits up to `ms` for `count` events; false when they did not come.
    bool waitHeard(int count, int ms)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_nHeard >= count; });
    }
    std::vector<std::string> shortEvents()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_short;
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bReleased = true;
        m_changed.notify_all();
    }

private:
    const bool m_bHangs;
    const int m_nPauseMs;
    std::mutex m_mutex;  // guards the three below
    std::condition_variable m_changed;
    int m_nHeard = 0;
    std::vector<std::string> m_short;
    bool m_bReleased = false;
};

// The sample published by a host that traces into a file, the service's
// reference, and listeners of the test process subscribed with it (each
// let go and deactivated at the end).
// The folder of a sample's trace file, made before the sample's host.
struct TraceFolder {
    TempDir m_dir;
    std::string trace() const { return m_dir.path() + "/trace"; }
    // The environment of a host that traces into trace().
    std::vector<std::string> environment() const
    {
        std::vector<std::string> env = testEnvironment();
        env.back() = "ZRTRC_FILE=" + trace();
        return env;
    }
};

class TracedSample : public TraceFolder, public PublishedSample {
public:
    TracedSample() : PublishedSample(environment())
    {
        if (::testing::Test::HasFailure())
            return;
        CORBA::Object_var obj = resolveName(names.port(), "CorvelSample");
        service = CorvelSample::Service::_narrow(obj);
        CORBA::Object_var poaObj = orb()->resolve_initial_references("RootPOA");
        m_poa = PortableServer::POA::_narrow(poaObj);
        PortableServer::POAManager_var manager = m_poa->the_POAManager();
        manager->activate();
    }
    ~TracedSample()
    {
        for (CountingListener* listener : m_listeners) {
            listener->release();
            PortableServer::ObjectId_var id = m_poa->servant_to_id(listener);
            m_poa->deactivate_object(id);
            listener->_remove_ref();
        }
    }
    // Subscribes `listener` (the sample takes it over); returns the epoch.
    CORBA::ULongLong subscribe(CountingListener* listener)
    {
        m_listeners.push_back(listener);
        PortableServer::ObjectId_var id = m_poa->activate_object(listener);
        CORBA::Object_var ref = m_poa->id_to_reference(id);
        CorvelSample::Listener_var typed = CorvelSample::Listener::_narrow(ref);
        return service->subscribe(typed);
    }
    // The drop lines of the trace.
    std::vector<std::string> drops() const
    {
        std::vector<std::string> lines;
        std::istringstream in(readFile(trace()));
        for (std::string line; std::getline(in, line);)
            if (line.find("CorvelSample: listener dropped: ") != std::string::npos)
                lines.push_back(line);
        return lines;
    }
    // Waits up to 30 s for the epoch to reach `epoch`; the last one seen.
    CORBA::ULongLong waitEpoch(CORBA::ULongLong epoch)
    {
        CORBA::ULongLong seen = 0;
        for (const auto start = Clock::now(); elapsedMs(start) < 30000; std::this_thread::sleep_for(std::chrono::milliseconds(50)))
            if ((service->calls(seen), seen) == epoch)
                break;
        return seen;
    }

    CorvelSample::Service_var service;

private:
    PortableServer::POA_var m_poa;
    std::vector<CountingListener*> m_listeners;
};

// Listeners that never answer, and events of 1 MiB: the host's memory
// grows by no more than the bound of the queues (and what the calls in
// flight hold), a listener that answers hears every event, and every
// stranger is dropped, traced with what it lost.
TEST(StrangerBoundsTest, LargeEventsForListenersThatNeverAnswerStayWithinTheByteBound)
{
    TracedSample sample;
    ASSERT_FALSE(HasFailure());
    CountingListener* good = new CountingListener;
    sample.subscribe(good);
    CORBA::ULongLong epoch = 0;
    CORBA::String_var answer = sample.service->echo("first", epoch);
    ASSERT_TRUE(good->waitHeard(1, kEventBoundMs));

    const int kStrangers = 50;
    zrtest::SilentListener silent;  // takes connections, never answers
    for (int i = 0; i < kStrangers; ++i) {
        const std::string loc = "corbaloc::127.0.0.1:" + std::to_string(silent.port()) + "/stranger" + std::to_string(i);
        CORBA::Object_var ref = orb()->string_to_object(loc.c_str());
        CorvelSample::Listener_var listener = CorvelSample::Listener::_unchecked_narrow(ref);
        epoch = sample.service->subscribe(listener);
    }
    const long before = zrfault::peakResidentKb(sample.host->pid());

    // The good listener is kept near: a listener far behind is dropped too.
    const int kEchoes = 150;
    const std::string payload(1 << 20, 'x');
    for (int i = 0; i < kEchoes; ++i) {
        ASSERT_TRUE(good->waitHeard(i - 3, kEventBoundMs)) << "the good listener's events stopped at " << i;
        CORBA::ULongLong ignored = 0;
        answer = sample.service->echo(payload.c_str(), ignored);
    }
    EXPECT_TRUE(good->waitHeard(kEchoes + 1, kEventBoundMs)) << "the good listener missed events";
    EXPECT_EQ(epoch + kStrangers, sample.waitEpoch(epoch + kStrangers)) << "not every stranger was dropped once";
    const long grown = zrfault::peakResidentKb(sample.host->pid()) - before;
    const long boundKiB = static_cast<long>(ZrSfwDeliveryLimits().queueBytes / 1024) + 32 * 1024;
    if (zrfault::kGrowthIsMeaningful) {
        EXPECT_LT(grown, boundKiB) << "the host grew by " << grown << " KiB";
    }
    const std::vector<std::string> drops = sample.drops();
    EXPECT_EQ(static_cast<std::size_t>(kStrangers), drops.size());
    for (const std::string& line : drops)
        EXPECT_NE(std::string::npos, line.find(" events lost")) << line;
    silent.close();
}

// Listeners that answer once and then hang hold one delivery thread each:
// a client's listener beside them hears its events at once, and each of
// them is dropped after its call timeout, traced.
TEST(StrangerBoundsTest, ListenersThatHangAfterOneEventDelayNoOther)
{
    TracedSample sample;
    ASSERT_FALSE(HasFailure());
    ClientShell shell(sample.names.initRef());
    ASSERT_EQ("get 0 CorvelSampleAdapter", shell.ask("get " + kService + " CorvelSample"));
    const int kHanging = 40;
    std::vector<CountingListener*> hanging;
    for (int i = 0; i < kHanging; ++i) {
        hanging.push_back(new CountingListener(true));
        sample.subscribe(hanging.back());
    }
    ASSERT_EQ("call taken", shell.ask("call " + kService + " echo taken"));
    for (CountingListener* listener : hanging)
        ASSERT_TRUE(listener->waitHeard(1, kEventBoundMs));
    CORBA::ULongLong epoch = 0;
    sample.service->calls(epoch);

    std::string expected = "call taken";
    for (int i = 0; i < 30; ++i) {
        const std::string text = "e" + std::to_string(i);
        ASSERT_EQ("call " + text, shell.ask("call " + kService + " echo " + text));
        expected += "," + text;
    }
    EXPECT_EQ(expected, shell.askUntil("call " + kService + " events", expected, kEventBoundMs))
        << "the hanging listeners held up the client's events";
    EXPECT_EQ(epoch + kHanging, sample.waitEpoch(epoch + kHanging)) << "not every hanging listener was dropped once";
    const std::vector<std::string> drops = sample.drops();
    EXPECT_EQ(static_cast<std::size_t>(kHanging), drops.size());
    for (const std::string& line : drops)
        EXPECT_NE(std::string::npos, line.find(kDropLine + "TIMEOUT on notify, ")) << line;
    EXPECT_EQ(0, shell.quit()) << shell.process().errors();
}

// The service's end lets what is queued go out: a slow listener hears the
// echo before it and "closing" last.
TEST(StrangerBoundsTest, TheServicesEndDrainsItsLastEventToASlowListener)
{
    TracedSample sample;
    ASSERT_FALSE(HasFailure());
    CountingListener* slow = new CountingListener(false, 300);
    sample.subscribe(slow);
    CORBA::ULongLong epoch = 0;
    CORBA::String_var answer = sample.service->echo("ahead", epoch);
    sample.host->signal(SIGTERM);
    ASSERT_TRUE(sample.host->waitExit(kExitMs));
    EXPECT_EQ(0, sample.host->exitCode()) << sample.host->errors();
    EXPECT_EQ((std::vector<std::string>{"ahead", "closing"}), slow->shortEvents());
}

}  // namespace
