#include "zrwebserver.h"
#include "zrwebexecutor.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <QFile>
#include <QRandomGenerator>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

namespace zrweb {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

namespace {

// The files of the page, from the program's resources. qwebchannel.js is
// Qt's own, from the WebChannel library's resources.
struct PageFile {
    const char* path;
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
// A request's header and body (the page takes no body).
const std::uint32_t kMaxHeaderBytes = 8 * 1024;
const std::uint64_t kMaxBodyBytes = 1024;
// The TLS handshake and the request of a connection, each.
const auto kRequestTimeout = std::chrono::seconds(10);
// What may wait to go out to one page; more and the page is not reading.
const std::size_t kMaxQueuedBytes = 16 * 1024 * 1024;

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
    for (int i = 0; i < 8; ++i) {
        const quint32 word = QRandomGenerator::system()->generate();
        for (int b = 0; b < 4; ++b) {
            const unsigned byte = (word >> (8 * b)) & 0xff;
            token.push_back(kHex[byte >> 4]);
            token.push_back(kHex[byte & 0xf]);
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

// The value of `name` in the query of `target` ("/path?a=1&token=..."), or "".
std::string queryValue(beast::string_view target, const std::string& name)
{
    const std::size_t question = target.find('?');
    if (question == beast::string_view::npos)
        return std::string();
    beast::string_view query = target.substr(question + 1);
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const beast::string_view pair = query.substr(0, amp);
        if (pair.size() > name.size() && pair.substr(0, name.size()) == name && pair[name.size()] == '=')
            return std::string(pair.substr(name.size() + 1));
        if (amp == beast::string_view::npos)
            break;
        query = query.substr(amp + 1);
    }
    return std::string();
}

// `address` as a URL and a Host header write it: an IPv6 address in brackets.
std::string inUrl(const std::string& address)
{
    return address.find(':') != std::string::npos ? "[" + address + "]" : address;
}

beast::string_view pathOf(beast::string_view target)
{
    return target.substr(0, target.find('?'));
}

}  // namespace

bool isLoopback(const std::string& address)
{
    if (address == "localhost" || address == "::1" || address == "[::1]")
        return true;
    in_addr v4{};
    return inet_pton(AF_INET, address.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

// What every connection shares: the settings, the checks and the refusals
// told. Lives as long as the server's thread, and as long as a connection's
// handle (SocketConnection) that the channel keeps after the server is gone
// (an adapter destroyed at the end tells its pages): the handle's strand
// belongs to the io_context here, and the gate tells it that nothing is
// handed over any more.
struct WebServer::Impl : std::enable_shared_from_this<WebServer::Impl> {
    ServerOptions options;
    SocketHandlers handlers;
    std::string token;
    std::set<std::string> hosts;    // accepted Host headers; fixed before the thread starts
    std::set<std::string> origins;  // accepted Origin headers; likewise
    net::io_context io;  // run by the server's thread

    ssl::context tls{ssl::context::tls_server};
    bool useTls = false;
    tcp::acceptor acceptor{io};
    std::thread thread;

    std::mutex gate;       // held while work is handed to a strand, and to stop
    bool stopped = false;  // once set under the gate, no work is handed over any more

    std::mutex mutex;  // guards the two below
    std::set<std::pair<std::string, std::string>> told;
    int sockets = 0;  // open WebSocket connections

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
    std::string refusal(const http::request<http::string_body>& request) const
    {
        const auto host = request.find(http::field::host);
        if (host == request.end() || hosts.count(std::string(host->value())) == 0)
            return "foreign Host " + (host == request.end() ? std::string("(none)") : std::string(host->value()));
        const std::string given = queryValue(request.target(), "token");
        if (given.empty())
            return "no token";
        if (!sameSecret(given, token))
            return "wrong token";
        return std::string();
    }

    // Runs `work` on `strand` (one connection's; its handlers never run at
    // once), unless the server has stopped: on the calling thread before
    // this returns when the strand is idle, else after the strand's running
    // handler, on that handler's thread.
    template <class Work>
    void dispatch(const net::any_io_executor& strand, Work&& work)
    {
        std::lock_guard<std::mutex> lock(gate);
        if (!stopped)
            net::dispatch(strand, std::forward<Work>(work));
    }

    void accept();
};

namespace {

// One WebSocket: reads the page's messages and writes the channel's, all on
// its strand; the Qt side reaches it through SocketConnection.
template <class Stream>
class SocketSession : public std::enable_shared_from_this<SocketSession<Stream>> {
public:
    SocketSession(WebServer::Impl& server, Stream&& stream, std::string peer)
        : m_server(server), m_socket(std::move(stream)), m_peer(std::move(peer)),
          m_tokens(server.options.burstMessages)
    {
    }

    void accept(const http::request<http::string_body>& request);
    void send(std::string text);
    void refuse(const std::string& reason);

private:
    void read();
    void write();
    void closed();
    bool takeToken();

    WebServer::Impl& m_server;
    websocket::stream<Stream> m_socket;
    const std::string m_peer;
    beast::flat_buffer m_buffer;
    std::deque<std::string> m_queue;  // waiting to be written, the first being written
    std::size_t m_queuedBytes = 0;
    bool m_open = false;     // accepted and not closed
    bool m_refused = false;  // refuse() was called: messages are dropped
    void* m_cookie = nullptr;
    double m_tokens;
    std::chrono::steady_clock::time_point m_last{};
};

// The Qt side's handle of a SocketSession: any thread may use it, before
// and after the server is gone; what it asks is done on the session's
// strand, not at all once the server stopped.
template <class Stream>
class SocketConnection : public Connection {
public:
    SocketConnection(std::shared_ptr<WebServer::Impl> server, std::weak_ptr<SocketSession<Stream>> session,
                     net::any_io_executor strand, QString peer)
        : m_server(std::move(server)), m_session(std::move(session)), m_strand(std::move(strand)),
          m_peer(std::move(peer))
    {
    }

    void send(const QByteArray& text) override
    {
        m_server->dispatch(m_strand, [session = m_session, text = text.toStdString()]() mutable {
            if (auto alive = session.lock())
                alive->send(std::move(text));
        });
    }

    QString peer() const override { return m_peer; }

    void refuse(const QString& reason) override
    {
        m_server->dispatch(m_strand, [session = m_session, why = reason.toStdString()] {
            if (auto alive = session.lock())
                alive->refuse(why);
        });
    }

private:
    const std::shared_ptr<WebServer::Impl> m_server;  // kept: m_strand is of its io_context
    const std::weak_ptr<SocketSession<Stream>> m_session;
    const net::any_io_executor m_strand;  // the session's
    const QString m_peer;
};

template <class Stream>
void SocketSession<Stream>::accept(const http::request<http::string_body>& request)
{
    beast::get_lowest_layer(m_socket).expires_never();
    m_socket.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    // A larger message is refused before it is read whole.
    m_socket.read_message_max(m_server.options.maxMessageBytes);
    m_socket.async_accept(request, [self = this->shared_from_this()](beast::error_code error) {
        if (error)
            return self->closed();
        self->m_open = true;
        auto connection = std::make_shared<SocketConnection<Stream>>(
            self->m_server.shared_from_this(), self, self->m_socket.get_executor(),
            QString::fromStdString(self->m_peer));
        self->m_cookie = self->m_server.handlers.opened(connection);
        self->read();
    });
}

template <class Stream>
void SocketSession<Stream>::read()
{
    m_socket.async_read(m_buffer, [self = this->shared_from_this()](beast::error_code error, std::size_t) {
        if (error == websocket::error::message_too_big) {
            self->m_server.refuse(self->m_peer, "a message over " + std::to_string(self->m_server.options.maxMessageBytes) +
                                                    " bytes");
            return self->closed();
        }
        if (error)
            return self->closed();
        std::string bad;
        if (!self->m_socket.got_text())
            bad = "a WebSocket message that is not text";
        else if (!self->takeToken())
            bad = "more than " + std::to_string(self->m_server.options.maxMessagesPerSecond) + " messages a second";
        if (!bad.empty()) {
            self->refuse(bad);
        } else if (!self->m_refused) {
            const auto data = self->m_buffer.data();
            self->m_server.handlers.message(
                self->m_cookie, QByteArray(static_cast<const char*>(data.data()), static_cast<int>(data.size())));
        }
        self->m_buffer.consume(self->m_buffer.size());
        self->read();
    });
}

template <class Stream>
void SocketSession<Stream>::send(std::string text)
{
    if (!m_open || m_refused)
        return;
    if (m_queuedBytes + text.size() > kMaxQueuedBytes) {
        refuse("a page that does not read what it is sent");
        return;
    }
    m_queuedBytes += text.size();
    m_queue.push_back(std::move(text));
    if (m_queue.size() == 1)
        write();
}

template <class Stream>
void SocketSession<Stream>::write()
{
    m_socket.text(true);
    m_socket.async_write(net::buffer(m_queue.front()),
                         [self = this->shared_from_this()](beast::error_code error, std::size_t) {
                             if (error)
                                 return;  // the read sees the end too
                             self->m_queuedBytes -= self->m_queue.front().size();
                             self->m_queue.pop_front();
                             if (!self->m_queue.empty())
                                 self->write();
                         });
}

template <class Stream>
void SocketSession<Stream>::refuse(const std::string& reason)
{
    m_server.refuse(m_peer, reason);
    if (m_refused || !m_open)
        return;
    m_refused = true;
    m_socket.async_close(websocket::close_code::policy_error,
                         [self = this->shared_from_this()](beast::error_code) {});
}

template <class Stream>
void SocketSession<Stream>::closed()
{
    const bool wasOpen = m_open;
    m_open = false;
    if (wasOpen)
        m_server.handlers.closed(m_cookie);
    std::lock_guard<std::mutex> lock(m_server.mutex);
    --m_server.sockets;
}

template <class Stream>
bool SocketSession<Stream>::takeToken()
{
    const auto now = std::chrono::steady_clock::now();
    const ServerOptions& options = m_server.options;
    if (m_last.time_since_epoch().count() != 0) {
        const double seconds = std::chrono::duration<double>(now - m_last).count();
        m_tokens = std::min<double>(options.burstMessages, m_tokens + seconds * options.maxMessagesPerSecond);
    }
    m_last = now;
    if (m_tokens < 1)
        return false;
    m_tokens -= 1;
    return true;
}

// One HTTP connection: (the TLS handshake,) one request, and either the
// page's answer or the WebSocket it asks for.
template <class Stream>
class HttpSession : public std::enable_shared_from_this<HttpSession<Stream>> {
public:
    HttpSession(WebServer::Impl& server, Stream&& stream, std::string peer)
        : m_server(server), m_stream(std::move(stream)), m_peer(std::move(peer))
    {
    }

    void start();

private:
    void readRequest();
    void answer();
    void respond(http::status status, const std::string& body, const char* mime = "text/plain; charset=utf-8");
    bool upgradeRefusal(std::string& bad);

    WebServer::Impl& m_server;
    Stream m_stream;
    const std::string m_peer;
    beast::flat_buffer m_buffer;
    http::request_parser<http::string_body> m_parser;
    http::response<http::string_body> m_response;
};

template <class Stream>
void HttpSession<Stream>::start()
{
    beast::get_lowest_layer(m_stream).expires_after(kRequestTimeout);
    if constexpr (std::is_same<Stream, beast::tcp_stream>::value) {
        readRequest();
    } else {
        m_stream.async_handshake(ssl::stream_base::server, [self = this->shared_from_this()](beast::error_code error) {
            if (error)
                return self->m_server.refuse(self->m_peer, "a failed TLS handshake: " + error.message());
            self->readRequest();
        });
    }
}

template <class Stream>
void HttpSession<Stream>::readRequest()
{
    m_parser.header_limit(kMaxHeaderBytes);
    m_parser.body_limit(kMaxBodyBytes);
    http::async_read(m_stream, m_buffer, m_parser, [self = this->shared_from_this()](beast::error_code error, std::size_t) {
        if (error == http::error::header_limit || error == http::error::body_limit)
            return self->m_server.refuse(self->m_peer, "a request over its size bound");
        if (!error)
            self->answer();
    });
}

template <class Stream>
bool HttpSession<Stream>::upgradeRefusal(std::string& bad)
{
    const auto& request = m_parser.get();
    const auto origin = request.find(http::field::origin);
    if (origin == request.end() || m_server.origins.count(std::string(origin->value())) == 0) {
        bad = "foreign Origin " + (origin == request.end() ? std::string("(none)") : std::string(origin->value()));
        return true;
    }
    std::lock_guard<std::mutex> lock(m_server.mutex);
    if (m_server.sockets >= m_server.options.maxConnections) {
        bad = "more than " + std::to_string(m_server.options.maxConnections) + " WebSocket connections";
        return true;
    }
    ++m_server.sockets;
    return false;
}

template <class Stream>
void HttpSession<Stream>::answer()
{
    const auto& request = m_parser.get();
    std::string bad = m_server.refusal(request);
    const bool upgrade = websocket::is_upgrade(request);
    if (bad.empty() && upgrade && pathOf(request.target()) == "/ws" && !upgradeRefusal(bad)) {
        auto socket = std::make_shared<SocketSession<Stream>>(m_server, std::move(m_stream), m_peer);
        socket->accept(request);
        return;
    }
    if (!bad.empty()) {
        m_server.refuse(m_peer, bad);
        return respond(http::status::forbidden, "Forbidden\n");
    }
    if (request.method() != http::verb::get)
        return respond(http::status::method_not_allowed, "Method Not Allowed\n");
    for (const PageFile& file : kPage) {
        if (pathOf(request.target()) != file.path)
            continue;
        QFile resource(QString::fromLatin1(file.resource));
        if (!resource.open(QIODevice::ReadOnly))
            break;
        QByteArray body = resource.readAll();
        if (file.withToken)
            body.replace("{{TOKEN}}", QByteArray::fromStdString(m_server.token));
        return respond(http::status::ok, body.toStdString(), file.mime);
    }
    respond(http::status::not_found, "Not Found\n");
}

template <class Stream>
void HttpSession<Stream>::respond(http::status status, const std::string& body, const char* mime)
{
    m_response = http::response<http::string_body>(status, m_parser.get().version());
    m_response.set(http::field::content_type, mime);
    m_response.set(http::field::cache_control, "no-store");
    m_response.set("Referrer-Policy", "no-referrer");
    m_response.set("X-Content-Type-Options", "nosniff");
    m_response.set("X-Frame-Options", "DENY");
    m_response.set("Content-Security-Policy",
                   "default-src 'self'; img-src 'self' data:; connect-src 'self'; frame-ancestors 'none'");
    // Cross-origin isolated: no other site's window keeps a handle on the
    // page, no other site embeds its files, and the page gets the browser's
    // fine clock (5 us instead of 100 us) for timing its events.
    m_response.set("Cross-Origin-Opener-Policy", "same-origin");
    m_response.set("Cross-Origin-Embedder-Policy", "require-corp");
    m_response.set("Cross-Origin-Resource-Policy", "same-origin");
    m_response.keep_alive(false);
    m_response.body() = body;
    m_response.prepare_payload();
    http::async_write(m_stream, m_response, [self = this->shared_from_this()](beast::error_code, std::size_t) {
        beast::error_code ignored;
        beast::get_lowest_layer(self->m_stream).socket().shutdown(tcp::socket::shutdown_send, ignored);
    });
}

}  // namespace

void WebServer::Impl::accept()
{
    // Each connection's handlers run on a strand of its own: the server's
    // thread and, through Impl::dispatch, the thread that gives a connection
    // work both run them.
    const net::strand<CallerExecutor> strand(CallerExecutor{io});
    acceptor.async_accept(strand, [this](beast::error_code error, tcp::socket socket) {
        if (!acceptor.is_open())
            return;
        if (!error) {
            beast::error_code ignored;
            // A call's answer and the event after it are two small writes:
            // without this the second waits for the page's delayed ACK.
            socket.set_option(tcp::no_delay(true), ignored);
            const std::string peer = socket.remote_endpoint(ignored).address().to_string();
            if (useTls)
                std::make_shared<HttpSession<beast::ssl_stream<beast::tcp_stream>>>(
                    *this, beast::ssl_stream<beast::tcp_stream>(std::move(socket), tls), peer)
                    ->start();
            else
                std::make_shared<HttpSession<beast::tcp_stream>>(*this, beast::tcp_stream(std::move(socket)), peer)
                    ->start();
        }
        accept();
    });
}

WebServer::WebServer(ServerOptions options, SocketHandlers handlers) : m_options(std::move(options))
{
    m_impl = std::make_shared<Impl>();
    m_impl->options = m_options;
    m_impl->handlers = std::move(handlers);
}

WebServer::~WebServer()
{
    {
        std::lock_guard<std::mutex> lock(m_impl->gate);
        m_impl->stopped = true;
    }
    m_impl->io.stop();
    if (m_impl->thread.joinable())
        m_impl->thread.join();
}

bool WebServer::start(QString& error)
{
    const bool tls = !m_options.certFile.empty();
    if (!tls && !isLoopback(m_options.address)) {
        error = QStringLiteral("%1 is not a loopback address: serving it needs TLS (-ORBsslKeyFile)")
                    .arg(QString::fromStdString(m_options.address));
        return false;
    }
    Impl& impl = *m_impl;
    try {
        if (tls) {
            impl.tls.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                                 ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
            if (!m_options.keyPasswordFile.empty()) {
                const std::string password = readFirstLine(m_options.keyPasswordFile);
                impl.tls.set_password_callback(
                    [password](std::size_t, ssl::context::password_purpose) { return password; });
            }
            // The framework's key file: the certificate, then its key.
            impl.tls.use_certificate_chain_file(m_options.certFile);
            impl.tls.use_private_key_file(m_options.keyFile, ssl::context::pem);
            impl.useTls = true;
        }
        const std::string host = m_options.address == "localhost" ? "127.0.0.1" : m_options.address;
        const tcp::endpoint endpoint(net::ip::make_address(host), static_cast<unsigned short>(m_options.port));
        impl.acceptor.open(endpoint.protocol());
        impl.acceptor.set_option(net::socket_base::reuse_address(true));
        impl.acceptor.bind(endpoint);
        impl.acceptor.listen();
        m_port = impl.acceptor.local_endpoint().port();
    } catch (const std::exception& e) {
        error = QStringLiteral("cannot serve %1:%2: %3")
                    .arg(QString::fromStdString(m_options.address))
                    .arg(m_options.port)
                    .arg(QString::fromLocal8Bit(e.what()));
        return false;
    }
    m_token = newToken();
    impl.token = m_token;

    const std::string hostPort = inUrl(m_options.address) + ":" + std::to_string(m_port);
    impl.hosts = {hostPort};
    if (isLoopback(m_options.address))
        impl.hosts.insert("localhost:" + std::to_string(m_port));
    for (const std::string& accepted : impl.hosts)
        impl.origins.insert((tls ? "https://" : "http://") + accepted);

    impl.accept();
    impl.thread = std::thread([&impl] { impl.io.run(); });
    return true;
}

QString WebServer::url() const
{
    const std::string bracketed = inUrl(m_options.address);
    return QStringLiteral("%1://%2:%3/?token=%4")
        .arg(m_options.certFile.empty() ? QStringLiteral("http") : QStringLiteral("https"),
             QString::fromStdString(bracketed))
        .arg(m_port)
        .arg(QString::fromStdString(m_token));
}

}  // namespace zrweb
