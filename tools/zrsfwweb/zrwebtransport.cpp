/*
 * Carries JSON messages between open WebSockets and a QWebChannel. The handlers a bridge gives out
 * name each connection by a number and queue their work to the bridge's thread, where a hash maps
 * that number to its transport. An incoming text goes through receive, which parses it and asks
 * messageRefusal for a verdict before emitting it to the channel; replies go straight out through
 * sendMessage. The hash needs no lock, since only the queued calls touch it.
 */
#include "zrwebtransport.h"

#include <QJsonDocument>
#include <QJsonValue>
#include <QMetaMethod>
#include <QMetaObject>
#include <QWebChannel>

#include <atomic>

namespace zrweb {

namespace {

// The message types a page may send (Qt WebChannel's protocol).
enum ClientMessage { Init = 3, Idle = 4, Debug = 5, InvokeMethod = 6, ConnectToSignal = 7,
                     DisconnectFromSignal = 8, SetProperty = 9 };

// True when `method` (an index or a name, as qwebchannel.js sends it) is one
// of QObject's own methods.
bool isQObjectMethod(const QJsonValue& method)
{
    const QMetaObject& base = QObject::staticMetaObject;
    // Qt numbers inherited methods first, so an index below QObject's count is QObject's. A number
    // that is not an integer, such as 5.5, turns into -1 and is caught too.
    if (method.isDouble())
        return method.toInt(-1) < base.methodCount();
    const QByteArray name = method.toString().toUtf8();
    for (int i = 0; i < base.methodCount(); ++i) {
        const QByteArray signature = base.method(i).methodSignature();
        // Both spellings must match: "deleteLater" as well as "deleteLater()".
        if (name == base.method(i).name() || name == signature)
            return true;
    }
    return false;
}

}  // namespace

QString messageRefusal(const QJsonObject& message)
{
    const QJsonValue type = message.value(QLatin1String("type"));
    switch (type.toInt(-1)) {
    case Init:
    case Idle:
    case ConnectToSignal:
    case DisconnectFromSignal:
        return QString();
    case InvokeMethod: {
        const QJsonValue method = message.value(QLatin1String("method"));
        if (!method.isDouble() && !method.isString())
            return QStringLiteral("a call without a method");
        if (isQObjectMethod(method))
            return QStringLiteral("a call of %1, which is not a member of the object's own class")
                .arg(method.isString() ? method.toString().left(80) : QString::number(method.toInt()));
        return QString();
    }
    case SetProperty:
        // A missing or non-numeric property gives -1 and is refused along with QObject's own
        // indexes.
        if (message.value(QLatin1String("property")).toInt(-1) < QObject::staticMetaObject.propertyCount())
            return QStringLiteral("a write of a property that is not a member of the object's own class");
        return QString();
    case Debug:
        return QStringLiteral("a debug message");
    default:
        return QStringLiteral("a message of unknown type");
    }
}

SocketTransport::SocketTransport(std::shared_ptr<Connection> connection, QObject* parent)
    : QWebChannelAbstractTransport(parent), m_connection(std::move(connection))
{
}

void SocketTransport::sendMessage(const QJsonObject& message)
{
    m_connection->send(QJsonDocument(message).toJson(QJsonDocument::Compact));
}

void SocketTransport::receive(const QByteArray& text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    QString refusal;
    // Valid JSON is not enough: "[1]" parses without error but is no object.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        refusal = QStringLiteral("a message that is not a JSON object");
    else
        refusal = messageRefusal(document.object());
    if (!refusal.isEmpty()) {
        m_connection->refuse(refusal);
        return;
    }
    emit messageReceived(document.object(), this);
}

// The channel is the parent, so it deletes the bridge.
SocketBridge::SocketBridge(QWebChannel* channel) : QObject(channel), m_channel(channel) {}

SocketHandlers SocketBridge::handlers()
{
    // The handlers capture a bare pointer to this bridge, so it must outlive the server that calls
    // them.
    SocketHandlers handlers;
    handlers.opened = [this](const std::shared_ptr<Connection>& connection) -> void* {
        static std::atomic<quintptr> s_next{1};
        // Counting from 1 keeps the cookie from being null. It is a number because the transport
        // does not exist yet when it is returned.
        const quintptr cookie = s_next++;
        QMetaObject::invokeMethod(this, [this, connection, cookie] {
            auto* transport = new SocketTransport(connection, this);
            m_transports.insert(cookie, transport);
            m_channel->connectTo(transport);
        }, Qt::QueuedConnection);
        return reinterpret_cast<void*>(cookie);
    };
    handlers.message = [this](void* cookie, const QByteArray& text) {
        const quintptr key = reinterpret_cast<quintptr>(cookie);
        QMetaObject::invokeMethod(this, [this, key, text] {
            // A message queued after the close finds no entry and is dropped.
            if (SocketTransport* transport = m_transports.value(key))
                transport->receive(text);
        }, Qt::QueuedConnection);
    };
    handlers.closed = [this](void* cookie) {
        const quintptr key = reinterpret_cast<quintptr>(cookie);
        QMetaObject::invokeMethod(this, [this, key] {
            // Taking the entry out first makes a second close do nothing.
            if (SocketTransport* transport = m_transports.take(key)) {
                m_channel->disconnectFrom(transport);
                transport->deleteLater();
            }
        }, Qt::QueuedConnection);
    };
    return handlers;
}

}  // namespace zrweb
