// A panel network on one machine: the naming service, two service hosts
// and 50 client shells, each in a network namespace of its own on one
// bridge (10.213.7.0/24, inside those namespaces only). Odd clients use
// host A, even ones host B; all call and hear their host's events at once.
// Then a partition (nftables in host A's namespace drops all traffic with
// the first half of the clients): the cut-off clients' calls fail within
// their call timeout, the others go on; after it heals every client works
// again with the adapter it kept, listener included (subscribed again where
// host A dropped it meanwhile). Nothing may hang and no process may die.
// Prints the calls made, failed and recovered.
#include "zrtestprocess.h"
#include "zrnetns.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using zrtest::ChildProcess;
using Clock = std::chrono::steady_clock;

const int kClients = 50;
const std::string kNet = "10.213.7.";
const std::string kNamesAddr = kNet + "1";
const int kNamesPort = 2809;
const int kHostPort = 2810;
const std::string kInitRef = "NameService=corbaloc::" + kNamesAddr + ":" + std::to_string(kNamesPort) + "/NameService";
const std::string kService = "corvelsampleadapter";

// Generous bounds for a loaded machine; a passing test never waits them out.
const int kStartMs = 60000;
const int kCallTimeoutMs = 2000;
// How much longer than its timeout a cut-off call may take to fail.
const int kFailMarginMs = 4000;
// How long a client may take to hear of its own echo, or to work again
// after the partition healed.
const int kSettleMs = 20000;
const int kRounds = 3;  // echo calls per client and phase

struct Host {
    std::string node;
    std::string addr;
    std::string objectName;
};
const Host kHosts[] = {{"hosta", kNet + "2", "PanelServiceA"}, {"hostb", kNet + "3", "PanelServiceB"}};

std::string clientNode(int i)
{
    char name[16];
    std::snprintf(name, sizeof name, "c%02d", i + 1);
    return name;
}
std::string clientAddr(int i)
{
    return kNet + std::to_string(11 + i);
}
const Host& hostOf(int client)
{
    return kHosts[client % 2];
}
// Cut off from host A by the partition: the first half of the clients, of
// which those on host A are hit.
bool inCutHalf(int client)
{
    return client < kClients / 2;
}

std::vector<std::string> environment()
{
    return {std::string("ZRHMI_AREA_APPL=") + ZRMH_LIBDIR, std::string("LD_LIBRARY_PATH=") + ZRMH_LIBDIR,
            "ZRTRC_FILE=/dev/null"};
}

std::string findNft()
{
    for (const char* path : {"/usr/sbin/nft", "/sbin/nft", "/usr/bin/nft"}) {
        if (::access(path, X_OK) == 0)
            return path;
    }
    return std::string();
}

// What one client saw, filled by its own thread.
struct Outcome {
    int made = 0;       // echo calls made
    int failed = 0;     // of those, failed
    bool recovered = false;
    std::string problem;  // the first thing that went wrong, empty when none
    void fail(const std::string& what)
    {
        if (problem.empty())
            problem = what;
    }
};

// One client shell, asked from one thread only.
class Client {
public:
    Client(const zrmh::Network& net, int index)
        : m_index(index),
          m_shell(net.inside(clientNode(index),
                             {ZRMH_CLIENT, "-ORBInitRef", kInitRef, "-ORBendPoint", "giop:tcp:" + clientAddr(index) + ":",
                              "-ORBclientCallTimeOutPeriod", std::to_string(kCallTimeoutMs), ZRMH_MODULE}),
                  environment())
    {
    }

    std::string ask(const std::string& command) { return m_shell.ask(command, kStartMs); }
    // One echo of `text`, counted; true when it came back. `ms` is how long
    // it took.
    bool echo(const std::string& text, Outcome& out, long& ms)
    {
        const Clock::time_point start = Clock::now();
        const std::string answer = ask("call " + kService + " echo " + text);
        ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        ++out.made;
        const bool ok = answer == "call " + text;
        out.failed += !ok;
        m_lastAnswer = answer;
        return ok;
    }
    // True once the listener has heard `text`, within kSettleMs.
    bool hears(const std::string& text)
    {
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kSettleMs);
        do {
            const std::string events = "," + ask("call " + kService + " events").substr(5) + ",";
            if (events.find("," + text + ",") != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        } while (Clock::now() < deadline);
        return false;
    }
    std::string tag(const char* phase, int round) const
    {
        return clientNode(m_index) + "-" + phase + std::to_string(round);
    }
    const std::string& lastAnswer() const { return m_lastAnswer; }
    ChildProcess& shell() { return m_shell; }

private:
    int m_index;
    ChildProcess m_shell;
    std::string m_lastAnswer;
};

