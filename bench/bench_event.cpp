// One event of the sample service to one subscribed listener, against a
// direct twoway call of the same text to the same listener.
//
// This program is the service's process: it makes the sample servant
// (CorvelSampleService, the code libcorvelsample is built from) on the
// framework's ORB, and a listener process (this program again, with
// --listener, a client's ORB as the framework makes it) subscribes its
// listener servant. The listener stamps the moment each notify arrives
// (CLOCK_MONOTONIC, which every process shares) and writes the stamp on its
// standard output.
//
// Measured: a thread of this process calls the servant's echo, as a request
// thread of a host does; echo queues the event and returns, and the
// framework's delivery sends it. Time from just before echo to the
// listener's stamp.
// Baseline: the same thread calls notify on the same listener itself, twoway,
// with no queue and no other thread. Time from just before the call to the
// stamp.
// Each event finds the listener idle: after its stamp, the next waits until
// the call that brought it has been answered (the baseline's call has, when it
// returns; the delivery's is awaited through its figures, untimed), as when
// events come one at a time. Measured and baseline alternate batch by batch.
// Run it under taskset to pin it and its listener to one core or two: the
// figure's name then ends in "-one-core" or "-two-cores".
//
//   bench_event [benchmark options]
//   bench_event --listener     (the listener process)
#include "zrbench.h"

#include "corvelsample.h"

#include <corvelsample.hh>
#include <zrsfw/zrsfwdeliveryregistry.h>
#include <zrsfw/zrsfworbmanager.h>

#include <benchmark/benchmark.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <pthread.h>
#include <string>
#include <unistd.h>

