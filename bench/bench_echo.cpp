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
// The cost of the host's call figures: the same stub echo to a host that
// counts its calls (the default) and to one started with --no-figures, in
// turn. Two hosts of their own, alike but for that option, and without
// listeners.
#include "zrbench.h"
#include "zrbenchsample.h"

#include "zrtlcorvelsvcadapter.h"

#include <corvelsample.hh>
#include <zrsfw/zrsfworbmanager.h>

#include <benchmark/benchmark.h>

#include <QObject>
#include <QString>
#include <QVariant>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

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
CorvelSample::Service_var s_countedStub;
CorvelSample::Service_var s_bareStub;
EventCount s_adapterEvents, s_plainEvents;

zrbench::PairedTimes s_quiet;
zrbench::PairedTimes s_quietLarge;
zrbench::PairedTimes s_eventSmall;
zrbench::PairedTimes s_eventLarge;
zrbench::PairedTimes s_figures;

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

// A stub echo to the host that counts its calls, and one to the host that
// does not, in turn.
void BM_EchoFiguresOnVsOff(benchmark::State& state)
{
    const std::string text(kSmall, 'f');
    long failures = 0;
    zrbench::runPaired(
        state, s_figures, [&] { failures += !stubEcho(s_countedStub, text.c_str(), text.size()); },
        [&] { failures += !stubEcho(s_bareStub, text.c_str(), text.size()); });
    if (failures)
        state.SkipWithError("an echo failed");
}
BENCHMARK(BM_EchoFiguresOnVsOff)->UseRealTime();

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
    s_countedStub = zrbench::resolveSample(manager, kCountedName);
    s_bareStub = zrbench::resolveSample(manager, kBareName);
    if (!s_quietAdapter || !s_eventAdapter || CORBA::is_nil(s_quietStub) || CORBA::is_nil(s_plainStub) ||
        CORBA::is_nil(s_countedStub) || CORBA::is_nil(s_bareStub)) {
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
             {"echo-with-event-1MiB-vs-plain-omniorb", "", "", 1.30, 1.0, &s_eventLarge},
             {"echo-figures-on-vs-off", "", "", 1.03, 1.0, &s_figures}});
        s_plainStub->unsubscribe(typed);
    } catch (const CORBA::Exception& ex) {
        std::fprintf(stderr, "bench_echo: plainsample: CORBA exception %s\n", ex._name());
        status = 1;
    }
    QObject::disconnect(s_eventAdapter, nullptr, &counter, nullptr);
    manager->deactivateTransientObject(listenerRef.in());
    return status;
}

int run(int argc, char** argv)
{
    zrbench::NamingService names;
    const std::string initRef = names.initRef();

    // The service hosts and the plain server, all on loopback TCP.
    auto host = [&](const char* objectName, bool figures = true) {
        std::vector<std::string> command = {ZRBENCH_BINDIR "/zrsfwhost"};
        if (!figures)
            command.push_back("--no-figures");
        command.insert(command.end(), {"-ORBInitRef", initRef, "-ORBendPoint", "giop:tcp:127.0.0.1:",
                                       ZRBENCH_LIBDIR "/libzrtlcorvelservice.so", "-lib", "corvelsample", "-class",
                                       objectName});
        return command;
    };
    zrtest::ChildProcess quietHost(host(kQuietName));
    zrtest::ChildProcess eventHost(host(kEventName));
    zrtest::ChildProcess countedHost(host(kCountedName));
    zrtest::ChildProcess bareHost(host(kBareName, false));
    // Text in UTF-8, as the framework's ORBs take it: no conversion.
    zrtest::ChildProcess plain({ZRBENCH_BINDIR "/plainsample", "-ORBInitRef", initRef, "-ORBendPoint",
                                "giop:tcp:127.0.0.1:", "-ORBnativeCharCodeSet", "UTF-8", kPlainName});
    const std::vector<zrtest::ChildProcess*> servers = {&quietHost, &eventHost, &countedHost, &bareHost, &plain};
    bool started = true;
    for (zrtest::ChildProcess* h : servers) {
        if (!h->waitForLine(h == &plain ? "ready" : "started ZrTlCorvelService", 30000)) {
            std::fprintf(stderr, "bench_echo: a server did not start:\n%s\n", zrbench::outputOf(*h).c_str());
            started = false;
        }
    }

    int status = 1;
    if (started) {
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
        } else {
            status = measure(argc, argv, manager);
            s_quietStub = CorvelSample::Service::_nil();
            s_plainStub = CorvelSample::Service::_nil();
            s_countedStub = CorvelSample::Service::_nil();
            s_bareStub = CorvelSample::Service::_nil();
            releaseAdapterObject(QString::fromLatin1(kQuietService));
            releaseAdapterObject(QString::fromLatin1(kEventService));
            manager->releaseObject(true);
        }
    }
    for (zrtest::ChildProcess* h : servers) {
        if (!zrbench::stopHost(*h, "bench_echo"))
            status = 1;
    }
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
