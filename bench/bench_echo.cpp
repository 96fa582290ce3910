// echo through adapter objects against calls on stubs, to the sample service
// in other processes this program starts, over loopback TCP.
//
// Without an event: the adapter of libzrbenchquietadapter (the sample
// adapter's echo, with no listener subscribed) against a direct stub call on
// the same object reference, a zrsfwhost with no listener at all. The
// adapter path is the one a client that only has the module and the service
// name takes: getAdapterObject hands out an untyped QObject, and the client
// calls its Q_INVOKABLE echo through QMetaObject::invokeMethod, directly on
// its own thread, as the client shell zrsfwclient does. That includes the
// adapter's QString/UTF-8 conversions. 64 bytes of text, and 1 MiB (shown
// beside it: how much of the large call is the adapter's).
//
// With its event: the sample adapter's echo to a second zrsfwhost, timed
// until the adapter's listener has heard the echo's event (its notified
// signal), against the same on plainsample (the sample service written by
// hand on plain omniORB, which makes the twoway callback before it answers)
// with a listener servant of this program. 64 bytes and 1 MiB of text.
//
// The cost of the host's call figures: the same 64-byte stub echo to a host
// that counts its calls (the default) and to one started with --no-figures,
// 10 calls to one and then 10 to the other, the first in turn. In rounds, each with a pair of
// hosts of its own, alike but for that option and without listeners,
// started in turn in the one order and the other: two processes alike
// differ by more than the figures cost (where their threads run, how their
// memory lies), and fresh pairs spread that over the rounds. The figure is
// the median of the rounds' ratios. Run it under taskset to pin the
// program and both hosts to the same core or two: its name then ends in
// "-one-core" or "-two-cores".
//
//   bench_echo [--only=calls|figures] [--rounds=N] [--calls=N] [benchmark options]
//
// --only=calls runs the Google Benchmark cases only (adapter and event),
// --only=figures the rounds of the call figures only (N rounds, default 10,
// of N calls to each host, default 2000, after a tenth as many untimed).
#include "zrbench.h"
#include "zrbenchsample.h"

#include "zrtlcorvelsvcadapter.h"

#include <corvelsample.hh>
#include <zrsfw/zrsfworbmanager.h>

#include <benchmark/benchmark.h>

#include <QObject>
#include <QString>
#include <QVariant>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

const char kQuietName[] = "ZrBenchEchoQuiet";
const char kEventName[] = "ZrBenchEchoEvent";
const char kPlainName[] = "ZrBenchEchoPlain";
const char kCountedName[] = "ZrBenchEchoCounted";  // on a host of the default
const char kBareName[] = "ZrBenchEchoBare";        // on the host with --no-figures
const char kQuietService[] = "zrbenchquietadapter";
const char kEventService[] = "corvelsampleadapter";
const int kSmall = 64;
const int kLarge = 1024 * 1024;
// Calls of the call figures to one host in a row, before as many to the
// other. Call by call, on one core, the counting host's longer turns made
// the scheduler preempt the other host about twice as often, which slowed
// that one down (0.97x, and 1.00x against a host whose interceptors return
// at once); 10 in a row leave each host its own round trips.
const int kFiguresBatch = 10;

// Events heard so far, by the sample adapter's listener or by ours.
class EventCount {
public:
    void heard()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_nHeard;
        }
        m_changed.notify_all();
    }
    long count()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_nHeard;
    }
    // Waits until `n` events were heard; false after 10 s.
    bool waitFor(long n)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_nHeard >= n; });
    }

private:
    std::mutex m_mutex;  // guards m_nHeard
    std::condition_variable m_changed;
    long m_nHeard = 0;
};

// Counts the sample adapter's notified signals.
class EventCounter : public QObject {
    Q_OBJECT

public:
    explicit EventCounter(EventCount& count) : m_count(count) {}

public Q_SLOTS:
    void heard() { m_count.heard(); }

private:
    EventCount& m_count;
};

// The listener a plain client writes: counts what it hears.
class CountingListener : public POA_CorvelSample::Listener {
public:
    explicit CountingListener(EventCount& count) : m_count(count) {}
    void notify(const char*) override { m_count.heard(); }

private:
    EventCount& m_count;
};

// Set up by run before the benchmarks run.
QObject* s_quietAdapter = nullptr;
QObject* s_eventAdapter = nullptr;
CorvelSample::Service_var s_quietStub;
CorvelSample::Service_var s_plainStub;
EventCount s_adapterEvents, s_plainEvents;

zrbench::PairedTimes s_quiet;
zrbench::PairedTimes s_quietLarge;
zrbench::PairedTimes s_eventSmall;
zrbench::PairedTimes s_eventLarge;

