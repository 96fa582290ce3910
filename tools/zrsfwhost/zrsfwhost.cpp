// zrsfwhost: loads service modules, creates their service objects and drives
// them through their life cycle: init, start, serve until SIGINT or SIGTERM,
// then queryForShutdown, fini and destruction. One service from the command
// line, or several from a configuration file, in one process with one ORB.
//
//   zrsfwhost [--info] [--once] [-ORB<option> <value>]... MODULE [START_ARG]...
//   zrsfwhost [--info] [--once] [-ORB<option> <value>]... --config FILE
//
// Exit status: 0 success; 1 a configuration that cannot be read or parsed,
// or a module that cannot be loaded or lacks an export; 2 a usage error or a
// failed init; 3 start failed.
//
// An exception out of an operation of a service object is reported on
// standard error ("zrsfwhost: start failed: <what>") and taken as a failure
// of that operation; after a failed start the causes the plug-in searches
// and loads noted (names and folders searched, the loader's message, a
// missing entry point, no servant) are printed there too.

#include "zrsfwhostconfig.h"
#include "zrsfwhostcontrol.h"
#include "zrsfwhostmetrics.h"
#include "zrsfwhostserve.h"
#include "zrsfwhostservice.h"
#include "zrsfwhoststatus.h"
#include "zrsfwhoststop.h"
#include "zrtool.h"

#include <zrsfw/zrsfworbargs.h>
#include <zrsfw/zrsfworbmanager.h>
#include <zrsfw/zrsfwsvcadp.h>
#include <zrsfw/zrsfwtrace.h>

#include <QByteArray>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <zrsfworbsettings.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <chrono>
#include <thread>
#include <algorithm>
#include <iterator>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

const char kUsage[] =
    "usage: zrsfwhost [--info] [--once] [--wait-naming S] [-ORB<option> <value>]... MODULE [START_ARG]...\n"
    "       zrsfwhost [--info] [--once] [--wait-naming S] [-ORB<option> <value>]... --config FILE\n"
    "\n"
    "Loads the service module MODULE (a path, or a library name as QLibrary finds\n"
    "one), creates its service object and hands it the START_ARGs, unchanged, for\n"
    "init and start. Prints \"started <class name>\" when start succeeded and serves\n"
    "until SIGINT or SIGTERM; then finishes and destroys the service object. It\n"
    "raises its soft limit of open files to the hard limit first (see the trace).\n"
    "\n"
    "With --config, runs every service FILE names, in one process with one ORB:\n"
    "one service a line, MODULE [START_ARG]..., words separated by blanks, a\n"
    "double-quoted part of a word may hold blanks, '#' at the start of a word\n"
    "starts a comment. The services are created, initialised and started in file\n"
    "order; when one fails, those already started are finished in reverse order\n"
    "and the host exits with that failure's status. On SIGINT or SIGTERM each is\n"
    "asked queryForShutdown, then all are finished in reverse order.\n"
    "\n"
    "  --config FILE    run the services FILE names (instead of MODULE)\n"
    "  --info           print the file, class name and version record of each\n"
    "                   module, one labelled field a line, then exit\n"
    "  --once           finish right after start, whatever start returned\n"
    "  --wait-naming S  wait up to S seconds (1 to 3600) for the naming service\n"
    "                   to answer before starting; exit 3 when it does not\n"
    "  --metrics ADDR   serve the figures for Prometheus at http://ADDR/metrics;\n"
    "                   ADDR is PORT (on 127.0.0.1), HOST:PORT or [IPV6]:PORT\n"
    "  --no-figures     count no calls (and so suspend nothing); see zrsfwctl\n"
    "  -ORB<opt> <val>  an ORB option for the process's ORB (also as ORB<opt>\n"
    "                   environment variables); without -ORBendPoint it listens\n"
    "                   on 127.0.0.1 and a private Unix socket only. TLS:\n"
    "                   -ORBsslCAFile, -ORBsslKeyFile, -ORBsslKeyPasswordFile FILE,\n"
    "                   -ORBsslVerifyMode (default peer,fail); see doc/operator.md\n"
    "  --help           print this text\n"
    "  --version        print the version\n"
    "\n"
    "SIGHUP reopens the trace files and, with --config, reads FILE again: services\n"
    "of added lines are started, of removed lines finished, of changed lines\n"
    "(the same -class) restarted, the others left alone; a file with errors, or\n"
    "a service that fails to start, leaves what ran running (\"reloaded: ...\" on\n"
    "standard output, the causes on standard error). SIGUSR1 and SIGUSR2 change\n"
    "nothing. Every 5 s the host binds its names again if the naming service\n"
    "lost them.\n"
    "While serving, the host listens on its control socket zrsfwhost-<pid>.ctl in\n"
    "its private folder, for zrsfwctl of its own user and root.\n"
    "\n"
    "Under systemd (NOTIFY_SOCKET set) the host reports READY=1 when every\n"
    "service has started, RELOADING=1 and READY=1 around a reload, and\n"
    "STOPPING=1 when it is asked to stop. With WatchdogSec it sends WATCHDOG=1\n"
    "every half period while each published object answers the host's own ORB\n"
    "over TCP within 2 s (or a quarter of the period).\n"
    "\n"
    "Exit status: 0 success; 1 a configuration file that cannot be read or\n"
    "parsed, or a module that cannot be loaded or lacks an export; 2 a usage\n"
    "error (an unknown option, a missing argument or value, an unknown ORB\n"
    "option) or a failed init; 3 start failed. Why start failed (names and\n"
    "folders searched, the loader's message, a missing entry point, no servant,\n"
    "an exception) is told on standard error. See zrsfwhost(1).\n";

