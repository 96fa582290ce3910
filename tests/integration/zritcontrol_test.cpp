// zrsfwctl against running hosts: list, status with figures that move,
// suspend (the client gets TRANSIENT) and resume, reload, the refusal of
// another user; the metrics, checked by promtool and scraped by a real
// Prometheus server.
#include "zrtestsample.h"

#include <corvelsample.hh>
#include <gtest/gtest.h>
#include <zrtestnaming.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <netinet/in.h>
#include <csignal>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#ifndef ZRIT_CTL
#error "ZRIT_CTL must be defined by the build"
#endif

namespace {

using namespace zrtest;

// What one run of zrsfwctl gave.
struct CtlRun {
    int status = -1;
    std::string out, err;
};

CtlRun runProgram(const std::vector<std::string>& command, const std::vector<std::string>& env, const std::string& input = "")
{
    ChildProcess p(command, env);
    if (!input.empty())
        p.write(input, kExitMs);
    p.closeInput();
    CtlRun r;
    if (p.waitExit(kExitMs))
        r.status = p.exitCode();
    r.out = p.output();
    r.err = p.errors();
    return r;
}

// A port nobody listens on now, on 127.0.0.1.
int freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
    ::close(fd);
    return ntohs(addr.sin_port);
}

bool has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// A host of the configuration `config` in a runtime folder of the test's
// own, so that zrsfwctl sees this host and no other.
class ControlledHost {
public:
    ControlledHost(const zrtest::NamingServiceProcess& names, const std::string& config,
                   const std::vector<std::string>& options = {})
    {
        m_env = testEnvironment();
        m_env.push_back("XDG_RUNTIME_DIR=" + m_runtime.path());
        std::vector<std::string> command = hostCommand(names.initRef(), 0, {});
        command.pop_back();  // the module: the configuration names it
        command.insert(command.end(), options.begin(), options.end());
        command.insert(command.end(), {"--config", config});
        m_host = std::make_unique<ChildProcess>(command, m_env);
    }
    // Waits for `count` services to have started.
    bool started(int count)
    {
        for (int i = 0; i < count; ++i)
            if (!m_host->waitForLine("started ", kStartMs))
                return false;
        return true;
    }
    CtlRun ctl(const std::vector<std::string>& args)
    {
        std::vector<std::string> command = {ZRIT_CTL};
        command.insert(command.end(), args.begin(), args.end());
        return runProgram(command, m_env);
    }
    std::string socket() const { return m_runtime.path() + "/zrsfw/zrsfwhost-" + std::to_string(m_host->pid()) + ".ctl"; }
    ChildProcess& process() { return *m_host; }

private:
    TempDir m_runtime;
    std::vector<std::string> m_env;
    std::unique_ptr<ChildProcess> m_host;
};

