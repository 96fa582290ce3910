// A private omniNames for tests; see zrtestnaming.h.
#include "zrtestnaming.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#ifndef ZR_OMNINAMES
#error "ZR_OMNINAMES (the path of omniNames) must be defined by the build"
#endif

namespace zrtest {

namespace {

using Clock = std::chrono::steady_clock;

// Closes a descriptor on every way out.
struct Fd {
    int fd;
    explicit Fd(int f) : fd(f) {}
    // A failed socket() leaves -1 here, so the result can be wrapped first and checked afterwards.
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// `port` is in host byte order; 0 lets the kernel pick a port when the address is bound.
sockaddr_in loopback(int port)
{
    sockaddr_in addr;
    std::memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    return addr;
}

// Never negative, because poll() takes a negative timeout as "wait for ever". With 0.4 ms left the
// cast gives 0, and poll() then only looks without waiting.
int remainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Waits for `events` on `fd` until the deadline; false on timeout or error.
bool waitFor(int fd, short events, Clock::time_point deadline)
{
    // The deadline is a fixed point in time, so a retry after a signal waits only for what is left
    // of it.
    for (;;) {
        pollfd p{fd, events, 0};
        const int r = ::poll(&p, 1, remainingMs(deadline));
        // This also counts POLLERR and POLLHUP, so true does not mean success: the caller's next
        // socket call reports the actual state.
        if (r > 0)
            return true;
        if (r == 0 || errno != EINTR)
            return false;
    }
}

void putULong(std::string& out, uint32_t v)  // little endian
{
    // The length 11 goes out as the bytes 0b 00 00 00, whatever the byte order of the host.
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// Reads four bytes in the sender's order: 00 00 00 01 gives 1 when `little` is false. The casts
// come before the shifts so that a high byte never shifts into the sign bit of an int.
uint32_t getULong(const unsigned char* p, bool little)
{
    return little ? (uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24)
                  : (uint32_t(p[3]) | uint32_t(p[2]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[0]) << 24);
}

std::string makeTempDir()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/zrnames-XXXXXX";
    // mkdtemp() overwrites the X's in place, so it needs a writable buffer with its own
    // terminator.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data()))
        throw std::runtime_error("zrtest: cannot create a data directory: " + std::string(std::strerror(errno)));
    return buf.data();
}

}  // namespace

int freeLoopbackPort()
{
    // Closed again on return, which frees the port for the child. No connection was ever made on
    // it, so none lingers to block the next bind.
    Fd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (s.fd < 0)
        throw std::runtime_error("zrtest: socket: " + std::string(std::strerror(errno)));
    sockaddr_in addr = loopback(0);
    if (::bind(s.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        throw std::runtime_error("zrtest: bind: " + std::string(std::strerror(errno)));
    // bind() was given port 0; getsockname() overwrites `addr` with the port the kernel chose.
    socklen_t len = sizeof addr;
    if (::getsockname(s.fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("zrtest: getsockname: " + std::string(std::strerror(errno)));
    return ntohs(addr.sin_port);
}

bool NamingServiceProcess::answersLocate(int port, int timeoutMs)
{
    // One deadline covers connecting, sending and receiving together; the non-blocking socket
    // makes every wait go through waitFor().
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    Fd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (s.fd < 0)
        return false;
    sockaddr_in addr = loopback(port);
    if (::connect(s.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (errno != EINPROGRESS || !waitFor(s.fd, POLLOUT, deadline))
            return false;
        // A failed connect also makes the socket writable, so only SO_ERROR tells whether the
        // connection stands.
        int err = 0;
        socklen_t len = sizeof err;
        if (::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0)
            return false;
    }

    // GIOP 1.0, little endian: LocateRequest { request_id, object_key }.
    const std::string key = "NameService";
    // The body is 4 bytes of id, 4 of length and 11 of key, 19 in all; with the 12-byte header the
    // message has 31 bytes.
    std::string body;
    putULong(body, 1);
    putULong(body, static_cast<uint32_t>(key.size()));
    body += key;
    std::string msg = "GIOP";
    msg.push_back(1);  // major
    msg.push_back(0);  // minor
    msg.push_back(1);  // little endian
    msg.push_back(3);  // LocateRequest
    // GIOP counts the bytes after the header only, so the body has to be complete before its size
    // is written.
    putULong(msg, static_cast<uint32_t>(body.size()));
    msg += body;

    std::size_t sent = 0;
    while (sent < msg.size()) {
        // MSG_NOSIGNAL turns a peer that hung up into an EPIPE error; the SIGPIPE sent otherwise
        // would by default end the test process.
        const ssize_t n = ::send(s.fd, msg.data() + sent, msg.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (!waitFor(s.fd, POLLOUT, deadline))
                return false;
        } else {
            return false;
        }
    }

    // LocateReply: 12 bytes of header, then request_id and locate_status.
    unsigned char reply[20];
    std::size_t got = 0;
    // TCP may deliver the reply in pieces, so reading goes on until all 20 bytes are there. An
    // early end of the stream (n == 0) counts as no answer.
    while (got < sizeof reply) {
        const ssize_t n = ::recv(s.fd, reply + got, sizeof reply - got, 0);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (!waitFor(s.fd, POLLIN, deadline))
                return false;
        } else {
            return false;
        }
    }
    // Byte 7 is the message type, where 4 is LocateReply; a MessageError (6), for instance, gives
    // false.
    if (std::memcmp(reply, "GIOP", 4) != 0 || reply[7] != 4)
        return false;
    // The server answers in its own byte order, so the flag of the reply decides, not the one we
    // sent.
    const bool little = (reply[6] & 1) != 0;
    // The request id at offset 12 is not compared: this connection carried a single request.
    return getULong(reply + 16, little) == 1;  // OBJECT_HERE
}

NamingServiceProcess::NamingServiceProcess(int startTimeoutMs) : m_timeoutMs(startTimeoutMs)
{
    std::string lastOutput;
    // Each attempt takes a new port and a new directory. A port lost to another process before
    // omniNames binds it costs one attempt, and omniNames refuses -start when its log already
    // exists.
    for (int attempt = 0; attempt < 5; ++attempt) {
        m_dataDir = makeTempDir();
        m_port = freeLoopbackPort();
        if (launch(true, m_timeoutMs))
            return;
        // launch() has let go of the process by now, so this is the text it saved in m_lastOutput.
        lastOutput = output();
        std::error_code ec;
        std::filesystem::remove_all(m_dataDir, ec);
    }
    throw std::runtime_error("zrtest: omniNames did not start; its output:\n" + lastOutput);
}

NamingServiceProcess::~NamingServiceProcess()
{
    // The process must end first, or it could still write into the directory while it is being
    // removed.
    stop();
    std::error_code ec;
    std::filesystem::remove_all(m_dataDir, ec);
}

bool NamingServiceProcess::launch(bool first, int timeoutMs)
{
    const std::string port = std::to_string(m_port);
    std::vector<std::string> args = {ZR_OMNINAMES};
    // Only -start takes a port. Later runs read it from the log in the data directory, which is
    // how a restart returns to the same port.
    if (first) {
        args.push_back("-start");
        args.push_back(port);
    }
    for (const std::string& a : {std::string("-datadir"), m_dataDir, std::string("-nohostname"),
                                 std::string("-ORBendPoint"), "giop:tcp:127.0.0.1:" + port})
        args.push_back(a);
    m_process = std::make_unique<ChildProcess>(args);
    m_process->closeInput();

    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Checked before the probe, so that a child that has already ended is not reported as
        // started because another server answers on its port.
        if (m_process->waitExit(0)) {
            // Saved before reset(), since output() reads from the process object while there is
            // one.
            m_lastOutput = output();  // exited: port taken, or a bad data directory
            m_process.reset();
            return false;
        }
        if (answersLocate(m_port, 500)) {
            m_started = true;
            return true;
        }
        // Tested after the probe, so even a timeout of 1 ms gives the child one try.
        if (Clock::now() >= deadline) {
            m_lastOutput = output();
            stop();
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void NamingServiceProcess::stop()
{
    if (!m_process)
        return;
    m_process->stop();
    m_process.reset();
}

void NamingServiceProcess::restart(bool forgetting)
{
    stop();
    if (forgetting) {
        std::error_code ec;
        // Only the entries go; the directory itself stays, because launch() passes the same path
        // again.
        for (const auto& entry : std::filesystem::directory_iterator(m_dataDir, ec))
            std::filesystem::remove_all(entry.path(), ec);
        // With the log gone, the next launch needs -start and the port once more.
        m_started = false;
    }
    // The port was just given up; it may linger a moment in the kernel.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(m_timeoutMs);
    // All tries share m_timeoutMs, and the first one is made in any case. Each launch() gets what
    // is left, at least 1 ms.
    do {
        if (launch(!m_started, remainingMs(deadline) > 0 ? remainingMs(deadline) : 1))
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (Clock::now() < deadline);
    throw std::runtime_error("zrtest: omniNames did not restart on port " + std::to_string(m_port) +
                             "; its output:\n" + output());
}

bool NamingServiceProcess::isRunning() const
{
    return m_process != nullptr;
}

pid_t NamingServiceProcess::pid() const
{
    return m_process ? m_process->pid() : 0;
}

std::string NamingServiceProcess::corbaloc() const
{
    // The empty protocol before the second colon stands for iiop.
    return "corbaloc::127.0.0.1:" + std::to_string(m_port) + "/NameService";
}

std::string NamingServiceProcess::initRef() const
{
    return "NameService=" + corbaloc();
}

std::string NamingServiceProcess::corbaname(const std::string& name) const
{
    std::string s = "corbaname::127.0.0.1:" + std::to_string(m_port);
    if (!name.empty())
        s += "#" + name;
    return s;
}

std::vector<std::string> NamingServiceProcess::orbArgs() const
{
    return {"-ORBInitRef", initRef()};
}

std::string NamingServiceProcess::output()
{
    return m_process ? m_process->output() + m_process->errors() : m_lastOutput;
}

}  // namespace zrtest