// echo on `stub`; false on a failure or an answer of another length.
bool stubEcho(CorvelSample::Service_ptr stub, const char* text, std::size_t size)
{
    try {
        CORBA::ULongLong epoch = 0;
        CORBA::String_var answer = stub->echo(text, epoch);
        benchmark::DoNotOptimize(answer.inout());
        return std::strlen(answer.in()) == size;
    } catch (const CORBA::Exception&) {
        return false;
    }
}

// The quiet adapter's echo and the stub's in turn, `size` bytes of text.
void echoQuiet(benchmark::State& state, zrbench::PairedTimes& times, int size)
{
    const std::string text(static_cast<std::size_t>(size), 'q');
    const QString qtext = QString::fromStdString(text);
    long failures = 0;
    zrbench::runPaired(
        state, times, [&] { failures += !zrbench::adapterEcho(s_quietAdapter, qtext); },
        [&] { failures += !stubEcho(s_quietStub, text.c_str(), text.size()); });
    if (failures)
        state.SkipWithError("an echo failed");
}

void BM_EchoAdapterObjectVsStub(benchmark::State& state)
{
    echoQuiet(state, s_quiet, kSmall);
}
BENCHMARK(BM_EchoAdapterObjectVsStub)->UseRealTime();

void BM_EchoAdapterObjectVsStubLarge(benchmark::State& state)
{
    echoQuiet(state, s_quietLarge, kLarge);
}
BENCHMARK(BM_EchoAdapterObjectVsStubLarge)->UseRealTime();

// The echo with its event through the sample adapter and on plainsample, in
// turn, `size` bytes of text, each until its event has been heard.
void echoWithEvent(benchmark::State& state, zrbench::PairedTimes& times, int size)
{
    const std::string text(static_cast<std::size_t>(size), 'e');
    const QString qtext = QString::fromStdString(text);
    long failures = 0;
    zrbench::runPaired(
        state, times,
        [&] {
            const long next = s_adapterEvents.count() + 1;
            failures += !zrbench::adapterEcho(s_eventAdapter, qtext) || !s_adapterEvents.waitFor(next);
        },
        [&] {
            const long next = s_plainEvents.count() + 1;
            failures += !stubEcho(s_plainStub, text.c_str(), text.size()) || !s_plainEvents.waitFor(next);
        });
    if (failures)
        state.SkipWithError("an echo or its event failed");
}

void BM_EchoWithEventSmall(benchmark::State& state)
{
    echoWithEvent(state, s_eventSmall, kSmall);
}
BENCHMARK(BM_EchoWithEventSmall)->UseRealTime();

void BM_EchoWithEventLarge(benchmark::State& state)
{
    echoWithEvent(state, s_eventLarge, kLarge);
}
BENCHMARK(BM_EchoWithEventLarge)->UseRealTime();

// The benchmarks, with every adapter, stub and listener in place. Returns
// the exit status.
int measure(int argc, char** argv, ZrSfwOrbManager* manager)
{
    s_quietAdapter = zrbench::adapterFor("bench_echo", kQuietName, kQuietService);
    s_eventAdapter = zrbench::adapterFor("bench_echo", kEventName, kEventService);
    s_quietStub = zrbench::resolveSample(manager, kQuietName);
    s_plainStub = zrbench::resolveSample(manager, kPlainName);
    if (!s_quietAdapter || !s_eventAdapter || CORBA::is_nil(s_quietStub) || CORBA::is_nil(s_plainStub)) {
        std::fprintf(stderr, "bench_echo: a service did not resolve\n");
        return 1;
    }
    // Counted directly on the ORB's thread that delivered the event.
    EventCounter counter(s_adapterEvents);
    if (!QObject::connect(s_eventAdapter, SIGNAL(notified(QString)), &counter, SLOT(heard()), Qt::DirectConnection)) {
        std::fprintf(stderr, "bench_echo: the sample adapter has no notified signal\n");
        return 1;
    }
    // The plain client's listener, subscribed with plainsample.
    auto* listener = new CountingListener(s_plainEvents);
    CORBA::Object_ptr listenerObj = nullptr;
    if (manager->activateTransientObject(listener, listenerObj) != 0) {
        listener->_remove_ref();
        std::fprintf(stderr, "bench_echo: the listener could not be activated\n");
        return 1;
    }
    listener->_remove_ref();  // the POA holds it
    CORBA::Object_var listenerRef = listenerObj;
    int status = 1;
    try {
        CorvelSample::Listener_var typed = CorvelSample::Listener::_narrow(listenerRef);
        s_plainStub->subscribe(typed);
        status = zrbench::runAndCompare(
            argc, argv,
            {{"echo-adapter-vs-stub-no-listener", "", "", 1.10, 1.0, &s_quiet},
             {"echo-adapter-vs-stub-1MiB-no-listener", "", "", 0, 1.0, &s_quietLarge},
             {"echo-with-event-64B-vs-plain-omniorb", "", "", 1.30, 1.0, &s_eventSmall},
             {"echo-with-event-1MiB-vs-plain-omniorb", "", "", 1.30, 1.0, &s_eventLarge}});
        s_plainStub->unsubscribe(typed);
    } catch (const CORBA::Exception& ex) {
        std::fprintf(stderr, "bench_echo: plainsample: CORBA exception %s\n", ex._name());
        status = 1;
    }
    QObject::disconnect(s_eventAdapter, nullptr, &counter, nullptr);
    manager->deactivateTransientObject(listenerRef.in());
    return status;
}