TEST(ControlTest, ListStatusSuspendResumeAndReloadAHostOfTwoServices)
{
    zrtest::NamingServiceProcess names;
    TempDir dir;
    const std::string config = dir.path() + "/controltest.conf";  // a name no other test's host has
    std::ofstream(config) << kModulePath << " -lib corvelsample -class CorvelSample\n"
                          << kModulePath << " -lib zritsecondsample -class \"Panel Two\"\n";
    ControlledHost host(names, config);
    ASSERT_TRUE(host.started(2)) << host.process().errors();
    const std::string pid = std::to_string(host.process().pid());

    // Run as root, zrsfwctl also sees the hosts of other tests.
    CtlRun list = host.ctl({"list"});
    EXPECT_EQ(0, list.status) << list.err;
    const std::size_t line = list.out.find("host controltest pid " + pid + " config " + config + " uptime ");
    ASSERT_NE(std::string::npos, line) << list.out;
    const std::string hostLine = list.out.substr(line, list.out.find('\n', line) - line);
    EXPECT_EQ(" state serving", hostLine.substr(hostLine.size() - 14)) << hostLine;
    EXPECT_TRUE(has(list.out, "\nlist ")) << list.out;

    // Two echoes to one service: its figures move, the other's do not.
    ClientShell shell(names.initRef());
    EXPECT_EQ("get 0 CorvelSampleAdapter", shell.ask("get corvelsampleadapter CorvelSample"));
    EXPECT_EQ("call one", shell.ask("call corvelsampleadapter echo one"));
    EXPECT_EQ("call two", shell.ask("call corvelsampleadapter echo two"));
    CtlRun status = host.ctl({"status", "controltest"});
    EXPECT_EQ(0, status.status) << status.err;
    // The shell's adapter subscribed one listener to the first sample.
    const std::size_t first =
        status.out.find("service CorvelSample class ZrTlCorvelService state started listeners 1 dropped 0\n");
    const std::size_t second =
        status.out.find("service Panel Two class ZrTlCorvelService state started listeners 0 dropped 0\n");
    ASSERT_NE(std::string::npos, first) << status.out;
    ASSERT_NE(std::string::npos, second) << status.out;
    const std::string one = status.out.substr(first, second - first), two = status.out.substr(second);
    EXPECT_TRUE(has(one, "  info Sparse info from ZrTlCorvelService.\n")) << one;
    EXPECT_TRUE(has(one, "  endpoint giop:tcp:127.0.0.1:")) << one;
    EXPECT_TRUE(has(one, "  operation echo calls 2 errors 0 p50 ")) << one;
    EXPECT_FALSE(has(two, "operation echo")) << two;
    EXPECT_TRUE(has(status.out, "\nstatus 1\n")) << status.out;

    // Suspended, the service answers TRANSIENT and the shell says so; the
    // other one serves on; resumed, it serves again.
    CtlRun suspend = host.ctl({"suspend", "controltest", "CorvelSample"});
    EXPECT_EQ(0, suspend.status) << suspend.err;
    EXPECT_EQ("suspend CorvelSample suspended\n", suspend.out);
    EXPECT_EQ(0u, shell.ask("call corvelsampleadapter echo three").find("call error echo failed: TRANSIENT"));
    {
        CORBA::Object_var obj = resolveName(names.port(), "Panel Two");
        CorvelSample::Service_var other = CorvelSample::Service::_narrow(obj);
        CORBA::ULongLong epoch = 0;
        CORBA::String_var answer = other->echo("still", epoch);
        EXPECT_STREQ("still", answer.in());
    }
    status = host.ctl({"status", pid});
    EXPECT_TRUE(has(status.out, "service CorvelSample class ZrTlCorvelService state suspended")) << status.out;
    // The refused calls count as errors (the adapter may have tried more than once).
    unsigned long calls = 0, refused = 0;
    const std::size_t echo = status.out.find("  operation echo calls ");
    ASSERT_NE(std::string::npos, echo) << status.out;
    ASSERT_EQ(2, std::sscanf(status.out.c_str() + echo, "  operation echo calls %lu errors %lu", &calls, &refused));
    EXPECT_EQ(calls, refused + 2) << status.out;
    EXPECT_LE(1u, refused) << status.out;
    CtlRun resume = host.ctl({"resume", "controltest", "CorvelSample"});
    EXPECT_EQ("resume CorvelSample started\n", resume.out) << resume.err;
    EXPECT_EQ("call four", shell.ask("call corvelsampleadapter echo four"));

    CtlRun reload = host.ctl({"reload", "controltest"});
    EXPECT_EQ(0, reload.status) << reload.err;
    EXPECT_EQ("reload 0 started, 0 finished, 0 restarted, 2 unchanged, 0 failed\n", reload.out);

    CtlRun json = host.ctl({"--json", "status", "controltest"});  // not other tests' hosts: info traces
    EXPECT_EQ(0, json.status) << json.err;
    EXPECT_TRUE(has(json.out, "\"object\":\"Panel Two\"")) << json.out;

    // Errors: a failure is 1 with its reason, a usage error 2.
    struct {
        std::vector<std::string> args;
        int status;
        std::string error;
    } const errors[] = {
        {{"suspend", "controltest", "Nope"}, 1, "suspend error no service Nope in host controltest\n"},
        {{"status", "elsewhere"}, 1, "status error no host elsewhere on this machine\n"},
        {{"suspend", "controltest"}, 2, "zrsfwctl: unknown command or wrong arguments: suspend\n"},
    };
    // Other hosts on the machine that do not answer in time (other tests'
    // ones, stopped or busy) are told on standard error too, before it.
    for (const auto& e : errors) {
        CtlRun r = host.ctl(e.args);
        EXPECT_EQ(e.status, r.status) << e.args[0];
        EXPECT_TRUE(has("\n" + r.err, "\n" + e.error)) << r.err;
        EXPECT_EQ("", r.out) << r.out;
    }
    shell.quit();
}

