// The host's control endpoint.
#include "zrsfwhostcontrol.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace zrhost {

namespace {

// The one form in which serve reports refused peers, bad requests and answers that are too long.
QJsonObject errorAnswer(const QString& reason)
{
    QJsonObject answer;
    answer[QStringLiteral("ok")] = false;
    answer[QStringLiteral("error")] = reason;
    return answer;
}

// Milliseconds left until `deadline`, at least 0.
int leftMs(std::chrono::steady_clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Clamped because poll takes a negative timeout as wait for ever; with 0 it only looks and
    // returns at once.
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Reads up to the first line break into `line`, within `deadline`; false
// with the reason in `why` on timeout, end of input or too long a line.
bool readLine(int fd, std::chrono::steady_clock::time_point deadline, QByteArray& line, QString& why)
{
    for (;;) {
        const int at = line.indexOf('\n');
        if (at >= 0) {
            // Whatever follows the break is dropped, as a connection carries one request.
            line.truncate(at);
            return true;
        }
        // Tested before each read of at most 1024 bytes, so line never holds more than 4096 + 1024
        // = 5120 bytes.
        if (static_cast<std::size_t>(line.size()) > kMaxRequest) {
            why = QStringLiteral("request longer than %1 bytes").arg(kMaxRequest);
            return false;
        }
        pollfd p{fd, POLLIN, 0};
        // The deadline is fixed for the whole line; a peer sending byte by byte gains no time.
        if (::poll(&p, 1, leftMs(deadline)) != 1) {
            why = QStringLiteral("no whole request line within %1 ms").arg(kRequestMs);
            return false;
        }
        char buffer[1024];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // The descriptor does not block, so a read may find nothing even after poll; the next
        // round waits again for what time is left.
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0) {
            why = QStringLiteral("the request ended without a line break");
            return false;
        }
        line.append(buffer, static_cast<int>(n));
    }
}

// Writes all of `data` within `deadline`; false when the peer does not take it.
bool writeAll(int fd, const QByteArray& data, std::chrono::steady_clock::time_point deadline)
{
    const char* at = data.constData();
    std::size_t left = static_cast<std::size_t>(data.size());
    while (left > 0) {
        // Without MSG_NOSIGNAL a peer that has closed its end would raise SIGPIPE, which by
        // default ends the process. A send may take only part of the data, hence the loop.
        const ssize_t n = ::send(fd, at, left, MSG_NOSIGNAL);
        if (n > 0) {
            at += n;
            left -= static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            return false;
        // The socket buffer is full: wait until the peer has taken some of it.
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, leftMs(deadline)) != 1)
            return false;
    }
    return true;
}

}  // namespace

pid_t controlSocketOwner(const char* name)
{
    const std::size_t prefix = std::strlen(kControlPrefix), suffix = std::strlen(kControlSuffix);
    const std::size_t size = std::strlen(name);
    // One to nine digits must stand between prefix and suffix; nine fit a 32-bit pid_t without
    // overflow. The length is tested first, so the suffix comparison cannot start before the name.
    // For zrsfwhost-42.ctl the size is 16 = 10 + 2 + 4, and the result is 42.
    if (size <= prefix + suffix || size > prefix + 9 + suffix || std::strncmp(name, kControlPrefix, prefix) != 0 ||
        std::strcmp(name + size - suffix, kControlSuffix) != 0)
        return 0;
    pid_t pid = 0;
    for (const char* p = name + prefix; p < name + size - suffix; ++p) {
        if (*p < '0' || *p > '9')
            return 0;
        pid = pid * 10 + (*p - '0');
    }
    return pid;
}

ZrHostControl::~ZrHostControl()
{
    // A std::thread destroyed while still joinable would terminate the process.
    stop();
}

