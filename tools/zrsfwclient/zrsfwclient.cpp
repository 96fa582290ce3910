// zrsfwclient: a shell for an adapter module. It loads the module, makes the
// process's adapter manager and reads commands from standard input, one per
// line, words separated by blanks:
//
//   get SERVICE [OBJECT]          -> get <result> <class of the adapter object, or null>
//   release SERVICE               -> release <result>
//   call SERVICE METHOD [ARG]...  -> call <return value> | call error <reason>
//   prop SERVICE PROPERTY [VALUE] -> prop <value> | prop error <reason>
//   methods SERVICE               -> methods <member>; <member>...
//   watch SERVICE                 -> watch 0, then "signal SERVICE SIGNAL ARG..."
//                                    lines as the adapter object signals
//   names [CONTEXT]               -> name <bound name> <alive|dead|unreachable> <endpoint>
//                                    for each binding, then names <count>
//   quit                          (or the end of input)
//
// Anything else prints "error <reason>". Results are the signed decimal of
// their 32-bit value. Only the answers reach standard output; whatever else
// the process prints there goes to standard error. An exception out of get,
// release or call (a plug-in's, passed on by the module) is answered
// "error exception <what>", and the shell goes on. When get yields no
// adapter object, why (library not found, the loader's message, a missing
// entry point, a failed name resolution) is told on standard error.

#include "zrsfwclientmeta.h"
#include "zrsfwclientnames.h"
#include "zrtool.h"

#include <zrhmiutilitieslib/zrhmiexceptiontext.h>
#include <zrhmiutilitieslib/zrhmilibrarycheck.h>
#include <zrhmiutilitieslib/zrhmiloadcauses.h>
#include <zrorb/zrtao.h>
#include <zrsfw/zrsfworbmanager.h>
#include <zrsfw/zrsfwsvcadp.h>
#include <zrtlcorvelservice/zrtlcorvelentrypoints.h>

#include <QByteArray>
#include <QHash>
#include <QLibrary>
#include <QMetaMethod>
#include <QMetaObject>
#include <QMetaProperty>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>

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

const char kUsage[] =
    "usage: zrsfwclient [-ORB<option> <value>]... MODULE\n"
    "\n"
    "-ORB options (also as ORB<option> environment variables) go to the ORB;\n"
    "without -ORBendPoint it listens on 127.0.0.1 and a private Unix socket only.\n"
    "TLS: -ORBsslCAFile, -ORBsslKeyFile, -ORBsslKeyPasswordFile FILE,\n"
    "-ORBsslVerifyMode (default peer,fail); see doc/operator.md.\n"
    "\n"
    "Loads the adapter module MODULE (a path, or a library name as QLibrary finds\n"
    "one) and reads commands from standard input, one per line:\n"
    "\n"
    "  get SERVICE [OBJECT]          get the adapter object of SERVICE for the\n"
    "                                object name OBJECT (empty when left out)\n"
    "  release SERVICE               release one adapter object of SERVICE\n"
    "  call SERVICE METHOD [ARG]...  invoke METHOD of the adapter object last got\n"
    "                                for SERVICE, each ARG converted to the type\n"
    "                                of its parameter (int, long long, double,\n"
    "                                bool true/false, QString, QByteArray,\n"
    "                                QStringList comma-separated, ...); among\n"
    "                                overloads the one the ARGs fit closest\n"
    "  prop SERVICE PROPERTY [VALUE] read, or write and read back, a property\n"
    "  methods SERVICE               list the adapter object's methods, signals\n"
    "                                and properties\n"
    "  watch SERVICE                 from now on show the adapter object's\n"
    "                                signals as lines \"signal SERVICE SIGNAL ARG...\"\n"
    "  names [CONTEXT]               list the bindings of the naming context\n"
    "                                CONTEXT (the root when left out) and ask\n"
    "                                each object whether it is alive, within the\n"
    "                                call timeout (-ORBclientCallTimeOutPeriod,\n"
    "                                3000 ms when not given)\n"
    "  quit                          shut the adapters down and exit (as does\n"
    "                                the end of input)\n"
    "\n"
    "Answers: \"get <result> <class name or null>\", \"release <result>\",\n"
    "\"call <value>\", \"prop <value>\", \"methods <list>\", \"watch 0\", for names\n"
    "one line \"name <bound name> <alive|dead|unreachable> <endpoint>\" per binding\n"
    "and \"names <count>\", \"<command> error <reason>\", \"error <reason>\" for\n"
    "a line that is no command, or \"error exception <what>\" when a plug-in threw.\n"
    "Signal lines \"signal ...\" come only after watch, between answers. Only the\n"
    "answers go to standard output; anything else printed there (by the module\n"
    "or a library) goes to standard error, and so does the cause when get yields\n"
    "no adapter object.\n"
    "\n"
    "  --help     print this text\n"
    "  --version  print the version\n"
    "\n"
    "Exit status: 0 at the end of input or quit; 1 MODULE cannot be loaded or\n"
    "lacks an adapter export; 2 a usage error. See zrsfwclient(1).\n";

