// zrsfwctl: sees and steers the service hosts of this machine through their
// control sockets (zrsfwhost-<pid>.ctl in the private folder of the user's
// sockets; root also looks into every user's).
//
//   zrsfwctl [--json] list | status [HOST] | suspend HOST SERVICE |
//            resume HOST SERVICE | reload HOST | metrics HOST
//
// Answers go to standard output, one line per fact in the client shell's
// style ("<command> ..."); errors to standard error as "<command> error
// <reason>". Exit status: 0 success, 1 a failure (no such host, refused,
// the host's answer an error), 2 a usage error.

#include "zrsfwctlclient.h"
#include "zrtool.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using zrctl::Host;

const char kTool[] = "zrsfwctl";
// The forms listed here and the check of command and argument count in main describe the same
// commands, so change them together.
const char kUsage[] =
    "usage: zrsfwctl [--json] COMMAND [ARG]...\n"
    "\n"
    "Sees and steers the service hosts (zrsfwhost) of this machine through their\n"
    "control sockets, zrsfwhost-<pid>.ctl in the private folder of the user's\n"
    "sockets ($XDG_RUNTIME_DIR/zrsfw, else /tmp/zrsfw-<uid>); root looks into\n"
    "every user's folder. A host answers its own user and root only.\n"
    "\n"
    "  list                  the hosts: name, pid, configuration file, uptime, state\n"
    "  status [HOST]         each service of HOST (of every host when left out):\n"
    "                        class, object name, state (started or suspended),\n"
    "                        info text, published endpoints, listeners and dropped\n"
    "                        events, and per operation calls, errors and latency\n"
    "                        (p50, p99)\n"
    "  suspend HOST SERVICE  suspend the service published as SERVICE: its calls\n"
    "                        are answered with TRANSIENT until it is resumed\n"
    "  resume HOST SERVICE   serve its calls again\n"
    "  reload HOST           reload the host, as SIGHUP does\n"
    "  metrics HOST          the host's figures in Prometheus' text format\n"
    "\n"
    "HOST is a host's name (its configuration file's base name, or the object\n"
    "name of its one service), its pid, or the path of its control socket (any\n"
    "HOST with a '/').\n"
    "\n"
    "  --json     print the hosts' answers as JSON instead of lines\n"
    "  --help     print this text\n"
    "  --version  print the version\n"
    "\n"
    "Exit status: 0 success; 1 no such host, a refusal or a failed command (told\n"
    "on standard error as \"<command> error <reason>\"); 2 a usage error.\n";

// A missing field or one that is not a string gives an empty string, so a caller prints nothing in
// its place. The result is in the local 8-bit encoding, as the terminal expects it.
std::string text(const QJsonValue& v)
{
    return v.toString().toLocal8Bit().toStdString();
}

// Seconds, microseconds below a millisecond, as an operator reads them.
std::string duration(double seconds)
{
    char buffer[32];
    if (seconds < 1e-3)
        std::snprintf(buffer, sizeof buffer, "%.0f us", seconds * 1e6);
    else if (seconds < 1)
        std::snprintf(buffer, sizeof buffer, "%.2f ms", seconds * 1e3);
    else
        std::snprintf(buffer, sizeof buffer, "%.2f s", seconds);
    return buffer;
}

// A figure that is null or absent prints as "-", which keeps "not known" apart from a real 0.
// Numbers go through long long so that a large one is written in full, without exponent or
// decimals.
std::string count(const QJsonValue& v)
{
    return v.isNull() || v.isUndefined() ? std::string("-") : std::to_string(static_cast<long long>(v.toDouble()));
}

// Takes the identity object of a host. For list that is what findHosts got from hello, for status
// the "host" member of the status answer.
void printHostLine(const QJsonObject& h)
{
    // An empty file name prints as "-", so that the word after "config" is not missing from the
    // line.
    const std::string config = text(h.value(QStringLiteral("config")));
    std::printf("host %s pid %lld config %s uptime %.0f s state %s\n", text(h.value(QStringLiteral("name"))).c_str(),
                static_cast<long long>(h.value(QStringLiteral("pid")).toDouble()), config.empty() ? "-" : config.c_str(),
                h.value(QStringLiteral("uptime")).toDouble(), text(h.value(QStringLiteral("state"))).c_str());
}

void printStatus(const QJsonObject& answer)
{
    printHostLine(answer.value(QStringLiteral("host")).toObject());
    // A missing or mistyped "services", "endpoints" or "operations" reads as an empty array, so
    // its lines are left out and the rest still prints.
    for (const QJsonValue& value : answer.value(QStringLiteral("services")).toArray()) {
        const QJsonObject s = value.toObject();
        const std::string object = text(s.value(QStringLiteral("object")));
        std::printf("service %s class %s state %s listeners %s dropped %s\n", object.c_str(),
                    text(s.value(QStringLiteral("class"))).c_str(), text(s.value(QStringLiteral("state"))).c_str(),
                    count(s.value(QStringLiteral("listeners"))).c_str(), count(s.value(QStringLiteral("dropped"))).c_str());
        // The lines that belong to a service are indented by two blanks under its "service" line.
        std::printf("  info %s\n", text(s.value(QStringLiteral("info"))).c_str());
        for (const QJsonValue& e : s.value(QStringLiteral("endpoints")).toArray())
            std::printf("  endpoint %s\n", text(e).c_str());
        for (const QJsonValue& o : s.value(QStringLiteral("operations")).toArray()) {
            const QJsonObject op = o.toObject();
            // The temporary strings behind these c_str() calls live until the printf statement
            // ends, so the pointers stay valid for it.
            std::printf("  operation %s calls %s errors %s p50 %s p99 %s\n", text(op.value(QStringLiteral("operation"))).c_str(),
                        count(op.value(QStringLiteral("calls"))).c_str(), count(op.value(QStringLiteral("errors"))).c_str(),
                        duration(op.value(QStringLiteral("p50")).toDouble()).c_str(),
                        duration(op.value(QStringLiteral("p99")).toDouble()).c_str());
        }
    }
}

