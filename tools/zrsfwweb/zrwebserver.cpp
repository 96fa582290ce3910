#include "zrwebserver.h"

#include <civetweb.h>
#include <openssl/ssl.h>

#include <QFile>
#include <QRandomGenerator>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <utility>

namespace zrweb {

namespace {

// The files of the page, from the program's resources. qwebchannel.js is
// Qt's own, from the WebChannel library's resources.
struct PageFile {
    const char* uri;
    const char* resource;
    const char* mime;
    bool withToken;  // {{TOKEN}} in it is replaced by the token
};
const PageFile kPage[] = {
    {"/", ":/zrsfwweb/index.html", "text/html; charset=utf-8", true},
    {"/panel.js", ":/zrsfwweb/panel.js", "text/javascript; charset=utf-8", false},
    {"/panel.css", ":/zrsfwweb/panel.css", "text/css; charset=utf-8", false},
    {"/qwebchannel.js", ":/qtwebchannel/qwebchannel.js", "text/javascript; charset=utf-8", false},
};

// Refusals told on standard error: once per peer and reason, at most this
// many different ones, then one line that says the rest goes untold.
const std::size_t kMaxToldRefusals = 1000;

// Compares without an early exit, so that the time taken tells nothing of
// how much of a guessed token was right.
bool sameSecret(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

std::string newToken()
{
    static const char kHex[] = "0123456789abcdef";
    std::string token;
    for (int i = 0; i < 16; ++i) {
        const quint32 word = QRandomGenerator::system()->generate();
        for (int b = 0; b < 4; ++b) {
            const unsigned byte = (word >> (8 * b)) & 0xff;
            if (token.size() < 64) {
                token.push_back(kHex[byte >> 4]);
                token.push_back(kHex[byte & 0xf]);
            }
        }
    }
    return token;  // 256 bits from the system's generator
}

std::string readFirstLine(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

}  // namespace

bool isLoopback(const std::string& address)
{
    if (address == "localhost" || address == "::1" || address == "[::1]")
        return true;
    in_addr v4{};
    return inet_pton(AF_INET, address.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

// A WebSocket as civetweb has it. civetweb's thread of the connection reads
// it; Qt's thread writes to it through send().
class SocketConnection : public Connection {
public:
    SocketConnection(mg_connection* conn, QString peer, const ServerOptions& options,
                     std::function<void(const std::string&)> tell)
        : m_conn(conn), m_peer(std::move(peer)), m_tokens(options.burstMessages), m_options(options),
          m_tell(std::move(tell))
    {
    }

    void send(const QByteArray& text) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_conn)
            return;
        mg_lock_connection(m_conn);
        mg_websocket_write(m_conn, MG_WEBSOCKET_OPCODE_TEXT, text.constData(), static_cast<std::size_t>(text.size()));
        mg_unlock_connection(m_conn);
    }

    QString peer() const override { return m_peer; }

    void refuse(const QString& reason) override
    {
        m_tell(reason.toStdString());
        refused = true;
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_conn)
            return;
        mg_lock_connection(m_conn);
        mg_websocket_write(m_conn, MG_WEBSOCKET_OPCODE_CONNECTION_CLOSE, "\x03\xe8", 2);  // 1000
        mg_unlock_connection(m_conn);
    }

    // civetweb has closed the connection: no write reaches it after this.
    void close()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_conn = nullptr;
    }

    // One more message: false when it goes over the rate (a token bucket:
    // burstMessages at once, maxMessagesPerSecond sustained). Called on the
    // connection's own civetweb thread only.
    bool takeToken()
    {
        const auto now = std::chrono::steady_clock::now();
        if (m_last.time_since_epoch().count() != 0) {
            const double seconds = std::chrono::duration<double>(now - m_last).count();
            m_tokens = std::min<double>(m_options.burstMessages, m_tokens + seconds * m_options.maxMessagesPerSecond);
        }
        m_last = now;
        if (m_tokens < 1)
            return false;
        m_tokens -= 1;
        return true;
    }

