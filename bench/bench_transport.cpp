// The transports under a call through an adapter, against two service
// hosts this program starts: one with the framework's default endpoints
// (loopback TCP and a Unix socket), one with a TCP endpoint only. The
// adapters are libzrbenchquietadapter's: the sample adapter's echo with no
// listener subscribed, so no event follows a call.
//
// Latency, all alternating batch by batch in one case: the adapter's echo
// over the default transport (the Unix socket, which omniORB's client rule
// prefers on the same machine) with 64 bytes and with 1 MiB of text, a raw
// round trip of as many bytes over a Unix socket pair to an echo process
// forked from this one (blocking sockets: the physical floor), and the
// adapter's 64-byte echo to the TCP-only host. Run it under taskset to pin
// the program, its hosts and the echo process to one core or two: the
// figures' names then end in "-one-core" or "-two-cores".
// Throughput: echo calls per second on one object reference (the one the
// adapter resolves), from 1, 2, 4, 8 and 16 threads of this process and from
// 8 client processes (this program again, with --child), against the
// default host, in rounds with every configuration in each.
//
//   bench_transport [--only=latency|throughput] [--throughput-ms=N] [--rounds=N] [benchmark options]
//   bench_transport --child INITREF OBJECT_NAME MS   (one client process)
//
// The TCP host's adapter loads the quiet adapter library under a second name
// (libzrbenchtcpadapter.so, a link made by the build), because each service
// name has one adapter.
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
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <pthread.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const char kUnixName[] = "ZrBenchTransportDefault";
const char kTcpName[] = "ZrBenchTransportTcp";
const char kDefaultService[] = "zrbenchquietadapter";
const char kTcpService[] = "zrbenchtcpadapter";
const char kText[] = "corvel bench echo";
const std::size_t kSmall = 64;            // bytes of the small round trips
const std::size_t kLarge = 1024 * 1024;   // bytes of the large ones
const int kChildProcesses = 8;
const int kThreadCounts[] = {1, 2, 4, 8, 16};

// Set up by run before the benchmarks run.
QObject* s_defaultAdapter = nullptr;
QObject* s_tcpAdapter = nullptr;
int s_rawSmallFd = -1;  // this end of the socket pair to the small echo process
int s_rawLargeFd = -1;  // the same for the large one

// The round trips of BM_EchoOverTransports and the batch times of each, in ns.
struct RoundTrip {
    std::function<bool()> run;  // one round trip; false when it failed
    int batch;                  // round trips per batch
    zrbench::Rounds times;
};
enum { kDefaultSmall, kRawSmall, kDefaultLarge, kRawLarge, kTcpSmall, kRoundTrips };
RoundTrip s_trips[kRoundTrips];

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

// All round trips in one case, a batch of each in every iteration, the
// first one in turn: each host then serves the same number of echoes at the
// same moments, under the same load.
void BM_EchoOverTransports(benchmark::State& state)
{
    long failures = 0;
    std::size_t first = 0;
    for (auto _ : state) {
        for (std::size_t k = 0; k < kRoundTrips; ++k) {
            RoundTrip& trip = s_trips[(first + k) % kRoundTrips];
            const double start = zrbench::monotonicNs();
            for (int i = 0; i < trip.batch; ++i)
                failures += !trip.run();
            trip.times.add(zrbench::monotonicNs() - start);
        }
        first = (first + 1) % kRoundTrips;
    }
    for (RoundTrip& trip : s_trips)
        trip.times.endCall(state.iterations());
    if (failures)
        state.SkipWithError("a round trip failed");
}
BENCHMARK(BM_EchoOverTransports)->UseRealTime();

// A process forked from this one that sends back every `size` bytes it
// receives on its end of a socket pair, until the pair is shut down; this
// end in `fd`. Forked before any thread of this program exists. False when
// it cannot be made.
bool forkEchoProcess(std::size_t size, int& fd, pid_t& pid)
{
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return false;
    pid = ::fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        ::close(pair[0]);
        std::vector<char> buffer(size);
        while (receiveAll(pair[1], buffer.data(), size) && sendAll(pair[1], buffer.data(), size)) {
        }
        ::_exit(0);
    }
    ::close(pair[1]);
    fd = pair[0];
    return true;
}

