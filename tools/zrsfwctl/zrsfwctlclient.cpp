/*
 * Finds the hosts' control sockets and exchanges JSON with them, one request per connection. Every
 * exchange goes through ask, which connects, sends a line, reads until the host closes and parses
 * the whole as one object. findHosts builds on it: it lists the fitting sockets in the user's
 * folders, says hello to all of them in parallel and keeps those that identify themselves.
 * pickHost then chooses from that list without touching a socket. Nothing is kept between calls,
 * and each ask closes its own descriptor.
 */
#include "zrsfwctlclient.h"

#include "../zrsfwhost/zrsfwhostcontrol.h"

#include <zrsfworbsettings.h>

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <future>
#include <glob.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace zrctl {

// Blocks the caller. `answer` is assigned only on success and `why` only on failure.
bool ask(const std::string& socket, const QJsonObject& request, int timeoutMs, QJsonObject& answer, QString& why,
         bool* reached)
{
    if (reached)
        *reached = false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path must leave room for the ending null byte that the copy below includes: with the 108
    // bytes Linux gives sun_path, 107 characters fit and 108 are refused.
    if (socket.size() >= sizeof addr.sun_path) {
        why = QStringLiteral("socket path too long: %1").arg(QString::fromStdString(socket));
        return false;
    }
    std::memcpy(addr.sun_path, socket.c_str(), socket.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        // The error text is taken before close, which could change errno.
        why = QStringLiteral("cannot reach %1: %2").arg(QString::fromStdString(socket), QString::fromLocal8Bit(std::strerror(errno)));
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    if (reached)
        *reached = true;
    QByteArray line = QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n';
    // Set once for the whole answer, not for each read: with 2000 ms, data that arrives after 1500
    // ms leaves 500 ms for the rest.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    auto left = [&] {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        // Never negative, since poll would take that as waiting without limit.
        return ms > 0 ? static_cast<int>(ms) : 0;
    };
    // A host that refuses the peer answers at once, without reading: a
    // failed send is no reason to give up before reading its answer.
    ::send(fd, line.constData(), static_cast<size_t>(line.size()), MSG_NOSIGNAL);
    QByteArray data;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, left()) != 1) {
            why = QStringLiteral("no answer from %1 within %2 ms").arg(QString::fromStdString(socket)).arg(timeoutMs);
            ::close(fd);
            return false;
        }
        char buffer[65536];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        // The host's closing the connection marks the end of the answer. One cut short fails the
        // parse below.
        if (n <= 0)
            break;
        data.append(buffer, static_cast<int>(n));
        // Bounds the memory a host can make the caller use, to the limit plus at most one buffer.
        if (static_cast<std::size_t>(data.size()) > zrhost::kMaxAnswer) {
            why = QStringLiteral("the answer of %1 is longer than %2 bytes").arg(QString::fromStdString(socket)).arg(zrhost::kMaxAnswer);
            ::close(fd);
            return false;
        }
    }
    ::close(fd);
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(data, &error);
    // An empty answer fails here too. "ok" is not looked at: {"ok":false} still returns true, and
    // the caller must check it.
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        why = QStringLiteral("%1 answered no JSON object").arg(QString::fromStdString(socket));
        return false;
    }
    answer = doc.object();
    return true;
}