    void* cookie = nullptr;  // the Qt side's, from SocketHandlers::opened
    std::atomic<bool> refused{false};  // set by refuse(): messages are dropped

private:
    std::mutex m_mutex;     // guards m_conn
    mg_connection* m_conn;  // null once closed
    const QString m_peer;
    double m_tokens;
    std::chrono::steady_clock::time_point m_last{};
    const ServerOptions& m_options;
    const std::function<void(const std::string&)> m_tell;
};

struct WebServer::Impl {
    const ServerOptions& options;
    SocketHandlers handlers;
    std::string token;
    std::set<std::string> hosts;  // accepted Host headers; fixed after start
    std::set<std::string> origins;  // accepted Origin headers; fixed after start
    std::string password;         // the key's, for OpenSSL's callback

    std::mutex mutex;                          // guards the two below
    std::set<std::pair<std::string, std::string>> told;
    int sockets = 0;                           // open WebSocket connections

    static std::string peerOf(const mg_connection* conn)
    {
        const mg_request_info* info = mg_get_request_info(conn);
        return info ? info->remote_addr : "?";
    }

    // Tells `reason` for `peer` on standard error, the first time only.
    void refuse(const std::string& peer, const std::string& reason)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (told.size() > kMaxToldRefusals)
            return;
        if (told.size() == kMaxToldRefusals) {
            told.emplace(std::string(), std::string());
            std::fprintf(stderr, "zrsfwweb: %zu kinds of refusal told; further ones are not\n", kMaxToldRefusals);
            return;
        }
        if (told.emplace(peer, reason).second)
            std::fprintf(stderr, "zrsfwweb: refused %s: %s\n", peer.c_str(), reason.c_str());
    }

    // The checks every request passes: the Host header names the served
    // address (a page of another site reached through a rebound name does
    // not), and the query carries the token. The reason, or "" when it
    // passes.
    std::string refusal(const mg_connection* conn) const
    {
        const char* host = mg_get_header(conn, "Host");
        if (!host || hosts.count(host) == 0)
            return std::string("foreign Host ") + (host ? host : "(none)");
        const mg_request_info* info = mg_get_request_info(conn);
        char given[128] = {0};
        const char* query = info->query_string ? info->query_string : "";
        const int length = mg_get_var(query, std::strlen(query), "token", given, sizeof given);
        if (length <= 0)
            return "no token";
        if (!sameSecret(given, token))
            return "wrong token";
        return std::string();
    }

    int servePage(mg_connection* conn)
    {
        const mg_request_info* info = mg_get_request_info(conn);
        const std::string bad = refusal(conn);
        if (!bad.empty()) {
            refuse(peerOf(conn), bad);
            mg_send_http_error(conn, 403, "%s", "Forbidden");
            return 403;
        }
        if (std::strcmp(info->request_method, "GET") != 0) {
            mg_send_http_error(conn, 405, "%s", "Method Not Allowed");
            return 405;
        }
        for (const PageFile& file : kPage) {
            if (std::strcmp(info->local_uri, file.uri) != 0)
                continue;
            QFile resource(QString::fromLatin1(file.resource));
            if (!resource.open(QIODevice::ReadOnly))
                break;
            QByteArray body = resource.readAll();
            if (file.withToken)
                body.replace("{{TOKEN}}", QByteArray::fromStdString(token));
            mg_response_header_start(conn, 200);
            mg_response_header_add(conn, "Content-Type", file.mime, -1);
            mg_response_header_add(conn, "Content-Length", std::to_string(body.size()).c_str(), -1);
            mg_response_header_add(conn, "Cache-Control", "no-store", -1);
            mg_response_header_add(conn, "Referrer-Policy", "no-referrer", -1);
            mg_response_header_add(conn, "X-Content-Type-Options", "nosniff", -1);
            mg_response_header_add(conn, "X-Frame-Options", "DENY", -1);
            mg_response_header_add(conn, "Content-Security-Policy",
                                   "default-src 'self'; img-src 'self' data:; connect-src 'self'; frame-ancestors 'none'", -1);
            mg_response_header_send(conn);
            mg_write(conn, body.constData(), static_cast<std::size_t>(body.size()));
            return 200;
        }
        mg_send_http_error(conn, 404, "%s", "Not Found");
        return 404;
    }

