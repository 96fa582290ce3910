// Whether a published object answers, and where it is.
#include <zrsfw/zrsfwobjectstate.h>

#include <omniORB4/IIOP.h>
#include <omniORB4/omniIOR.h>
#include <omniORB4/omniORB.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The TCP address of the object's first IIOP profile, and its object key
// when `key` is given; false when it has none.
bool tcpAddress(CORBA::Object_ptr obj, std::string& host, int& port, std::string* key = nullptr)
{
    if (CORBA::is_nil(obj))
        return false;
    omniIOR* ior = obj->_PR_getobj()->_getIOR();  // a count of our own, released below
    bool found = false;
    const IOP::TaggedProfileList& profiles = ior->iopProfiles();
    // Stops at the first IIOP profile with a host name, so later profiles are not read; a profile
    // with an empty host counts as none and the search goes on.
    for (CORBA::ULong i = 0; i < profiles.length() && !found; ++i) {
        if (profiles[i].tag != IOP::TAG_INTERNET_IOP)
            continue;
        try {
            IIOP::ProfileBody body;
            IIOP::unmarshalProfile(profiles[i], body);
            host = body.address.host.in() ? body.address.host.in() : "";
            port = body.address.port;
            found = !host.empty();
            // Object keys are binary and may hold zero bytes, so the key is copied by its length,
            // not as a C string.
            if (found && key)
                key->assign(reinterpret_cast<const char*>(body.object_key.get_buffer()), body.object_key.length());
        } catch (const CORBA::SystemException&) {
            // a garbled profile: try the next
        }
    }
    ior->release();
    return found;
}

// A socket connected to `host`:`port` within `timeoutMs`, non-blocking; -1
// with the reason in `why`.
int connectTo(const std::string& host, int port, int timeoutMs, std::string& why)
{
    // The address family stays unspecified, so the host may resolve to IPv4 or IPv6; only the
    // first address found is tried.
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found) {
        why = "cannot resolve " + host;
        return -1;
    }
    // Non-blocking, so that connect returns at once and the poll below bounds the wait.
    int fd = ::socket(found->ai_family, found->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, found->ai_addr, found->ai_addrlen) != 0) {
        int error = errno;
        if (error == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            socklen_t length = sizeof error;
            // Preset for a poll that ends without an event. When the socket does become writable,
            // getsockopt overwrites it with the outcome of the connect, 0 for success.
            error = ETIMEDOUT;
            if (::poll(&p, 1, timeoutMs) == 1)
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
        }
        if (error != 0) {
            why = "cannot connect: " + std::string(std::strerror(error));
            ::close(fd);
            fd = -1;
        }
    }
    ::freeaddrinfo(found);
    return fd;
}

// True when `host`:`port` answers a connection attempt with a refusal within
// `timeoutMs`: reachable, but nothing listens there.
bool refusesConnections(const std::string& host, int port, int timeoutMs)
{
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found)
        return false;
    bool refused = false;
    const int fd = ::socket(found->ai_family, found->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd >= 0) {
        // A connect that succeeds at once means something listens there, so refused stays false.
        if (::connect(fd, found->ai_addr, found->ai_addrlen) != 0) {
            if (errno == ECONNREFUSED) {
                refused = true;
            } else if (errno == EINPROGRESS) {
                pollfd p{fd, POLLOUT, 0};
                int error = 0;
                socklen_t length = sizeof error;
                // Writable only says that the attempt has ended; SO_ERROR tells how. A timeout or
                // another error, such as no route to the host, is not a refusal.
                if (::poll(&p, 1, timeoutMs) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0)
                    refused = error == ECONNREFUSED;
            }
        }
        ::close(fd);
    }
    ::freeaddrinfo(found);
    return refused;
}

}  // namespace

// Asks the object itself through the ORB, then sorts failures by how certain they are: Dead needs
// a definite answer, from its ORB or from a host that refuses the connection. bindObjectToName
// relies on this to tell a live owner of a name from one it may replace.
ZrSfwObjectState zrSfwObjectState(CORBA::Object_ptr obj, int timeoutMs)
{
    if (CORBA::is_nil(obj))
        return ZrSfwObjectState::Dead;
    try {
        omniORB::setClientCallTimeout(obj, static_cast<CORBA::ULong>(timeoutMs));
        return obj->_non_existent() ? ZrSfwObjectState::Dead : ZrSfwObjectState::Alive;
    } catch (const CORBA::OBJECT_NOT_EXIST&) {
        return ZrSfwObjectState::Dead;
    } catch (const CORBA::TRANSIENT& e) {
        std::string host;
        int port = 0;
        // A failed connect alone does not tell a host with no listener from one that cannot be
        // reached, so a second, plain connection attempt decides. It has a timeoutMs of its own,
        // so this path can take longer than one timeout.
        if (e.minor() == omni::TRANSIENT_ConnectFailed && tcpAddress(obj, host, port) &&
            refusesConnections(host, port, timeoutMs))
            return ZrSfwObjectState::Dead;
        return ZrSfwObjectState::Unreachable;
    } catch (...) {
        return ZrSfwObjectState::Unreachable;
    }
}

