// zrsfwclient: a shell for an adapter module. It loads the module, makes the
// process's adapter manager and runs commands, one per line of standard
// input or those of -c. The commands, their arguments and answers are the
// table kCommands below, which drives the parser, "help" and --help alike.
//
// Only the answers reach standard output; whatever else the process prints
// there goes to standard error. An exception out of a command (a plug-in's,
// passed on by the module) is answered "error exception <what>", and the
// shell goes on. When get yields no adapter object, why (library not found,
// the loader's message, a missing entry point, a failed name resolution) is
// told on standard error.

#include "zrsfwclientmeta.h"
#include "zrsfwclientnames.h"
#include "zrsfwclientsession.h"
#include "zrsfwclientwords.h"
#include "zrtool.h"

#include <zrhmiutilitieslib/zrhmiexceptiontext.h>
#include <zrorb/zrtao.h>
#include <zrsfw/zrsfworbargs.h>
#include <zrsfw/zrsfworbmanager.h>
#include <zrsfw/zrsfwsvcadp.h>
#include <zrtlcorvelservice/zrtlcorvelentrypoints.h>

#include <QByteArray>
#include <QMetaMethod>
#include <QMetaObject>
#include <QMetaProperty>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <editline/readline.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const char kTool[] = "zrsfwclient";

// A line longer than this is refused whole, so that no input can make the
// shell hold more than this much of it.
const std::size_t kMaxLine = 1 << 20;
// How long "names" waits for an object's answer when the ORB options give
// no call timeout.
const int kDefaultCallTimeoutMs = 3000;
// The prompt, shown (on standard error) only when standard input is a
// terminal.
const char kPrompt[] = "zrsfwclient> ";

// Serialises the lines on zrToolResults(), where the answers go (the
// standard output the shell was started with, on a descriptor of its own):
// answers come from the main thread, signal lines from whichever thread
// emits.
std::mutex s_answerMutex;

// Whether a command failed (see answerFailure); main thread only.
bool s_failed = false;

// Writes `line` whole, NUL bytes included, and its line break.
void writeAnswerLine(const QString& line)
{
    const QByteArray bytes = line.toUtf8();
    std::lock_guard<std::mutex> lock(s_answerMutex);
    std::FILE* const answers = zrToolResults();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), answers);
    std::fputc('\n', answers);
    std::fflush(answers);
    zrToolNoteOutput();
}

// Answers the current command with `line`.
void answer(const QString& line)
{
    writeAnswerLine(line);
}

// Answers the current command with the failure `line` ("error ...",
// "<command> error ..."), noted for the exit status of -c.
void answerFailure(const QString& line)
{
    s_failed = true;
    writeAnswerLine(line);
}

// Answers the current command with what the session answered.
void reply(const zrclient::Answer& answered)
{
    if (answered.failed)
        answerFailure(answered.line);
    else
        answer(answered.line);
}

// Where the command lines come from: standard input line by line (with a
// prompt and line editing when it is a terminal), or the text of -c.
class LineSource {
public:
    // Reads standard input.
    LineSource() : m_terminal(::isatty(STDIN_FILENO) == 1)
    {
        if (m_terminal) {
            rl_instream = stdin;
            rl_outstream = stderr;  // the prompt is no answer
        }
    }
    // Gives the commands of `script`, then the end.
    explicit LineSource(const QString& script) : m_terminal(false), m_fromScript(true)
    {
        QString error;
        if (!zrclient::splitCommands(script, m_script, error))
            m_scriptError = error;
    }

    // Reads the next command line without its line break into `line`. False
    // at the end of input with nothing read. `tooLong` tells that the line
    // exceeded kMaxLine; its rest has then been dropped.
    bool next(std::string& line, bool& tooLong)
    {
        tooLong = false;
        if (m_fromScript)
            return nextOfScript(line);
        if (m_terminal)
            return nextFromTerminal(line, tooLong);
        return nextFromStream(line, tooLong);
    }

    // Why the text of -c cannot be split into commands; empty when it can.
    const QString& scriptError() const { return m_scriptError; }

private:
    bool nextOfScript(std::string& line)
    {
        if (m_scriptNext >= m_script.size())
            return false;
        line = m_script.at(m_scriptNext++).toStdString();
        return true;
    }