std::vector<std::string> folders(Reach reach)
{
    std::vector<std::string> out;
    std::string why;
    const std::string own = zrsfw_detail::privateSocketDir(why);
    if (!own.empty())
        out.push_back(own);
    if (reach == Reach::EveryUserForRoot && ::getuid() == 0) {
        for (const char* pattern : {"/tmp/zrsfw-*", "/run/user/*/zrsfw"}) {
            glob_t found{};
            if (::glob(pattern, GLOB_ONLYDIR, nullptr, &found) == 0)
                for (std::size_t i = 0; i < found.gl_pathc; ++i)
                    out.push_back(found.gl_pathv[i]);
            ::globfree(&found);
        }
    }
    // unique removes only neighbours, hence the sort. For root the own folder, say /tmp/zrsfw-0,
    // also matches a pattern above, and its hosts would otherwise be listed twice.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

namespace {

// The control sockets in the folders, by path.
std::vector<std::string> controlSockets(Reach reach)
{
    std::vector<std::string> sockets;
    const std::size_t prefix = std::strlen(zrhost::kControlPrefix), suffix = std::strlen(zrhost::kControlSuffix);
    for (const std::string& dir : folders(reach)) {
        DIR* d = ::opendir(dir.c_str());
        if (!d)
            continue;
        while (dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            // Asking for a longer name demands something between prefix and suffix, and keeps
            // name.size() - suffix from wrapping below zero.
            if (name.size() > prefix + suffix && name.compare(0, prefix, zrhost::kControlPrefix) == 0 &&
                name.compare(name.size() - suffix, suffix, zrhost::kControlSuffix) == 0)
                sockets.push_back(dir + "/" + name);
        }
        ::closedir(d);
    }
    return sockets;
}

// What the host at `socket` says to hello; an empty identity and the
// line to tell in `told` (empty when nothing listens there) when it cannot.
QJsonObject hello(const std::string& socket, const char* command, std::string& told)
{
    QJsonObject answer;
    QString why;
    bool reached = false;
    if (!ask(socket, QJsonObject{{QStringLiteral("command"), QStringLiteral("hello")}}, kHelloMs, answer, why, &reached)) {
        // Nothing listening means a socket left behind, so `told` stays empty and findHosts passes
        // it over silently.
        if (reached)
            told = std::string(command) + " error " + why.toLocal8Bit().toStdString();
        return QJsonObject();
    }
    if (!answer.value(QStringLiteral("ok")).toBool()) {
        // The host's own error text need not name the socket, so it is added here; the reasons
        // from ask already contain it.
        told = std::string(command) + " error " + socket + ": " +
               answer.value(QStringLiteral("error")).toString().toLocal8Bit().toStdString();
        return QJsonObject();
    }
    return answer.value(QStringLiteral("host")).toObject();
}

}  // namespace

std::vector<Host> findHosts(const char* command, Reach reach)
{
    // Asked all at once: a host that hangs (or is stopped) costs its hello
    // time once, not once for every host behind it.
    const std::vector<std::string> sockets = controlSockets(reach);
    std::vector<std::future<QJsonObject>> identities;
    // Sized up front, because the threads hold references to its elements and to those of
    // `sockets`; neither vector may change size while they run.
    std::vector<std::string> told(sockets.size());
    // The async policy forces a thread for each socket. The default one may defer the calls, which
    // would then run one by one in get().
    for (std::size_t i = 0; i < sockets.size(); ++i)
        identities.push_back(std::async(std::launch::async, hello, std::cref(sockets[i]), command, std::ref(told[i])));
    std::vector<Host> hosts;
    for (std::size_t i = 0; i < sockets.size(); ++i) {
        // get() waits for the thread to end, so told[i] may be read only after it. Printing here
        // keeps the lines whole and in socket order.
        const QJsonObject identity = identities[i].get();
        if (!told[i].empty())
            std::fprintf(stderr, "%s\n", told[i].c_str());
        if (!identity.isEmpty())
            hosts.push_back(Host{sockets[i], identity});
    }
    std::sort(hosts.begin(), hosts.end(), [](const Host& a, const Host& b) {
        // Compared as numbers, so pid 900 comes before 10000.
        return a.identity.value(QStringLiteral("pid")).toDouble() < b.identity.value(QStringLiteral("pid")).toDouble();
    });
    return hosts;
}

bool pickHost(const std::vector<Host>& hosts, const QString& which, Host& picked, QString& why)
{
    bool isPid = false;
    // A `which` that reads as a whole number is compared with pids only, anything else with names
    // only.
    const long long pid = which.toLongLong(&isPid);
    std::vector<const Host*> matches;
    for (const Host& h : hosts) {
        const bool match = isPid ? static_cast<long long>(h.identity.value(QStringLiteral("pid")).toDouble()) == pid
                                 : h.identity.value(QStringLiteral("name")).toString() == which;
        if (match)
            matches.push_back(&h);
    }
    if (matches.empty()) {
        why = QStringLiteral("no host %1 on this machine").arg(which.left(80));
        return false;
    }
    // Hosts may share a name, for instance through configuration files of the same base name. The
    // message then lists their pids: "web names 2 hosts (pids 812, 4711): give a pid".
    if (matches.size() > 1) {
        QStringList pids;
        for (const Host* h : matches)
            pids << QString::number(static_cast<long long>(h->identity.value(QStringLiteral("pid")).toDouble()));
        why = QStringLiteral("%1 names %2 hosts (pids %3): give a pid").arg(which.left(80)).arg(matches.size()).arg(pids.join(QStringLiteral(", ")));
        return false;
    }
    // A copy, so the result does not depend on how long `hosts` lives.
    picked = *matches.front();
    return true;
}

}  // namespace zrctl
