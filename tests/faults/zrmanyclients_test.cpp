// Many clients against one host whose soft limit of open files is the
// common 1024: five hundred short-lived clients one after another each get
// their event, and a thousand idle connections of a stranger leave a normal
// client's calls answered within their timeout.
#include "zrtestsample.h"

#include <corvelsample.hh>
#include <gtest/gtest.h>
#include <zrtestnaming.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <fstream>
#include <iterator>
#include <netinet/in.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace zrtest;
using Clock = std::chrono::steady_clock;

const std::string kService = "corvelsampleadapter";
const int kClients = 500;
const int kIdleConnections = 1000;
// How much longer than the call timeout an answer may take: scheduling on a
// loaded machine, not a speed goal.
const int kSlackMs = 5000;

long long elapsedMs(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

std::string call(const std::string& method, const std::string& arg = std::string())
{
    return "call " + kService + " " + method + (arg.empty() ? "" : " " + arg);
}

// The soft and hard "Max open files" of process `pid`; -1 when unknown.
void openFileLimits(pid_t pid, long long& soft, long long& hard)
{
    soft = hard = -1;
    std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, 14, "Max open files") == 0) {
            std::istringstream fields(line.substr(14));
            fields >> soft >> hard;
        }
    }
}

// A connection to 127.0.0.1:`port` that sends nothing, or -1.
int idleConnection(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// One client the way a short-lived one works: get, echo, events, release,
// quit. Empty when all went as it should, else what went wrong.
std::string shortLivedClient(const std::string& initRef, int n)
{
    ClientShell shell(initRef);
    const std::string text = "client" + std::to_string(n);
    std::string answer = shell.ask("get " + kService + " CorvelSample");
    if (answer != "get 0 CorvelSampleAdapter")
        return "get: " + answer;
    if ((answer = shell.ask(call("echo", text))) != "call " + text)
        return "echo: " + answer;
    if ((answer = shell.askUntil(call("events"), "call " + text)) != "call " + text)
        return "events: " + answer;
    if ((answer = shell.ask("release " + kService)) != "release 0")
        return "release: " + answer;
    if (shell.quit() != 0)
        return "quit: " + shell.process().errors();
    return std::string();
}

TEST(ManyClientsTest, ShortLivedClientsGetTheirEventsAndIdleConnectionsBlockNobody)
{
    // The test holds the idle connections itself.
    rlimit own{};
    ASSERT_EQ(0, ::getrlimit(RLIMIT_NOFILE, &own));
    if (own.rlim_max < static_cast<rlim_t>(kIdleConnections + 200))
        GTEST_SKIP() << "the hard limit of open files (" << own.rlim_max << ") is too low for "
                     << kIdleConnections << " connections";
    own.rlim_cur = own.rlim_max;
    ASSERT_EQ(0, ::setrlimit(RLIMIT_NOFILE, &own));

    zrtest::NamingServiceProcess names;
    TempDir dir;
    const std::string trace = dir.path() + "/trace";
    std::vector<std::string> env = testEnvironment();
    env.back() = "ZRTRC_FILE=" + trace;
    const int endpoint = zrtest::freeLoopbackPort();
    std::vector<std::string> command = {"/usr/bin/prlimit", "--nofile=1024:", "--"};
    const std::vector<std::string> hostArgs = hostCommand(names.initRef(), endpoint);
    command.insert(command.end(), hostArgs.begin(), hostArgs.end());
    auto host = startHost(command, env);
    ASSERT_FALSE(HasFailure());

    // Step 1: the host raised its soft limit to the hard one and said so.
    long long soft = 0;
    long long hard = 0;
    openFileLimits(host->pid(), soft, hard);
    EXPECT_EQ(hard, soft) << "the host kept its soft limit of open files";
    std::ifstream traceFile(trace);
    const std::string lines((std::istreambuf_iterator<char>(traceFile)), std::istreambuf_iterator<char>());
    EXPECT_NE(std::string::npos, lines.find("zrsfwhost: open files limit raised from 1024 to the hard limit " +
                                            std::to_string(hard)))
        << lines;

    // Step 2: short-lived clients, one after another; each gets its event.
    const auto begin = Clock::now();
    int failed = 0;
    for (int n = 0; n < kClients && failed < 5; ++n) {
        const std::string problem = shortLivedClient(names.initRef(), n);
        if (!problem.empty()) {
            ++failed;
            ADD_FAILURE() << "client " << n << ": " << problem;
        }
    }
    EXPECT_EQ(0, failed);
    std::printf("%d short-lived clients in %lld ms\n", kClients, elapsedMs(begin));

    // Step 3: a stranger's idle connections, and a normal client beside them.
    std::vector<int> idle;
    for (int i = 0; i < kIdleConnections; ++i) {
        const int fd = idleConnection(endpoint);
        if (fd >= 0)
            idle.push_back(fd);
    }
    EXPECT_EQ(static_cast<std::size_t>(kIdleConnections), idle.size()) << "connections refused";
    {
        ClientShell shell(names.initRef());
        for (const std::string& step : {std::string("get"), std::string("echo"), std::string("release")}) {
            const auto start = Clock::now();
            const std::string answer = step == "get"    ? shell.ask("get " + kService + " CorvelSample")
                                       : step == "echo" ? shell.ask(call("echo", "beside"))
                                                        : shell.ask("release " + kService);
            const std::string expected = step == "get"    ? "get 0 CorvelSampleAdapter"
                                         : step == "echo" ? "call beside"
                                                          : "release 0";
            EXPECT_EQ(expected, answer) << step;
            EXPECT_LT(elapsedMs(start), kCallTimeoutMs + kSlackMs) << step << " took long";
        }
        EXPECT_EQ(0, shell.quit()) << shell.process().errors();
    }
    for (int fd : idle)
        ::close(fd);

    host->signal(SIGTERM);
    ASSERT_TRUE(host->waitExit(kExitMs)) << "the host does not end on SIGTERM";
    EXPECT_EQ(0, host->exitCode()) << host->errors();
}

}  // namespace
