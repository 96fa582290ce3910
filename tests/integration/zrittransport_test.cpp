// The framework's transport defaults, seen from outside: a host and a
// client shell started without any endpoint option listen on 127.0.0.1 and
// on a Unix socket in their private folder only, reach each other over that
// socket, and work end to end; the client's listener is published exactly
// where the client listens.
#include "zrtestsample.h"

#include <algorithm>

#include <corvelsample.hh>
#include <gtest/gtest.h>
#include <omniORB4/Naming.hh>
#include <omniORB4/giopEndpoint.h>
#include <omniORB4/omniIOR.h>
#include <zrtestnaming.h>

#include <chrono>
#include <iomanip>
#include <mutex>
#include <thread>

#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace zrtest;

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

// Releases the sample adapter, quits the shell and checks that it ended well.
void releaseAndQuit(ChildProcess& shell)
{
    EXPECT_EQ("release 0", shell.ask("release " + kService, kStartMs));
    shell.writeLine("quit");
    shell.closeInput();
    ASSERT_TRUE(shell.waitExit(kExitMs));
    EXPECT_EQ(0, shell.exitCode()) << shell.errors();
}

// Stands in for the sample service in the test process, to see the
// listener that a client's adapter subscribes. Any ORB thread may call.
class RecordingService : public POA_CorvelSample::Service {
public:
    char* echo(const char* text, CORBA::ULongLong& epoch) override
    {
        epoch = kEpoch;
        return CORBA::string_dup(text);
    }
    CORBA::Long calls(CORBA::ULongLong& epoch) override
    {
        epoch = kEpoch;
        return 0;
    }
    CORBA::ULongLong subscribe(CorvelSample::Listener_ptr listener) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_listener = CorvelSample::Listener::_duplicate(listener);
        return kEpoch;
    }
    void unsubscribe(CorvelSample::Listener_ptr) override {}
    // The last listener subscribed, or nil; the caller owns the reference.
    CorvelSample::Listener_ptr listener()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return CorvelSample::Listener::_duplicate(m_listener);
    }

private:
    static const CORBA::ULongLong kEpoch = 7;
    std::mutex m_mutex;                     // guards m_listener
    CorvelSample::Listener_var m_listener;  // nil until subscribed
};

// The addresses `obj` publishes, as omniORB names them:
// "giop:tcp:127.0.0.1:4711", "giop:unix:/path/of/socket".
std::set<std::string> publishedAddresses(CORBA::Object_ptr obj)
{
    std::set<std::string> addresses;
    omniIOR* ior = obj->_PR_getobj()->_getIOR();
    for (omni::giopAddress* address : ior->getIORInfo()->addresses())
        addresses.insert(address->address());
    ior->release();
    return addresses;
}

// A corbaloc URL for the object with the key of `obj` at `hostPort` alone.
std::string corbalocAt(CORBA::Object_ptr obj, const std::string& hostPort)
{
    omniIOR* ior = obj->_PR_getobj()->_getIOR();
    std::ostringstream url;
    url << "corbaloc::" << hostPort << "/";
    for (CORBA::ULong i = 0; i < ior->iopProfiles().length(); ++i) {
        if (ior->iopProfiles()[i].tag != IOP::TAG_INTERNET_IOP)
            continue;
        IIOP::ProfileBody body;
        IIOP::unmarshalProfile(ior->iopProfiles()[i], body);
        for (CORBA::ULong k = 0; k < body.object_key.length(); ++k)
            url << '%' << std::hex << std::setw(2) << std::setfill('0') << static_cast<int>(body.object_key[k]);
        break;
    }
    ior->release();
    return url.str();
}

// The names of the files in `dir` that begin with the process id `pid` as
// omniORB writes it into its socket files' names.
std::vector<std::string> filesOf(const std::string& dir, pid_t pid)
{
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "%09d-", static_cast<int>(pid));
    std::vector<std::string> found;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            if (std::string(e->d_name).rfind(prefix, 0) == 0)
                found.push_back(e->d_name);
        }
        ::closedir(d);
    }
    return found;
}