const char kTool[] = "zrsfwhost";

// What the command line asks for.
struct HostOptions {
    bool infoOnly = false;
    bool once = false;
    int waitNamingS = 0;                 // --wait-naming S, 0 without
    bool countCalls = true;              // not --no-figures
    std::string metrics;                 // --metrics ADDRESS, or empty
    std::vector<char*> orbArgs;          // -ORB option and value pairs, pointing into argv
    QString configPath;                  // --config FILE, or empty
    std::vector<ZrHostServiceLine> lines;  // the services to run, in order
};

int fail(int status, const QString& reason)
{
    std::fprintf(stderr, "zrsfwhost: %s\n", reason.toLocal8Bit().constData());
    return status;
}

// Raises the soft limit of open files to the hard limit: every client
// connection, and every connection to a listener, takes a file, and the
// common soft limit of 1024 is soon used up by many clients. Says so in the
// trace.
void raiseOpenFileLimit()
{
    const char* const source = "tools/zrsfwhost/zrsfwhost";
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        zrSfwTrace(source, __LINE__, (std::string("zrsfwhost: open files limit unknown: ") + std::strerror(errno)).c_str());
        return;
    }
    const unsigned long long before = limit.rlim_cur;
    std::string text;
    if (limit.rlim_cur == limit.rlim_max) {
        text = "zrsfwhost: open files limit " + std::to_string(before) + " (the hard limit)";
    } else {
        limit.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &limit) == 0)
            text = "zrsfwhost: open files limit raised from " + std::to_string(before) + " to the hard limit " +
                   std::to_string(static_cast<unsigned long long>(limit.rlim_max));
        else
            text = "zrsfwhost: open files limit stays " + std::to_string(before) + ": " + std::strerror(errno);
    }
    zrSfwTrace(source, __LINE__, text.c_str());
}

// Waits up to `seconds` for the naming service to answer, telling on
// standard error that it waits and, when it gives up, why; true when it
// answered.
bool waitForNaming(int seconds)
{
    ZrSfwOrbManager* manager = nullptr;
    if (ZrSfwOrbManager::getObject(manager) < 0 || !manager)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::string why;
    bool told = false;
    bool answered = false;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            break;
        if (manager->namingAnswers(static_cast<int>(std::min<long long>(left, 2000)), why) == 0) {
            answered = true;
            break;
        }
        if (!told) {
            std::fprintf(stderr, "zrsfwhost: waiting up to %d s for the naming service: %s\n", seconds, why.c_str());
            told = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long long>(left, 500)));
    }
    if (!answered)
        std::fprintf(stderr, "zrsfwhost: the naming service did not answer within %d s: %s\n", seconds, why.c_str());
    else if (told)
        std::fprintf(stderr, "zrsfwhost: the naming service answers\n");
    manager->releaseObject(false);
    return answered;
}