// Runs `work(i)` for every client at once, one thread each, and waits.
void forEachClient(const std::function<void(int)>& work)
{
    std::vector<std::thread> threads;
    for (int i = 0; i < kClients; ++i)
        threads.emplace_back(work, i);
    for (std::thread& t : threads)
        t.join();
}

TEST(PanelNetworkTest, PartitionFailsCallsInTimeAndHealsWithTheKeptAdapters)
{
    const std::string nft = findNft();
    if (nft.empty())
        GTEST_SKIP() << "nftables (nft) is not installed";
    std::vector<std::pair<std::string, std::string>> nodes{{"names", kNamesAddr}};
    for (const Host& h : kHosts)
        nodes.emplace_back(h.node, h.addr);
    for (int i = 0; i < kClients; ++i)
        nodes.emplace_back(clientNode(i), clientAddr(i));
    std::unique_ptr<zrmh::Network> net;
    try {
        net = std::make_unique<zrmh::Network>(nodes);
    } catch (const zrmh::Unavailable& e) {
        GTEST_SKIP() << "no network namespaces: " << e.what();
    }
    zrtest::TempDir data;

    // 1. The naming service and the two hosts.
    ChildProcess names(net->inside("names", {ZRMH_OMNINAMES, "-start", std::to_string(kNamesPort), "-datadir",
                                             data.path(), "-nohostname", "-ORBendPoint",
                                             "giop:tcp:" + kNamesAddr + ":" + std::to_string(kNamesPort)}));
    bool up = false;
    for (const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kStartMs);
         !up && Clock::now() < deadline && !names.exited(); names.waitExit(50))
        up = net->answersLocate("hosta", kNamesAddr, kNamesPort, "NameService", 1000);
    ASSERT_TRUE(up) << names.output() << names.errors();
    std::vector<std::unique_ptr<ChildProcess>> hosts;
    for (const Host& h : kHosts) {
        hosts.push_back(std::make_unique<ChildProcess>(
            net->inside(h.node, {ZRMH_HOST, "-ORBInitRef", kInitRef, "-ORBendPoint",
                                 "giop:tcp:" + h.addr + ":" + std::to_string(kHostPort),
                                 "-ORBclientCallTimeOutPeriod", std::to_string(kCallTimeoutMs), ZRMH_MODULE, "-lib",
                                 "corvelsample", "-class", h.objectName}),
            environment()));
        ASSERT_TRUE(hosts.back()->waitForLine("started ZrTlCorvelService", kStartMs))
            << hosts.back()->output() << hosts.back()->errors();
    }

    // 2. Every client gets its adapter, calls and hears its echo, all at once.
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < kClients; ++i)
        clients.push_back(std::make_unique<Client>(*net, i));
    std::vector<Outcome> out(kClients);
    forEachClient([&](int i) {
        Client& c = *clients[i];
        const std::string got = c.ask("get " + kService + " " + hostOf(i).objectName);
        if (got != "get 0 CorvelSampleAdapter")
            return out[i].fail("get: " + got);
        long ms = 0;
        for (int r = 0; r < kRounds; ++r) {
            if (!c.echo(c.tag("before", r), out[i], ms))
                return out[i].fail("echo before the partition: " + c.lastAnswer());
        }
        if (!c.hears(c.tag("before", kRounds - 1)))
            out[i].fail("no callback before the partition");
    });
    for (int i = 0; i < kClients; ++i)
        ASSERT_EQ("", out[i].problem) << clientNode(i);

    // 3. The partition: host A drops every packet from and to the first
    //    half of the clients.
    std::string cut;
    for (int i = 0; i < kClients / 2; ++i)
        cut += (cut.empty() ? "" : ", ") + clientAddr(i);
    const std::string rules = data.path() + "/partition.nft";
    std::ofstream(rules) << "table inet zrpartition {\n"
                         << "  chain in { type filter hook input priority 0; ip saddr { " << cut << " } drop; }\n"
                         << "  chain out { type filter hook output priority 0; ip daddr { " << cut << " } drop; }\n"
                         << "}\n";
    const zrmh::RunResult partitioned = zrmh::run(net->inside("hosta", {nft, "-f", rules}));
    ASSERT_TRUE(partitioned.ended && partitioned.exitCode == 0) << "nft: " << partitioned.output;

    forEachClient([&](int i) {
        Client& c = *clients[i];
        const bool cutOff = inCutHalf(i) && &hostOf(i) == &kHosts[0];
        long ms = 0;
        for (int r = 0; r < kRounds; ++r) {
            const bool ok = c.echo(c.tag("during", r), out[i], ms);
            if (cutOff && ok)
                return out[i].fail("a call went through the partition");
            if (cutOff && c.lastAnswer().find("call error echo failed: ") != 0)
                return out[i].fail("no clean failure: " + c.lastAnswer());
            if (cutOff && ms > kCallTimeoutMs + kFailMarginMs)
                return out[i].fail("failed only after " + std::to_string(ms) + " ms");
            if (!cutOff && !ok)
                return out[i].fail("echo during the partition: " + c.lastAnswer());
        }
        if (!cutOff && !c.hears(c.tag("during", kRounds - 1)))
            out[i].fail("no callback during the partition");
    });
    for (int i = 0; i < kClients; ++i)
        ASSERT_EQ("", out[i].problem) << clientNode(i);
    // A cut-off client's names --prune keeps host A's name: unreachable is
    // no proof of death.
    ASSERT_TRUE(inCutHalf(0) && &hostOf(0) == &kHosts[0]);
    EXPECT_EQ("names pruned 0", clients[0]->ask("names --prune"));
    std::string line;
    std::vector<std::string> listed{clients[0]->ask("names")};
    while (listed.back().rfind("name ", 0) == 0 && clients[0]->shell().readLine(line, kStartMs))
        listed.push_back(line);
    const std::string hostA =
        "name " + kHosts[0].objectName + " unreachable giop:tcp:" + kHosts[0].addr + ":" + std::to_string(kHostPort);
    EXPECT_EQ(1, std::count(listed.begin(), listed.end(), hostA)) << listed.back();
    EXPECT_EQ("names 2", listed.back());

    // 4. Healed: every client works again with the adapter it kept (no new
    //    get), and hears its events again.
    const zrmh::RunResult healed = zrmh::run(net->inside("hosta", {nft, "delete", "table", "inet", "zrpartition"}));
    ASSERT_TRUE(healed.ended && healed.exitCode == 0) << "nft: " << healed.output;
    forEachClient([&](int i) {
        Client& c = *clients[i];
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kSettleMs);
        long ms = 0;
        int r = 0;
        bool ok = false;
        while (!ok && Clock::now() < deadline)
            ok = c.echo(c.tag("after", r++), out[i], ms);
        if (!ok)
            return out[i].fail("no echo after the partition healed: " + c.lastAnswer());
        out[i].recovered = true;
        // Host A dropped the listeners it could not reach during the
        // partition; the answer above made the adapter subscribe again, so
        // the next echo's event reaches it.
        if (!c.echo(c.tag("after", r++), out[i], ms))
            return out[i].fail("a second echo after the partition healed failed: " + c.lastAnswer());
        if (!c.hears(c.tag("after", r - 1)))
            out[i].fail("no callback after the partition healed");
    });

    int made = 0, failed = 0, recovered = 0, cutOff = 0;
    for (int i = 0; i < kClients; ++i) {
        EXPECT_EQ("", out[i].problem) << clientNode(i);
        made += out[i].made;
        failed += out[i].failed;
        cutOff += inCutHalf(i) && &hostOf(i) == &kHosts[0];
        recovered += out[i].recovered && inCutHalf(i) && &hostOf(i) == &kHosts[0];
    }
    std::printf("panel: %d clients, %d cut off from host A: %d calls made, %d failed, %d of the cut-off clients "
                "recovered\n",
                kClients, cutOff, made, failed, recovered);
    EXPECT_EQ(cutOff, recovered);

    // 5. Everyone ends cleanly: no process died on the way.
    for (int i = 0; i < kClients; ++i) {
        Client& c = *clients[i];
        EXPECT_FALSE(c.shell().exited()) << clientNode(i) << " died: " << c.shell().errors();
        EXPECT_EQ("release 0", c.ask("release " + kService)) << clientNode(i);
        c.shell().writeLine("quit");
        c.shell().closeInput();
    }
    for (int i = 0; i < kClients; ++i) {
        ASSERT_TRUE(clients[i]->shell().waitExit(kStartMs)) << clientNode(i);
        EXPECT_EQ(0, clients[i]->shell().exitCode()) << clientNode(i) << ": " << clients[i]->shell().errors();
    }
    for (auto& h : hosts) {
        EXPECT_FALSE(h->exited()) << h->errors();
        h->signal(SIGTERM);
        ASSERT_TRUE(h->waitExit(kStartMs));
        EXPECT_EQ(0, h->exitCode()) << h->errors();
    }
}

}  // namespace