const char* zrSfwObjectStateName(ZrSfwObjectState state)
{
    switch (state) {
    case ZrSfwObjectState::Alive:
        return "alive";
    case ZrSfwObjectState::Dead:
        return "dead";
    case ZrSfwObjectState::Unreachable:
        // Leaves the switch for the shared return below, which also covers a value outside the
        // enumeration.
        break;
    }
    return "unreachable";
}

// Meant for messages, so it does not throw for a nil or unreadable reference but gives "-". Host
// "h" with port 2809 gives "giop:tcp:h:2809".
std::string zrSfwObjectEndpoint(CORBA::Object_ptr obj)
{
    std::string host;
    int port = 0;
    try {
        if (tcpAddress(obj, host, port))
            return "giop:tcp:" + host + ":" + std::to_string(port);
    } catch (...) {
    }
    return "-";
}

// Speaks GIOP over a connection of its own instead of calling through the ORB, so even an object
// of this process is asked through its network endpoint, as a remote client would.
bool zrSfwAnswersLocate(CORBA::Object_ptr obj, int timeoutMs, std::string& why)
{
    std::string host, key;
    int port = 0;
    try {
        // Without a TCP endpoint there is nothing to ask, which counts as a pass; `why` is then
        // set although the result is true.
        if (!tcpAddress(obj, host, port, &key) || port == 0) {
            why = "it has no TCP endpoint";
            return true;
        }
    } catch (...) {
        why = "its reference cannot be read";
        return false;
    }
    // One deadline covers connecting, sending and receiving: time spent in connectTo is no longer
    // left for the loops below.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    auto left = [&deadline]() {
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        // Never negative, because poll takes a negative timeout as waiting without limit.
        return ms > 0 ? static_cast<int>(ms) : 0;
    };
    const int fd = connectTo(host, port, timeoutMs, why);
    if (fd < 0)
        return false;
    // A GIOP 1.2 LocateRequest, little endian: header, request id, a
    // KeyAddr target (discriminator, two bytes of padding) and the key.
    std::string message("GIOP\x01\x02\x01\x03", 8);
    // Shifts instead of copying memory, so the bytes come out little endian on any host: 22
    // becomes 16 00 00 00 in hex.
    auto putLong = [](std::string& out, std::uint32_t value) {
        for (int i = 0; i < 4; ++i)
            out += static_cast<char>((value >> (8 * i)) & 0xff);
    };
    std::string body;
    putLong(body, 1);                                  // request id
    // The explicit length is needed: as a C string the literal would end at its first zero byte
    // and add nothing.
    body.append("\x00\x00\x00\x00", 4);             // KeyAddr, padding
    putLong(body, static_cast<std::uint32_t>(key.size()));
    body += key;
    // The header's size field counts only what follows the 12 header bytes; a key of 10 bytes
    // gives 4 + 4 + 4 + 10 = 22.
    putLong(message, static_cast<std::uint32_t>(body.size()));
    message += body;
    bool answered = false;
    std::size_t sent = 0;
    std::string reply;
    while (sent < message.size() && left() > 0) {
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, left()) != 1)
            break;
        // May take only part of the message, hence the loop; MSG_NOSIGNAL turns a closed
        // connection into an error instead of SIGPIPE.
        const ssize_t n = ::send(fd, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += static_cast<std::size_t>(n);
    }
    // The LocateReply: 12 bytes of header, the request id, the status.
    while (sent == message.size() && reply.size() < 20 && left() > 0) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, left()) != 1)
            break;
        char buffer[64];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        // The reply can arrive in pieces, so it is collected until the 20 bytes that include the
        // status are there.
        reply.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // Byte 7 of a GIOP header is the message type, 4 for LocateReply; bit 0 of byte 6 gives the
    // sender's byte order.
    if (reply.size() >= 20 && reply.compare(0, 4, "GIOP") == 0 && reply[7] == 4) {
        const bool little = (reply[6] & 1) != 0;
        std::uint32_t status = 0;
        for (int i = 0; i < 4; ++i) {
            const auto byte = static_cast<std::uint32_t>(static_cast<unsigned char>(reply[16 + i]));
            // Status 1 arrives as 01 00 00 00 in little endian and as 00 00 00 01 in big endian;
            // in the second case the last byte, i = 3, is shifted by 0.
            status |= little ? byte << (8 * i) : byte << (8 * (3 - i));
        }
        answered = status == 1;  // OBJECT_HERE
        if (!answered)
            why = "its ORB does not know it (locate status " + std::to_string(status) + ")";
    } else {
        why = "no answer from its ORB at giop:tcp:" + host + ":" + std::to_string(port) + " within " +
              std::to_string(timeoutMs) + " ms";
    }
    return answered;
}