    bool nextFromTerminal(std::string& line, bool& tooLong)
    {
        char* read = ::readline(kPrompt);
        if (!read)
            return false;
        line = read;
        std::free(read);
        if (!line.empty())
            ::add_history(line.c_str());
        if (line.size() > kMaxLine) {
            tooLong = true;
            line.clear();
        }
        return true;
    }

    // Every line feed ends a line, whatever bytes come before it (a NUL
    // byte is kept as part of the line).
    static bool nextFromStream(std::string& line, bool& tooLong)
    {
        line.clear();
        bool any = false;
        // Only this thread reads standard input.
        for (int c = getc_unlocked(stdin); c != EOF; c = getc_unlocked(stdin)) {
            any = true;
            if (c == '\n')
                return true;
            if (tooLong)
                continue;
            if (line.size() == kMaxLine) {
                tooLong = true;
                line.clear();
                line.shrink_to_fit();
            } else {
                line.push_back(static_cast<char>(c));
            }
        }
        return any;
    }

    const bool m_terminal;
    const bool m_fromScript = false;
    QStringList m_script;  // the commands of -c
    int m_scriptNext = 0;
    QString m_scriptError;
};

class Shell;

// One command of the shell: its name, how many argument words it takes, its
// arguments and what it does as help shows them, and its handler. The
// handler returns false when the shell is to end.
struct Command {
    const char* name;
    int minArgs;
    int maxArgs;  // -1: no bound
    const char* arguments;
    const char* usage;
    bool (Shell::*handler)(const QStringList& args);
};

class Shell {
public:
    // `callTimeoutMs` bounds the liveness question of "names".
    Shell(const zrclient::ModuleExports& exports, int callTimeoutMs)
        : m_session(exports), m_callTimeoutMs(callTimeoutMs)
    {
    }

    // Runs one command line; false when it asks to quit. An exception out
    // of the command is its answer.
    bool run(const QString& line)
    {
        try {
            return runCommand(line);
        } catch (...) {
            answerFailure(QStringLiteral("error exception %1").arg(zrclient::oneLine(zrHmiCurrentExceptionText())));
            return true;
        }
    }

    // The commands, in the order help lists them.
    static const Command kCommands[];
    static const std::size_t kCommandCount;

    // "NAME ARGUMENTS" of `command`.
    static QString synopsis(const Command& command)
    {
        QString text = QLatin1String(command.name);
        if (*command.arguments)
            text += QLatin1Char(' ') + QLatin1String(command.arguments);
        return text;
    }

    static const Command* find(const QString& name)
    {
        for (std::size_t i = 0; i < kCommandCount; ++i) {
            if (name == QLatin1String(kCommands[i].name))
                return &kCommands[i];
        }
        return nullptr;
    }

private:
    bool runCommand(const QString& line)
    {
        QStringList words;
        QString error;
        if (!zrclient::splitWords(line, words, error)) {
            answerFailure(QStringLiteral("error %1").arg(error));
            return true;
        }
        if (words.isEmpty())
            return true;
        const Command* command = find(words.at(0));
        if (!command) {
            answerFailure(QStringLiteral("error unknown command %1").arg(words.at(0).left(zrclient::kMaxEcho)));
            return true;
        }
        const QStringList args = words.mid(1);
        if (args.size() < command->minArgs || (command->maxArgs >= 0 && args.size() > command->maxArgs)) {
            answerFailure(QStringLiteral("error usage: %1").arg(synopsis(*command)));
            return true;
        }
        return (this->*command->handler)(args);
    }

    bool quit(const QStringList&) { return false; }

    bool help(const QStringList& args)
    {
        if (!args.isEmpty()) {
            const Command* command = find(args.at(0));
            if (!command)
                answerFailure(QStringLiteral("help error unknown command %1").arg(args.at(0).left(zrclient::kMaxEcho)));
            else
                answer(QStringLiteral("help %1: %2").arg(synopsis(*command), QLatin1String(command->usage)));
            return true;
        }
        for (std::size_t i = 0; i < kCommandCount; ++i)
            answer(QStringLiteral("help %1: %2").arg(synopsis(kCommands[i]), QLatin1String(kCommands[i].usage)));
        return true;
    }

