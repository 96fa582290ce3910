// Child processes, temporary folders, silent listeners and notify sockets;
// see zrtestprocess.h.
#include "zrtestprocess.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <filesystem>
#include <poll.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// glibc 2.36 declares these without C linkage for C++ (mended in 2.37).
extern "C" {
#include <sys/pidfd.h>
}

// Runs child processes for tests over three pipes, and adds temporary folders, silent TCP
// listeners and Unix sockets. pump() is the one place that reads the child's output: it appends to
// m_outBuf and m_errBuf, and every waiting call goes through it so that a talkative child never
// blocks on a full pipe. m_reaped records that the exit status was collected; from then on the pid
// is neither signalled nor waited for. A descriptor member of -1 means closed. Timeouts become one
// steady-clock deadline per call, so repeated waits inside a call don't add up.
extern char** environ;

namespace zrtest {

namespace {

using Clock = std::chrono::steady_clock;

// A wait for a child that SIGKILL ended: it cannot outlast this.
const int kForeverMs = 60000;

// Never negative, because poll() takes a negative timeout as "wait forever". Fractions are cut
// off: 0.9 ms left counts as 0, which callers treat as expired.
int remainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Resetting to -1 makes a second call harmless and is how pump() and write() learn that the pipe
// is gone.
void closeFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// The environment of the child: ours, with `changes` applied.
std::vector<std::string> childEnvironment(const std::vector<std::string>& changes)
{
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e)
        env.emplace_back(*e);
    // "A=1" replaces every inherited entry starting with "A=", while a bare "A" has no '=' and
    // only removes them. The '=' in the key keeps "AB=2" untouched when "A" changes.
    for (const std::string& change : changes) {
        const std::size_t eq = change.find('=');
        const std::string key = change.substr(0, eq) + "=";
        for (auto it = env.begin(); it != env.end();) {
            if (it->compare(0, key.size(), key) == 0)
                it = env.erase(it);
            else
                ++it;
        }
        if (eq != std::string::npos)
            env.push_back(change);
    }
    return env;
}

// fd[0] is the read end, fd[1] the write end. O_CLOEXEC keeps the ends out of every program
// executed later; a stray copy of a write end would hold back end of file.
struct Pipe {
    int fd[2] = {-1, -1};
    Pipe()
    {
        if (::pipe2(fd, O_CLOEXEC) != 0)
            throw std::runtime_error(std::string("pipe2: ") + std::strerror(errno));
    }
    ~Pipe()
    {
        closeFd(fd[0]);
        closeFd(fd[1]);
    }
};

}  // namespace

// Returns only once exec has succeeded or failed, so a program that cannot be run throws here
// instead of looking like a child that ended early.
ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env)
{
    if (argv.empty())
        throw std::runtime_error("ChildProcess: no program");
    // Everything the child needs is made before fork: between fork and exec
    // only async-signal-safe calls are allowed.
    std::vector<char*> args;
    // The pointers lead into the caller's argv and, below, into envStrings; both have to stay
    // alive and unchanged until the child has called execve.
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const std::vector<std::string> envStrings = childEnvironment(env);
    std::vector<char*> envp;
    for (const std::string& e : envStrings)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    // The first three become the child's descriptors 0, 1 and 2; dup2 clears close-on-exec on
    // those copies. status keeps the flag: a successful exec closes it and the parent reads end of
    // file, a failed one sends errno through it.
    Pipe in, out, err, status;
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The parent may have died before prctl took effect, in which case no death signal would
        // come any more.
        if (::getppid() != parent)
            ::_exit(127);
        ::dup2(in.fd[0], 0);
        ::dup2(out.fd[1], 1);
        ::dup2(err.fd[1], 2);
        ::signal(SIGPIPE, SIG_DFL);
        // A blocked signal stays blocked across exec, so an inherited mask could keep SIGTERM from
        // reaching the program.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(args[0], args.data(), envp.data());
        const int e = errno;
        if (::write(status.fd[1], &e, sizeof e) < 0) {
        }
        ::_exit(127);
    }
    m_pid = pid;
    // With the parent's own write end open, the read below would never see end of file after a
    // successful exec.
    closeFd(status.fd[1]);
    int execErrno = 0;
    ssize_t n;
    while ((n = ::read(status.fd[0], &execErrno, sizeof execErrno)) < 0 && errno == EINTR) {
    }
    // The child is collected here because the destructor does not run when a constructor throws.
    if (n > 0) {
        ::wait4(pid, &m_status, 0, &m_usage);
        m_reaped = true;
        throw std::runtime_error("cannot run " + argv[0] + ": " + std::strerror(execErrno));
    }
    m_pidFd = ::pidfd_open(pid, 0);  // -1 on an old kernel: waitExit then polls
    // The swaps take the parent's ends out of the Pipe objects, whose destructors then close the
    // child's ends. Otherwise m_out and m_err would never reach end of file. m_in is made
    // non-blocking because write() relies on EAGAIN to keep its deadline.
    std::swap(m_in, in.fd[1]);
    std::swap(m_out, out.fd[0]);
    std::swap(m_err, err.fd[0]);
    ::fcntl(m_in, F_SETFL, O_NONBLOCK);
}