// Calls to two services of one host, and to two operations of each, in
// turn from one client (one connection, served on one thread of the host):
// each call counts with its own service and operation, however the one
// before it went. The two object names are as long, so that only their
// bytes tell their keys apart.
TEST(ControlTest, CallsInTurnToTwoServicesCountWhereTheyBelong)
{
    zrtest::NamingServiceProcess names;
    TempDir dir;
    const std::string config = dir.path() + "/controlturns.conf";
    std::ofstream(config) << kModulePath << " -lib corvelsample -class CorvelSample\n"
                          << kModulePath << " -lib zritsecondsample -class \"Panel Twelve\"\n";
    ControlledHost host(names, config);
    ASSERT_TRUE(host.started(2)) << host.process().errors();
    auto service = [&](const char* name) {
        CORBA::Object_var obj = resolveName(names.port(), name);
        return CorvelSample::Service::_narrow(obj);
    };
    CorvelSample::Service_var one = service("CorvelSample"), two = service("Panel Twelve");
    ASSERT_FALSE(CORBA::is_nil(one));
    ASSERT_FALSE(CORBA::is_nil(two));
    // echo 3 and calls 1 on the first, echo 2 and calls 2 on the second.
    const struct {
        CorvelSample::Service_ptr to;
        bool echo;
    } calls[] = {{one, true}, {one, false}, {two, true}, {two, false},
                 {two, false}, {one, true}, {two, true}, {one, true}};
    for (const auto& c : calls) {
        CORBA::ULongLong epoch = 0;
        if (c.echo) {
            CORBA::String_var answer = c.to->echo("turn", epoch);
            EXPECT_STREQ("turn", answer.in());
        } else {
            c.to->calls(epoch);
        }
    }
    CtlRun status = host.ctl({"status", std::to_string(host.process().pid())});
    EXPECT_EQ(0, status.status) << status.err;
    const std::size_t first = status.out.find("service CorvelSample class ");
    const std::size_t second = status.out.find("service Panel Twelve class ");
    ASSERT_NE(std::string::npos, first) << status.out;
    ASSERT_NE(std::string::npos, second) << status.out;
    const std::string oneOut = status.out.substr(first, second - first), twoOut = status.out.substr(second);
    EXPECT_TRUE(has(oneOut, "  operation echo calls 3 errors 0 p50 ")) << oneOut;
    EXPECT_TRUE(has(oneOut, "  operation calls calls 1 errors 0 p50 ")) << oneOut;
    EXPECT_TRUE(has(twoOut, "  operation echo calls 2 errors 0 p50 ")) << twoOut;
    EXPECT_TRUE(has(twoOut, "  operation calls calls 2 errors 0 p50 ")) << twoOut;
}

// A serving host removes from its folder the control sockets of hosts that
// were killed (the process is gone and nothing listens), so that the folder
// does not grow with every killed host; all else stays.
TEST(ControlTest, TheControlSocketsOfKilledHostsAreRemoved)
{
    zrtest::NamingServiceProcess names;
    TempDir runtime;
    const std::string folder = runtime.path() + "/zrsfw";
    ASSERT_EQ(0, ::mkdir(folder.c_str(), 0700));
    const pid_t gone = ::fork();
    if (gone == 0)
        ::_exit(0);
    ASSERT_GT(gone, 0);
    ASSERT_EQ(gone, ::waitpid(gone, nullptr, 0));  // `gone` names a process that ended
    const std::string stale = folder + "/zrsfwhost-" + std::to_string(gone) + ".ctl";
    const std::string listened = folder + "/zrsfwhost-" + std::to_string(gone) + "0.ctl";  // no such process either
    const std::string alive = folder + "/zrsfwhost-" + std::to_string(::getpid()) + ".ctl";
    const std::string other = folder + "/zrsfwhost-panel.ctl";
    ::close(unixSocketFile(stale, false));
    const int listener = unixSocketFile(listened, true);
    ::close(unixSocketFile(alive, false));
    ::close(unixSocketFile(other, false));

    // READY=1 comes once the control endpoint is there.
    NotifySocket notify(runtime.path() + "/notify");
    std::vector<std::string> env = testEnvironment();
    env.push_back("XDG_RUNTIME_DIR=" + runtime.path());
    env.push_back("NOTIFY_SOCKET=" + runtime.path() + "/notify");
    ChildProcess host(hostCommand(names.initRef(), 0), env);
    ASSERT_EQ(0u, notify.next(kStartMs).find("READY=1\n")) << host.errors();

    EXPECT_NE(0, ::access(stale.c_str(), F_OK)) << "the killed host's control socket stayed";
    for (const std::string& kept : {listened, alive, other, folder + "/zrsfwhost-" + std::to_string(host.pid()) + ".ctl"}) {
        EXPECT_EQ(0, ::access(kept.c_str(), F_OK)) << kept << " was removed";
    }
    ::close(listener);
    host.signal(SIGTERM);
    ASSERT_TRUE(host.waitExit(kExitMs)) << host.errors();
    EXPECT_EQ(0, host.exitCode()) << host.errors();
}