// Reads the command line into `options`. Returns -1 to go on, otherwise the
// exit status (--help, --version, or an error, which it has reported).
int parseOptions(int argc, char* argv[], HostOptions& options)
{
    int k = 1;
    for (; k < argc; ++k) {
        const char* arg = argv[k];
        if (zrToolStandardOption(arg, kTool, kUsage, zrToolResults())) {
            return kHostOk;
        } else if (std::strcmp(arg, "--info") == 0) {
            options.infoOnly = true;
        } else if (std::strcmp(arg, "--once") == 0) {
            options.once = true;
        } else if (std::strcmp(arg, "--wait-naming") == 0) {
            char* end = nullptr;
            const long seconds = k + 1 < argc ? std::strtol(argv[k + 1], &end, 10) : 0;
            if (k + 1 >= argc || !end || *end || seconds < 1 || seconds > 3600)
                return zrToolUsageError(kTool, "--wait-naming needs a number of seconds from 1 to 3600");
            options.waitNamingS = static_cast<int>(seconds);
            ++k;
        } else if (std::strcmp(arg, "--no-figures") == 0) {
            options.countCalls = false;
        } else if (std::strcmp(arg, "--metrics") == 0) {
            if (k + 1 >= argc)
                return zrToolUsageError(kTool, "--metrics needs an address");
            options.metrics = argv[++k];
            if (zrhost::metricsListenAddress(options.metrics).empty())
                return zrToolUsageError(kTool, "--metrics " + options.metrics + ": not PORT, HOST:PORT or [IPV6]:PORT");
        } else if (std::strcmp(arg, "--config") == 0) {
            if (k + 1 >= argc)
                return zrToolUsageError(kTool, "--config needs a file name");
            options.configPath = QString::fromLocal8Bit(argv[++k]);
        } else if (const int words = zrSfwOrbOptionWords(argc, argv, k)) {
            if (words < 0)
                return zrToolUsageError(kTool, std::string(arg) + " needs a value");
            options.orbArgs.push_back(argv[k]);
            options.orbArgs.push_back(argv[k + 1]);
            ++k;
        } else if (std::strcmp(arg, "--") == 0) {
            ++k;
            break;
        } else if (arg[0] == '-') {
            return zrToolUsageError(kTool, std::string("unknown option ") + arg);
        } else {
            break;
        }
    }
    if (!options.configPath.isEmpty()) {
        if (k < argc)
            return zrToolUsageError(kTool, "--config and a MODULE given");
        QStringList errors;
        if (!zrReadHostConfig(options.configPath, options.lines, errors))
            return fail(kHostLoadFailed, errors.join(QStringLiteral("\nzrsfwhost: ")));
        return -1;
    }
    if (k >= argc)
        return zrToolUsageError(kTool, "no MODULE given");
    // The start arguments: everything after MODULE, as it stands.
    ZrHostServiceLine line;
    line.module = QString::fromLocal8Bit(argv[k]);
    line.args.assign(argv + k + 1, argv + argc);
    options.lines.push_back(line);
    return -1;
}

// The labels of the eight lines of a version record, in order.
const char* const kRecordLabels[] = {"id", "version", "build", "date", "time", "reserved", "product", "name"};

// --info: of each line's module its file, its class name and its version
// record, one labelled field a line. A record of eight lines is labelled by
// field; the lines of any other as "record".
int printInfo(const std::vector<ZrHostServiceLine>& lines)
{
    for (const ZrHostServiceLine& line : lines) {
        ZrHostedService service(line);
        const ZrHostOutcome loaded = service.load();
        if (loaded.failed())
            return fail(loaded.status, loaded.reason);
        std::fprintf(zrToolResults(), "file: %s\nclass: %s\n", line.module.toLocal8Bit().constData(), service.className());
        const QStringList record =
            QString::fromLatin1(service.versionRecord() ? service.versionRecord() : "").split(QLatin1Char('\n'));
        const bool byField = record.size() == static_cast<int>(std::size(kRecordLabels));
        for (int i = 0; i < record.size(); ++i)
            std::fprintf(zrToolResults(), "%s: %s\n", byField ? kRecordLabels[i] : "record", record[i].toLatin1().constData());
    }
    return kHostOk;
}

