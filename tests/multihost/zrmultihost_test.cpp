// Machines in one: the naming service, the service host and client shells
// each in a network namespace of its own, on a subnet the test makes and
// assigns (10.213.7.0/24, inside those namespaces only). The sample's echo
// goes from the client to the host, its callback from the host to the
// client, and both find each other through the naming service on a third.
// Over plain TCP, and over TLS with certificates of a throw-away CA, where
// clients without a good certificate and impostor hosts are refused.
#include "zrtestprocess.h"
#include "zrnetns.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using zrtest::ChildProcess;

const std::string kNamesAddr = "10.213.7.1";
const std::string kHostAddr = "10.213.7.2";
const std::string kClientAddr = "10.213.7.3";
const std::string kImpostorAddr = "10.213.7.4";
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

// omniNames in the namespace "names", with its data in `dataDir`, once it
// answers from the namespace "client". Fails the calling test (and returns
// the process anyway) when it does not.
std::unique_ptr<ChildProcess> startNames(const zrmh::Network& net, const std::string& dataDir)
{
    auto names = std::make_unique<ChildProcess>(
        net.inside("names", {ZRMH_OMNINAMES, "-start", std::to_string(kNamesPort), "-datadir", dataDir, "-nohostname",
                             "-ORBendPoint", "giop:tcp:" + kNamesAddr + ":" + std::to_string(kNamesPort)}));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartMs);
    bool up = false;
    while (!up && std::chrono::steady_clock::now() < deadline && !names->exited()) {
        up = net.answersLocate("client", kNamesAddr, kNamesPort, "NameService", 1000);
        if (!up)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        names->waitExit(0);
    }
    EXPECT_TRUE(up) << "the naming service does not answer across the bridge; it wrote:\n"
                    << names->output() << names->errors();
    return names;
}

// A sample service host in the namespace `node`, with `orbArgs` beside the
// naming service and the call timeout, once it has started. Fails the
// calling test (and returns the process anyway) when it does not start.
std::unique_ptr<ChildProcess> startHost(const zrmh::Network& net, const std::string& node,
                                        const std::vector<std::string>& orbArgs,
                                        const std::vector<std::string>& env = environment())
{
    std::vector<std::string> argv{ZRMH_HOST, "-ORBInitRef", kInitRef, "-ORBclientCallTimeOutPeriod",
                                  std::to_string(kCallTimeoutMs)};
    argv.insert(argv.end(), orbArgs.begin(), orbArgs.end());
    argv.insert(argv.end(), {ZRMH_MODULE, "-lib", "corvelsample", "-class", "CorvelSample"});
    auto host = std::make_unique<ChildProcess>(net.inside(node, argv), env);
    std::string line;
    EXPECT_TRUE(host->waitForLine("started ", kStartMs, &line)) << host->output() << host->errors();
    EXPECT_EQ("started ZrTlCorvelService", line);
    return host;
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
    zrtest::TempDir data;

    auto names = startNames(*net, data.path());
    ASSERT_FALSE(HasFailure());

    auto host = startHost(*net, "host", {"-ORBendPoint", "giop:tcp:" + kHostAddr + ":" + std::to_string(kHostPort)});
    ASSERT_FALSE(HasFailure());

    // The client's own endpoint is its namespace address: the host calls the
    // listener back there.
    ChildProcess shell(net->inside("client", {ZRMH_CLIENT, "-ORBInitRef", kInitRef, "-ORBendPoint",
                                              "giop:tcp:" + kClientAddr + ":", "-ORBclientCallTimeOutPeriod",
                                              std::to_string(kCallTimeoutMs), ZRMH_MODULE}),
                       environment());
    ASSERT_EQ("get 0 CorvelSampleAdapter", shell.ask("get " + kService + " CorvelSample", kStartMs)) << shell.errors();
    EXPECT_EQ("call across", shell.ask("call " + kService + " echo across", kStartMs));
    EXPECT_EQ("call bridge", shell.ask("call " + kService + " echo bridge", kStartMs));
    EXPECT_EQ("call across,bridge",
              shell.askUntil("call " + kService + " events", "call across,bridge", kStartMs, 10000))
        << "the callback did not come back to the client's namespace";
    EXPECT_EQ("call 2", shell.ask("call " + kService + " calls", kStartMs));
    EXPECT_EQ("release 0", shell.ask("release " + kService, kStartMs));
    shell.writeLine("quit");
    shell.closeInput();
    ASSERT_TRUE(shell.waitExit(kStartMs));
    EXPECT_EQ(0, shell.exitCode()) << shell.errors();

    host->signal(SIGTERM);
    ASSERT_TRUE(host->waitExit(kStartMs));
    EXPECT_EQ(0, host->exitCode()) << host->errors();
}


// The TLS settings of a process whose certificate is `name` in `dir` (made
// by make-test-certs), trusting the CA of `caDir`; an empty name: the CA
// only, no certificate of its own.
std::vector<std::string> tlsOptions(const std::string& caDir, const std::string& dir, const std::string& name)
{
    std::vector<std::string> options{"-ORBsslCAFile", caDir + "/ca.pem"};
    if (!name.empty())
        options.insert(options.end(), {"-ORBsslKeyFile", dir + "/" + name + ".pem", "-ORBsslKeyPasswordFile",
                                       dir + "/" + name + ".password"});
    return options;
}