const char kTool[] = "zrsfwclient";

// A line longer than this is refused whole, so that no input can make the
// shell hold more than this much of it.
const std::size_t kMaxLine = 1 << 20;
// How long "names" waits for an object's answer when the ORB options give
// no call timeout.
const int kDefaultCallTimeoutMs = 3000;
// QMetaMethod::invoke takes at most ten arguments.
const int kMaxArgs = 10;
// How much of a name from the input an answer repeats.
const int kMaxEcho = 80;

// The signed decimal of the low 32 bits: 0x80800020 prints as -2139095008.
long long result32(long result)
{
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<unsigned long>(result)));
}

// Where the answers go: the standard output the shell was started with, on a
// descriptor of its own (see separateAnswers). Set once in main before any
// other thread exists, read by the main thread only.
FILE* s_answers = stdout;

// Moves the shell's answers to a private copy of standard output and sends
// everything else written to fd 1 (the module prints caught CORBA exceptions
// there, and so may other libraries) to standard error, so that no such print
// lands among the answers. When fd 1 cannot be copied, all stays as it was.
void separateAnswers()
{
    const int answersFd = ::dup(STDOUT_FILENO);
    if (answersFd < 0)
        return;
    FILE* answers = ::fdopen(answersFd, "w");
    if (!answers) {
        ::close(answersFd);
        return;
    }
    ::fcntl(answersFd, F_SETFD, FD_CLOEXEC);
    if (::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        std::fclose(answers);
        return;
    }
    // Prints to stdout now reach standard error; line by line, so that they
    // keep their place among the shell's own messages there.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    s_answers = answers;
}

// Serialises the lines on s_answers: answers come from the main thread,
// signal lines from whichever thread emits.
std::mutex s_answerMutex;

// Writes `line` whole, NUL bytes included, and its line break.
void answer(const QString& line)
{
    const QByteArray bytes = line.toUtf8();
    std::lock_guard<std::mutex> lock(s_answerMutex);
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), s_answers);
    std::fputc('\n', s_answers);
    std::fflush(s_answers);
}

// A value on one line: line breaks are shown as \n.
QString oneLine(QString text)
{
    return text.replace(QLatin1Char('\r'), QLatin1String("\\r")).replace(QLatin1Char('\n'), QLatin1String("\\n"));
}

