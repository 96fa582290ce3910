// echo through the sample's adapter object against a direct stub call on the
// same object reference, to the sample service in another process: a
// zrsfwhost this program starts, over loopback.
//
// The adapter path is the one a client that only has the module and the
// service name takes: getAdapterObject hands out an untyped QObject (its
// class belongs to the adapter library), and the client calls the adapter's
// Q_INVOKABLE echo through QMetaObject::invokeMethod, directly on its own
// thread, as the client shell zrsfwclient does. That includes the adapter's
// QString/UTF-8 conversions and lastError bookkeeping.
//
// The baseline resolves the same published name through the same ORB
// manager, so both paths use one ORB and one connection to the host. The
// sample service queues a twoway call back into this process for the
// adapter's listener at every echo, sent by its delivery threads after it
// answered; that happens on both paths.
// The cost of the host's call figures: the same stub echo to a host that
// counts its calls (the default) and to one started with --no-figures, in
// turn, with the quartiles of the per-batch ratios as its spread. Two hosts
// of their own, alike but for that option, and without listeners: the
// adapter's host has one, and the work of its delivery changes the
// latency of the machine.
#include "zrbench.h"

#include "zrtlcorvelsvcadapter.h"

#include <corvelsample.hh>
#include <zrsfw/zrsfworbmanager.h>

#include <benchmark/benchmark.h>

#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QVariant>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

const char kObjectName[] = "ZrBenchCorvelSample";
const char kCountedObjectName[] = "ZrBenchCorvelSampleCounted";  // on a host of the default
const char kBareObjectName[] = "ZrBenchCorvelSampleBare";        // on the host with --no-figures
const char kText[] = "corvel bench echo";

// Set up by main before the benchmarks run.
QObject* s_adapterObject = nullptr;
CorvelSample::Service_var s_service;
CorvelSample::Service_var s_countedService;
CorvelSample::Service_var s_bareService;

zrbench::PairedTimes s_times;
zrbench::PairedTimes s_figureTimes;

// One stub echo to `service`; counts a failure.
void stubEcho(CorvelSample::Service_ptr service, long& failures)
{
    try {
        CORBA::ULongLong epoch = 0;
        CORBA::String_var answer = service->echo(kText, epoch);
        failures += std::strcmp(answer.in(), kText) != 0;
        benchmark::DoNotOptimize(answer.inout());
    } catch (const CORBA::Exception&) {
        ++failures;
    }
}

// One call through the adapter object and one through the stub in turn, so
// that both see the same load on the machine and on the host.
void BM_EchoAdapterObjectVsStub(benchmark::State& state)
{
    const QString text = QString::fromLatin1(kText);
    long failures = 0;
    auto throughAdapter = [&]() {
        QString answer;
        const bool invoked = QMetaObject::invokeMethod(s_adapterObject, "echo", Qt::DirectConnection,
                                                       Q_RETURN_ARG(QString, answer), Q_ARG(QString, text));
        failures += !invoked || answer.size() != text.size();
        benchmark::DoNotOptimize(answer);
    };
    auto throughStub = [&]() { stubEcho(s_service.in(), failures); };
    zrbench::runPaired(state, s_times, throughAdapter, throughStub);
    if (failures)
        state.SkipWithError("an echo failed");
}
BENCHMARK(BM_EchoAdapterObjectVsStub)->UseRealTime();

// A stub echo to the host that counts its calls, and one to the host that
// does not, in turn.
void BM_EchoFiguresOnVsOff(benchmark::State& state)
{
    long failures = 0;
    zrbench::runPaired(
        state, s_figureTimes, [&]() { stubEcho(s_countedService.in(), failures); },
        [&]() { stubEcho(s_bareService.in(), failures); });
    if (failures)
        state.SkipWithError("an echo failed");
}
BENCHMARK(BM_EchoFiguresOnVsOff)->UseRealTime();

// The spread of a paired figure: the quartiles of its batches' ratios, as a
// RATIO line of its own.
void printQuartiles(const std::string& name, const zrbench::PairedTimes& times)
{
    std::vector<double> ratios;
    for (std::size_t i = 0; i < times.measured.size() && i < times.baseline.size(); ++i)
        if (times.baseline[i] > 0)
            ratios.push_back(times.measured[i] / times.baseline[i]);
    if (ratios.empty())
        return;
    std::sort(ratios.begin(), ratios.end());
    std::printf("RATIO %s %.2fx..%.2fx  (quartiles of %zu paired batches; no target of its own)\n", name.c_str(),
                ratios[ratios.size() / 4], ratios[ratios.size() * 3 / 4], ratios.size());
}