TEST(MultiHostTest, TlsServesCertifiedClientsAndRefusesStrangersAndImpostors)
{
    std::unique_ptr<zrmh::Network> net;
    try {
        net = std::make_unique<zrmh::Network>(std::vector<std::pair<std::string, std::string>>{
            {"names", kNamesAddr}, {"host", kHostAddr}, {"client", kClientAddr}, {"impostor", kImpostorAddr}});
    } catch (const zrmh::Unavailable& e) {
        GTEST_SKIP() << "no network namespaces: " << e.what();
    }
    zrtest::TempDir data;
    zrtest::TempDir certs;
    const std::string good = certs.path() + "/good";
    const std::string foreign = certs.path() + "/foreign";
    for (const auto& set : {std::vector<std::string>{ZRMH_MAKECERTS, good, "host", "client"},
                            std::vector<std::string>{ZRMH_MAKECERTS, foreign, "impostor", "stranger"}}) {
        const zrmh::RunResult made = zrmh::run(set, 30000);
        if (!made.ended || made.exitCode != 0)
            GTEST_SKIP() << "no test certificates (openssl): " << made.output;
    }

    auto names = startNames(*net, data.path());
    ASSERT_FALSE(HasFailure());
    // The host takes its TLS settings from the environment, the clients
    // from options.
    std::vector<std::string> hostEnv = environment();
    hostEnv.insert(hostEnv.end(), {"ORBsslCAFile=" + good + "/ca.pem", "ORBsslKeyFile=" + good + "/host.pem",
                                   "ORBsslKeyPasswordFile=" + good + "/host.password"});
    auto host = startHost(*net, "host", {"-ORBendPoint", "giop:ssl:" + kHostAddr + ":" + std::to_string(kHostPort)},
                          hostEnv);
    ASSERT_FALSE(HasFailure());

    enum Impostor { kNone, kForeignCertificate, kPlainTcp };
    struct Row {
        const char* what;
        std::vector<std::string> clientTls;
        Impostor impostor;
        const char* refusal;  // the plain cause in lastError; null: served
    };
    const Row rows[] = {
        {"a client without a certificate", tlsOptions(good, good, ""), kNone,
         "which is how a TLS peer refuses a client without a certificate: this process has none (sslKeyFile is "
         "not set)"},
        {"a client with a certificate of another CA", tlsOptions(good, foreign, "stranger"), kNone,
         "which is how a TLS peer refuses a certificate it does not trust (another CA's, or one expired or not "
         "valid yet): check that this process has a certificate (sslKeyFile) signed by the CA the service trusts"},
        {"a client with a certificate of the CA", tlsOptions(good, good, "client"), kNone, nullptr},
        {"the name rebound to an impostor with a foreign certificate", tlsOptions(good, good, "client"),
         kForeignCertificate,
         "this process refused the TLS peer (certificate verify failed): its certificate is not signed by the CA "
         "this process trusts (sslCAFile); it may be an impostor"},
        {"the name rebound to an impostor on plain TCP", tlsOptions(good, good, "client"), kPlainTcp,
         "the service offers no address this process may use: with TLS on, other machines are reached over "
         "giop:ssl only"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The impostor publishes itself under the host's name, as anyone on
        // the naming service's network can.
        std::unique_ptr<ChildProcess> impostor;
        const std::string impostorEndpoint = "-ORBendPoint";
        if (row.impostor == kForeignCertificate) {
            std::vector<std::string> args = tlsOptions(foreign, foreign, "impostor");
            args.insert(args.end(), {impostorEndpoint, "giop:ssl:" + kImpostorAddr + ":" + std::to_string(kHostPort)});
            impostor = startHost(*net, "impostor", args);
        } else if (row.impostor == kPlainTcp) {
            impostor = startHost(*net, "impostor",
                                 {impostorEndpoint, "giop:tcp:" + kImpostorAddr + ":" + std::to_string(kHostPort)});
        }
        ASSERT_FALSE(HasFailure());

        std::vector<std::string> argv{ZRMH_CLIENT, "-ORBInitRef", kInitRef, "-ORBendPoint",
                                      "giop:ssl:" + kClientAddr + ":", "-ORBclientCallTimeOutPeriod",
                                      std::to_string(kCallTimeoutMs)};
        argv.insert(argv.end(), row.clientTls.begin(), row.clientTls.end());
        argv.push_back(ZRMH_MODULE);
        ChildProcess shell(net->inside("client", argv), environment());
        ASSERT_EQ("get 0 CorvelSampleAdapter", shell.ask("get " + kService + " CorvelSample", kStartMs))
            << shell.errors();
        const std::string echoed = shell.ask("call " + kService + " echo secret", kStartMs);
        if (!row.refusal) {
            EXPECT_EQ("call secret", echoed) << shell.errors();
            EXPECT_EQ("call secret", shell.askUntil("call " + kService + " events", "call secret", kStartMs, 10000))
                << "the callback did not come back over TLS";
        } else {
            // Refused by the TLS handshake (or, on plain TCP, by the client's
            // transport rule), with the cause in plain words in the adapter's
            // lastError.
            EXPECT_EQ(0u, echoed.find("call error echo failed: ")) << echoed;
            EXPECT_TRUE(echoed.find("COMM_FAILURE") != std::string::npos ||
                        echoed.find("TRANSIENT") != std::string::npos)
                << echoed;
            EXPECT_NE(std::string::npos, echoed.find(row.refusal)) << echoed;
        }
        EXPECT_EQ("release 0", shell.ask("release " + kService, kStartMs));
        shell.writeLine("quit");
        shell.closeInput();
        ASSERT_TRUE(shell.waitExit(kStartMs));
        EXPECT_EQ(0, shell.exitCode()) << shell.errors();
        if (impostor) {
            impostor->signal(SIGTERM);
            ASSERT_TRUE(impostor->waitExit(kStartMs));
        }
    }

    // The refused peers did not harm the host.
    host->signal(SIGTERM);
    ASSERT_TRUE(host->waitExit(kStartMs));
    EXPECT_NE(-1, host->exitCode()) << host->errors();
}

}  // namespace
