// A cached getAdapterObject + releaseAdapterObject pair, every trace channel
// off, against the pair's lock pattern by hand: for the get and again for the
// release, a std::mutex and a std::recursive_mutex locked and unlocked, a
// QHash<QString,int> lookup and a counter changed. From one thread, and from
// 8 threads at once on the same name (the real framework only).
//
// The adapter is created once before the measurement and held by one extra
// reference, so the pair only takes and gives back a reference: it never
// creates nor tears down. Pair and baseline run in alternating batches.
//
// Built twice:
//  - bench_adapter: the module as clients load it, on the real framework
//    (libzrsfw), with no adapter host and no adapter manager (the adapter
//    stays unannounced), and a fixture adapter implementation library,
//    libzrbenchadapter.so, that supplies a plain adapter object and no
//    callback servant. The ORB is made without a naming service, so the one
//    creation resolves nothing and talks to nobody. On the measured path
//    only the module's code and the framework's trace test run. This is the
//    figure the target is about.
//  - bench_adapter_mockorb (ZRBENCH_MOCKORB): the same module objects on the
//    real framework bases with the unit tests' replacement ORB manager
//    (libzrsfwmockorb, its plain DefaultCalls). The cached pair calls no ORB
//    manager, so this figure should match the first; a gap would show the
//    ORB manager on the measured path.
#include "zrbench.h"

#include "zrtlcorvelsvcadapter.h"
#include "zrtlcorveltrc.h"

#include <zrsfw/zrsfworbmanager.h>
#include <zrtrc/zrtrctesting.h>

#ifdef ZRBENCH_MOCKORB
#include <zrsfwmockorb.h>
#endif

#include <benchmark/benchmark.h>

#include <QHash>
#include <QObject>
#include <QString>

#include <atomic>
#include <cstdio>
#include <mutex>

namespace {

// The fixture adapter implementation library (libzrbenchadapter.so), found
// by QLibrary through LD_LIBRARY_PATH.
const QString& serviceName()
{
    static const QString name = QStringLiteral("zrbenchadapter");
    return name;
}
const QString& objectName()
{
    static const QString name = QStringLiteral("ZrBenchObject");
    return name;
}

#ifdef ZRBENCH_MOCKORB
const char kFigure[] = "adapter-get-release-cached-on-mock-orb";
// Shown beside the figure of the real framework, which the target is about.
const double kTarget = 0;

// The replacement ORB manager, counting the requests for it.
class CountingCalls : public zrsfwmockorb::DefaultCalls {
public:
    long getObject() override
    {
        ++requests;
        return DefaultCalls::getObject();
    }
    std::atomic<long> requests{0};
};
CountingCalls s_orb;
#else
const char kFigure[] = "adapter-get-release-cached";
const char kThreadsFigure[] = "adapter-get-release-cached-8-threads";
const double kTarget = 2.5;
#endif

std::atomic<long> s_linesWritten{0};

// One cached pair; counts a failed get or release in `failures`.
void getAndRelease(long& failures)
{
    QObject* object = nullptr;
    const long got = getAdapterObject(object, objectName(), serviceName());
    benchmark::DoNotOptimize(object);
    const long released = releaseAdapterObject(serviceName());
    failures += (got != 0) + (released != 0) + (object == nullptr);
}

// The baseline: the lock pattern of the pair by hand. A get takes the
// registry lock, finds the name, takes the class lock and counts up; a
// release takes both locks again, finds the name again and counts down.
// Shared by every thread, as the module's locks are.
struct LockPattern {
    LockPattern() { positions.insert(serviceName(), 0); }

    void getAndRelease()
    {
        step(+1);
        step(-1);
    }

private:
    void step(long change)
    {
        registryLock.lock();
        int position = positions.value(serviceName(), -1);
        benchmark::DoNotOptimize(position);
        classLock.lock();
        count += change;
        benchmark::DoNotOptimize(count);
        classLock.unlock();
        registryLock.unlock();
    }