bool ZrHostControl::start(const std::string& path, Handler handler, std::string& why)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Equal length is refused too, since the terminating zero is copied as well.
    if (path.size() >= sizeof addr.sun_path) {
        why = "the socket path " + path + " is too long";
        return false;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    m_listen = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_listen < 0 || ::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        why = std::string("cannot make a socket: ") + std::strerror(errno);
        stop();
        return false;
    }
    ::unlink(path.c_str());  // a socket left by an earlier process of this pid
    // Made 0600 from the start: the folder is the user's alone anyway, and
    // the peer's user is checked on every connection.
    const mode_t before = ::umask(0177);
    // The mask 0177 leaves 0600 of 0777. It applies to the whole process, so it is restored right
    // after bind.
    const int bound = ::bind(m_listen, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    ::umask(before);
    if (bound != 0 || ::listen(m_listen, 16) != 0) {
        why = "cannot listen on " + path + ": " + std::strerror(errno);
        stop();
        return false;
    }
    // Set only once the socket listens: stop removes the file at m_path, and after an earlier
    // failure it finds the path empty.
    m_path = path;
    m_handler = std::move(handler);
    try {
        m_thread = std::thread(&ZrHostControl::run, this);
    } catch (const std::system_error& e) {
        why = std::string("cannot start the control thread: ") + e.what();
        stop();
        return false;
    }
    return true;
}

void ZrHostControl::stop()
{
    // Not joinable when never started or already stopped, so a repeated call is harmless. The
    // handler must not call stop, as the thread would then join itself.
    if (m_thread.joinable()) {
        const char wake = 1;
        while (::write(m_wake[1], &wake, 1) < 0 && errno == EINTR) {
        }
        m_thread.join();
    }
    // Closed only after the join, because run polls these descriptors until it returns. The -1
    // keeps a later call from closing them again.
    for (int* fd : {&m_listen, &m_wake[0], &m_wake[1]}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
    if (!m_path.empty())
        ::unlink(m_path.c_str());
    m_path.clear();
}

void ZrHostControl::run()
{
    for (;;) {
        pollfd p[2] = {{m_listen, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // Looked at before the listening socket, so connections still waiting are not served once
        // stop has written its byte.
        if (p[1].revents)
            return;
        // Non-blocking, as readLine and writeAll rely on poll alone to keep their deadlines.
        const int peer = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (peer < 0)
            continue;  // gone again, or out of files for a moment: the next poll tells
        serve(peer);
        ::close(peer);
    }
}

void ZrHostControl::serve(int peer)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRequestMs);
    QJsonObject answer;
    ucred cred{};
    socklen_t length = sizeof cred;
    QByteArray line;
    QString why;
    // The kernel supplies these credentials, not the peer's data, so the user is checked before a
    // byte is read.
    if (::getsockopt(peer, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0) {
        answer = errorAnswer(QStringLiteral("refused: the peer's user is unknown"));
    } else if (cred.uid != ::getuid() && cred.uid != 0) {
        answer = errorAnswer(QStringLiteral("refused: user %1 is neither the host's user (%2) nor root")
                                 .arg(cred.uid)
                                 .arg(::getuid()));
    } else if (!readLine(peer, deadline, line, why)) {
        answer = errorAnswer(why);
    } else {
        QJsonParseError error;
        const QJsonDocument request = QJsonDocument::fromJson(line, &error);
        if (error.error != QJsonParseError::NoError || !request.isObject())
            answer = errorAnswer(QStringLiteral("the request is no JSON object"));
        else
            answer = m_handler(request.object());
    }
    QByteArray out = QJsonDocument(answer).toJson(QJsonDocument::Compact);
    // At exactly kMaxAnswer bytes the line break would exceed the bound, hence >=.
    if (static_cast<std::size_t>(out.size()) >= kMaxAnswer)
        out = QJsonDocument(errorAnswer(QStringLiteral("the answer is longer than %1 bytes").arg(kMaxAnswer)))
                  .toJson(QJsonDocument::Compact);
    out.append('\n');
    // A fresh deadline, since reading and the handler may have used up the first. The result is
    // ignored: run closes the connection either way.
    writeAll(peer, out, std::chrono::steady_clock::now() + std::chrono::milliseconds(kRequestMs));
}

}  // namespace zrhost