// SIGKILL cannot be caught, so the wait without a time limit ends; it also leaves no zombie
// behind.
ChildProcess::~ChildProcess()
{
    if (!m_reaped && m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        while (::wait4(m_pid, &m_status, 0, &m_usage) < 0 && errno == EINTR) {
        }
        m_reaped = true;
    }
    closeFd(m_pidFd);
    closeFd(m_in);
    closeFd(m_out);
    closeFd(m_err);
}

// One poll and at most one read of 64 KiB per pipe. False means only that both output pipes are
// closed; a timeout returns true as well, so callers check their own deadline.
bool ChildProcess::pump(int timeoutMs)
{
    pollfd fds[3];
    int count = 0;
    if (m_out >= 0)
        fds[count++] = pollfd{m_out, POLLIN, 0};
    if (m_err >= 0)
        fds[count++] = pollfd{m_err, POLLIN, 0};
    const int pipes = count;
    if (count == 0)
        return false;
    if (m_pidFd >= 0 && !m_reaped)
        fds[count++] = pollfd{m_pidFd, POLLIN, 0};  // wakes the wait when the child ends
    const int r = ::poll(fds, count, timeoutMs);
    if (r <= 0)
        return true;
    // The process descriptor, when polled, sits right behind the pipes, at index `pipes`.
    if (count > pipes && fds[pipes].revents)
        reap();  // so that the descriptor, now always readable, is polled no more
    for (int i = 0; i < pipes; ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        char buf[65536];
        const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        // The index does not tell the streams apart: once m_out is closed, m_err is at index 0.
        int& fd = fds[i].fd == m_out ? m_out : m_err;
        std::string& sink = fds[i].fd == m_out ? m_outBuf : m_errBuf;
        if (n <= 0)
            closeFd(fd);
        else
            sink.append(buf, static_cast<std::size_t>(n));
    }
    return true;
}

// m_outRead marks how far lines were handed out; the buffer itself is kept for output(). With
// "a\nbc" buffered the first call gives "a" and sets m_outRead to 2, and "bc" waits for its
// newline. A last line without one is never returned. Timeout 0 looks only at what is already
// buffered.
bool ChildProcess::readLine(std::string& line, int timeoutMs)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const std::size_t nl = m_outBuf.find('\n', m_outRead);
        if (nl != std::string::npos) {
            line = m_outBuf.substr(m_outRead, nl - m_outRead);
            m_outRead = nl + 1;
            return true;
        }
        const int left = remainingMs(deadline);
        if (left == 0 || m_out < 0)
            return false;
        pump(left);
    }
}

// Lines that don't match are consumed, so a later readLine() won't see them; output() still has
// them.
bool ChildProcess::waitForLine(const std::string& prefix, int timeoutMs, std::string* line)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string l;
    while (readLine(l, remainingMs(deadline))) {
        if (l.compare(0, prefix.size(), prefix) == 0) {
            if (line)
                *line = l;
            return true;
        }
    }
    return false;
}