    int acceptSocket(const mg_connection* conn)
    {
        std::string bad = refusal(conn);
        if (bad.empty()) {
            const char* origin = mg_get_header(conn, "Origin");
            if (!origin || origins.count(origin) == 0)
                bad = std::string("foreign Origin ") + (origin ? origin : "(none)");
        }
        if (bad.empty()) {
            std::lock_guard<std::mutex> lock(mutex);
            if (sockets >= options.maxConnections)
                bad = "more than " + std::to_string(options.maxConnections) + " WebSocket connections";
            else
                ++sockets;
        }
        if (!bad.empty()) {
            refuse(peerOf(conn), bad);
            return 1;  // civetweb closes it
        }
        return 0;
    }

    void socketReady(mg_connection* conn)
    {
        const std::string peer = peerOf(conn);
        auto socket = std::make_shared<SocketConnection>(conn, QString::fromStdString(peer), options,
                                                         [this, peer](const std::string& why) { refuse(peer, why); });
        socket->cookie = handlers.opened(socket);
        // civetweb keeps a plain pointer; the shared one it points to lives
        // until the close.
        mg_set_user_connection_data(conn, new std::shared_ptr<SocketConnection>(socket));
    }

    int socketData(mg_connection* conn, int bits, char* data, std::size_t length)
    {
        auto* held = static_cast<std::shared_ptr<SocketConnection>*>(mg_get_user_connection_data(conn));
        if (!held)
            return 0;
        const int opcode = bits & 0x0f;
        if (opcode == MG_WEBSOCKET_OPCODE_CONNECTION_CLOSE)
            return 0;
        if (opcode == MG_WEBSOCKET_OPCODE_PING || opcode == MG_WEBSOCKET_OPCODE_PONG || (*held)->refused)
            return 1;
        std::string bad;
        if (opcode != MG_WEBSOCKET_OPCODE_TEXT || (bits & 0x80) == 0)
            bad = "a WebSocket message that is not one whole text frame";
        else if (length > options.maxMessageBytes)
            bad = "a message of " + std::to_string(length) + " bytes (at most " +
                  std::to_string(options.maxMessageBytes) + ")";
        else if (!(*held)->takeToken())
            bad = "more than " + std::to_string(options.maxMessagesPerSecond) + " messages a second";
        if (!bad.empty()) {
            refuse(peerOf(conn), bad);
            return 0;  // closes this connection only
        }
        handlers.message((*held)->cookie, QByteArray(data, static_cast<int>(length)));
        return 1;
    }

    void socketClosed(const mg_connection* conn)
    {
        auto* held = static_cast<std::shared_ptr<SocketConnection>*>(mg_get_user_connection_data(conn));
        if (held) {
            (*held)->close();
            handlers.closed((*held)->cookie);
            delete held;
            mg_set_user_connection_data(conn, nullptr);
        }
        std::lock_guard<std::mutex> lock(mutex);
        if (held)
            --sockets;
    }