// A service host publishing the sample as `objectName`, with `options`
// before the module; false, with its output on standard error, when it
// does not start.
bool startHost(std::unique_ptr<zrtest::ChildProcess>& host, const std::string& initRef, const char* objectName,
               const std::vector<std::string>& options)
{
    std::vector<std::string> command = {ZRBENCH_BINDIR "/zrsfwhost"};
    command.insert(command.end(), options.begin(), options.end());
    command.insert(command.end(), {"-ORBInitRef", initRef, "-ORBendPoint", "giop:tcp:127.0.0.1:",
                                   ZRBENCH_LIBDIR "/libzrtlcorvelservice.so", "-lib", "corvelsample", "-class",
                                   objectName});
    host = std::make_unique<zrtest::ChildProcess>(command);
    if (host->waitForLine("started ZrTlCorvelService", 30000))
        return true;
    std::fprintf(stderr, "bench_echo: the service host of %s did not start:\n%s\n", objectName,
                 zrbench::outputOf(*host).c_str());
    return false;
}

// The published sample `objectName`, or nil (told on standard error).
CorvelSample::Service_ptr resolveSample(ZrSfwOrbManager& manager, const char* objectName)
{
    CORBA::Object_var obj;
    CORBA::Object_ptr resolved = nullptr;
    if (manager.resolveObjectByName(objectName, resolved) == 0)
        obj = resolved;
    CorvelSample::Service_ptr service = CorvelSample::Service::_narrow(obj.in());
    if (CORBA::is_nil(service))
        std::fprintf(stderr, "bench_echo: %s did not resolve to a CorvelSample::Service\n", objectName);
    return service;
}

int run(int argc, char** argv)
{
    zrbench::NamingService names;
    const std::string initRef = names.initRef();

    // The service hosts, publishing the sample service: one counting its
    // calls, one not.
    std::unique_ptr<zrtest::ChildProcess> host, countedHost, bareHost;
    if (!startHost(host, initRef, kObjectName, {}) || !startHost(countedHost, initRef, kCountedObjectName, {}) ||
        !startHost(bareHost, initRef, kBareObjectName, {"--no-figures"}))
        return 1;

    // This process's ORB: the same naming service, and the listener's
    // endpoint on loopback only.
    std::vector<std::string> orbArgs = {"-ORBInitRef", initRef, "-ORBendPoint", "giop:tcp:127.0.0.1:"};
    std::vector<char*> orbArgv;
    for (std::string& a : orbArgs)
        orbArgv.push_back(&a[0]);
    ZrSfwOrbManager::setProcessArguments(static_cast<int>(orbArgv.size()), orbArgv.data());

    const QString serviceName = QStringLiteral("corvelsampleadapter");
    const long got = getAdapterObject(s_adapterObject, QString::fromLatin1(kObjectName), serviceName);
    if (got != 0 || !s_adapterObject ||
        std::strcmp(s_adapterObject->metaObject()->className(), "CorvelSampleAdapter") != 0) {
        std::fprintf(stderr, "bench_echo: no sample adapter object (%ld, %s)\n", got,
                     s_adapterObject ? s_adapterObject->metaObject()->className() : "null");
        return 1;
    }
    const QString adapterError = s_adapterObject->property("lastError").toString();
    if (!adapterError.isEmpty()) {
        std::fprintf(stderr, "bench_echo: the adapter has no service: %s\n", adapterError.toLocal8Bit().constData());
        return 1;
    }

    ZrSfwOrbManager* manager = nullptr;
    if (ZrSfwOrbManager::getObject(manager) < 0 || !manager) {
        std::fprintf(stderr, "bench_echo: no ORB manager\n");
        return 1;
    }
    int status = 1;
    {
        s_service = resolveSample(*manager, kObjectName);
        s_countedService = resolveSample(*manager, kCountedObjectName);
        s_bareService = resolveSample(*manager, kBareObjectName);
        if (!CORBA::is_nil(s_service) && !CORBA::is_nil(s_countedService) && !CORBA::is_nil(s_bareService)) {
            status = zrbench::runAndCompare(argc, argv,
                                            {{"echo-adapter-vs-stub", "", "", 1.10, 1.0, &s_times},
                                             {"echo-figures-on-vs-off", "", "", 1.03, 1.0, &s_figureTimes}});
            printQuartiles("echo-figures-on-vs-off-spread", s_figureTimes);
        }
        s_service = CorvelSample::Service::_nil();
        s_countedService = CorvelSample::Service::_nil();
        s_bareService = CorvelSample::Service::_nil();
    }

    releaseAdapterObject(serviceName);
    s_adapterObject = nullptr;
    manager->releaseObject(true);

    for (auto* h : {host.get(), countedHost.get(), bareHost.get()})
        if (!zrbench::stopHost(*h, "bench_echo"))
            status = 1;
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