// On false, a part of the text may already have been written.
bool ChildProcess::write(const std::string& text, int timeoutMs)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::size_t done = 0;
    while (done < text.size()) {
        if (m_in < 0)
            return false;
        const ssize_t n = ::write(m_in, text.data() + done, text.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        if (remainingMs(deadline) == 0)
            return false;
        // Keep the child's output flowing, or it may stop reading.
        pump(0);
        // The wait is cut at 50 ms so that pump() runs again: a child stuck on its own full output
        // pipe would not read its input until that is drained.
        pollfd p{m_in, POLLOUT, 0};
        ::poll(&p, 1, std::min(remainingMs(deadline), 50));
    }
    return true;
}

bool ChildProcess::writeLine(const std::string& text)
{
    return write(text + "\n", 10000);
}

void ChildProcess::closeInput()
{
    closeFd(m_in);
}

// The answer is simply the next unread line of standard output, so commands and answers stay in
// step only if each command yields exactly one line.
std::string ChildProcess::ask(const std::string& command, int timeoutMs)
{
    if (!writeLine(command))
        return "<not written>";
    std::string line;
    if (!readLine(line, timeoutMs))
        return "<no answer>";
    return line;
}

// Asks at least once and returns the last answer, expected or not, for the caller to compare. The
// deadline is checked between questions, so the last one can run past it.
std::string ChildProcess::askUntil(const std::string& command, const std::string& expected, int answerMs,
                                   int timeoutMs)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string answer = ask(command, answerMs);
    while (answer != expected && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        answer = ask(command, answerMs);
    }
    return answer;
}

// Does nothing after reaping, since the system may have given the pid to another process.
void ChildProcess::signal(int signo)
{
    if (m_reaped || m_pid <= 0)
        return;
    ::kill(m_pid, signo);
    // kill returns before the threads of a busy child have taken a stop;
    // wait for the stop (or the end) without reaping it.
    if (signo == SIGSTOP) {
        siginfo_t info;
        while (::waitid(P_PID, static_cast<id_t>(m_pid), &info, WSTOPPED | WEXITED | WNOWAIT) < 0 && errno == EINTR) {
        }
    }
}

// Never blocks: WNOHANG gives 0 while the child runs. wait4 also fills in m_usage, the resources
// the child used.
bool ChildProcess::reap()
{
    if (m_reaped)
        return true;
    pid_t r;
    while ((r = ::wait4(m_pid, &m_status, WNOHANG, &m_usage)) < 0 && errno == EINTR) {
    }
    if (r == m_pid)
        m_reaped = true;
    return m_reaped;
}

// Tries reap() before looking at the clock, so a timeout of 0 still reports a child that has
// already ended. False leaves the child running.
bool ChildProcess::waitExit(int timeoutMs)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // Without a process descriptor, the pipes' poll wakes no sooner than
    // this when the child ends.
    const int slice = m_pidFd >= 0 ? 1000 : 20;
    while (!reap()) {
        const int left = remainingMs(deadline);
        if (left == 0)
            return false;
        // Drain the pipes meanwhile, so a child with much to say can end.
        if (!pump(std::min(left, slice))) {
            // Reached when both output pipes are closed and pump() returns at once; without a wait
            // here the loop would spin.
            pollfd p{m_pidFd, POLLIN, 0};
            if (m_pidFd < 0 || ::poll(&p, 1, std::min(left, slice)) < 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(std::min(left, 20)));
        }
    }
    // What was written before the end may still be in the pipes; a process
    // the child left behind may hold them open, hence the bound.
    const Clock::time_point drainEnd = Clock::now() + std::chrono::milliseconds(1000);
    while ((m_out >= 0 || m_err >= 0) && remainingMs(drainEnd) > 0)
        pump(std::min(remainingMs(drainEnd), 100));
    return true;
}

// True when the child ended within graceMs of SIGTERM or had ended before, false when SIGKILL was
// needed.
bool ChildProcess::stop(int graceMs)
{
    signal(SIGTERM);
    if (waitExit(graceMs))
        return true;
    signal(SIGKILL);
    waitExit(kForeverMs);
    return false;
}

