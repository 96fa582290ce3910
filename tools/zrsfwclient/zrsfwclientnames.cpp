// The client shell's "names" command: lists a naming context and asks every
// bound object whether it exists.
#include "zrsfwclientnames.h"

#include <zrsfw/zrsfworbmanager.h>

#include <omniORB4/IIOP.h>
#include <omniORB4/Naming.hh>
#include <omniORB4/omniIOR.h>
#include <omniORB4/omniORB.h>

#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Bindings fetched per call of the naming service.
const CORBA::ULong kBatch = 256;

// The stringified form of one name component: id[.kind], with '/', '.' and
// '\' escaped by a backslash, as the naming service writes names.
QString componentText(const CosNaming::NameComponent& c)
{
    const auto escaped = [](const char* text) {
        QString out;
        for (const QChar ch : QString::fromUtf8(text ? text : "")) {
            if (ch == QLatin1Char('/') || ch == QLatin1Char('.') || ch == QLatin1Char('\\'))
                out += QLatin1Char('\\');
            out += ch;
        }
        return out;
    };
    QString text = escaped(c.id.in());
    const QString kind = escaped(c.kind.in());
    if (!kind.isEmpty() || text.isEmpty())
        text += QLatin1Char('.') + kind;
    return text;
}

QString nameText(const CosNaming::Name& name)
{
    QStringList parts;
    for (CORBA::ULong i = 0; i < name.length(); ++i)
        parts << componentText(name[i]);
    return parts.join(QLatin1Char('/'));
}

// The TCP address of the object's first IIOP profile; false when it has none.
bool tcpAddress(CORBA::Object_ptr obj, std::string& host, int& port)
{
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

// alive, dead or unreachable, as zrNamesAnswer tells.
const char* stateOf(CORBA::Object_ptr obj, bool hasTcp, const std::string& host, int port, int timeoutMs)
{
    try {
        omniORB::setClientCallTimeout(obj, static_cast<CORBA::ULong>(timeoutMs));
        return obj->_non_existent() ? "dead" : "alive";
    } catch (const CORBA::OBJECT_NOT_EXIST&) {
        return "dead";
    } catch (const CORBA::TRANSIENT& e) {
        if (e.minor() == omni::TRANSIENT_ConnectFailed && hasTcp && refusesConnections(host, port, timeoutMs))
            return "dead";
        return "unreachable";
    } catch (const CORBA::SystemException&) {
        return "unreachable";
    }
}

// The context to list: the root, or `context` resolved from it. Throws
// what the naming service throws.
CosNaming::NamingContext_ptr contextFor(CORBA::ORB_ptr orb, const QString& context)
{
    CORBA::Object_var rootObj = orb->resolve_initial_references("NameService");
    CosNaming::NamingContextExt_var root = CosNaming::NamingContextExt::_narrow(rootObj);
    if (CORBA::is_nil(root))
        throw CORBA::OBJECT_NOT_EXIST();
    if (context.isEmpty())
        return CosNaming::NamingContext::_duplicate(root);
    CosNaming::Name_var name = root->to_name(context.toUtf8().constData());
    CORBA::Object_var obj = root->resolve(name);
    return CosNaming::NamingContext::_narrow(obj);  // nil: bound, but no context
}

// The lines of every binding of `ctx`, in the order the naming service lists them.
QStringList bindingLines(CosNaming::NamingContext_ptr ctx, int timeoutMs)
{
    QStringList lines;
    CosNaming::BindingList_var list;
    CosNaming::BindingIterator_var rest;
    ctx->list(kBatch, list.out(), rest.out());
    for (;;) {
        for (CORBA::ULong i = 0; i < list->length(); ++i) {
            const CosNaming::Name& bound = list[i].binding_name;
            QString endpoint = QStringLiteral("-");
            const char* state = "unreachable";
            try {
                CORBA::Object_var obj = ctx->resolve(bound);
                std::string host;
                int port = 0;
                const bool hasTcp = !CORBA::is_nil(obj) && tcpAddress(obj, host, port);
                if (hasTcp)
                    endpoint = QStringLiteral("giop:tcp:%1:%2").arg(QString::fromStdString(host)).arg(port);
                state = CORBA::is_nil(obj) ? "dead" : stateOf(obj, hasTcp, host, port, timeoutMs);
            } catch (const CosNaming::NamingContext::NotFound&) {
                state = "dead";  // unbound since the listing
            } catch (const CORBA::Exception&) {
                state = "unreachable";
            }
            lines << QStringLiteral("name %1 %2 %3").arg(nameText(bound), QLatin1String(state), endpoint);
        }
        if (CORBA::is_nil(rest) || !rest->next_n(kBatch, list.out()))
            break;
    }
    if (!CORBA::is_nil(rest)) {
        try {
            rest->destroy();
        } catch (const CORBA::Exception&) {
            // the naming service drops it by itself
        }
    }
    return lines;
}

}  // namespace

QStringList zrNamesAnswer(const QString& context, int timeoutMs)
{
    ZrSfwOrbManager* manager = nullptr;
    if (ZrSfwOrbManager::getObject(manager) < 0 || !manager)
        return {QStringLiteral("names error no ORB")};
    QStringList lines;
    const QString shown = context.left(80);
    try {
        CosNaming::NamingContext_var ctx = contextFor(manager->orb(), context);
        if (CORBA::is_nil(ctx))
            lines << QStringLiteral("names error %1 is no naming context").arg(shown);
        else
            lines = bindingLines(ctx, timeoutMs);
        if (!CORBA::is_nil(ctx))
            lines << QStringLiteral("names %1").arg(lines.size());
    } catch (const CORBA::ORB::InvalidName&) {
        lines = QStringList{QStringLiteral("names error no NameService configured")};
    } catch (const CosNaming::NamingContext::InvalidName&) {
        lines = QStringList{QStringLiteral("names error %1 is no valid name").arg(shown)};
    } catch (const CosNaming::NamingContext::NotFound&) {
        lines = QStringList{QStringLiteral("names error %1 is not bound").arg(shown)};
    } catch (const CORBA::Exception& e) {
        lines = QStringList{QStringLiteral("names error naming service: %1").arg(QLatin1String(e._name()))};
    }
    manager->releaseObject(false);
    return lines;
}
