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
#include "zrbench.h"

#include "zrtlcorvelsvcadapter.h"

#include <corvelsample.hh>
#include <zrsfw/zrsfworbmanager.h>

#include <benchmark/benchmark.h>

#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QVariant>

#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

const char kObjectName[] = "ZrBenchCorvelSample";
const char kText[] = "corvel bench echo";

// Set up by main before the benchmarks run.
QObject* s_adapterObject = nullptr;
CorvelSample::Service_var s_service;

zrbench::PairedTimes s_times;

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
    auto throughStub = [&]() {
        try {
            CORBA::ULongLong epoch = 0;
            CORBA::String_var answer = s_service->echo(kText, epoch);
            failures += std::strcmp(answer.in(), kText) != 0;
            benchmark::DoNotOptimize(answer.inout());
        } catch (const CORBA::Exception&) {
            ++failures;
        }
    };
    zrbench::runPaired(state, s_times, throughAdapter, throughStub);
    if (failures)
        state.SkipWithError("an echo failed");
}
BENCHMARK(BM_EchoAdapterObjectVsStub)->UseRealTime();

int run(int argc, char** argv)
{
    zrbench::NamingService names;
    const std::string initRef = names.initRef();

    // The service host, publishing the sample service.
    zrtest::ChildProcess host({ZRBENCH_BINDIR "/zrsfwhost", "-ORBInitRef", initRef, "-ORBendPoint", "giop:tcp:127.0.0.1:",
                         ZRBENCH_LIBDIR "/libzrtlcorvelservice.so", "-lib", "corvelsample", "-class", kObjectName});
    if (!host.waitForLine("started ZrTlCorvelService", 30000)) {
        std::fprintf(stderr, "bench_echo: the service host did not start:\n%s\n", zrbench::outputOf(host).c_str());
        return 1;
    }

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
        CORBA::Object_var obj;
        CORBA::Object_ptr resolved = nullptr;
        if (manager->resolveObjectByName(kObjectName, resolved) == 0) {
            obj = resolved;
            s_service = CorvelSample::Service::_narrow(obj.in());
        }
        if (CORBA::is_nil(s_service)) {
            std::fprintf(stderr, "bench_echo: %s did not resolve to a CorvelSample::Service\n", kObjectName);
        } else {
            status = zrbench::runAndCompare(
                argc, argv, {{"echo-adapter-vs-stub", "", "", 1.10, 1.0, &s_times}});
        }
        s_service = CorvelSample::Service::_nil();
    }

    releaseAdapterObject(serviceName);
    s_adapterObject = nullptr;
    manager->releaseObject(true);

    if (!zrbench::stopHost(host, "bench_echo"))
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