    // OpenSSL's context, set up from the framework's certificate settings.
    int initTls(SSL_CTX* ctx)
    {
        if (!options.keyPasswordFile.empty()) {
            password = readFirstLine(options.keyPasswordFile);
            SSL_CTX_set_default_passwd_cb_userdata(ctx, &password);
            SSL_CTX_set_default_passwd_cb(ctx, [](char* buf, int size, int, void* user) {
                const std::string& pw = *static_cast<std::string*>(user);
                const int n = static_cast<int>(std::min<std::size_t>(pw.size(), static_cast<std::size_t>(size)));
                std::memcpy(buf, pw.data(), static_cast<std::size_t>(n));
                return n;
            });
        }
        if (SSL_CTX_use_certificate_chain_file(ctx, options.certFile.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(ctx, options.keyFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
            SSL_CTX_check_private_key(ctx) != 1)
            return -1;
        SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
        return 1;  // set up here: civetweb needs no certificate option
    }
};

WebServer::WebServer(ServerOptions options, SocketHandlers handlers) : m_options(std::move(options))
{
    m_impl.reset(new Impl{m_options, std::move(handlers), {}, {}, {}, {}, {}, {}, 0});
}

WebServer::~WebServer()
{
    if (m_context)
        mg_stop(m_context);
}

bool WebServer::start(QString& error)
{
    const bool tls = !m_options.certFile.empty();
    if (!tls && !isLoopback(m_options.address)) {
        error = QStringLiteral("%1 is not a loopback address: serving it needs TLS (--cert and --key)")
                    .arg(QString::fromStdString(m_options.address));
        return false;
    }
    if (tls && m_options.keyFile.empty()) {
        error = QStringLiteral("--cert needs --key");
        return false;
    }
    m_token = newToken();
    m_impl->token = m_token;

    const std::string bracketed =
        m_options.address.find(':') != std::string::npos ? "[" + m_options.address + "]" : m_options.address;
    const std::string ports = bracketed + ":" + std::to_string(m_options.port) + (tls ? "s" : "");
    const std::string connections = std::to_string(m_options.maxConnections + 4);
    const char* settings[] = {"listening_ports", ports.c_str(),
                              "num_threads", connections.c_str(),
                              "request_timeout_ms", "10000",
                              "enable_directory_listing", "no",
                              "websocket_timeout_ms", "3600000",
                              "enable_websocket_ping_pong", "yes",
                              nullptr};
    mg_callbacks callbacks{};
    callbacks.log_message = [](const mg_connection*, const char* message) {
        std::fprintf(stderr, "zrsfwweb: %s\n", message);
        return 1;
    };
    callbacks.init_ssl = [](void* ctx, void* user) {
        return static_cast<Impl*>(user)->initTls(static_cast<SSL_CTX*>(ctx));
    };
    mg_init_library(tls ? MG_FEATURES_TLS : 0);
    m_context = mg_start(&callbacks, m_impl.get(), settings);
    if (!m_context) {
        error = QStringLiteral("cannot serve %1 (address taken, or TLS settings that do not load)")
                    .arg(QString::fromStdString(ports));
        return false;
    }
    mg_server_port served[4];
    const int count = mg_get_server_ports(m_context, 4, served);
    m_port = count > 0 ? served[0].port : m_options.port;

    const std::string hostPort = bracketed + ":" + std::to_string(m_port);
    const std::string scheme = tls ? "https://" : "http://";
    m_impl->hosts = {hostPort};
    if (isLoopback(m_options.address))
        m_impl->hosts.insert("localhost:" + std::to_string(m_port));
    for (const std::string& host : m_impl->hosts)
        m_impl->origins.insert(scheme + host);

    mg_set_request_handler(
        m_context, "/", [](mg_connection* conn, void* impl) { return static_cast<Impl*>(impl)->servePage(conn); },
        m_impl.get());
    mg_set_websocket_handler(
        m_context, "/ws",
        [](const mg_connection* conn, void* impl) { return static_cast<Impl*>(impl)->acceptSocket(conn); },
        [](mg_connection* conn, void* impl) { static_cast<Impl*>(impl)->socketReady(conn); },
        [](mg_connection* conn, int bits, char* data, std::size_t length, void* impl) {
            return static_cast<Impl*>(impl)->socketData(conn, bits, data, length);
        },
        [](const mg_connection* conn, void* impl) { static_cast<Impl*>(impl)->socketClosed(conn); }, m_impl.get());
    return true;
}

QString WebServer::url() const
{
    const std::string bracketed =
        m_options.address.find(':') != std::string::npos ? "[" + m_options.address + "]" : m_options.address;
    return QStringLiteral("%1://%2:%3/?token=%4")
        .arg(m_options.certFile.empty() ? QStringLiteral("http") : QStringLiteral("https"),
             QString::fromStdString(bracketed))
        .arg(m_port)
        .arg(QString::fromStdString(m_token));
}

}  // namespace zrweb
