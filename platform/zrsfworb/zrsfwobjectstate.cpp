// Whether a published object answers, and where it is.
#include <zrsfw/zrsfwobjectstate.h>

#include <omniORB4/IIOP.h>
#include <omniORB4/omniIOR.h>
#include <omniORB4/omniORB.h>

#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The TCP address of the object's first IIOP profile; false when it has none.
bool tcpAddress(CORBA::Object_ptr obj, std::string& host, int& port)
{
    if (CORBA::is_nil(obj))
        return false;
    omniIOR* ior = obj->_PR_getobj()->_getIOR();  // a count of our own, released below
    bool found = false;
    const IOP::TaggedProfileList& profiles = ior->iopProfiles();
    for (CORBA::ULong i = 0; i < profiles.length() && !found; ++i) {
        if (profiles[i].tag != IOP::TAG_INTERNET_IOP)
            continue;
        try {
            IIOP::ProfileBody body;
            IIOP::unmarshalProfile(profiles[i], body);
            host = body.address.host.in() ? body.address.host.in() : "";
            port = body.address.port;
            found = !host.empty();
        } catch (const CORBA::SystemException&) {
            // a garbled profile: try the next
        }
    }
    ior->release();
    return found;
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
        if (::connect(fd, found->ai_addr, found->ai_addrlen) != 0) {
            if (errno == ECONNREFUSED) {
                refused = true;
            } else if (errno == EINPROGRESS) {
                pollfd p{fd, POLLOUT, 0};
                int error = 0;
                socklen_t length = sizeof error;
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
        break;
    }
    return "unreachable";
}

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
