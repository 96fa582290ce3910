// The framework's transport defaults, seen from outside: a host and a
// client shell started without any endpoint option listen on 127.0.0.1 and
// on a Unix socket in their private folder only, reach each other over that
// socket, and work end to end.
#include "zritfixture.h"

#include <gtest/gtest.h>
#include <zrtestnaming.h>

#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace zrit;

const std::string kService = "corvelsampleadapter";

// "0100007F:1F90" (as /proc/net/tcp writes it) as "127.0.0.1:8080"; IPv6
// addresses stay in their hexadecimal form.
std::string readableAddress(const std::string& hex)
{
    const std::size_t colon = hex.find(':');
    const std::string addr = hex.substr(0, colon);
    const std::string port = std::to_string(std::stoi(hex.substr(colon + 1), nullptr, 16));
    if (addr.size() != 8)
        return "[" + addr + "]:" + port;
    const unsigned long v = std::stoul(addr, nullptr, 16);
    return std::to_string(v & 0xff) + "." + std::to_string((v >> 8) & 0xff) + "." + std::to_string((v >> 16) & 0xff) +
           "." + std::to_string(v >> 24) + ":" + port;
}

// The sockets of one process, from /proc: its descriptors' socket inodes
// looked up in the tables of its network namespace.
struct Sockets {
    std::vector<std::string> tcpListening;  // "addr:port", IPv4 and IPv6
    std::set<int> tcpRemotePorts;           // of its connected TCP sockets
    std::vector<std::string> unixListening; // paths
    int unixConnected = 0;
    int udp = 0;
};

Sockets socketsOf(pid_t pid)
{
    const std::string proc = "/proc/" + std::to_string(pid);
    std::set<std::string> inodes;
    if (DIR* dir = ::opendir((proc + "/fd").c_str())) {
        while (const dirent* e = ::readdir(dir)) {
            char target[128];
            const ssize_t n = ::readlink((proc + "/fd/" + e->d_name).c_str(), target, sizeof target - 1);
            if (n <= 0)
                continue;
            const std::string link(target, static_cast<std::size_t>(n));
            if (link.compare(0, 8, "socket:[") == 0)
                inodes.insert(link.substr(8, link.size() - 9));
        }
        ::closedir(dir);
    }
    Sockets s;
    auto eachLine = [&](const std::string& table, auto&& onFields) {
        std::ifstream in(proc + "/net/" + table);
        std::string line;
        std::getline(in, line);  // the heading
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::vector<std::string> f;
            for (std::string word; fields >> word;)
                f.push_back(word);
            onFields(f);
        }
    };
    for (const char* table : {"tcp", "tcp6"}) {
        eachLine(table, [&](const std::vector<std::string>& f) {
            if (f.size() < 10 || !inodes.count(f[9]))
                return;
            if (f[3] == "0A")  // LISTEN
                s.tcpListening.push_back(readableAddress(f[1]));
            else
                s.tcpRemotePorts.insert(std::stoi(f[2].substr(f[2].find(':') + 1), nullptr, 16));
        });
    }
    for (const char* table : {"udp", "udp6"}) {
        eachLine(table, [&](const std::vector<std::string>& f) { s.udp += f.size() >= 10 && inodes.count(f[9]); });
    }
    // Num RefCount Protocol Flags Type St Inode [Path]
    eachLine("unix", [&](const std::vector<std::string>& f) {
        if (f.size() < 7 || !inodes.count(f[6]))
            return;
        if (f[3] == "00010000")  // accepting connections
            s.unixListening.push_back(f.size() > 7 ? f[7] : "");
        else if (f[5] == "03")   // connected
            ++s.unixConnected;
    });
    return s;
}

int portOf(const std::string& address)
{
    return std::stoi(address.substr(address.rfind(':') + 1));
}

TEST(TransportTest, WithoutEndpointOptionsOnlyLoopbackAndAPrivateUnixSocketListen)
{
    zrtest::NamingServiceProcess names;
    TempDir runtime;  // the processes' XDG_RUNTIME_DIR
    std::vector<std::string> env = testEnvironment();
    env.push_back("XDG_RUNTIME_DIR=" + runtime.path());
    const std::string timeout = std::to_string(kCallTimeoutMs);

    auto host = startHost({kHostProgram, "-ORBInitRef", names.initRef(), "-ORBclientCallTimeOutPeriod", timeout,
                           kModulePath, "-lib", "corvelsample", "-class", "CorvelSample"},
                          env);
    ASSERT_FALSE(HasFailure());
    ChildProcess shell({kClientProgram, "-ORBInitRef", names.initRef(), "-ORBclientCallTimeOutPeriod", timeout,
                        kModulePath},
                       env);
    auto ask = [&shell](const std::string& command) {
        std::string line;
        return shell.writeLine(command) && shell.readLine(line, kStartMs) ? line : "<no answer>";
    };
    ASSERT_EQ("get 0 CorvelSampleAdapter", ask("get " + kService + " CorvelSample")) << shell.errors();
    EXPECT_EQ("call local", ask("call " + kService + " echo local"));
    std::string events = ask("call " + kService + " events");
    for (int i = 0; i < 200 && events != "call local"; ++i) {
        ::usleep(50 * 1000);
        events = ask("call " + kService + " events");
    }
    EXPECT_EQ("call local", events) << "the callback did not reach the shell";

    const std::string socketDir = runtime.path() + "/zrsfw";
    struct stat st;
    ASSERT_EQ(0, ::lstat(socketDir.c_str(), &st)) << socketDir;
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(0700u, st.st_mode & 0777u) << socketDir << " is open to others";

    struct Row {
        const char* name;
        pid_t pid;
        pid_t peer;
    };
    const Row rows[] = {{"host", host->pid(), shell.pid()}, {"client shell", shell.pid(), host->pid()}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Sockets own = socketsOf(row.pid);
        ASSERT_FALSE(own.tcpListening.empty()) << "no TCP listener at all";
        for (const std::string& address : own.tcpListening)
            EXPECT_EQ(0u, address.rfind("127.0.0.1:", 0)) << "listens on " << address;
        EXPECT_EQ(0, own.udp) << "has UDP sockets";
        ASSERT_EQ(1u, own.unixListening.size());
        EXPECT_EQ(0u, own.unixListening[0].rfind(socketDir + "/", 0)) << own.unixListening[0];
        // The peer's calls come over the Unix socket: nothing of this
        // process is connected to the peer's TCP port.
        for (const std::string& peerAddress : socketsOf(row.peer).tcpListening)
            EXPECT_EQ(0u, own.tcpRemotePorts.count(portOf(peerAddress))) << "a TCP connection to " << peerAddress;
        EXPECT_GT(own.unixConnected, 0) << "no Unix connection";
    }

    EXPECT_EQ("release 0", ask("release " + kService));
    shell.writeLine("quit");
    shell.closeInput();
    ASSERT_TRUE(shell.waitExit(kExitMs));
    EXPECT_EQ(0, shell.exitCode()) << shell.errors();
    host->signal(SIGTERM);
    ASSERT_TRUE(host->waitExit(kExitMs));
    EXPECT_EQ(0, host->exitCode()) << host->errors();
}

}  // namespace