TEST(ControlTest, AnotherUserIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to run zrsfwctl as another user";
    zrtest::NamingServiceProcess names;
    TempDir dir;
    const std::string config = dir.path() + "/one.conf";
    std::ofstream(config) << kModulePath << " -lib corvelsample -class CorvelSample\n";
    ControlledHost host(names, config);
    ASSERT_TRUE(host.started(1)) << host.process().errors();

    // Without the right to enter the folder, nobody's host is seen.
    CtlRun plain = runProgram({"/usr/sbin/runuser", "-u", "nobody", "--", ZRIT_CTL, "list"}, {});
    EXPECT_EQ(0, plain.status) << plain.err;
    EXPECT_FALSE(has(plain.out, "host one ")) << plain.out;
    // Past the folder (by the capability to override file permissions), the
    // host itself refuses the peer of user 65534.
    CtlRun past = runProgram({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--inh-caps=+dac_override",
                              "--ambient-caps=+dac_override", ZRIT_CTL, "suspend", host.socket(), "CorvelSample"},
                             {});
    EXPECT_EQ(1, past.status) << past.out << past.err;
    EXPECT_TRUE(has(past.err, "suspend error refused: user 65534 is neither the host's user (0) nor root")) << past.err;
    CtlRun status = host.ctl({"status", "one"});  // not other tests' hosts: info traces
    EXPECT_TRUE(has(status.out, "state started")) << status.out;
}

TEST(ControlTest, MetricsPassPromtoolAndPrometheusScrapesThem)
{
    if (::access("/usr/bin/promtool", X_OK) != 0 || ::access("/usr/bin/prometheus", X_OK) != 0)
        GTEST_SKIP() << "prometheus is not installed (scripts/install-deps installs it)";
    zrtest::NamingServiceProcess names;
    TempDir dir;
    const std::string config = dir.path() + "/scraped.conf";
    std::ofstream(config) << kModulePath << " -lib corvelsample -class CorvelSample\n";
    const int metricsPort = freePort();
    ControlledHost host(names, config, {"--metrics", std::to_string(metricsPort)});
    ASSERT_TRUE(host.started(1)) << host.process().errors();
    ClientShell shell(names.initRef());
    EXPECT_EQ("get 0 CorvelSampleAdapter", shell.ask("get corvelsampleadapter CorvelSample"));
    EXPECT_EQ("call a", shell.ask("call corvelsampleadapter echo a"));
    EXPECT_EQ("call b", shell.ask("call corvelsampleadapter echo b"));

    CtlRun metrics = host.ctl({"metrics", "scraped"});
    ASSERT_EQ(0, metrics.status) << metrics.err;
    EXPECT_TRUE(has(metrics.out, "zrsfw_calls_total{service=\"CorvelSample\",operation=\"echo\"} 2\n")) << metrics.out;
    EXPECT_TRUE(has(metrics.out, "zrsfw_call_duration_seconds_count{service=\"CorvelSample\",operation=\"echo\"} 2\n"));
    EXPECT_TRUE(has(metrics.out, "zrsfw_listeners{service=\"CorvelSample\"} 1\n")) << metrics.out;
    EXPECT_TRUE(has(metrics.out, "zrsfw_events_dropped_total{service=\"CorvelSample\"} 0\n")) << metrics.out;
    CtlRun check = runProgram({"/usr/bin/promtool", "check", "metrics"}, {}, metrics.out);
    EXPECT_EQ(0, check.status) << check.out << check.err;

    const int webPort = freePort();
    const std::string prometheusConfig = dir.path() + "/prometheus.yml";
    std::ofstream(prometheusConfig) << "global:\n  scrape_interval: 1s\n"
                                    << "scrape_configs:\n  - job_name: zrsfw\n    static_configs:\n"
                                    << "      - targets: ['127.0.0.1:" << metricsPort << "']\n";
    ChildProcess prometheus({"/usr/bin/prometheus", "--config.file=" + prometheusConfig, "--storage.tsdb.path=" + dir.path() + "/tsdb",
                             "--web.listen-address=127.0.0.1:" + std::to_string(webPort)});
    const std::string query = "http://127.0.0.1:" + std::to_string(webPort) +
                              "/api/v1/query?query=zrsfw_calls_total%7Boperation%3D%22echo%22%7D";
    std::string answer;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        answer = runProgram({"/usr/bin/curl", "-s", "--max-time", "5", query}, {}).out;
        if (has(answer, "\"result\":[{"))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_TRUE(has(answer, "\"service\":\"CorvelSample\"")) << answer << prometheus.errors();
    EXPECT_TRUE(has(answer, "\"2\"]")) << answer;
    shell.quit();
}

}  // namespace
