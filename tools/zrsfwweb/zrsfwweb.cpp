// zrsfwweb: the panel in a browser. A client process of the framework like
// the shell: it loads the adapter module, and serves on one port a page and
// the WebSocket behind it, through which the page opens adapters by service
// name and reaches their methods, properties and signals (Qt WebChannel).
// It prints the URL to open, with the token every request must carry.

#include "zrwebpanel.h"
#include "zrwebserver.h"
#include "zrwebtransport.h"
#include "zrtool.h"

#include <zrsfw/zrsfworbargs.h>
#include <zrsfw/zrsfworbmanager.h>
#include <zrsfw/zrsfwsvcadp.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QWebChannel>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <pthread.h>
#include <string>
#include <systemd/sd-daemon.h>
#include <fcntl.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const char kTool[] = "zrsfwweb";
const char kUsage[] =
    "usage: zrsfwweb [--address ADDRESS] [--port PORT] [--tls] [--url-file FILE]\n"
    "                [-ORB<option> <value>]... MODULE\n"
    "       zrsfwweb --help | --version\n"
    "\n"
    "Loads the adapter module MODULE like zrsfwclient and serves the panel page\n"
    "and its WebSocket on ADDRESS:PORT (default 127.0.0.1 and a free port). It\n"
    "prints the URL to open, with a token made at this start; every request\n"
    "must carry it. With --url-file the URL goes to FILE (mode 0600, removed at\n"
    "the end) instead of standard output. An ADDRESS other than loopback is served over TLS only,\n"
    "with the certificate and key of -ORBsslKeyFile FILE (and\n"
    "-ORBsslKeyPasswordFile FILE for an encrypted key); --tls serves loopback\n"
    "over TLS too. -ORB options go to the\n"
    "ORB as in zrsfwclient. Ends on SIGINT or SIGTERM.\n"
    "\n"
    "Exit status: 0 after SIGINT or SIGTERM, 1 when the module cannot be loaded\n"
    "or the address cannot be served, 2 for a usage error.\n";

// How long names() waits for an object's answer when the ORB options give no
// call timeout.
const int kDefaultCallTimeoutMs = 3000;

struct Arguments {
    zrweb::ServerOptions server;
    std::vector<char*> orbArgs;
    const char* module = nullptr;
    std::string urlFile;  // where the URL goes; standard output when empty
    bool tls = false;     // --tls: TLS on loopback too
    int callTimeoutMs = kDefaultCallTimeoutMs;
};

// Reads the command line into `args`; an exit status (0 for --help and
// --version) when the program is to end at once, else -1.
int readArguments(int argc, char* argv[], Arguments& args)
{
    for (int k = 1; k < argc; ++k) {
        const std::string arg = argv[k];
        const bool hasValue = k + 1 < argc;
        if (zrToolStandardOption(argv[k], kTool, kUsage)) {
            return 0;
        } else if (arg == "--tls") {
            args.tls = true;
        } else if (const int words = zrSfwOrbOptionWords(argc, argv, k)) {
            if (words < 0)
                return zrToolUsageError(kTool, arg + " needs a value");
            const std::string value = argv[k + 1];
            if (arg == "-ORBsslKeyFile")
                args.server.certFile = args.server.keyFile = value;
            else if (arg == "-ORBsslKeyPasswordFile")
                args.server.keyPasswordFile = value;
            else if (arg == "-ORBclientCallTimeOutPeriod" && std::atoi(value.c_str()) > 0)
                args.callTimeoutMs = std::atoi(value.c_str());
            args.orbArgs.push_back(argv[k]);
            args.orbArgs.push_back(argv[k + 1]);
            ++k;
        } else if (arg == "--address" || arg == "--port" || arg == "--url-file") {
            if (!hasValue)
                return zrToolUsageError(kTool, arg + " needs a value");
            const std::string value = argv[++k];
            if (arg == "--address") {
                args.server.address = value;
            } else if (arg == "--url-file") {
                args.urlFile = value;
            } else {
                char* end = nullptr;
                const long port = std::strtol(value.c_str(), &end, 10);
                if (value.empty() || *end || port < 0 || port > 65535)
                    return zrToolUsageError(kTool, "--port takes a number from 0 to 65535, not " + value);
                args.server.port = static_cast<int>(port);
            }
        } else if (arg[0] == '-') {
            return zrToolUsageError(kTool, "unknown option " + arg);
        } else if (args.module) {
            return zrToolUsageError(kTool, "unexpected argument " + arg);
        } else {
            args.module = argv[k];
        }
    }
    if (!args.module)
        return zrToolUsageError(kTool, "no MODULE given");
    if (args.server.certFile.empty()) {
        // The framework's certificate settings may also come from the environment.
        if (const char* key = std::getenv("ORBsslKeyFile"))
            args.server.certFile = args.server.keyFile = key;
        if (const char* password = std::getenv("ORBsslKeyPasswordFile"))
            args.server.keyPasswordFile = password;
    }
    if (args.tls && args.server.certFile.empty())
        return zrToolUsageError(kTool, "--tls needs -ORBsslKeyFile FILE");
    // On loopback the ORB's certificate is the ORB's business; the page is
    // served over TLS there only when asked for.
    if (!args.tls && zrweb::isLoopback(args.server.address)) {
        args.server.certFile.clear();
        args.server.keyFile.clear();
        args.server.keyPasswordFile.clear();
    }
    return -1;
}