// -1 while the child is not reaped and also when a signal ended it. After SIGKILL this gives -1
// and termSignal() gives 9.
int ChildProcess::exitCode() const
{
    return m_reaped && WIFEXITED(m_status) ? WEXITSTATUS(m_status) : -1;
}

int ChildProcess::termSignal() const
{
    return m_reaped && WIFSIGNALED(m_status) ? WTERMSIG(m_status) : 0;
}

// Everything since the start, including lines readLine() already returned. It makes a single pass
// without waiting, so waitExit() has to come first where the full output matters.
std::string ChildProcess::output()
{
    pump(0);
    return m_outBuf;
}

std::string ChildProcess::errors()
{
    pump(0);
    return m_errBuf;
}

TempDir::TempDir()
{
    // mkdtemp overwrites the X's in place, so this string becomes the real path.
    std::string templ = (std::filesystem::temp_directory_path() / "zrtest-XXXXXX").string();
    if (!::mkdtemp(templ.data()))
        throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
    m_path = templ;
}

TempDir::~TempDir()
{
    // The error_code overload reports failure without throwing, which a destructor must not do.
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

// Nothing here accepts a connection. With Connecting::Never even the handshake of later clients
// stays unfinished; otherwise they connect, up to the backlog, and get no answer. Port 0 lets the
// kernel choose, and getsockname reads the choice back into addr, which the fillers then connect
// to.
SilentListener::SilentListener(int port, Connecting connecting)
{
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0)
        throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    const int on = 1;
    ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    socklen_t len = sizeof addr;
    const int backlog = connecting == Connecting::Never ? 0 : 64;
    if (::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(m_fd, backlog) != 0 ||
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        // Saved first, because close() may change errno.
        const int e = errno;
        close();
        throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(e));
    }
    m_port = ntohs(addr.sin_port);
    // The kernel queues backlog + 1 connections; once they are there, it
    // drops the handshake of every further one, which then retries for
    // minutes. The second filler is that first such connection.
    for (int i = 0; connecting == Connecting::Never && i < 2; ++i) {
        // Non-blocking, or the second connect would hang in this constructor.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0)
            break;
        ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);  // in progress, or done
        m_fillers.push_back(fd);
        // The first one must be queued before the second knocks.
        pollfd done{fd, POLLOUT, 0};
        ::poll(&done, 1, 1000);
    }
}

SilentListener::~SilentListener()
{
    close();
}

void SilentListener::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    for (int fd : m_fillers)
        ::close(fd);
    m_fillers.clear();
}

// The caller owns the returned descriptor, and the file stays on disk after it is closed. Without
// `listen` the socket is bound only, so connecting to it is refused.
int unixSocketFile(const std::string& path, bool listen)
{
    sockaddr_un addr{};
    // The path must leave room for its terminating zero, which the copy below includes.
    if (path.size() >= sizeof addr.sun_path)
        throw std::runtime_error("socket path too long: " + path);
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        (listen && ::listen(fd, 1) != 0)) {
        const std::string why = std::strerror(errno);
        if (fd >= 0)
            ::close(fd);
        throw std::runtime_error("cannot make the socket file " + path + ": " + why);
    }
    return fd;
}

NotifySocket::NotifySocket(const std::string& path) : m_path(path)
{
    m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (m_fd < 0 || path.size() >= sizeof addr.sun_path)
        throw std::runtime_error("no notify socket");
    // No terminator is copied; addr was zeroed and the length check leaves at least one zero byte.
    std::copy(path.begin(), path.end(), addr.sun_path);
    if (::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        throw std::runtime_error("cannot bind the notify socket");
}

NotifySocket::~NotifySocket()
{
    ::close(m_fd);
    ::unlink(m_path.c_str());
}

// One datagram per call, cut at 4096 bytes. An empty string stands for a timeout, an error or an
// empty message alike.
std::string NotifySocket::next(int timeoutMs)
{
    pollfd p{m_fd, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) != 1)
        return std::string();
    char buffer[4096];
    const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

}  // namespace zrtest
