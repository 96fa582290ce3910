#include "zrfaultsupport.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace zrfault {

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
    const int backlog = connecting == Connecting::Never ? 0 : 64;
    if (::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(m_fd, backlog) != 0) {
        const int e = errno;
        close();
        throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(e));
    }
    // The kernel queues backlog + 1 connections; once they are there, it
    // drops the handshake of every further one, which then retries for
    // minutes. The second filler is that first such connection.
    for (int i = 0; connecting == Connecting::Never && i < 2; ++i) {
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

namespace {

long statusKb(pid_t pid, const std::string& field)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, field.size() + 1, field + ":") == 0)
            return std::stol(line.substr(field.size() + 1));
    }
    return -1;
}

}  // namespace

long residentKb(pid_t pid)
{
    return statusKb(pid, "VmRSS");
}

long peakResidentKb(pid_t pid)
{
    return statusKb(pid, "VmHWM");
}

std::vector<std::string> askAll(zrit::ClientShell& shell, const std::vector<std::string>& commands, int answerMs)
{
    std::string text;
    for (const std::string& c : commands)
        text += c + "\n";
    std::vector<std::string> answers;
    // The write keeps the shell's output flowing, so a large batch cannot
    // block both sides.
    if (!shell.process().write(text, zrit::kStartMs + static_cast<int>(commands.size()) * 10))
        return answers;
    std::string line;
    while (answers.size() < commands.size() && shell.process().readLine(line, answerMs))
        answers.push_back(line);
    return answers;
}

}  // namespace zrfault