namespace {

const std::size_t kSize = 64;  // bytes of each event's text
const int kBatch = 20;         // events per batch
const int kArrivalMs = 10000;  // the longest wait for one stamp, and for a call's answer
const char kOwner[] = "bench_event";  // the servant's delivery is entered under this name

// ---------------------------------------------------------------------------
// The listener process.

// Stamps each arrival and writes it as one line, "<ns>\n", with one write.
class StampingListener : public POA_CorvelSample::Listener {
public:
    void notify(const char*) override
    {
        char line[32];
        const int n = std::snprintf(line, sizeof line, "%.0f\n", zrbench::monotonicNs());
        if (::write(STDOUT_FILENO, line, static_cast<std::size_t>(n)) != n)
            std::_Exit(3);
    }
};

// Prints "ior <IOR>" and serves until SIGTERM. Exit status 0, 1 without an
// ORB.
int listen()
{
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    ZrSfwOrbManager* manager = nullptr;
    if (ZrSfwOrbManager::getObject(manager) != 0 || !manager) {
        std::fprintf(stderr, "bench_event: the listener has no ORB\n");
        return 1;
    }
    auto* listener = new StampingListener;
    CORBA::Object_ptr obj = nullptr;
    if (manager->activateTransientObject(listener, obj) != 0) {
        listener->_remove_ref();
        std::fprintf(stderr, "bench_event: the listener could not be activated\n");
        manager->releaseObject(true);
        return 1;
    }
    listener->_remove_ref();  // the POA holds it
    CORBA::Object_var ref = obj;
    {
        CORBA::String_var ior = manager->orb()->object_to_string(ref.in());
        std::printf("ior %s\n", ior.in());
        std::fflush(stdout);
    }
    int signo = 0;
    sigwait(&stop, &signo);
    manager->deactivateTransientObject(ref.in());
    manager->releaseObject(true);
    return 0;
}

// ---------------------------------------------------------------------------
// The service's process.

zrtest::ChildProcess* s_listenerProcess = nullptr;
CorvelSampleService* s_service = nullptr;
CorvelSample::Listener_var s_direct;  // the listener, called by this thread itself
zrbench::PairedTimes s_event;

// The nanoseconds from `start` to the listener's next stamp; -1 when none
// came.
double untilArrival(double start)
{
    std::string line;
    if (!s_listenerProcess->readLine(line, kArrivalMs))
        return -1;
    return std::strtod(line.c_str(), nullptr) - start;
}

// Waits until the delivery has no call under way; false after kArrivalMs.
bool deliveryIdle()
{
    const double end = zrbench::monotonicNs() + kArrivalMs * 1e6;
    ZrSfwDeliveryFigures figures;
    while (zrSfwDeliveryFiguresOf(kOwner, figures) && figures.callsNow > 0) {
        if (zrbench::monotonicNs() > end)
            return false;
        sched_yield();
    }
    return true;
}

void BM_EventVsDirectCall(benchmark::State& state)
{
    const std::string text(kSize, 'v');
    long failures = 0;
    auto timed = [&](double ns) {
        failures += ns < 0;
        return ns;
    };
    zrbench::runPaired(
        state, s_event,
        [&] {
            const double start = zrbench::monotonicNs();
            CORBA::ULongLong epoch = 0;
            CORBA::String_var answer = s_service->echo(text.c_str(), epoch);
            const double ns = untilArrival(start);
            return timed(deliveryIdle() ? ns : -1);
        },
        [&] {
            const double start = zrbench::monotonicNs();
            try {
                s_direct->notify(text.c_str());
            } catch (const CORBA::Exception&) {
                return timed(-1);
            }
            return timed(untilArrival(start));
        });
    if (failures)
        state.SkipWithError("an event did not arrive");
}
BENCHMARK(BM_EventVsDirectCall)->UseRealTime();

// With the servant and the listener subscribed. Returns the exit status.
int measure(int argc, char** argv, CORBA::ORB_ptr orb, const std::string& ior)
{
    CORBA::Object_var obj = orb->string_to_object(ior.c_str());
    CorvelSample::Listener_var subscribed = CorvelSample::Listener::_narrow(obj.in());
    CORBA::Object_var direct = orb->string_to_object(ior.c_str());
    s_direct = CorvelSample::Listener::_narrow(direct.in());
    if (CORBA::is_nil(subscribed) || CORBA::is_nil(s_direct)) {
        std::fprintf(stderr, "bench_event: the listener's reference is no CorvelSample::Listener\n");
        return 1;
    }
    zrSfwSetDeliveryOwner(kOwner);
    CorvelSampleService service;
    zrSfwSetDeliveryOwner("");
    s_service = &service;
    service.subscribe(subscribed.in());
    s_event.batch = kBatch;
    const int status = zrbench::runAndCompare(
        argc, argv, {{"event-to-listener-vs-direct-twoway" + zrbench::pinnedSuffix(), "", "", 1.30, 1.0, &s_event}});
    service.unsubscribe(subscribed.in());
    s_service = nullptr;
    s_direct = CorvelSample::Listener::_nil();
    return status;
}

int run(int argc, char** argv)
{
    zrtest::ChildProcess listener({"/proc/self/exe", "--listener"});
    s_listenerProcess = &listener;
    std::string line;
    if (!listener.waitForLine("ior ", 30000, &line)) {
        std::fprintf(stderr, "bench_event: the listener did not start:\n%s\n", zrbench::outputOf(listener).c_str());
        return 1;
    }
    ZrSfwOrbManager* manager = nullptr;
    if (ZrSfwOrbManager::getObject(manager) != 0 || !manager) {
        std::fprintf(stderr, "bench_event: no ORB manager\n");
        return 1;
    }
    int status = measure(argc, argv, manager->orb(), line.substr(4));
    manager->releaseObject(true);
    if (!zrbench::stopHost(listener, "bench_event"))
        status = 1;
    return status;
}

}  // namespace

int main(int argc, char** argv)
{
    zrbench::ensureLibraryPath(argv, ZRBENCH_LIBDIR);
    try {
        if (argc == 2 && std::strcmp(argv[1], "--listener") == 0)
            return listen();
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_event: %s\n", e.what());
    } catch (const CORBA::Exception& e) {
        std::fprintf(stderr, "bench_event: CORBA exception %s\n", e._name());
    }
    return 1;
}
