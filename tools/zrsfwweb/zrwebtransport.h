// The WebSockets of the web front end as Qt WebChannel transports. Messages
// come in on the server's thread and are handed to the Qt thread in order;
// each is checked before QWebChannel sees it: only members that an object's
// own class declares (never QObject's, such as deleteLater) can be invoked
// or written, and debug messages are not taken.
#ifndef ZRWEBTRANSPORT_H
#define ZRWEBTRANSPORT_H

#include "zrwebserver.h"

#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QWebChannelAbstractTransport>

#include <memory>

class QWebChannel;

namespace zrweb {

// One WebSocket as a transport of the channel. Lives on the Qt thread.
class SocketTransport : public QWebChannelAbstractTransport {
    Q_OBJECT
public:
    explicit SocketTransport(std::shared_ptr<Connection> connection, QObject* parent = nullptr);

    void sendMessage(const QJsonObject& message) override;

    // A message of the page: checked, then given to the channel. A message
    // that fails the check is refused: told, and the connection closed.
    void receive(const QByteArray& text);

private:
    std::shared_ptr<Connection> m_connection;
};

// Why `message` must not reach QWebChannel, or "" when it may.
QString messageRefusal(const QJsonObject& message);

// The transports of one channel: SocketHandlers for the server that make a
// transport for each connection, on the Qt thread of `channel`.
class SocketBridge : public QObject {
    Q_OBJECT
public:
    explicit SocketBridge(QWebChannel* channel);

    // The handlers to start the server with. They may be called on any
    // thread; what they do happens on this object's thread, in their order.
    SocketHandlers handlers();

private:
    QWebChannel* m_channel;
    QHash<quintptr, SocketTransport*> m_transports;  // by cookie; Qt thread only
};

}  // namespace zrweb

#endif
