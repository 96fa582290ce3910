// The host's metrics over HTTP, by civetweb.
#include "zrsfwhostmetrics.h"

#include <civetweb.h>  // the declarations; the library is loaded on demand

#include <cctype>
#include <dlfcn.h>
#include <mutex>
#include <string>

namespace zrhost {

// civetweb's functions, by their own names.
#define ZR_CIVETWEB_FUNCTIONS(X)                                                                     \
    X(mg_init_library) X(mg_start2) X(mg_set_request_handler) X(mg_stop) X(mg_get_request_info)    \
    X(mg_send_http_error) X(mg_send_http_ok) X(mg_write)

// libcivetweb, loaded when --metrics is first served, so that a host
// without it does not pay for mapping and relocating the library at start.
struct Civetweb {
#define ZR_CIVETWEB_MEMBER(name) decltype(&::name) name = nullptr;
    ZR_CIVETWEB_FUNCTIONS(ZR_CIVETWEB_MEMBER)
#undef ZR_CIVETWEB_MEMBER
};

namespace {

const char* const kCivetwebLibrary = "libcivetweb.so.1";

// The functions, loaded and initialised (mg_init_library) on the first
// call, and kept: never unloaded, never undone. Null, with the reason in
// `why`, when the library or one of them cannot be loaded.
const Civetweb* civetweb(std::string& why)
{
    static std::once_flag once;
    static Civetweb loaded;    // set once, under `once`
    static std::string error;  // likewise
    std::call_once(once, [] {
        void* const lib = ::dlopen(kCivetwebLibrary, RTLD_NOW | RTLD_LOCAL);
        if (!lib) {
            const char* text = ::dlerror();
            error = std::string("cannot load civetweb: ") + (text ? text : kCivetwebLibrary);
            return;
        }
#define ZR_CIVETWEB_LOAD(name)                                                     \
    loaded.name = reinterpret_cast<decltype(&::name)>(::dlsym(lib, #name));        \
    if (!loaded.name && error.empty())                                             \
        error = std::string("cannot load civetweb: ") + kCivetwebLibrary + " has no " + #name;
        ZR_CIVETWEB_FUNCTIONS(ZR_CIVETWEB_LOAD)
#undef ZR_CIVETWEB_LOAD
        if (error.empty())
            loaded.mg_init_library(0);
    });
    why = error;
    return error.empty() ? &loaded : nullptr;
}

}  // namespace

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
    m_web = civetweb(why);
    if (!m_web) {
        why = "cannot serve metrics on " + listen + ": " + why;
        return false;
    }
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
    m_context = m_web->mg_start2(&init, &error);
    if (!m_context) {
        why = "cannot serve metrics on " + listen + ": " + (message[0] ? message : "civetweb did not start");
        return false;
    }
    m_web->mg_set_request_handler(m_context, "/metrics$", &ZrHostMetricsServer::answer, this);
    return true;
}

void ZrHostMetricsServer::stop()
{
    if (m_context)
        m_web->mg_stop(m_context);
    m_context = nullptr;
}

int ZrHostMetricsServer::answer(mg_connection* conn, void* self)
{
    const ZrHostMetricsServer* const server = static_cast<ZrHostMetricsServer*>(self);
    const Civetweb& web = *server->m_web;
    const mg_request_info* request = web.mg_get_request_info(conn);
    if (!request || std::string(request->request_method) != "GET") {
        web.mg_send_http_error(conn, 405, "only GET");
        return 405;
    }
    const QByteArray body = server->m_text();
    web.mg_send_http_ok(conn, "text/plain; version=0.0.4; charset=utf-8", body.size());
    web.mg_write(conn, body.constData(), static_cast<size_t>(body.size()));
    return 200;
}

}  // namespace zrhost
