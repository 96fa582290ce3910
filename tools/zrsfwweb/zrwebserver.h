// The web front end's HTTP and WebSocket server (Boost.Beast, on a thread
// of its own): the page, its script and Qt's qwebchannel.js, and the
// WebSocket /ws behind them, on one port, over TLS when a certificate is
// given. Every request must carry the token made at start, name the
// served address in its Host header and, for the WebSocket, in its Origin;
// WebSocket messages are bounded in size and rate. What it refuses is told
// once per peer and reason on standard error.
#ifndef ZRWEBSERVER_H
#define ZRWEBSERVER_H

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace zrweb {

// What the server is started with. Defaults in the README's settings table.
struct ServerOptions {
    std::string address = "127.0.0.1";  // served address; loopback unless given
    int port = 0;                        // 0: a free port
    // TLS (needed for an address other than loopback): PEM certificate
    // chain, its key, the file whose first line is the key's password
    // (empty: the key is not encrypted).
    std::string certFile;
    std::string keyFile;
    std::string keyPasswordFile;
    std::size_t maxMessageBytes = 64 * 1024;  // one WebSocket message, refused before it is read whole
    int maxMessagesPerSecond = 50;            // sustained, per connection
    int burstMessages = 200;                  // allowed above the rate at once
    int maxConnections = 16;                  // WebSocket connections at once
};

// One open WebSocket, as the Qt side sees it. `send` and `refuse` may be
// called on any thread but from a handler below, also after the server is
// gone; they do nothing once the connection has closed or the server has
// stopped. On a connection that is not busy the caller's thread does their
// work, the write included, before they return.
class Connection {
public:
    virtual ~Connection() = default;
    virtual void send(const QByteArray& text) = 0;
    virtual QString peer() const = 0;
    // Tells `reason` as a refusal of this peer (once per peer and reason)
    // and closes the connection; later messages of it are dropped.
    virtual void refuse(const QString& reason) = 0;
};

// The Qt side of the WebSocket: called on the server's thread, or on a
// thread inside Connection::send or refuse.
struct SocketHandlers {
    // A connection passed every check; the returned cookie comes back with
    // its messages and its close.
    std::function<void*(const std::shared_ptr<Connection>&)> opened;
    std::function<void(void* cookie, const QByteArray& message)> message;
    std::function<void(void* cookie)> closed;
};

class WebServer {
public:
    WebServer(ServerOptions options, SocketHandlers handlers);
    // Stops the server; no handler runs after it returns.
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    // Starts serving. False with `error` set when it cannot (the address is
    // taken, TLS settings do not load, a non-loopback address without TLS).
    bool start(QString& error);

    // The URL to open, token included; valid after start.
    QString url() const;
    int port() const { return m_port; }
    const std::string& token() const { return m_token; }

    // The server's state, shared by its connections (internal).
    struct Impl;

private:
    ServerOptions m_options;
    std::shared_ptr<Impl> m_impl;  // shared with the connections' handles
    int m_port = 0;
    std::string m_token;
};

// True when `address` is a loopback address (127.0.0.0/8, ::1, localhost).
bool isLoopback(const std::string& address);

}  // namespace zrweb

#endif