    bool get(const QStringList& args)
    {
        const QString& service = args.at(0);
        QStringList causes;
        const zrclient::Answer answered = m_session.get(service, args.value(1), causes);
        for (const QString& cause : causes)
            std::fprintf(stderr, "zrsfwclient: get %s: %s\n", service.left(zrclient::kMaxEcho).toLocal8Bit().constData(),
                         cause.toLocal8Bit().constData());
        reply(answered);
        return true;
    }

    bool release(const QStringList& args)
    {
        reply(m_session.release(args.at(0)));
        return true;
    }

    bool call(const QStringList& words)
    {
        reply(m_session.call(words.at(0), words.at(1), words.mid(2)));
        return true;
    }

    bool prop(const QStringList& args)
    {
        reply(m_session.prop(args.at(0), args.at(1), args.value(2), args.size() == 3));
        return true;
    }

    bool methods(const QStringList& args)
    {
        reply(m_session.methods(args.at(0)));
        return true;
    }

    bool watch(const QStringList& args)
    {
        const QString service = args.at(0);
        zrclient::Answer failure;
        QObject* object = m_session.objectFor("watch", service, failure);
        if (!object) {
            reply(failure);
            return true;
        }
        // Once per object; the watch goes with it.
        if (!object->findChild<zrclient::SignalWatch*>(QString(), Qt::FindDirectChildrenOnly))
            new zrclient::SignalWatch(object, [service](const QString& signal, const QStringList& values) {
                QStringList words{QStringLiteral("signal"), service, signal};
                for (const QString& value : values)
                    words.append(zrclient::oneLine(value));
                writeAnswerLine(words.join(QLatin1Char(' ')));
            });
        answer(QStringLiteral("watch 0"));
        return true;
    }

    bool names(const QStringList& args)
    {
        const bool prune = args.value(0) == QLatin1String("--prune");
        if ((prune && args.size() > 2) || (!prune && args.size() > 1)) {
            answerFailure(QStringLiteral("error usage: names [--prune] [CONTEXT]"));  // as the command table says it
            return true;
        }
        for (const QString& line : zrNamesAnswer(args.value(prune ? 1 : 0), m_callTimeoutMs, prune))
            (line.startsWith(QLatin1String("names error")) ? answerFailure : answer)(line);
        return true;
    }

    zrclient::AdapterSession m_session;
    int m_callTimeoutMs;
};

const Command Shell::kCommands[] = {
    {"get", 1, 2, "SERVICE [OBJECT]",
     "get the adapter object of SERVICE for the object name OBJECT (empty when left out); answers "
     "\"get <result> <class name or null>\"",
     &Shell::get},
    {"release", 1, 1, "SERVICE", "release one adapter object of SERVICE; answers \"release <result>\"",
     &Shell::release},
    {"call", 2, -1, "SERVICE METHOD [ARG]...",
     "invoke METHOD of the adapter object last got for SERVICE, each ARG converted to the type of its "
     "parameter (int, long long, double, bool true/false/1/0, QString, QByteArray, QStringList "
     "comma-separated or a JSON array, QVariantList, QVariantMap, QList<double> and the like as JSON); "
     "among overloads the one the ARGs fit closest; answers \"call <return value>\", lists and maps as "
     "JSON",
     &Shell::call},
    {"prop", 2, 3, "SERVICE PROPERTY [VALUE]",
     "read, or write and read back, a property; answers \"prop <value>\", or \"prop error <reason>\" when "
     "the object refuses the value",
     &Shell::prop},
    {"methods", 1, 1, "SERVICE",
     "list the adapter object's methods, signals and properties; answers \"methods <member>; <member>...\"",
     &Shell::methods},
    {"watch", 1, 1, "SERVICE",
     "from now on show the adapter object's signals as lines \"signal SERVICE SIGNAL ARG...\" between "
     "answers; answers \"watch 0\"",
     &Shell::watch},
    {"names", 0, 2, "[--prune] [CONTEXT]",
     "list the bindings of the naming context CONTEXT (the root when left out) and ask each object whether "
     "it is alive, within the call timeout (-ORBclientCallTimeOutPeriod, 3000 ms when not given); answers "
     "\"name <bound name> <alive|dead|unreachable> <endpoint>\" per binding, then \"names <count>\"; "
     "with --prune unbinds the dead objects' bindings instead (never an unreachable one) and answers "
     "\"pruned <bound name> <endpoint>\" per binding removed, then \"names pruned <count>\"",
     &Shell::names},
    {"help", 0, 1, "[COMMAND]", "tell what COMMAND (every command when left out) does, one line \"help ...\" each",
     &Shell::help},
    {"quit", 0, 0, "", "shut the adapters down and exit (as does the end of input)", &Shell::quit},
};
const std::size_t Shell::kCommandCount = sizeof(Shell::kCommands) / sizeof(Shell::kCommands[0]);

