/*
 * Builds a small network on one machine by running the ip tool: one network namespace holds a
 * bridge, and each node gets a namespace of its own joined to it by a veth pair. The constructor
 * checks for root and the tool, clears leftovers of dead runs, then builds; a failed ip command
 * becomes an Unavailable exception. Namespaces are recorded as they are made, so a half-built
 * network and a finished one are torn down the same way. Commands are run in a node by prefixing
 * them, while the naming service probe enters the node on a thread and speaks GIOP over a raw
 * socket.
 */
#include "zrnetns.h"

#include "zrtestprocess.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace zrmh {

namespace {

using Clock = std::chrono::steady_clock;

// Stops at 0 once the deadline has passed, because poll() takes a negative timeout as "wait for
// ever".
int remainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

std::string findIp()
{
    for (const char* path : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"}) {
        if (::access(path, X_OK) == 0)
            return path;
    }
    return std::string();
}

void putULong(std::string& out, uint32_t v)  // little endian
{
    // Lowest byte first: 11 becomes 0b 00 00 00.
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// The GIOP 1.0 LocateRequest probe, on the calling thread's network.
bool locate(const std::string& addr, int port, const std::string& key, int timeoutMs)
{
    // One deadline covers connecting, sending and receiving together, so a slow peer cannot
    // stretch the probe by answering in small pieces.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    if (::inet_pton(AF_INET, addr.c_str(), &sa.sin_addr) != 1)
        return false;
    // False on a timeout or a poll error. True may also mean an error on the socket, so callers go
    // back to the socket call to learn the result.
    auto waitFor = [&](short events) {
        pollfd p{fd, events, 0};
        return ::poll(&p, 1, remainingMs(deadline)) > 0;
    };
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        int err = 0;
        socklen_t len = sizeof err;
        // A non-blocking connect that failed also makes the socket writable; only SO_ERROR tells
        // whether the connection stands.
        if (errno != EINPROGRESS || !waitFor(POLLOUT) || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 ||
            err != 0)
            return false;
    }
    std::string body;
    putULong(body, 1);  // request id
    putULong(body, static_cast<uint32_t>(key.size()));
    body += key;
    std::string msg = "GIOP";
    // The brace list keeps the zero byte, which a C string would end at. For the key "NameService"
    // the body is 4 + 4 + 11 = 19 bytes, and the message with its 12-byte header 31.
    msg += std::string{1, 0, 1, 3};  // version 1.0, little endian, LocateRequest
    putULong(msg, static_cast<uint32_t>(body.size()));
    msg += body;
    for (std::size_t sent = 0; sent < msg.size();) {
        const ssize_t n = ::send(fd, msg.data() + sent, msg.size() - sent, MSG_NOSIGNAL);
        if (n > 0)
            sent += static_cast<std::size_t>(n);
        else if (n < 0 && errno == EAGAIN && waitFor(POLLOUT))
            continue;
        else
            return false;
    }
    // 12 bytes of header, then request id and status of 4 bytes each. A peer that closes earlier
    // makes recv return 0, which counts as no answer.
    unsigned char reply[20];
    for (std::size_t got = 0; got < sizeof reply;) {
        const ssize_t n = ::recv(fd, reply + got, sizeof reply - got, 0);
        if (n > 0)
            got += static_cast<std::size_t>(n);
        else if (n < 0 && errno == EAGAIN && waitFor(POLLIN))
            continue;
        else
            return false;
    }
    if (std::memcmp(reply, "GIOP", 4) != 0 || reply[7] != 4)  // LocateReply
        return false;
    // The replier chooses its own byte order, so the flag must be read before the status: 01 00 00
    // 00 is 1 only in little endian.
    const bool little = (reply[6] & 1) != 0;
    const unsigned char* s = reply + 16;
    const uint32_t status = little ? (s[0] | s[1] << 8 | s[2] << 16 | uint32_t(s[3]) << 24)
                                   : (s[3] | s[2] << 8 | s[1] << 16 | uint32_t(s[0]) << 24);
    return status == 1;  // OBJECT_HERE
}

}  // namespace

// Standard input is closed at once, so a command that reads it sees its end instead of waiting.
// Check `ended` before relying on `exitCode`.
RunResult run(const std::vector<std::string>& argv, int timeoutMs)
{
    zrtest::ChildProcess child(argv);
    child.closeInput();
    RunResult result;
    result.ended = child.waitExit(timeoutMs);
    result.exitCode = child.exitCode();
    result.output = child.output() + child.errors();
    return result;
}