// Tells the URL with its token: on standard output, or into `file`, which
// only this user can read (the URL is a secret: it must not reach a log).
// False with the cause on standard error when it cannot be written: nobody
// could open the page.
bool tellUrl(const QString& url, const std::string& file)
{
    const QByteArray line = url.toUtf8() + '\n';
    if (file.empty()) {
        if (std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stdout) == static_cast<std::size_t>(line.size()) &&
            std::fflush(stdout) == 0)
            return true;
        std::fprintf(stderr, "zrsfwweb: cannot write the URL to standard output: %s\n", std::strerror(errno));
        std::clearerr(stdout);  // told here, not once more at the end
        return false;
    }
    ::unlink(file.c_str());  // never write through a link or into another's file
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    const bool written = fd >= 0 && ::write(fd, line.constData(), static_cast<std::size_t>(line.size())) == line.size();
    if (fd >= 0)
        ::close(fd);
    if (!written)
        std::fprintf(stderr, "zrsfwweb: cannot write the URL to %s: %s\n", file.c_str(), std::strerror(errno));
    return written;
}

// How long the end after SIGINT or SIGTERM may take (the adapters leaving
// their services, which may not answer) before the program ends at once.
const int kEndGraceMs = 2000;

// SIGINT and SIGTERM end the event loop: they are blocked in every thread
// (call before any thread starts) and taken by a thread of their own. When
// the end then takes longer than kEndGraceMs, or one more comes, the
// program ends at once, by that signal.
void quitOnSignals()
{
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    std::thread([stop] {
        int signal = 0;
        while (sigwait(&stop, &signal) != 0) {
        }
        QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
        const timespec grace{kEndGraceMs / 1000, (kEndGraceMs % 1000) * 1000000L};
        int again = -1;
        while ((again = sigtimedwait(&stop, nullptr, &grace)) < 0 && errno == EINTR) {
        }
        if (again > 0)
            std::fprintf(stderr, "zrsfwweb: %s while it ends: ending at once\n", strsignal(again));
        else
            std::fprintf(stderr, "zrsfwweb: %s: the end takes longer than %d s (a service that does not answer?): "
                                 "ending at once\n", strsignal(signal), kEndGraceMs / 1000);
        std::fflush(stderr);
        zrToolEndBySignal(signal);
    }).detach();
}

}  // namespace

int main(int argc, char* argv[])
{
    std::signal(SIGPIPE, SIG_IGN);
    zrToolCheckOutputAtExit(kTool);
    Arguments args;
    const int early = readArguments(argc, argv, args);
    if (early >= 0)
        return early;
    quitOnSignals();
    // Qt sees no arguments of ours.
    int qtArgc = 1;
    QCoreApplication app(qtArgc, argv);

    zrclient::ModuleExports exports;
    QString error = zrclient::loadAdapterModule(QString::fromLocal8Bit(args.module), exports);
    if (!error.isEmpty()) {
        std::fprintf(stderr, "zrsfwweb: %s\n", error.toLocal8Bit().constData());
        return 1;
    }
    ZrSfwOrbManager::setProcessArguments(static_cast<int>(args.orbArgs.size()), args.orbArgs.data());
    // The adapters the module creates are announced to the process's adapter
    // manager, which shuts them down at the end.
    ZrSfwAdapterManager manager;

    // Made before the server and gone after it: the server's handlers reach
    // the channel through the bridge.
    QWebChannel channel;
    zrweb::Panel panel(exports, args.callTimeoutMs);
    channel.registerObject(QStringLiteral("panel"), &panel);
    auto* bridge = new zrweb::SocketBridge(&channel);
    {
        zrweb::WebServer server(args.server, bridge->handlers());
        if (!server.start(error)) {
            std::fprintf(stderr, "zrsfwweb: %s\n", error.toLocal8Bit().constData());
            return 1;
        }
        if (!tellUrl(server.url(), args.urlFile))
            return 1;
        sd_notifyf(0, "READY=1\nSTATUS=serving %s:%d", args.server.address.c_str(), server.port());
        app.exec();
        sd_notify(0, "STOPPING=1");
        if (!args.urlFile.empty())
            ::unlink(args.urlFile.c_str());
    }
    manager.shutdownAdapters();
    return 0;
}