// Ends an echo process of forkEchoProcess.
void endEchoProcess(int fd, pid_t pid)
{
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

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
        CorvelSample::Service_var service = zrbench::resolveSample(manager, name);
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

// The latency figures: every round trip of BM_EchoOverTransports, the
// ratios printed. Returns the exit status.
int latency(int argc, char** argv)
{
    const std::string suffix = zrbench::pinnedSuffix();
    const QString small(static_cast<int>(kSmall), QLatin1Char('s'));
    const QString large(static_cast<int>(kLarge), QLatin1Char('l'));
    std::vector<char> smallBuffer(kSmall, 's'), largeBuffer(kLarge, 'l');
    s_trips[kDefaultSmall] = {[&] { return zrbench::adapterEcho(s_defaultAdapter, small); }, 20, {}};
    s_trips[kRawSmall] = {[&] {
                              return sendAll(s_rawSmallFd, smallBuffer.data(), kSmall) &&
                                     receiveAll(s_rawSmallFd, smallBuffer.data(), kSmall);
                          },
                          20, {}};
    s_trips[kDefaultLarge] = {[&] { return zrbench::adapterEcho(s_defaultAdapter, large); }, 2, {}};
    s_trips[kRawLarge] = {[&] {
                              return sendAll(s_rawLargeFd, largeBuffer.data(), kLarge) &&
                                     receiveAll(s_rawLargeFd, largeBuffer.data(), kLarge);
                          },
                          2, {}};
    s_trips[kTcpSmall] = {[&] { return zrbench::adapterEcho(s_tcpAdapter, small); }, 20, {}};

    int status = zrbench::runAndCompare(argc, argv, {});
    auto times = [](int trip) { return s_trips[trip].times.perOperation(s_trips[trip].batch); };
    // The targets against the raw floor hold on one core, where the cost of
    // the software shows; elsewhere each call also waits for other cores to
    // wake, and the figures are shown for that.
    const bool oneCore = suffix == "-one-core";
    const bool printed =
        zrbench::printRatio("adapter-call-64B-vs-raw-unix" + suffix, times(kDefaultSmall), times(kRawSmall),
                            oneCore ? 1.30 : 0) &
        zrbench::printRatio("adapter-call-1MiB-vs-raw-unix" + suffix, times(kDefaultLarge), times(kRawLarge),
                            oneCore ? 2.00 : 0) &
        zrbench::printRatio("adapter-call-unix-vs-tcp" + suffix, times(kDefaultSmall), times(kTcpSmall), 0.85);
    return printed ? status : 1;
}

// The throughput figures against the default host. Returns the exit status.
int throughput(const std::string& initRef, int throughputMs, int rounds)
{
    ZrSfwOrbManager* manager = nullptr;
    if (ZrSfwOrbManager::getObject(manager) != 0 || !manager)
        return 1;
    int status = 1;
    {
        CorvelSample::Service_var service = zrbench::resolveSample(manager, kUnixName);
        if (!CORBA::is_nil(service)) {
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
            const bool printed = zrbench::printRatio("throughput-8-threads-vs-8-processes", threadRates[3],
                                                     processRates, 0.85, "calls/s", true) &
                                 zrbench::printRatio("throughput-16-vs-8-threads", threadRates[4], threadRates[3],
                                                     1.10, "calls/s", true);
            status = printed ? 0 : 1;
        }
    }
    manager->releaseObject(true);
    return status;
}

int run(int argc, char** argv)
{
    std::string only, throughputMsText = "1000", roundsText = "3";
    zrbench::takeOptions(argc, argv,
                         {{"--only", &only}, {"--throughput-ms", &throughputMsText}, {"--rounds", &roundsText}});
    if (!only.empty() && only != "latency" && only != "throughput") {
        std::fprintf(stderr, "bench_transport: --only takes latency or throughput, not '%s'\n", only.c_str());
        return 2;
    }
    int throughputMs = 0, rounds = 0;
    if (!zrbench::wholeNumber("bench_transport", "--throughput-ms", throughputMsText, 1, throughputMs) ||
        !zrbench::wholeNumber("bench_transport", "--rounds", roundsText, 1, rounds))
        return 2;

    // The raw floor's echo processes, forked while this program has one thread.
    pid_t smallPid = -1, largePid = -1;
    if (!forkEchoProcess(kSmall, s_rawSmallFd, smallPid) || !forkEchoProcess(kLarge, s_rawLargeFd, largePid)) {
        std::fprintf(stderr, "bench_transport: cannot start an echo process: %s\n", std::strerror(errno));
        return 1;
    }

    zrbench::NamingService names;
    const std::string initRef = names.initRef();
    const std::string host = ZRBENCH_BINDIR "/zrsfwhost";
    const std::string module = ZRBENCH_LIBDIR "/libzrtlcorvelservice.so";
    zrtest::ChildProcess defaultHost({host, "-ORBInitRef", initRef, module, "-lib", "corvelsample", "-class", kUnixName});
    zrtest::ChildProcess tcpHost({host, "-ORBInitRef", initRef, "-ORBendPoint", "giop:tcp:127.0.0.1:", module, "-lib",
                                  "corvelsample", "-class", kTcpName});
    int status = 1;
    bool started = true;
    for (zrtest::ChildProcess* h : {&defaultHost, &tcpHost}) {
        if (!h->waitForLine("started ZrTlCorvelService", 30000)) {
            std::fprintf(stderr, "bench_transport: a service host did not start:\n%s\n",
                         zrbench::outputOf(*h).c_str());
            started = false;
        }
    }
    if (started) {
        setOrbArguments(initRef);
        status = 0;
        if (only != "throughput") {
            s_defaultAdapter = zrbench::adapterFor("bench_transport", kUnixName, kDefaultService);
            s_tcpAdapter = zrbench::adapterFor("bench_transport", kTcpName, kTcpService);
            status = s_defaultAdapter && s_tcpAdapter ? latency(argc, argv) : 1;
            releaseAdapterObject(QString::fromLatin1(kDefaultService));
            releaseAdapterObject(QString::fromLatin1(kTcpService));
        }
        if (status == 0 && only != "latency")
            status = throughput(initRef, throughputMs, rounds);
    }
    endEchoProcess(s_rawSmallFd, smallPid);
    endEchoProcess(s_rawLargeFd, largePid);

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