// Without endpoint options, host and shell listen on loopback and on a Unix
// socket in the private folder only. The first of them removes the socket
// files that ended processes left there, and each removes its own when it
// ends.
TEST(TransportTest, WithoutEndpointOptionsOnlyLoopbackAndAPrivateUnixSocketListen)
{
    zrtest::NamingServiceProcess names;
    TempDir runtime;  // the processes' XDG_RUNTIME_DIR
    std::vector<std::string> env = testEnvironment();
    env.push_back("XDG_RUNTIME_DIR=" + runtime.path());
    const std::string timeout = std::to_string(kCallTimeoutMs);
    const std::string socketDir = runtime.path() + "/zrsfw";
    ASSERT_EQ(0, ::mkdir(socketDir.c_str(), 0700));
    const pid_t ended = ::fork();
    if (ended == 0)
        ::_exit(0);
    ASSERT_EQ(ended, ::waitpid(ended, nullptr, 0));
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s/%09d-1766000000", socketDir.c_str(),
                      static_cast<int>(ended));
        ASSERT_EQ(0, ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr));
        ::close(fd);  // the file stays, as a killed process leaves it
    }

    auto host = startHost({kHostProgram, "-ORBInitRef", names.initRef(), "-ORBclientCallTimeOutPeriod", timeout,
                           kModulePath, "-lib", "corvelsample", "-class", "CorvelSample"},
                          env);
    ASSERT_FALSE(HasFailure());
    ChildProcess shell({kClientProgram, "-ORBInitRef", names.initRef(), "-ORBclientCallTimeOutPeriod", timeout,
                        kModulePath},
                       env);
    auto ask = [&shell](const std::string& command) { return shell.ask(command, kStartMs); };
    ASSERT_EQ("get 0 CorvelSampleAdapter", ask("get " + kService + " CorvelSample")) << shell.errors();
    EXPECT_EQ("call local", ask("call " + kService + " echo local"));
    std::string events = ask("call " + kService + " events");
    for (int i = 0; i < 200 && events != "call local"; ++i) {
        ::usleep(50 * 1000);
        events = ask("call " + kService + " events");
    }
    EXPECT_EQ("call local", events) << "the callback did not reach the shell";

    EXPECT_TRUE(filesOf(socketDir, ended).empty()) << "the ended process's socket file stayed";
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
        // The ORB's socket, and the host's control socket beside it.
        const std::size_t control = row.pid == host->pid() ? 1 : 0;
        ASSERT_EQ(1u + control, own.unixListening.size());
        for (const std::string& path : own.unixListening)
            EXPECT_EQ(0u, path.rfind(socketDir + "/", 0)) << path;
        if (control) {
            EXPECT_EQ(1, std::count(own.unixListening.begin(), own.unixListening.end(),
                                    socketDir + "/zrsfwhost-" + std::to_string(host->pid()) + ".ctl"));
        }
        // The peer's calls come over the Unix socket: nothing of this
        // process is connected to the peer's TCP port.
        for (const std::string& peerAddress : socketsOf(row.peer).tcpListening)
            EXPECT_EQ(0u, own.tcpRemotePorts.count(portOf(peerAddress))) << "a TCP connection to " << peerAddress;
        EXPECT_GT(own.unixConnected, 0) << "no Unix connection";
    }

    releaseAndQuit(shell);
    host->signal(SIGTERM);
    ASSERT_TRUE(host->waitExit(kExitMs));
    EXPECT_EQ(0, host->exitCode()) << host->errors();
    EXPECT_TRUE(filesOf(socketDir, host->pid()).empty()) << "the host left its socket file";
    EXPECT_TRUE(filesOf(socketDir, shell.pid()).empty()) << "the shell left its socket file";
}