// The command line of a service host of the sample object `objectName`,
// on loopback TCP; with --no-figures unless `figures`.
std::vector<std::string> hostCommand(const std::string& initRef, const char* objectName, bool figures = true)
{
    std::vector<std::string> command = {ZRBENCH_BINDIR "/zrsfwhost"};
    if (!figures)
        command.push_back("--no-figures");
    command.insert(command.end(), {"-ORBInitRef", initRef, "-ORBendPoint", "giop:tcp:127.0.0.1:",
                                   ZRBENCH_LIBDIR "/libzrtlcorvelservice.so", "-lib", "corvelsample", "-class",
                                   objectName});
    return command;
}

// Waits until each of `servers` has said it is ready (`ready` names the
// line of `plain`, null for none). False, with the output of those that did
// not on standard error.
bool waitForServers(const std::vector<zrtest::ChildProcess*>& servers, const zrtest::ChildProcess* plain = nullptr)
{
    bool started = true;
    for (zrtest::ChildProcess* h : servers) {
        if (!h->waitForLine(h == plain ? "ready" : "started ZrTlCorvelService", 30000)) {
            std::fprintf(stderr, "bench_echo: a server did not start:\n%s\n", zrbench::outputOf(*h).c_str());
            started = false;
        }
    }
    return started;
}

// Stops `servers`; false when one did not end well.
bool stopServers(const std::vector<zrtest::ChildProcess*>& servers)
{
    bool stopped = true;
    for (zrtest::ChildProcess* h : servers)
        stopped = zrbench::stopHost(*h, "bench_echo") && stopped;
    return stopped;
}

// The Google Benchmark cases: the adapters against stubs, and the echo with
// its event. Returns the exit status.
int calls(int argc, char** argv, const std::string& initRef, ZrSfwOrbManager* manager)
{
    zrtest::ChildProcess quietHost(hostCommand(initRef, kQuietName));
    zrtest::ChildProcess eventHost(hostCommand(initRef, kEventName));
    // Text in UTF-8, as the framework's ORBs take it: no conversion.
    zrtest::ChildProcess plain({ZRBENCH_BINDIR "/plainsample", "-ORBInitRef", initRef, "-ORBendPoint",
                                "giop:tcp:127.0.0.1:", "-ORBnativeCharCodeSet", "UTF-8", kPlainName});
    const std::vector<zrtest::ChildProcess*> servers = {&quietHost, &eventHost, &plain};
    int status = 1;
    if (waitForServers(servers, &plain)) {
        status = measure(argc, argv, manager);
        s_quietStub = CorvelSample::Service::_nil();
        s_plainStub = CorvelSample::Service::_nil();
        releaseAdapterObject(QString::fromLatin1(kQuietService));
        releaseAdapterObject(QString::fromLatin1(kEventService));
    }
    return stopServers(servers) ? status : 1;
}