Network::Network(const std::vector<std::pair<std::string, std::string>>& nodes)
    : m_ip(findIp()), m_prefix("zrmh" + std::to_string(::getpid()) + "-")
{
    if (::geteuid() != 0)
        throw Unavailable("network namespaces need root, and this test runs as uid " + std::to_string(::geteuid()));
    if (m_ip.empty())
        throw Unavailable("the ip tool (iproute2) is not installed");

    // Namespaces of runs that were killed before they could clean up.
    const RunResult list = run({m_ip, "netns", "list"});
    std::istringstream lines(list.output);
    std::string line;
    while (std::getline(lines, line)) {
        // ip may add an id after the name, as in "zrmh4321-host (id: 0)"; without a space the
        // whole line is the name.
        const std::string name = line.substr(0, line.find(' '));
        if (name.compare(0, 4, "zrmh") != 0)
            continue;
        const std::size_t dash = name.find('-');
        // "zrmh4321-host" has its dash at 8, giving the 4 characters "4321"; a name without a dash
        // gives "" and is left alone.
        const std::string pid = name.substr(4, dash == std::string::npos ? 0 : dash - 4);
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // Signal 0 only tests for existence. Any error but ESRCH leaves the namespace, since its
        // process may be alive under another user.
        if (::kill(static_cast<pid_t>(std::stol(pid)), 0) != 0 && errno == ESRCH)
            run({m_ip, "netns", "delete", name});
    }

    // The destructor does not run for a constructor that throws, so what was made so far is
    // removed here.
    try {
        const std::string sw = m_prefix + "switch";
        ip({"netns", "add", sw}, "cannot make a network namespace");
        m_made.push_back(sw);
        ip({"-n", sw, "link", "add", "br0", "type", "bridge"}, "cannot make a bridge");
        ip({"-n", sw, "link", "set", "br0", "up"}, "cannot bring the bridge up");
        for (const auto& node : nodes) {
            const std::string n = ns(node.first);
            // Linux limits interface names to 15 characters, which leaves 13 for the node's name
            // after "p-".
            const std::string port = "p-" + node.first;
            ip({"netns", "add", n}, "cannot make a network namespace");
            m_made.push_back(n);
            // The peer is created directly inside the node's namespace, so every node can call its
            // end eth0 without a clash.
            ip({"-n", sw, "link", "add", port, "type", "veth", "peer", "name", "eth0", "netns", n},
               "cannot make a veth pair");
            ip({"-n", sw, "link", "set", port, "master", "br0", "up"}, "cannot join the bridge");
            ip({"-n", n, "addr", "add", node.second + "/24", "dev", "eth0"}, "cannot assign an address");
            ip({"-n", n, "link", "set", "eth0", "up"}, "cannot bring a link up");
            // A new namespace starts with its loopback down, and traffic to the node's own address
            // passes through it too.
            ip({"-n", n, "link", "set", "lo", "up"}, "cannot bring the loopback up");
        }
    } catch (...) {
        removeAll();
        throw;
    }
}

Network::~Network()
{
    removeAll();
}

// Failures are ignored, as this also runs in the destructor. Processes should have ended before: a
// namespace lives on without its name while one is still in it.
void Network::removeAll()
{
    for (auto it = m_made.rbegin(); it != m_made.rend(); ++it)
        run({m_ip, "netns", "delete", *it});
    m_made.clear();
}

void Network::ip(const std::vector<std::string>& args, const std::string& what)
{
    std::vector<std::string> argv{m_ip};
    argv.insert(argv.end(), args.begin(), args.end());
    const RunResult r = run(argv);
    if (!r.ended || r.exitCode != 0) {
        std::string command;
        for (const std::string& a : argv)
            command += " " + a;
        throw Unavailable(what + " (" + command.substr(1) + "): " + (r.ended ? r.output : "no end in time"));
    }
}

std::string Network::ns(const std::string& node) const
{
    return m_prefix + node;
}

// ip replaces itself with the command, so a signal sent to the started process reaches the program
// itself.
std::vector<std::string> Network::inside(const std::string& node, const std::vector<std::string>& argv) const
{
    std::vector<std::string> command{m_ip, "netns", "exec", ns(node)};
    command.insert(command.end(), argv.begin(), argv.end());
    return command;
}

bool Network::answersLocate(const std::string& node, const std::string& addr, int port, const std::string& objectKey,
                            int timeoutMs) const
{
    // The network namespace belongs to a thread: a thread of its own enters
    // the node's and ends with it, the rest of the process stays where it is.
    bool answered = false;
    const std::string path = "/run/netns/" + ns(node);
    std::thread probe([&] {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return;
        const bool entered = ::setns(fd, CLONE_NEWNET) == 0;
        ::close(fd);
        if (entered)
            answered = locate(addr, port, objectKey, timeoutMs);
    });
    // The thread writes `answered` and uses the arguments by reference, so it must end before the
    // result is read.
    probe.join();
    return answered;
}

}  // namespace zrmh