// Reads one line without its line break into `line`. False at the end of
// input with nothing read. Every line feed ends a line, whatever bytes come
// before it (a NUL byte is kept as part of the line). `tooLong` tells that
// the line exceeded kMaxLine; its rest has then been read and dropped.
bool readLine(std::string& line, bool& tooLong)
{
    line.clear();
    tooLong = false;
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

// The blank-separated words of `line`; blanks are spaces and tabs.
QStringList splitWords(const QString& line)
{
    QStringList words;
    int start = -1;
    for (int i = 0; i <= line.size(); ++i) {
        const bool blank = i == line.size() || line.at(i) == QLatin1Char(' ') || line.at(i) == QLatin1Char('\t');
        if (blank && start >= 0) {
            words.append(line.mid(start, i - start));
            start = -1;
        } else if (!blank && start < 0) {
            start = i;
        }
    }
    return words;
}

class Shell {
public:
    // `callTimeoutMs` bounds the liveness question of "names".
    Shell(ZrTlGetAdapterObjectExport get, ZrTlReleaseAdapterObjectExport release, int callTimeoutMs)
        : m_get(get), m_release(release), m_callTimeoutMs(callTimeoutMs)
    {
    }

    // Runs one command line; false when it asks to quit. An exception out
    // of the command is its answer.
    bool run(const QString& line)
    {
        try {
            return runCommand(line);
        } catch (...) {
            answer(QStringLiteral("error exception %1").arg(oneLine(zrHmiCurrentExceptionText())));
            return true;
        }
    }

private:
    bool runCommand(const QString& line)
    {
        const QStringList words = splitWords(line);
        if (words.isEmpty())
            return true;
        const QString& command = words.at(0);
        if (command == QLatin1String("quit")) {
            if (words.size() != 1)
                answer(QStringLiteral("error usage: quit"));
            else
                return false;
        } else if (command == QLatin1String("get")) {
            if (words.size() < 2 || words.size() > 3)
                answer(QStringLiteral("error usage: get SERVICE [OBJECT]"));
            else
                get(words.at(1), words.size() == 3 ? words.at(2) : QString());
        } else if (command == QLatin1String("release")) {
            if (words.size() != 2)
                answer(QStringLiteral("error usage: release SERVICE"));
            else
                release(words.at(1));
        } else if (command == QLatin1String("call")) {
            if (words.size() < 3)
                answer(QStringLiteral("error usage: call SERVICE METHOD [ARG]..."));
            else
                call(words.at(1), words.at(2), words.mid(3));
        } else if (command == QLatin1String("prop")) {
            if (words.size() < 3 || words.size() > 4)
                answer(QStringLiteral("error usage: prop SERVICE PROPERTY [VALUE]"));
            else
                prop(words.at(1), words.at(2), words.size() == 4 ? words.at(3) : QString(), words.size() == 4);
        } else if (command == QLatin1String("methods")) {
            if (words.size() != 2)
                answer(QStringLiteral("error usage: methods SERVICE"));
            else
                methods(words.at(1));
        } else if (command == QLatin1String("watch")) {
            if (words.size() != 2)
                answer(QStringLiteral("error usage: watch SERVICE"));
            else
                watch(words.at(1));
        } else if (command == QLatin1String("names")) {
            if (words.size() > 2)
                answer(QStringLiteral("error usage: names [CONTEXT]"));
            else
                for (const QString& line : zrNamesAnswer(words.value(1), m_callTimeoutMs))
                    answer(line);
        } else {
            answer(QStringLiteral("error unknown command %1").arg(command.left(kMaxEcho)));
        }
        return true;
    }

    void get(const QString& service, const QString& objectName)
    {
        QObject* object = nullptr;
        zrHmiTakeLoadCauses();  // only what this get notes
        const long result = m_get(object, objectName, service);
        if (!object) {
            for (const QString& cause : zrHmiTakeLoadCauses())
                std::fprintf(stderr, "zrsfwclient: get %s: %s\n", service.left(kMaxEcho).toLocal8Bit().constData(),
                             cause.toLocal8Bit().constData());
        }
        if (result >= 0 && object)
            m_objects.insert(service, object);
        answer(QStringLiteral("get %1 %2")
                   .arg(result32(result))
                   .arg(object ? QString::fromLatin1(object->metaObject()->className()) : QStringLiteral("null")));
    }

    void release(const QString& service)
    {
        const long result = m_release(service);
        // The last release deletes the adapter object; the guarded pointer
        // notices, and the shell forgets it.
        auto it = m_objects.find(service);
        if (it != m_objects.end() && it.value().isNull())
            m_objects.erase(it);
        answer(QStringLiteral("release %1").arg(result32(result)));
    }

    // The adapter object last got for `service`; answers "<command> error"
    // and returns null when there is none.
    QObject* objectFor(const char* command, const QString& service)
    {
        QObject* object = m_objects.value(service);
        if (!object)
            answer(QStringLiteral("%1 error no adapter object for %2")
                       .arg(QLatin1String(command), service.left(kMaxEcho)));
        return object;
    }

    // The adapter object's lastError, when it has one and it is not empty.
    static QString lastError(const QObject& object)
    {
        return object.property("lastError").toString();
    }

    void call(const QString& service, const QString& method, const QStringList& args)
    {
        QObject* object = objectFor("call", service);
        if (!object)
            return;
        if (args.size() > kMaxArgs) {
            answer(QStringLiteral("call error at most %1 arguments").arg(kMaxArgs));
            return;
        }
        const QMetaObject* meta = object->metaObject();
        const QString className = QString::fromLatin1(meta->className());
        QVariantList values;
        const QMetaMethod target = zrclient::chooseMethod(*object, method, args, values);
        if (!target.isValid()) {
            const QString known = zrclient::methodSignatures(*meta, method);
            if (known.isEmpty())
                answer(QStringLiteral("call error %1 has no method %2").arg(className, method.left(kMaxEcho)));
            else
                answer(QStringLiteral("call error %1 has no %2 for these %3 arguments; it has %4")
                           .arg(className, method.left(kMaxEcho))
                           .arg(args.size())
                           .arg(known));
            return;
        }
        QVariant result;
        if (!zrclient::invokeMethod(*object, target, values, result)) {
            answer(QStringLiteral("call error %1 could not be invoked (it returns %2)")
                       .arg(method, QString::fromLatin1(target.typeName())));
            return;
        }
        const QString error = lastError(*object);
        if (!error.isEmpty()) {
            answer(QStringLiteral("call error %1").arg(oneLine(error)));
            return;
        }
        bool shown = true;
        const QString text = result.isValid() ? zrclient::valueText(result, &shown) : QString();
        if (!shown)
            answer(QStringLiteral("call error %1 returns %2, which the shell cannot show")
                       .arg(method, QString::fromLatin1(target.typeName())));
        else
            answer(QStringLiteral("call %1").arg(oneLine(text)));
    }

    void prop(const QString& service, const QString& name, const QString& value, bool write)
    {
        QObject* object = objectFor("prop", service);
        if (!object)
            return;
        const QMetaObject* meta = object->metaObject();
        const int index = meta->indexOfProperty(name.toUtf8().constData());
        if (index < 0) {
            answer(QStringLiteral("prop error %1 has no property %2")
                       .arg(QString::fromLatin1(meta->className()), name.left(kMaxEcho)));
            return;
        }
        const QMetaProperty property = meta->property(index);
        if (write) {
            if (!property.isWritable()) {
                answer(QStringLiteral("prop error %1 is read-only").arg(name));
                return;
            }
            const QVariant converted = zrclient::convertWord(value, property.userType());
            if (!converted.isValid() || !property.write(object, converted)) {
                answer(QStringLiteral("prop error %1 takes %2, not %3")
                           .arg(name, QString::fromLatin1(property.typeName()), value.left(kMaxEcho)));
                return;
            }
        }
        const QVariant current = property.read(object);
        const QString error = name == QLatin1String("lastError") ? QString() : lastError(*object);
        bool shown = true;
        const QString text = zrclient::valueText(current, &shown);
        if (!error.isEmpty())
            answer(QStringLiteral("prop error %1").arg(oneLine(error)));
        else if (!shown)
            answer(QStringLiteral("prop error %1 is a %2, which the shell cannot show")
                       .arg(name, QString::fromLatin1(property.typeName())));
        else
            answer(QStringLiteral("prop %1").arg(oneLine(text)));
    }

    void methods(const QString& service)
    {
        if (QObject* object = objectFor("methods", service))
            answer(QStringLiteral("methods %1").arg(zrclient::describeMembers(*object)));
    }

    void watch(const QString& service)
    {
        QObject* object = objectFor("watch", service);
        if (!object)
            return;
        // Once per object; the watch goes with it.
        if (!object->findChild<zrclient::SignalWatch*>(QString(), Qt::FindDirectChildrenOnly))
            new zrclient::SignalWatch(object, [service](const QString& signal, const QStringList& args) {
                QStringList words{QStringLiteral("signal"), service, signal};
                for (const QString& arg : args)
                    words.append(oneLine(arg));
                answer(words.join(QLatin1Char(' ')));
            });
        answer(QStringLiteral("watch 0"));
    }

    ZrTlGetAdapterObjectExport m_get;
    ZrTlReleaseAdapterObjectExport m_release;
    int m_callTimeoutMs;
    // The adapter object last got for each service; null once deleted.
    QHash<QString, QPointer<QObject>> m_objects;
};

int fail(const QString& reason)
{
    std::fprintf(stderr, "zrsfwclient: %s\n", reason.toLocal8Bit().constData());
    return 1;
}

} // namespace

