// The host's metrics over HTTP for scraping (zrsfwhost --metrics ADDRESS),
// served by civetweb: GET /metrics answers the Prometheus text of the
// host's figures; every other path 404.
#ifndef ZRSFWHOSTMETRICS_H
#define ZRSFWHOSTMETRICS_H

#include <QByteArray>

#include <functional>
#include <string>

struct mg_context;
struct mg_connection;

namespace zrhost {

struct Civetweb;

class ZrHostMetricsServer {
public:
    // Makes the text of one answer; runs on a server thread. Must not throw.
    typedef std::function<QByteArray()> Text;

    ZrHostMetricsServer() = default;
    // stop().
    ~ZrHostMetricsServer();
    ZrHostMetricsServer(const ZrHostMetricsServer&) = delete;
    ZrHostMetricsServer& operator=(const ZrHostMetricsServer&) = delete;

    // Listens on `address`: "PORT" (on 127.0.0.1), "HOST:PORT" or
    // "[IPV6]:PORT", with kThreads threads; loads civetweb on the first
    // call. False, with the reason in `why`, when the address is malformed,
    // civetweb cannot be loaded or the address cannot be listened on.
    bool start(const std::string& address, Text text, std::string& why);
    // Ends the server after the answers under way; nothing when not started.
    void stop();

    // Threads that answer requests; further requests wait for one.
    static constexpr int kThreads = 2;
    // How long a request may take to arrive and its answer to leave.
    static constexpr int kRequestTimeoutMs = 5000;

private:
    static int answer(mg_connection* conn, void* self);

    Text m_text;  // set by start
    const Civetweb* m_web = nullptr;  // set by start; the library's functions
    mg_context* m_context = nullptr;
};

// The listening address civetweb takes for `address` as --metrics takes it
// ("PORT" becomes "127.0.0.1:PORT"); empty when it is malformed.
std::string metricsListenAddress(const std::string& address);

}  // namespace zrhost

#endif
