// The host's metrics over HTTP, by civetweb.
#include "zrsfwhostmetrics.h"

#include <civetweb.h>

#include <cctype>
#include <string>

namespace zrhost {

std::string metricsListenAddress(const std::string& address)
{
    auto isPort = [](const std::string& text) {
        if (text.empty() || text.size() > 5)
            return false;
        for (const char c : text)
            if (!std::isdigit(static_cast<unsigned char>(c)))
                return false;
        const long port = std::stol(text);
        return port > 0 && port < 65536;
    };
    if (isPort(address))
        return "127.0.0.1:" + address;
    const std::size_t colon = address.rfind(':');
    if (colon == std::string::npos || colon == 0 || !isPort(address.substr(colon + 1)))
        return std::string();
    const std::string host = address.substr(0, colon);
    for (const char c : host)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == ':' || c == '[' || c == ']' ||
              c == '-'))
            return std::string();  // also keeps civetweb's own option syntax (',' 's' 'r') out
    return address;
}

ZrHostMetricsServer::~ZrHostMetricsServer()
{
    stop();
}

bool ZrHostMetricsServer::start(const std::string& address, Text text, std::string& why)
{
    const std::string listen = metricsListenAddress(address);
    if (listen.empty()) {
        why = "--metrics " + address + ": not PORT, HOST:PORT or [IPV6]:PORT";
        return false;
    }
    static const unsigned initialised = mg_init_library(0);  // once per process, never undone
    (void)initialised;
    m_text = std::move(text);
    const std::string threads = std::to_string(kThreads), timeout = std::to_string(kRequestTimeoutMs);
    // No document_root: civetweb serves no files, only the handler below.
    const char* options[] = {"listening_ports", listen.c_str(), "num_threads", threads.c_str(),
                             "request_timeout_ms", timeout.c_str(), nullptr};
    mg_callbacks callbacks{};
    mg_init_data init{};
    init.callbacks = &callbacks;
    init.user_data = this;
    init.configuration_options = options;
    mg_error_data error{};
    char message[256] = "";
    error.text = message;
    error.text_buffer_size = sizeof message;
    m_context = mg_start2(&init, &error);
    if (!m_context) {
        why = "cannot serve metrics on " + listen + ": " + (message[0] ? message : "civetweb did not start");
        return false;
    }
    mg_set_request_handler(m_context, "/metrics$", &ZrHostMetricsServer::answer, this);
    return true;
}

void ZrHostMetricsServer::stop()
{
    if (m_context)
        mg_stop(m_context);
    m_context = nullptr;
}

int ZrHostMetricsServer::answer(mg_connection* conn, void* self)
{
    const mg_request_info* request = mg_get_request_info(conn);
    if (!request || std::string(request->request_method) != "GET") {
        mg_send_http_error(conn, 405, "only GET");
        return 405;
    }
    const QByteArray body = static_cast<ZrHostMetricsServer*>(self)->m_text();
    mg_send_http_ok(conn, "text/plain; version=0.0.4; charset=utf-8", body.size());
    mg_write(conn, body.constData(), static_cast<size_t>(body.size()));
    return 200;
}

}  // namespace zrhost