// The host's name for zrsfwctl: the configuration file's base name without
// suffix, else the object name of its one service, else its module's file
// name.
QString hostName(const HostOptions& options)
{
    if (!options.configPath.isEmpty())
        return QFileInfo(options.configPath).completeBaseName();
    ZrHostedService probe(options.lines.front());
    const QString object = probe.objectName();
    return object.isEmpty() ? QFileInfo(options.lines.front().module).completeBaseName() : object;
}

// The control endpoint and the metrics server, from the start of serving to
// its end.
class Endpoints {
public:
    Endpoints(const HostOptions& options, ZrHostedServices& services, ZrHostReloads& reloads)
    {
        m_host.name = hostName(options);
        m_host.config = options.configPath;
        m_host.pid = ::getpid();
        m_host.started = std::chrono::steady_clock::now();
        m_host.countsCalls = options.countCalls;
        std::string why;
        const std::string dir = zrsfw_detail::privateSocketDir(why);
        if (dir.empty()) {
            std::fprintf(stderr, "zrsfwhost: no control endpoint: %s\n", why.c_str());
        } else {
            // The control sockets of hosts that ended without removing
            // theirs (killed) go, so that the folder does not grow.
            zrsfw_detail::removeStaleSockets(dir, zrhost::controlSocketOwner);
            auto handler = [this, &services, &reloads](const QJsonObject& request) {
                return zrhost::controlAnswer(request, services, m_host, [&reloads] { return reloads.ask(); });
            };
            if (!m_control.start(dir + "/" + zrhost::controlSocketName(m_host.pid), handler, why))
                std::fprintf(stderr, "zrsfwhost: no control endpoint: %s\n", why.c_str());
        }
        if (!options.metrics.empty() &&
            !m_metrics.start(options.metrics, [&services] { return zrhost::metricsText(zrhost::snapshot(services)); },
                             why)) {
            std::fprintf(stderr, "zrsfwhost: %s\n", why.c_str());
            m_failed = true;
        }
    }
    // True when --metrics was asked for and cannot be served.
    bool failed() const { return m_failed; }

private:
    zrhost::HostIdentity m_host;
    zrhost::ZrHostControl m_control;
    zrhost::ZrHostMetricsServer m_metrics;
    bool m_failed = false;
};

} // namespace

int main(int argc, char* argv[])
{
    // The results, the lines "started" and "reloaded:", on standard output
    // alone: what a module or plug-in prints there goes to standard error.
    std::FILE* const results = zrToolSeparateResults();
    zrhost::takeStopSignals();
    std::signal(SIGPIPE, SIG_IGN);
    zrToolCheckOutputAtExit(kTool, results);
    HostOptions options;
    const int parsed = parseOptions(argc, argv, options);
    if (parsed >= 0)
        return parsed;
    if (options.infoOnly)
        return printInfo(options.lines);

    // Before the ORB would set it with what a client keeps.
    zrsfw_detail::tuneHeap(zrsfw_detail::kHostHeapKeptBytes);
    raiseOpenFileLimit();
    ZrSfwOrbManager::setProcessArguments(static_cast<int>(options.orbArgs.size()), options.orbArgs.data());
    // The process's adapter host, for adapters the services create.
    ZrSfwAdapterHost adapterHost;
    ZrHostedServices services(options.countCalls);
    if (options.waitNamingS > 0 && !waitForNaming(options.waitNamingS))
        return kHostStartFailed;
    ZrHostOutcome started = services.startAll(options.lines);
    if (!started.failed() && !options.once) {
        int signal = SIGTERM;
        {
            // From here on a stop signal is waited for, also while the
            // endpoints below are made: it ends the host in order.
            zrhost::serving();
            ZrHostReloads reloads;
            Endpoints endpoints(options, services, reloads);  // ended before the services are
            if (endpoints.failed())
                started = ZrHostOutcome{kHostLoadFailed, QString()};  // reported
            else
                signal = zrHostServe(services, options.configPath, reloads);
        }
        services.queryForShutdown(signal);
    }
    zrHostGuarded(QStringLiteral("shutting the adapters down failed"), [&] { adapterHost.shutdownAdapters(); });
    services.finishAll();
    if (started.failed() && !started.reason.isEmpty())
        fail(started.status, started.reason);
    return started.status;
}