// A client that gives no endpoint: the listener its adapter subscribes is
// published at exactly the addresses the client's ORB listens on, its TCP
// listener and its Unix socket, and is reachable at each.
TEST(TransportTest, TheClientsListenerIsPublishedExactlyWhereItsOrbListens)
{
    zrtest::NamingServiceProcess names;
    TempDir runtime;
    std::vector<std::string> env = testEnvironment();
    env.push_back("XDG_RUNTIME_DIR=" + runtime.path());

    // Step 1: the stand-in service, bound under the sample's name.
    CORBA::Object_var obj = orb()->resolve_initial_references("RootPOA");
    PortableServer::POA_var poa = PortableServer::POA::_narrow(obj);
    PortableServer::POAManager_var manager = poa->the_POAManager();
    manager->activate();
    RecordingService* servant = new RecordingService;
    PortableServer::ObjectId_var id = poa->activate_object(servant);
    servant->_remove_ref();  // the POA holds it now
    CORBA::Object_var service = poa->id_to_reference(id);
    const std::string root = "corbaloc::127.0.0.1:" + std::to_string(names.port()) + "/NameService";
    CORBA::Object_var rootObj = orb()->string_to_object(root.c_str());
    CosNaming::NamingContext_var context = CosNaming::NamingContext::_narrow(rootObj);
    CosNaming::Name name;
    name.length(1);
    name[0].id = "CorvelSample";
    context->rebind(name, service);

    // Step 2: a client shell without endpoint options subscribes to it.
    ChildProcess shell({kClientProgram, "-ORBInitRef", names.initRef(), "-ORBclientCallTimeOutPeriod",
                        std::to_string(kCallTimeoutMs), kModulePath},
                       env);
    auto ask = [&shell](const std::string& command) { return shell.ask(command, kStartMs); };
    ASSERT_EQ("get 0 CorvelSampleAdapter", ask("get " + kService + " CorvelSample")) << shell.errors();
    CorvelSample::Listener_var listener = servant->listener();
    ASSERT_FALSE(CORBA::is_nil(listener)) << "the adapter did not subscribe";

    // Step 3: published and listening addresses are the same, a TCP one and
    // the Unix socket.
    const Sockets own = socketsOf(shell.pid());
    std::set<std::string> listening;
    for (const std::string& address : own.tcpListening)
        listening.insert("giop:tcp:" + address);
    for (const std::string& path : own.unixListening)
        listening.insert("giop:unix:" + path);
    EXPECT_EQ(2u, listening.size());
    EXPECT_EQ(listening, publishedAddresses(listener));

    // Step 4: the listener answers at each TCP address alone, and at the
    // reference as published (the Unix socket first, on this machine).
    // Each notify is answered before the next is sent, but what the adapter
    // collects is compared as a set: the order is not what this checks.
    std::multiset<std::string> sent;
    for (const std::string& address : own.tcpListening) {
        CORBA::Object_var at = orb()->string_to_object(corbalocAt(listener, address).c_str());
        CorvelSample::Listener_var there = CorvelSample::Listener::_unchecked_narrow(at);
        there->notify("at-tcp");
        sent.insert("at-tcp");
    }
    listener->notify("as-published");
    sent.insert("as-published");
    // The events the adapter collected so far, from its "call ... events" answer.
    auto received = [&ask]() {
        std::multiset<std::string> got;
        const std::string answer = ask("call " + kService + " events");
        const std::string prefix = "call ";
        if (answer.compare(0, prefix.size(), prefix) != 0)
            return got;
        std::stringstream list(answer.substr(prefix.size()));
        for (std::string event; std::getline(list, event, ',');)
            got.insert(event);
        return got;
    };
    std::multiset<std::string> events = received();
    for (int i = 0; i < 200 && events != sent; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        events = received();
    }
    EXPECT_EQ(sent, events);

    releaseAndQuit(shell);
    context->unbind(name);
    poa->deactivate_object(id);
}

}  // namespace
