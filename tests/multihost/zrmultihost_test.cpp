// Three machines in one: the naming service, the service host and a client
// shell each in a network namespace of its own, on a subnet the test makes
// and assigns (10.213.7.0/24, inside those namespaces only). The sample's
// echo goes from the client to the host, its callback from the host to the
// client, and both find each other through the naming service on the third.
#include "zritprocess.h"
#include "zrnetns.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using zrit::ChildProcess;

const std::string kNamesAddr = "10.213.7.1";
const std::string kHostAddr = "10.213.7.2";
const std::string kClientAddr = "10.213.7.3";
const int kNamesPort = 2809;
const int kHostPort = 2810;
const std::string kInitRef = "NameService=corbaloc::" + kNamesAddr + ":" + std::to_string(kNamesPort) + "/NameService";
const std::string kService = "corvelsampleadapter";

// Generous bounds for a loaded machine; a passing test never waits them out.
const int kStartMs = 30000;
const int kCallTimeoutMs = 3000;

std::vector<std::string> environment()
{
    return {std::string("ZRHMI_AREA_APPL=") + ZRMH_LIBDIR, std::string("LD_LIBRARY_PATH=") + ZRMH_LIBDIR,
            "ZRTRC_FILE=/dev/null"};
}

std::string ask(ChildProcess& shell, const std::string& command)
{
    if (!shell.writeLine(command))
        return "<not written>";
    std::string line;
    return shell.readLine(line, kStartMs) ? line : "<no answer>";
}

std::string askUntil(ChildProcess& shell, const std::string& command, const std::string& expected)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::string answer = ask(shell, command);
    while (answer != expected && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        answer = ask(shell, command);
    }
    return answer;
}

TEST(MultiHostTest, EchoAndCallbackAcrossThreeNamespaces)
{
    std::unique_ptr<zrmh::Network> net;
    try {
        net = std::make_unique<zrmh::Network>(std::vector<std::pair<std::string, std::string>>{
            {"names", kNamesAddr}, {"host", kHostAddr}, {"client", kClientAddr}});
    } catch (const zrmh::Unavailable& e) {
        GTEST_SKIP() << "no network namespaces: " << e.what();
    }
    // The processes end before the namespaces go (declared after `net`).
    zrit::TempDir data;

    ChildProcess names(net->inside("names", {ZRMH_OMNINAMES, "-start", std::to_string(kNamesPort), "-datadir",
                                             data.path(), "-nohostname", "-ORBendPoint",
                                             "giop:tcp:" + kNamesAddr + ":" + std::to_string(kNamesPort)}));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartMs);
    bool up = false;
    while (!up && std::chrono::steady_clock::now() < deadline && !names.exited()) {
        up = net->answersLocate("client", kNamesAddr, kNamesPort, "NameService", 1000);
        if (!up)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        names.waitExit(0);
    }
    ASSERT_TRUE(up) << "the naming service does not answer across the bridge; it wrote:\n"
                    << names.output() << names.errors();

    ChildProcess host(net->inside("host", {ZRMH_HOST, "-ORBInitRef", kInitRef, "-ORBendPoint",
                                           "giop:tcp:" + kHostAddr + ":" + std::to_string(kHostPort),
                                           "-ORBclientCallTimeOutPeriod", std::to_string(kCallTimeoutMs),
                                           ZRMH_MODULE, "-lib", "corvelsample", "-class", "CorvelSample"}),
                      environment());
    std::string line;
    ASSERT_TRUE(host.waitForLine("started ", kStartMs, &line)) << host.output() << host.errors();
    EXPECT_EQ("started ZrTlCorvelService", line);

    // The client's own endpoint is its namespace address: the host calls the
    // listener back there.
    ChildProcess shell(net->inside("client", {ZRMH_CLIENT, "-ORBInitRef", kInitRef, "-ORBendPoint",
                                              "giop:tcp:" + kClientAddr + ":", "-ORBclientCallTimeOutPeriod",
                                              std::to_string(kCallTimeoutMs), ZRMH_MODULE}),
                       environment());
    ASSERT_EQ("get 0 CorvelSampleAdapter", ask(shell, "get " + kService + " CorvelSample")) << shell.errors();
    EXPECT_EQ("call across", ask(shell, "call " + kService + " echo across"));
    EXPECT_EQ("call bridge", ask(shell, "call " + kService + " echo bridge"));
    EXPECT_EQ("call across,bridge", askUntil(shell, "call " + kService + " events", "call across,bridge"))
        << "the callback did not come back to the client's namespace";
    EXPECT_EQ("call 2", ask(shell, "call " + kService + " calls"));
    EXPECT_EQ("release 0", ask(shell, "release " + kService));
    shell.writeLine("quit");
    shell.closeInput();
    ASSERT_TRUE(shell.waitExit(kStartMs));
    EXPECT_EQ(0, shell.exitCode()) << shell.errors();

    host.signal(SIGTERM);
    ASSERT_TRUE(host.waitExit(kStartMs));
    EXPECT_EQ(0, host.exitCode()) << host.errors();
}

}  // namespace
