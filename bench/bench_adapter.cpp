// A cached getAdapterObject + releaseAdapterObject pair, every trace channel
// off, against one std::mutex and one std::recursive_mutex lock/unlock, one
// QHash<QString,int> lookup and a counter up and down.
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
const double kTarget = 2.5;
#endif

std::atomic<long> s_linesWritten{0};

zrbench::PairedTimes s_times;

// The pair and the baseline in alternating batches of 100, so that both see
// the same load.
void BM_CachedGetReleaseVsLocksLookupCounter(benchmark::State& state)
{
    const long linesBefore = s_linesWritten.load();
    long failures = 0;
    auto pair = [&failures]() {
        QObject* object = nullptr;
        const long got = getAdapterObject(object, objectName(), serviceName());
        benchmark::DoNotOptimize(object);
        const long released = releaseAdapterObject(serviceName());
        failures += (got != 0) + (released != 0) + (object == nullptr);
    };

    std::mutex registryLock;
    std::recursive_mutex classLock;
    QHash<QString, int> positions;
    positions.insert(serviceName(), 0);
    long count = 1;
    auto baseline = [&]() {
        registryLock.lock();
        classLock.lock();
        int position = positions.value(serviceName(), -1);
        benchmark::DoNotOptimize(position);
        ++count;
        benchmark::DoNotOptimize(count);
        --count;
        benchmark::DoNotOptimize(count);
        classLock.unlock();
        registryLock.unlock();
    };

    zrbench::runPaired(state, s_times, pair, baseline);
    if (failures)
        state.SkipWithError("a get or release failed");
    else if (s_linesWritten.load() != linesBefore)
        state.SkipWithError("trace lines were written while every channel was off");
}
BENCHMARK(BM_CachedGetReleaseVsLocksLookupCounter);

}  // namespace

int main(int argc, char** argv)
{
    zrbench::ensureLibraryPath(argv, ZRBENCH_LIBDIR);
    s_times.batch = 100;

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

    const int status = zrbench::runAndCompare(
        argc, argv, {{kFigure, "", "", kTarget, 1.0, &s_times}});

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
