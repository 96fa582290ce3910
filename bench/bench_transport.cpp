// The transports under the adapter's echo, against two service hosts this
// program starts: one with the framework's default endpoints (loopback TCP
// and a Unix socket), one with a TCP endpoint only.
//
// Latency, the three alternating batch by batch: the adapter's echo over
// the default transport (the Unix socket, which omniORB's client rule
// prefers on the same machine), a raw Unix-socket round trip of 64 bytes
// between two threads of this program (blocking sockets), the physical
// floor, and the adapter's echo to the TCP-only host.
// Throughput: echo calls per second on one object reference (the one the
// adapter resolves), from 1, 2, 4, 8 and 16 threads of this process and from
// 8 client processes (this program again, with --child), against the
// default host, in rounds with every configuration in each.
//
//   bench_transport [--throughput-ms N] [--rounds N] [benchmark options]
//   bench_transport --child INITREF OBJECT_NAME MS   (one client process)
//
// The adapters run over the sample adapter library; the TCP host's adapter
// loads it under a second name (libzrbenchtcpadapter.so, a link made by the
// build), because each service name has one adapter.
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
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <pthread.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const char kUnixName[] = "ZrBenchTransportDefault";
const char kTcpName[] = "ZrBenchTransportTcp";
const char kDefaultService[] = "corvelsampleadapter";
const char kTcpService[] = "zrbenchtcpadapter";
const char kText[] = "corvel bench echo";
const std::size_t kRawSize = 64;
const int kChildProcesses = 8;
const int kThreadCounts[] = {1, 2, 4, 8, 16};

// Set up by run before the benchmarks run.
QObject* s_defaultAdapter = nullptr;
QObject* s_tcpAdapter = nullptr;
int s_rawFd = -1;  // this end of the raw socket pair

// The batch times of BM_EchoOverTransports, in ns.
struct TransportTimes {
    std::vector<double> defaultEcho;
    std::vector<double> raw;
    std::vector<double> tcpEcho;
    int batch = 20;  // round trips per batch
} s_times;

// Echo through an adapter object, as a client with only the module does;
// false on a failed call.
bool adapterEcho(QObject* adapter, const QString& text)
{
    QString answer;
    const bool invoked = QMetaObject::invokeMethod(adapter, "echo", Qt::DirectConnection,
                                                   Q_RETURN_ARG(QString, answer), Q_ARG(QString, text));
    benchmark::DoNotOptimize(answer);
    return invoked && answer == text;
}