const char kUsageHead[] =
    "usage: zrsfwclient [-ORB<option> <value>]... [-c COMMANDS] MODULE\n"
    "       zrsfwclient --help | --version\n"
    "\n"
    "-ORB options (also as ORB<option> environment variables) go to the ORB;\n"
    "without -ORBendPoint it listens on 127.0.0.1 and a private Unix socket only.\n"
    "TLS: -ORBsslCAFile, -ORBsslKeyFile, -ORBsslKeyPasswordFile FILE,\n"
    "-ORBsslVerifyMode (default peer,fail); see doc/operator.md.\n"
    "\n"
    "Loads the adapter module MODULE (a path, or a library name as QLibrary finds\n"
    "one) and runs commands: those of COMMANDS (separated by ';'), then exits;\n"
    "without -c those of standard input, one per line, with a prompt and line\n"
    "editing when it is a terminal. Words are separated by blanks; a part of a\n"
    "word in double quotes may hold blanks and ';' (\\\" and \\\\ stand for \" and \\\n"
    "there), one in single quotes anything but a single quote.\n"
    "\n";

const char kUsageTail[] =
    "\n"
    "  --help     print this text\n"
    "  --version  print the version\n"
    "\n"
    "Answers of a failed command: \"<command> error <reason>\", \"error <reason>\"\n"
    "for a line that is no command, or \"error exception <what>\" when a plug-in\n"
    "threw. Only the answers go to standard output; anything else printed there\n"
    "(by the module or a library) goes to standard error, and so do the causes\n"
    "a get noted (no adapter object, an object name that did not resolve).\n"
    "\n"
    "Exit status: 0 at the end of input or quit; with -c, 1 when a command\n"
    "failed (an error answer, a get without adapter object, a negative result);\n"
    "1 MODULE cannot be loaded or lacks an adapter export, or the ORB cannot\n"
    "start with the settings given (the cause on standard error); 2 a usage\n"
    "error. See zrsfwclient(1).\n";

// `text` broken into lines of at most `width` characters after an indent of
// `indent` blanks (the first line's indent already written).
QString wrapped(const QString& text, int indent, int width)
{
    QString out;
    int column = indent;
    for (const QString& word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (column > indent && column + 1 + word.size() > width) {
            out += QLatin1Char('\n') + QString(indent, QLatin1Char(' '));
            column = indent;
        } else if (column > indent) {
            out += QLatin1Char(' ');
            ++column;
        }
        out += word;
        column += word.size();
    }
    return out;
}

QString usageText()
{
    const int indent = 2 + 29 + 1;
    QString text = QLatin1String(kUsageHead) + QLatin1String("Commands:\n");
    for (std::size_t i = 0; i < Shell::kCommandCount; ++i) {
        const Command& command = Shell::kCommands[i];
        text += QStringLiteral("  %1 ").arg(Shell::synopsis(command), -29);
        if (text.size() - text.lastIndexOf(QLatin1Char('\n')) - 1 > indent)
            text += QLatin1Char('\n') + QString(indent, QLatin1Char(' '));
        text += wrapped(QLatin1String(command.usage), indent, 79) + QLatin1Char('\n');
    }
    return text + QLatin1String(kUsageTail);
}

// What the command line asks for.
struct ClientOptions {
    std::vector<char*> orbArgs;  // -ORB option and value pairs, pointing into argv
    const char* modulePath = nullptr;
    const char* script = nullptr;  // -c COMMANDS, or null
    int callTimeoutMs = kDefaultCallTimeoutMs;
};