    std::mutex registryLock;
    std::recursive_mutex classLock;
    QHash<QString, int> positions;  // guarded by registryLock
    long count = 1;                 // guarded by classLock
};
LockPattern s_lockPattern;

// Checks what a case must not have seen.
void reportFaults(benchmark::State& state, long failures, long linesBefore)
{
    if (failures)
        state.SkipWithError("a get or release failed");
    else if (s_linesWritten.load() != linesBefore)
        state.SkipWithError("trace lines were written while every channel was off");
}

zrbench::PairedTimes s_times;

// The pair and the baseline in alternating batches of 100, so that both see
// the same load.
void BM_CachedGetReleaseVsLockPattern(benchmark::State& state)
{
    const long linesBefore = s_linesWritten.load();
    long failures = 0;
    zrbench::runPaired(
        state, s_times, [&failures]() { getAndRelease(failures); }, []() { s_lockPattern.getAndRelease(); });
    reportFaults(state, failures, linesBefore);
}
BENCHMARK(BM_CachedGetReleaseVsLockPattern);

#ifndef ZRBENCH_MOCKORB
// The same from 8 threads at once, all on the one service name and the one
// baseline: batches of 100 per thread, all threads in the same batch.
const int kThreads = 8;
zrbench::PairedTimes s_threadTimes;
zrbench::Barrier s_barrier(kThreads);

void BM_CachedGetReleaseVsLockPatternThreads(benchmark::State& state)
{
    const long linesBefore = s_linesWritten.load();
    long failures = 0;
    zrbench::runPaired(
        state, s_threadTimes, [&failures]() { getAndRelease(failures); }, []() { s_lockPattern.getAndRelease(); },
        &s_barrier);
    reportFaults(state, failures, linesBefore);
}
BENCHMARK(BM_CachedGetReleaseVsLockPatternThreads)->Threads(kThreads)->UseRealTime();
#endif

}  // namespace

int main(int argc, char** argv)
{
    zrbench::ensureLibraryPath(argv, ZRBENCH_LIBDIR);
    s_times.batch = 100;
#ifndef ZRBENCH_MOCKORB
    s_threadTimes.batch = 100;
#endif

    // The creation writes its lines to a counting sink; then every channel
    // is turned off.
    zrtrc::setSink([](const zrtrc::Line&) { ++s_linesWritten; });
#ifdef ZRBENCH_MOCKORB
    zrsfwmockorb::install(&s_orb);
#else
    // No naming service; should the ORB listen, then on loopback only.
    char endPointOption[] = "-ORBendPoint";
    char endPoint[] = "giop:tcp:127.0.0.1:";
    char* orbArgs[] = {endPointOption, endPoint};
    ZrSfwOrbManager::setProcessArguments(2, orbArgs);
#endif

    QObject* held = nullptr;
    const long created = getAdapterObject(held, objectName(), serviceName());
    if (created != 0 || !held) {
        std::fprintf(stderr, "bench_adapter: the adapter could not be created (%ld, object %p)\n", created,
                     static_cast<void*>(held));
        return 1;
    }

    zrtrc::setModuleMask("ZrTlCorvelService", 0);
    if (!zrtrc::setModuleMask("zrsfw", 0)) {
        std::fprintf(stderr, "bench_adapter: the framework's trace channel did not register\n");
        return 1;
    }
#ifdef ZRBENCH_MOCKORB
    const long requestsBefore = s_orb.requests.load();
#endif

    const int status = zrbench::runAndCompare(argc, argv,
                                              {{kFigure, "", "", kTarget, 1.0, &s_times},
#ifndef ZRBENCH_MOCKORB
                                               {kThreadsFigure, "", "", kTarget, 1.0, &s_threadTimes},
#endif
                                              });

#ifdef ZRBENCH_MOCKORB
    if (s_orb.requests.load() != requestsBefore) {
        std::fprintf(stderr, "bench_adapter: the cached pair created an adapter\n");
        return 1;
    }
#endif
    if (releaseAdapterObject(serviceName()) != 0) {
        std::fprintf(stderr, "bench_adapter: the held reference could not be given back\n");
        return 1;
    }
    return status;
}
