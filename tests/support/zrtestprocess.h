// Test support: a child program with pipes on its standard streams and
// bounded waits on everything, a temporary folder, a listening socket
// that never answers, and a socket that takes sd_notify messages. Part of `zr_test_support` (no GoogleTest), which the
// tests and the benchmarks link.
#ifndef ZRTESTPROCESS_H
#define ZRTESTPROCESS_H

#include <string>
#include <sys/resource.h>
#include <sys/types.h>
#include <vector>

namespace zrtest {

// One child process. It runs `argv` with this process's environment plus
// `env` ("NAME=value" entries replace or add variables; "NAME" alone removes
// one). Its standard input, output and error are pipes. The child is killed
// (SIGKILL) and reaped when the object is destroyed, and dies with the thread
// that started it (PR_SET_PDEATHSIG): start it from a thread that outlives
// the object. Not copyable.
class ChildProcess {
public:
    // Throws std::runtime_error when the program cannot be started.
    ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The next whole line of standard output, without its line break. False
    // when none came within `timeoutMs` or the output ended first.
    bool readLine(std::string& line, int timeoutMs);
    // Reads lines until one starts with `prefix`; that line goes to `line`
    // when given. False on timeout or end of output.
    bool waitForLine(const std::string& prefix, int timeoutMs, std::string* line = nullptr);
    // Writes `text` and a line break to standard input. False when the child
    // no longer reads.
    bool writeLine(const std::string& text);
    // Writes `text` as it stands (no line break), in pieces as the pipe takes
    // them, for at most `timeoutMs`. False when not all of it could be written.
    bool write(const std::string& text, int timeoutMs);
    // Ends standard input.
    void closeInput();
    // For a line-by-line program such as the client shell: writes `command`
    // as a line and returns the next line of output; "<not written>" when
    // the child no longer reads, "<no answer>" when no line came within
    // `timeoutMs`.
    std::string ask(const std::string& command, int timeoutMs);
    // Asks `command` again (each answer awaited `answerMs`), 50 ms apart,
    // until the answer is `expected` or `timeoutMs` passed; returns the last
    // answer. For listener events, which
    // arrive on their own connection shortly after the call that caused them.
    std::string askUntil(const std::string& command, const std::string& expected, int answerMs, int timeoutMs);

    // Sends `signo`; for SIGSTOP, returns once every thread of the child has
    // stopped (or it has ended).
    void signal(int signo);
    // Waits for the child to end, at most `timeoutMs`, waking the moment it
    // ends (its process descriptor is polled with the pipes). True when it
    // ended; then exitCode(), termSignal() and usage() tell how.
    bool waitExit(int timeoutMs);
    // Ends the child: SIGTERM, then SIGKILL after `graceMs`. True when it
    // ended on the SIGTERM alone; exitCode() and termSignal() tell how.
    bool stop(int graceMs = 5000);
    bool exited() const { return m_reaped; }
    // The exit status, or -1 when it did not exit normally (or runs).
    int exitCode() const;
    // The signal that ended it, or 0.
    int termSignal() const;
    // The resources the ended child used (ru_maxrss: its peak resident
    // memory in KiB); all zero while it runs.
    const rusage& usage() const { return m_usage; }

    // What the child wrote to standard output and error so far (all of it).
    std::string output();
    std::string errors();
    pid_t pid() const { return m_pid; }

private:
    // Moves whatever is readable into the buffers, waiting at most
    // `timeoutMs` for something; false when nothing more can ever come.
    bool pump(int timeoutMs);

    // Reaps the child if it ended (WNOHANG); true when it is reaped.
    bool reap();

    pid_t m_pid = -1;
    int m_pidFd = -1;  // readable once the child ended
    int m_in = -1;
    int m_out = -1;
    int m_err = -1;
    bool m_reaped = false;
    int m_status = 0;
    rusage m_usage{};
    std::string m_outBuf;        // all of standard output
    std::size_t m_outRead = 0;   // how much of it readLine has consumed
    std::string m_errBuf;        // all of standard error
};

// A Unix socket file at `path`: a socket bound there, listening when
// `listen`; the file stays when the returned descriptor is closed. Throws
// std::runtime_error when it cannot be made.
int unixSocketFile(const std::string& path, bool listen);

// A datagram socket where a host started under it sends its sd_notify
// messages, as systemd's NOTIFY_SOCKET. Throws std::runtime_error when it
// cannot be made. Not copyable.
class NotifySocket {
public:
    explicit NotifySocket(const std::string& path);
    ~NotifySocket();
    NotifySocket(const NotifySocket&) = delete;
    NotifySocket& operator=(const NotifySocket&) = delete;
    // The next message; empty when none came within `timeoutMs`.
    std::string next(int timeoutMs);

private:
    std::string m_path;
    int m_fd = -1;
};

// A fresh empty directory under the system's temporary directory, removed
// with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

// A listening socket on 127.0.0.1:`port` (0: a free port) that never
// accepts. InBacklog: connections complete in the kernel's backlog and
// requests are never answered, like a server that hangs. Never: the backlog
// is full, so that a new connection never completes, like a machine that
// vanished. Throws std::runtime_error when the port cannot be taken.
class SilentListener {
public:
    enum class Connecting { InBacklog, Never };
    explicit SilentListener(int port = 0, Connecting connecting = Connecting::InBacklog);
    ~SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    int port() const { return m_port; }
    // Stops listening; every connection it held is reset. Nothing when closed.
    void close();

private:
    int m_fd = -1;
    int m_port = 0;
    std::vector<int> m_fillers;  // connections that fill the backlog (Never)
};

}  // namespace zrtest

#endif