void printJson(const QJsonObject& object)
{
    // Compact form has no line breaks of its own, so each call writes exactly one line.
    std::printf("%s\n", QJsonDocument(object).toJson(QJsonDocument::Compact).constData());
}

}  // namespace

int main(int argc, char* argv[])
{
    zrToolCheckOutputAtExit(kTool);
    bool json = false;
    std::vector<QString> words;
    for (int k = 1; k < argc; ++k) {
        const char* arg = argv[k];
        if (words.empty() && zrToolStandardOption(arg, kTool, kUsage)) {
            return 0;
        } else if (std::strcmp(arg, "--json") == 0) {
            json = true;
        } else if (arg[0] == '-' && words.empty()) {
            return zrToolUsageError(kTool, std::string("unknown option ") + arg);
        } else {
            words.push_back(QString::fromLocal8Bit(arg));
        }
    }
    if (words.empty())
        return zrToolUsageError(kTool, "no COMMAND given");
    const QString command = words.front();
    const std::string cmd = command.left(80).toLocal8Bit().toStdString();
    const std::size_t args = words.size() - 1;
    const bool known = (command == QLatin1String("list") && args == 0) ||
                       (command == QLatin1String("status") && args <= 1) ||
                       ((command == QLatin1String("suspend") || command == QLatin1String("resume")) && args == 2) ||
                       ((command == QLatin1String("reload") || command == QLatin1String("metrics")) && args == 1);
    if (!known)
        return zrToolUsageError(kTool, "unknown command or wrong arguments: " + cmd);

    // A HOST with a slash is the path of a control socket: nothing to find.
    const bool byPath = args >= 1 && words[1].contains(QLatin1Char('/'));
    const std::vector<Host> hosts = byPath ? std::vector<Host>() : zrctl::findHosts(cmd.c_str(), zrctl::Reach::EveryUserForRoot);
    if (command == QLatin1String("list")) {
        if (json) {
            QJsonArray list;
            for (const Host& h : hosts)
                list.append(h.identity);
            printJson(QJsonObject{{QStringLiteral("hosts"), list}});
        } else {
            for (const Host& h : hosts)
                printHostLine(h.identity);
            std::printf("list %zu\n", hosts.size());
        }
        return 0;
    }

    // The hosts to ask: the one named, or for status without HOST, all.
    std::vector<Host> asked;
    if (byPath) {
        asked.push_back(Host{words[1].toLocal8Bit().toStdString(), QJsonObject()});
    } else if (args >= 1) {
        Host picked;
        QString why;
        if (!zrctl::pickHost(hosts, words[1], picked, why)) {
            std::fprintf(stderr, "%s error %s\n", cmd.c_str(), why.toLocal8Bit().constData());
            return 1;
        }
        asked.push_back(picked);
    } else {
        asked = hosts;
    }
    QJsonObject request{{QStringLiteral("command"), command}};
    if (args == 2)
        request[QStringLiteral("service")] = words[2];

    int status = 0;
    QJsonArray answers;
    int answered = 0;
    for (const Host& host : asked) {
        QJsonObject answer;
        QString why;
        const int timeout = command == QLatin1String("reload") ? zrctl::kReloadAnswerMs : zrctl::kAnswerMs;
        if (!zrctl::ask(host.socket, request, timeout, answer, why)) {
            std::fprintf(stderr, "%s error %s\n", cmd.c_str(), why.toLocal8Bit().constData());
            status = 1;
            continue;
        }
        if (!answer.value(QStringLiteral("ok")).toBool()) {
            std::fprintf(stderr, "%s error %s\n", cmd.c_str(), text(answer.value(QStringLiteral("error"))).c_str());
            status = 1;
            continue;
        }
        ++answered;
        if (json) {
            answers.append(answer);
        } else if (command == QLatin1String("status")) {
            printStatus(answer);
        } else if (command == QLatin1String("metrics")) {
            std::fputs(answer.value(QStringLiteral("text")).toString().toUtf8().constData(), stdout);
        } else if (command == QLatin1String("reload")) {
            std::printf("reload %s\n", text(answer.value(QStringLiteral("text"))).c_str());
        } else {
            std::printf("%s %s %s\n", cmd.c_str(), text(answer.value(QStringLiteral("service"))).c_str(),
                        text(answer.value(QStringLiteral("state"))).c_str());
        }
    }
    if (json) {
        if (command == QLatin1String("status"))
            printJson(QJsonObject{{QStringLiteral("hosts"), answers}});
        else if (!answers.isEmpty())
            printJson(answers.first().toObject());
    } else if (command == QLatin1String("status")) {
        std::printf("status %d\n", answered);  // the hosts that answered
    }
    return status;
}