double medianOf(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// One round of the call figures: a fresh pair of hosts, the counting one
// started first in even rounds and second in odd ones; `count` echo calls to
// each (rounded up to whole batches), in batches in turn, after count / 10
// to each untimed. Adds the median time of a call to
// either host to `counted` and `bare`. False, with the cause on standard
// error, when a host did not start or a call failed.
bool figuresRound(const std::string& initRef, ZrSfwOrbManager* manager, int round, int count,
                  std::vector<double>& counted, std::vector<double>& bare)
{
    std::unique_ptr<zrtest::ChildProcess> countedHost, bareHost;
    if (round % 2 == 0) {
        countedHost = std::make_unique<zrtest::ChildProcess>(hostCommand(initRef, kCountedName));
        bareHost = std::make_unique<zrtest::ChildProcess>(hostCommand(initRef, kBareName, false));
    } else {
        bareHost = std::make_unique<zrtest::ChildProcess>(hostCommand(initRef, kBareName, false));
        countedHost = std::make_unique<zrtest::ChildProcess>(hostCommand(initRef, kCountedName));
    }
    const std::vector<zrtest::ChildProcess*> servers = {countedHost.get(), bareHost.get()};
    bool ok = waitForServers(servers);
    if (ok) {
        CorvelSample::Service_var countedStub = zrbench::resolveSample(manager, kCountedName);
        CorvelSample::Service_var bareStub = zrbench::resolveSample(manager, kBareName);
        ok = !CORBA::is_nil(countedStub) && !CORBA::is_nil(bareStub);
        if (!ok)
            std::fprintf(stderr, "bench_echo: a host of the call figures did not resolve\n");
        const std::string text(kSmall, 'f');
        auto timed = [&](CorvelSample::Service_ptr stub, std::vector<double>& times) {
            const double start = zrbench::monotonicNs();
            ok = stubEcho(stub, text.c_str(), text.size()) && ok;
            times.push_back(zrbench::monotonicNs() - start);
        };
        std::vector<double> warm, countedTimes, bareTimes;
        for (int i = 0; ok && i < count / 10; ++i) {
            timed(countedStub, warm);
            timed(bareStub, warm);
        }
        countedTimes.reserve(static_cast<std::size_t>(count));
        bareTimes.reserve(static_cast<std::size_t>(count));
        auto batch = [&](CorvelSample::Service_ptr stub, std::vector<double>& times) {
            for (int k = 0; ok && k < kFiguresBatch; ++k)
                timed(stub, times);
        };
        for (int i = 0; ok && i < (count + kFiguresBatch - 1) / kFiguresBatch; ++i) {
            if (i % 2 == 0) {
                batch(countedStub, countedTimes);
                batch(bareStub, bareTimes);
            } else {
                batch(bareStub, bareTimes);
                batch(countedStub, countedTimes);
            }
        }
        if (ok) {
            counted.push_back(medianOf(countedTimes));
            bare.push_back(medianOf(bareTimes));
        } else {
            std::fprintf(stderr, "bench_echo: an echo of the call figures failed\n");
        }
    }
    return stopServers(servers) && ok;
}

// The call figures over `rounds` rounds of `count` calls each. Returns the
// exit status.
int figures(const std::string& initRef, ZrSfwOrbManager* manager, int rounds, int count)
{
    std::vector<double> counted, bare;
    for (int round = 0; round < rounds; ++round) {
        if (!figuresRound(initRef, manager, round, count, counted, bare))
            return 1;
    }
    return zrbench::printRoundRatio("echo-figures-on-vs-off" + zrbench::pinnedSuffix(), counted, bare, 1.03) ? 0 : 1;
}

int run(int argc, char** argv)
{
    std::string only, roundsText = "10", countText = "2000";
    zrbench::takeOptions(argc, argv, {{"--only", &only}, {"--rounds", &roundsText}, {"--calls", &countText}});
    if (!only.empty() && only != "calls" && only != "figures") {
        std::fprintf(stderr, "bench_echo: --only takes calls or figures, not '%s'\n", only.c_str());
        return 2;
    }
    int rounds = 0, count = 0;
    if (!zrbench::wholeNumber("bench_echo", "--rounds", roundsText, 1, rounds) ||
        !zrbench::wholeNumber("bench_echo", "--calls", countText, 1, count))
        return 2;
    zrbench::NamingService names;
    const std::string initRef = names.initRef();

    // This process's ORB: the same naming service, and the listeners'
    // endpoint on loopback only.
    std::vector<std::string> orbArgs = {"-ORBInitRef", initRef, "-ORBendPoint", "giop:tcp:127.0.0.1:"};
    std::vector<char*> orbArgv;
    for (std::string& a : orbArgs)
        orbArgv.push_back(&a[0]);
    ZrSfwOrbManager::setProcessArguments(static_cast<int>(orbArgv.size()), orbArgv.data());
    ZrSfwOrbManager* manager = nullptr;
    if (ZrSfwOrbManager::getObject(manager) < 0 || !manager) {
        std::fprintf(stderr, "bench_echo: no ORB manager\n");
        return 1;
    }
    int status = 0;
    if (only != "figures")
        status = calls(argc, argv, initRef, manager);
    if (status == 0 && only != "calls")
        status = figures(initRef, manager, rounds, count);
    manager->releaseObject(true);
    return status;
}

}  // namespace

int main(int argc, char** argv)
{
    zrbench::ensureLibraryPath(argv, ZRBENCH_LIBDIR);
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_echo: %s\n", e.what());
    } catch (const CORBA::Exception& e) {
        std::fprintf(stderr, "bench_echo: CORBA exception %s\n", e._name());
    }
    return 1;
}

#include "bench_echo.moc"