int main(int argc, char* argv[])
{
    std::signal(SIGPIPE, SIG_IGN);
    // First of all, before any library code can print.
    separateAnswers();

    std::vector<char*> orbArgs;
    const char* modulePath = nullptr;
    int callTimeoutMs = kDefaultCallTimeoutMs;
    for (int k = 1; k < argc; ++k) {
        const char* arg = argv[k];
        if (zrToolStandardOption(arg, kTool, kUsage, s_answers)) {
            return 0;
        } else if (std::strncmp(arg, "-ORB", 4) == 0) {
            if (k + 1 >= argc)
                return zrToolUsageError(kTool, std::string(arg) + " needs a value");
            if (std::strcmp(arg, "-ORBclientCallTimeOutPeriod") == 0 && std::atoi(argv[k + 1]) > 0)
                callTimeoutMs = std::atoi(argv[k + 1]);
            orbArgs.push_back(argv[k]);
            orbArgs.push_back(argv[k + 1]);
            ++k;
        } else if (arg[0] == '-') {
            return zrToolUsageError(kTool, std::string("unknown option ") + arg);
        } else if (modulePath) {
            return zrToolUsageError(kTool, std::string("a second MODULE ") + arg);
        } else {
            modulePath = arg;
        }
    }
    if (!modulePath)
        return zrToolUsageError(kTool, "no MODULE given");

    const QString path = QString::fromLocal8Bit(modulePath);
    // A file cut short would kill the process inside the loader (SIGBUS), so
    // it is refused before it is loaded.
    const QString cutShort = zrHmiCutShortReason(path);
    if (!cutShort.isEmpty())
        return fail(QStringLiteral("cannot load %1: %2").arg(path, cutShort));
    // Destroying a QLibrary does not unload it: the module stays loaded for
    // the life of the process.
    QLibrary library(path);
    QLibrary* module = &library;
    if (!module->load())
        return fail(QStringLiteral("cannot load %1: %2").arg(path, module->errorString()));
    auto get = reinterpret_cast<ZrTlGetAdapterObjectExport>(module->resolve("getAdapterObject"));
    auto release = reinterpret_cast<ZrTlReleaseAdapterObjectExport>(module->resolve("releaseAdapterObject"));
    auto activate = reinterpret_cast<ZrTlActivateTransientObjectExport>(module->resolve("activateTransientObject"));
    auto deactivate =
        reinterpret_cast<ZrTlDeactivateTransientObjectExport>(module->resolve("deactivateTransientObject"));
    const char* missing = !get ? "getAdapterObject"
                          : !release ? "releaseAdapterObject"
                          : !activate ? "activateTransientObject"
                          : !deactivate ? "deactivateTransientObject"
                                        : nullptr;
    if (missing)
        return fail(QStringLiteral("%1 has no %2").arg(path, QLatin1String(missing)));

    ZrSfwOrbManager::setProcessArguments(static_cast<int>(orbArgs.size()), orbArgs.data());
    // The process's adapter manager: the adapters the module creates are
    // announced to it, and it shuts them down at the end.
    ZrSfwAdapterManager manager;

    Shell shell(get, release, callTimeoutMs);
    std::string line;
    bool tooLong = false;
    while (readLine(line, tooLong)) {
        if (tooLong) {
            answer(QStringLiteral("error line longer than %1 bytes").arg(kMaxLine));
            continue;
        }
        if (!shell.run(QString::fromUtf8(line.data(), static_cast<int>(line.size()))))
            break;
    }
    manager.shutdownAdapters();
    return 0;
}