// Writes and reads exactly `size` bytes; false on an error or end.
bool sendAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool receiveAll(int fd, char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::recv(fd, data, size, 0);
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// The three round trips in one case, a batch of each in every iteration,
// the first one in turn: each host then serves the same number of echoes
// at the same moments, and queues as many events for its listener.
void BM_EchoOverTransports(benchmark::State& state)
{
    const QString text = QString::fromLatin1(kText);
    long failures = 0;
    char message[kRawSize] = "ping";
    const std::function<void()> operations[] = {
        [&] { failures += !adapterEcho(s_defaultAdapter, text); },
        [&] { failures += !sendAll(s_rawFd, message, kRawSize) || !receiveAll(s_rawFd, message, kRawSize); },
        [&] { failures += !adapterEcho(s_tcpAdapter, text); },
    };
    std::vector<double>* const times[] = {&s_times.defaultEcho, &s_times.raw, &s_times.tcpEcho};
    std::size_t first = 0;
    for (auto _ : state) {
        for (std::size_t k = 0; k < 3; ++k) {
            const std::size_t op = (first + k) % 3;
            const double start = zrbench::monotonicNs();
            for (int i = 0; i < s_times.batch; ++i)
                operations[op]();
            times[op]->push_back(zrbench::monotonicNs() - start);
        }
        first = (first + 1) % 3;
    }
    if (failures)
        state.SkipWithError("a round trip failed");
}
BENCHMARK(BM_EchoOverTransports)->UseRealTime();

// The ORB options of this process: the naming service only, so that the
// framework's defaults apply.
void setOrbArguments(const std::string& initRef)
{
    std::vector<std::string> args = {"-ORBInitRef", initRef};
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(&a[0]);
    ZrSfwOrbManager::setProcessArguments(static_cast<int>(argv.size()), argv.data());
}

// The stub of `name`, resolved through the ORB manager `manager`; nil when
// it does not resolve.
CorvelSample::Service_ptr resolveService(ZrSfwOrbManager* manager, const char* name)
{
    CORBA::Object_ptr resolved = nullptr;
    if (manager->resolveObjectByName(name, resolved) != 0)
        return CorvelSample::Service::_nil();
    CORBA::Object_var obj = resolved;
    return CorvelSample::Service::_narrow(obj.in());
}

// Echo calls on `service` until `stop`; the count, or -1 after a failure.
long callUntil(CorvelSample::Service_ptr service, const std::atomic<bool>& stop)
{
    long calls = 0;
    try {
        while (!stop.load(std::memory_order_relaxed)) {
            CORBA::ULongLong epoch = 0;
            CORBA::String_var answer = service->echo(kText, epoch);
            if (std::strcmp(answer.in(), kText) != 0)
                return -1;
            ++calls;
        }
    } catch (const CORBA::Exception&) {
        return -1;
    }
    return calls;
}

// Calls per second from `threads` threads of this process for `ms`; 0 after
// a failure.
double threadThroughput(CorvelSample::Service_ptr service, int threads, int ms)
{
    std::atomic<bool> stop{false};
    std::vector<long> counts(static_cast<std::size_t>(threads), 0);
    std::vector<std::thread> workers;
    const double start = zrbench::nowMs();
    for (int i = 0; i < threads; ++i)
        workers.emplace_back([&, i] { counts[static_cast<std::size_t>(i)] = callUntil(service, stop); });
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    stop = true;
    for (std::thread& w : workers)
        w.join();
    const double elapsedS = (zrbench::nowMs() - start) / 1000.0;
    long total = 0;
    for (long c : counts) {
        if (c < 0)
            return 0;
        total += c;
    }
    return static_cast<double>(total) / elapsedS;
}

// Calls per second from kChildProcesses processes of this program, started
// together by SIGUSR1 once each has its stub; 0 after a failure.
double processThroughput(const std::string& self, const std::string& initRef, int ms)
{
    std::vector<std::unique_ptr<zrtest::ChildProcess>> children;
    for (int i = 0; i < kChildProcesses; ++i)
        children.push_back(std::make_unique<zrtest::ChildProcess>(
            std::vector<std::string>{self, "--child", initRef, kUnixName, std::to_string(ms)}));
    for (auto& c : children) {
        if (!c->waitForLine("ready", 30000)) {
            std::fprintf(stderr, "bench_transport: a client process did not start:\n%s\n",
                         zrbench::outputOf(*c).c_str());
            return 0;
        }
    }
    for (auto& c : children)
        c->signal(SIGUSR1);
    double total = 0;
    for (auto& c : children) {
        std::string line;
        if (!c->waitForLine("calls ", ms + 30000, &line)) {
            std::fprintf(stderr, "bench_transport: a client process failed:\n%s\n", zrbench::outputOf(*c).c_str());
            return 0;
        }
        total += std::atof(line.c_str() + 6);
    }
    return total;
}

// One client process: resolves `name`, says "ready", waits for SIGUSR1,
// calls for `ms` and prints "calls <n> calls/s".
int child(const std::string& initRef, const char* name, int ms)
{
    sigset_t go;
    sigemptyset(&go);
    sigaddset(&go, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &go, nullptr);  // before the ORB's threads exist
    setOrbArguments(initRef);
    ZrSfwOrbManager* manager = nullptr;
    if (ZrSfwOrbManager::getObject(manager) < 0 || !manager)
        return 1;
    double perSecond = 0;
    {
        CorvelSample::Service_var service = resolveService(manager, name);
        if (CORBA::is_nil(service))
            return 1;
        CORBA::ULongLong epoch = 0;
        service->echo(kText, epoch);  // the connection is made before the start
        std::printf("ready\n");
        std::fflush(stdout);
        int signo = 0;
        sigwait(&go, &signo);
        perSecond = threadThroughput(service, 1, ms);
    }
    std::printf("calls %.0f calls/s\n", perSecond);
    std::fflush(stdout);
    manager->releaseObject(true);
    return perSecond > 0 ? 0 : 1;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Takes --throughput-ms N and --rounds N out of the arguments.
void takeOptions(int& argc, char** argv, int& throughputMs, int& rounds)
{
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("--throughput-ms=", 0) == 0)
            throughputMs = std::atoi(a.c_str() + 16);
        else if (a.rfind("--rounds=", 0) == 0)
            rounds = std::atoi(a.c_str() + 9);
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    argv[argc] = nullptr;
}

// An adapter object for `objectName` under `service`, with no error; null
// (and a message) otherwise.
QObject* adapterFor(const char* objectName, const char* service)
{
    QObject* object = nullptr;
    const long got = getAdapterObject(object, QString::fromLatin1(objectName), QString::fromLatin1(service));
    if (got != 0 || !object || !object->property("lastError").toString().isEmpty()) {
        std::fprintf(stderr, "bench_transport: no working adapter for %s (%ld, %s)\n", objectName, got,
                     object ? object->property("lastError").toString().toLocal8Bit().constData() : "null");
        return nullptr;
    }
    return object;
}

int run(int argc, char** argv)
{
    int throughputMs = 1000;
    int rounds = 3;
    takeOptions(argc, argv, throughputMs, rounds);

    zrbench::NamingService names;
    const std::string initRef = names.initRef();
    const std::string host = ZRBENCH_BINDIR "/zrsfwhost";
    const std::string module = ZRBENCH_LIBDIR "/libzrtlcorvelservice.so";
    zrtest::ChildProcess defaultHost({host, "-ORBInitRef", initRef, module, "-lib", "corvelsample", "-class", kUnixName});
    zrtest::ChildProcess tcpHost({host, "-ORBInitRef", initRef, "-ORBendPoint", "giop:tcp:127.0.0.1:", module, "-lib",
                            "corvelsample", "-class", kTcpName});
    for (zrtest::ChildProcess* h : {&defaultHost, &tcpHost}) {
        if (!h->waitForLine("started ZrTlCorvelService", 30000)) {
            std::fprintf(stderr, "bench_transport: a service host did not start:\n%s\n",
                         zrbench::outputOf(*h).c_str());
            return 1;
        }
    }
    setOrbArguments(initRef);

    // The raw floor: an echo thread on the other end of a socket pair.
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return 1;
    s_rawFd = pair[0];
    std::thread rawEcho([fd = pair[1]] {
        char buffer[kRawSize];
        while (receiveAll(fd, buffer, kRawSize) && sendAll(fd, buffer, kRawSize)) {
        }
        ::close(fd);
    });

    int status = 1;
    s_defaultAdapter = adapterFor(kUnixName, kDefaultService);
    s_tcpAdapter = adapterFor(kTcpName, kTcpService);
    if (s_defaultAdapter && s_tcpAdapter) {
        status = zrbench::runAndCompare(argc, argv, {});
        const double echoNs = zrbench::pairedMedianNs(s_times.defaultEcho, s_times.batch);
        const bool printed =
            zrbench::printRatio("echo-default-vs-raw-unix-socket", echoNs,
                                zrbench::pairedMedianNs(s_times.raw, s_times.batch), 1.30) &
            zrbench::printRatio("echo-default-vs-tcp", echoNs, zrbench::pairedMedianNs(s_times.tcpEcho, s_times.batch),
                                0.85);
        status = printed ? status : 1;
    }
    // The listeners of the adapters go with them: the throughput calls
    // below notify nobody.
    releaseAdapterObject(QString::fromLatin1(kDefaultService));
    releaseAdapterObject(QString::fromLatin1(kTcpService));
    ::shutdown(s_rawFd, SHUT_RDWR);
    rawEcho.join();
    ::close(s_rawFd);

    ZrSfwOrbManager* manager = nullptr;
    if (status == 0 && ZrSfwOrbManager::getObject(manager) == 0 && manager) {
        CorvelSample::Service_var service = resolveService(manager, kUnixName);
        if (CORBA::is_nil(service)) {
            status = 1;
        } else {
            std::vector<std::vector<double>> threadRates(std::size(kThreadCounts));
            std::vector<double> processRates;
            for (int round = 0; round < rounds; ++round) {
                for (std::size_t i = 0; i < std::size(kThreadCounts); ++i)
                    threadRates[i].push_back(threadThroughput(service, kThreadCounts[i], throughputMs));
                processRates.push_back(processThroughput("/proc/self/exe", initRef, throughputMs));
            }
            for (std::size_t i = 0; i < std::size(kThreadCounts); ++i)
                std::printf("throughput %2d threads    %9.0f calls/s\n", kThreadCounts[i], median(threadRates[i]));
            std::printf("throughput %2d processes  %9.0f calls/s\n", kChildProcesses, median(processRates));
            // Rates, higher is better: the targets are lower bounds.
            const bool printed =
                zrbench::printRatio("throughput-8-threads-vs-8-processes", median(threadRates[3]),
                                    median(processRates), 0.70, "calls/s", true) &
                zrbench::printRatio("throughput-16-vs-8-threads", median(threadRates[4]), median(threadRates[3]),
                                    1.00, "calls/s", true);
            status = printed ? 0 : 1;
        }
        manager->releaseObject(true);
    }

    for (zrtest::ChildProcess* h : {&defaultHost, &tcpHost}) {
        if (!zrbench::stopHost(*h, "bench_transport"))
            status = 1;
    }
    return status;
}

}  // namespace

int main(int argc, char** argv)
{
    zrbench::ensureLibraryPath(argv, ZRBENCH_LIBDIR);
    try {
        if (argc == 5 && std::strcmp(argv[1], "--child") == 0)
            return child(argv[2], argv[3], std::atoi(argv[4]));
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_transport: %s\n", e.what());
    } catch (const CORBA::Exception& e) {
        std::fprintf(stderr, "bench_transport: CORBA exception %s\n", e._name());
    }
    return 1;
}