int fail(const QString& reason)
{
    std::fprintf(stderr, "zrsfwclient: %s\n", reason.toLocal8Bit().constData());
    return 1;
}

// Reads the command line into `options`. Returns -1 to go on, otherwise the
// exit status (--help, --version, or a usage error, which it has reported).
int parseOptions(int argc, char* argv[], ClientOptions& options)
{
    const QByteArray usage = usageText().toLocal8Bit();
    for (int k = 1; k < argc; ++k) {
        const char* arg = argv[k];
        if (zrToolStandardOption(arg, kTool, usage.constData(), zrToolResults())) {
            return 0;
        } else if (std::strcmp(arg, "-c") == 0) {
            if (k + 1 >= argc)
                return zrToolUsageError(kTool, "-c needs COMMANDS");
            options.script = argv[++k];
        } else if (const int words = zrSfwOrbOptionWords(argc, argv, k)) {
            if (words < 0)
                return zrToolUsageError(kTool, std::string(arg) + " needs a value");
            if (std::strcmp(arg, "-ORBclientCallTimeOutPeriod") == 0 && std::atoi(argv[k + 1]) > 0)
                options.callTimeoutMs = std::atoi(argv[k + 1]);
            options.orbArgs.push_back(argv[k]);
            options.orbArgs.push_back(argv[k + 1]);
            ++k;
        } else if (arg[0] == '-') {
            return zrToolUsageError(kTool, std::string("unknown option ") + arg);
        } else if (options.modulePath) {
            return zrToolUsageError(kTool, std::string("a second MODULE ") + arg);
        } else {
            options.modulePath = arg;
        }
    }
    if (!options.modulePath)
        return zrToolUsageError(kTool, "no MODULE given");
    return -1;
}

// Runs the commands of `source` until quit or their end. The exit status:
// 1 when the commands of -c cannot be split or one of them answered an
// error, else 0.
int runCommands(Shell& shell, LineSource& source, bool script)
{
    if (!source.scriptError().isEmpty())
        return fail(QStringLiteral("-c: %1").arg(source.scriptError()));
    s_failed = false;
    std::string line;
    bool tooLong = false;
    while (source.next(line, tooLong)) {
        if (tooLong) {
            answerFailure(QStringLiteral("error line longer than %1 bytes").arg(kMaxLine));
            continue;
        }
        if (!shell.run(QString::fromUtf8(line.data(), static_cast<int>(line.size()))))
            break;
    }
    return script && s_failed ? 1 : 0;
}

} // namespace

int main(int argc, char* argv[])
{
    // A closed pipe is an error of the write, and the user signals are no
    // request to end: none of them ends the shell without its cleanup.
    for (int signo : {SIGPIPE, SIGUSR1, SIGUSR2})
        std::signal(signo, SIG_IGN);
    // First of all, before any library code can print.
    zrToolCheckOutputAtExit(kTool, zrToolSeparateResults());

    ClientOptions options;
    const int parsed = parseOptions(argc, argv, options);
    if (parsed >= 0)
        return parsed;
    zrclient::ModuleExports exports;
    const QString unusable = zrclient::loadAdapterModule(QString::fromLocal8Bit(options.modulePath), exports);
    if (!unusable.isEmpty())
        return fail(unusable);

    ZrSfwOrbManager::setProcessArguments(static_cast<int>(options.orbArgs.size()), options.orbArgs.data());
    // The ORB now, held to the end: settings it cannot start with (a TLS key
    // its password does not open) are one error here, not one at every get.
    ZrSfwOrbManager* orb = nullptr;
    if (ZrSfwOrbManager::getObject(orb) < 0)
        return fail(QStringLiteral("error: no ORB with the settings given (the cause above)"));
    // The process's adapter manager: the adapters the module creates are
    // announced to it, and it shuts them down at the end.
    ZrSfwAdapterManager manager;
    Shell shell(exports, options.callTimeoutMs);
    LineSource source = options.script ? LineSource(QString::fromLocal8Bit(options.script)) : LineSource();
    const int status = runCommands(shell, source, options.script != nullptr);
    manager.shutdownAdapters();
    orb->releaseObject(false);
    return status;
}
