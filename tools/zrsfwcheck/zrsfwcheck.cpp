// zrsfwcheck: looks at a plug-in library before a host or shell meets it.
//
//   zrsfwcheck LIBRARY
//
// Loads LIBRARY in a child process (a crash in its static constructors
// harms only the child), with every symbol bound at once as the module
// loads it, and prints which kind of plug-in it is, which entry points it
// has and which are missing, and its plug-in record (made by the kit's
// macros; see zrtlcorvelentrypoints.h); when it cannot be loaded, the
// loader's message.
// Exit status 0 when it is a complete service or adapter implementation
// library, 1 otherwise, 2 for a usage error.

#include "zrtool.h"

#include <zrhmiutilitieslib/zrhmifileaccessqt.h>
#include <zrhmiutilitieslib/zrhmilibrarycheck.h>
#include <zrhmiutilitieslib/zrhmiloadcauses.h>
#include <zrtlcorvelservice/zrtlcorvelentrypoints.h>

#include <QByteArray>
#include <QFile>
#include <QLibrary>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <dlfcn.h>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const char kUsage[] =
    "usage: zrsfwcheck LIBRARY\n"
    "\n"
    "Loads LIBRARY (a path, or a name that the loader looks for as lib<name>.so\n"
    "on its path, as an adapter library is found) in a child process, with every\n"
    "symbol bound at once, and prints which kind of plug-in it is (service or\n"
    "adapter implementation library), which entry points it has and which are\n"
    "missing, or the loader's message when it cannot be loaded. A library made\n"
    "with the kit's macros carries a plug-in record (kit version, kind), which\n"
    "is printed; one without it has entry points written by hand, whose\n"
    "signatures cannot be checked.\n"
    "\n"
    "  --help     print this text\n"
    "  --version  print the version\n"
    "\n"
    "Exit status: 0 for a complete service or adapter implementation library\n"
    "whose record, if it has one, the module takes; 1 otherwise, 2 for a usage\n"
    "error. See zrsfwcheck(1).\n";

const char kTool[] = "zrsfwcheck";

// How long loading the library in the child may take, its static
// constructors included, before the child is killed.
const int kLoadMs = 5000;

// An entry point of a plug-in kind.
struct Entry {
    const char* name;
    bool required;
};

// A plug-in kind and its entry points. An adapter library that supplies a
// callback servant needs setCorbaCallbackObj too (see complete()).
struct Kind {
    const char* name;
    Entry entries[4];
    int count;
};

const Kind kKinds[] = {
    {"service implementation library",
     {{"getInstOfService", true}, {"closeServiceInst", false}, {"deleteServiceInst", false}, {nullptr, false}},
     3},
    {"adapter implementation library",
     {{"getAdapterObject", true}, {"setCorbaObj", true}, {"getCallBackServant", false}, {"setCorbaCallbackObj", false}},
     4},
};

// What the child found, as it tells the parent on a pipe: one line
// "loaded <file name>" or "failed <loader message>", then for a loaded
// library "module 1" when it is a service module (it exports
// getServiceClassInfo), "record <text>" when it has a plug-in record (its
// first line, at most 200 bytes), and one line "<entry point> 0|1" per entry
// point of every kind.
struct Findings {
    bool reported = false;
    bool loaded = false;
    QString text;        // the file loaded, or the loader's message
    QStringList found;   // the entry points found
    bool hasRecord = false;
    QByteArray record;   // the plug-in record's text, when it has one
};

void writeAll(int fd, const QByteArray& bytes)
{
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, static_cast<std::size_t>(left));
        if (n <= 0)
            return;
        data += n;
        left -= n;
    }
}

// The file `lib` was loaded from, as the loader found it: the file that
// holds the first of its entry points, or else its file name as given.
QString loadedFile(QLibrary& lib)
{
    for (const Kind& kind : kKinds) {
        for (int i = 0; i < kind.count; ++i) {
            Dl_info info{};
            const QFunctionPointer entry = lib.resolve(kind.entries[i].name);
            if (entry && ::dladdr(reinterpret_cast<void*>(entry), &info) != 0 && info.dli_fname)
                return QFile::decodeName(info.dli_fname);
        }
    }
    return lib.fileName();
}

// The child's work: load, look up, report, and leave without running any
// destructor of the library.
[[noreturn]] void inspect(const QString& library, int reportFd)
{
    // Whatever the library prints stays off the report and the parent's
    // standard output; a crash leaves no core.
    ::dup2(STDERR_FILENO, STDOUT_FILENO);
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);

    QLibrary lib(library.contains(QLatin1Char('/')) ? library : zrHmiAdapterLibraryFile(library));
    lib.setLoadHints(QLibrary::ResolveAllSymbolsHint);
    QByteArray report;
    if (!lib.load()) {
        report = "failed " + zrHmiLoaderMessage(lib).replace(QLatin1Char('\n'), QLatin1Char(' ')).toUtf8() + "\n";
    } else {
        report = "loaded " + QFile::encodeName(loadedFile(lib)) + "\n";
        if (lib.resolve("getServiceClassInfo"))
            report += "module 1\n";
        if (const char* record = reinterpret_cast<const char*>(lib.resolve("zrtlPluginRecord"))) {
            const QByteArray text(record, static_cast<int>(::strnlen(record, 200)));
            report += "record " + text.left(text.indexOf('\n') < 0 ? text.size() : text.indexOf('\n')) + "\n";
        }
        for (const Kind& kind : kKinds) {
            for (int i = 0; i < kind.count; ++i)
                report += QByteArray(kind.entries[i].name) + (lib.resolve(kind.entries[i].name) ? " 1\n" : " 0\n");
        }
    }
    writeAll(reportFd, report);
    ::_exit(0);
}

Findings parse(const QByteArray& report)
{
    Findings f;
    for (const QByteArray& line : report.split('\n')) {
        if (line.startsWith("loaded ")) {
            f.reported = true;
            f.loaded = true;
            f.text = QString::fromUtf8(line.mid(7));
        } else if (line.startsWith("failed ")) {
            f.reported = true;
            f.text = QString::fromUtf8(line.mid(7));
        } else if (line.startsWith("record ")) {
            f.hasRecord = true;
            f.record = line.mid(7);
        } else if (line.endsWith(" 1")) {
            f.found << QString::fromUtf8(line.left(line.size() - 2));
        }
    }
    return f;
}

int problem(const QString& library, const QString& text)
{
    std::fprintf(stderr, "zrsfwcheck: %s: %s\n", library.toLocal8Bit().constData(), text.toLocal8Bit().constData());
    return 1;
}

// Prints the plug-in record of a library of `kind`, or that it has none, and
// tells what is wrong with it: not readable, of another major kit version,
// or of another kind. True when the module takes it.
bool recordFits(const QString& library, const Kind& kind, const Findings& f)
{
    if (!f.hasRecord) {
        std::printf("  entry points not made by the kit: their signatures cannot be checked\n");
        return true;
    }
    std::printf("  %s\n", f.record.constData());
    const ZrTlPluginRecord record = zrTlReadPluginRecord(f.record.constData());
    if (!record.valid) {
        problem(library, QStringLiteral("its zrtlPluginRecord is not a plug-in record"));
        return false;
    }
    if (record.major != ZRTL_KIT_VERSION_MAJOR) {
        problem(library, QStringLiteral("made with plug-in kit %1.%2; the module takes plug-ins of kit %3.x: "
                                        "rebuild it against this kit")
                             .arg(record.major)
                             .arg(record.minor)
                             .arg(ZRTL_KIT_VERSION_MAJOR));
        return false;
    }
    const bool service = std::strcmp(record.kind, "service") == 0;
    if (service != (&kind == &kKinds[0])) {
        problem(library, QStringLiteral("its record says \"%1\", but it has the entry points of a plug-in of the other kind (%2)")
                             .arg(QLatin1String(record.kind), QLatin1String(kind.name)));
        return false;
    }
    return true;
}

// Prints the entry points of `kind` and the plug-in record, and tells what
// is missing or wrong; true when the library is complete as that kind.
bool complete(const QString& library, const Kind& kind, const Findings& f)
{
    std::printf("%s: %s (%s)\n", library.toLocal8Bit().constData(), kind.name, f.text.toLocal8Bit().constData());
    bool ok = recordFits(library, kind, f);
    for (int i = 0; i < kind.count; ++i) {
        const Entry& e = kind.entries[i];
        const bool has = f.found.contains(QLatin1String(e.name));
        std::printf("  %-20s %s\n", e.name, has ? "found" : e.required ? "missing" : "missing (optional)");
        if (!has && e.required) {
            problem(library, QStringLiteral("missing entry point %1").arg(QLatin1String(e.name)));
            ok = false;
        }
    }
    if (f.found.contains(QLatin1String("getCallBackServant")) && !f.found.contains(QLatin1String("setCorbaCallbackObj"))) {
        problem(library, QStringLiteral("getCallBackServant without setCorbaCallbackObj: the callback's reference "
                                        "would reach no one"));
        ok = false;
    }
    return ok;
}

// Loads `library` in a child process and returns what it reported;
// `status` is the child's wait status, `timedOut` whether the child was
// killed because it took longer than kLoadMs. An empty text, or why no
// child could be run.
QString inspectInChild(const QString& library, QByteArray& report, int& status, bool& timedOut)
{
    int pipeFd[2];
    if (::pipe2(pipeFd, O_CLOEXEC) != 0)
        return QStringLiteral("no pipe: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
    std::fflush(nullptr);
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child < 0)
        return QStringLiteral("no child process: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
    if (child == 0) {
        // A child whose load never ends goes with zrsfwcheck, however that ends.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(1);
        ::close(pipeFd[0]);
        inspect(library, pipeFd[1]);
    }
    ::close(pipeFd[1]);
    // The report ends when the child does; a child that still runs when the
    // time is up (a static constructor that waits, or one that keeps the
    // pipe open) is killed.
    const int pidFd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLoadMs);
    timedOut = false;
    bool reportEnded = false;
    bool childEnded = false;
    while (!(reportEnded && childEnded)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            ::kill(child, SIGKILL);
            break;
        }
        pollfd fds[2] = {{reportEnded ? -1 : pipeFd[0], POLLIN, 0}, {childEnded ? -1 : pidFd, POLLIN, 0}};
        const int r = ::poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), pidFd < 0 ? 20 : left.count())));
        if (r < 0 && errno != EINTR)
            break;
        if (fds[0].revents) {
            char buffer[4096];
            const ssize_t n = ::read(pipeFd[0], buffer, sizeof buffer);
            if (n > 0)
                report.append(buffer, static_cast<int>(n));
            else if (n == 0 || errno != EINTR)
                reportEnded = true;
        }
        if (pidFd < 0 || fds[1].revents)
            childEnded = ::waitpid(child, &status, WNOHANG) == child;
    }
    ::close(pipeFd[0]);
    if (pidFd >= 0)
        ::close(pidFd);
    if (!childEnded) {
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }
    return QString();
}

// Tells why the library could not be loaded, from the child's findings `f`
// and wait status; true when it was loaded.
bool loaded(const QString& library, const Findings& f, int status, bool timedOut)
{
    const QByteArray name = library.toLocal8Bit();
    if (timedOut) {
        std::printf("%s: cannot be loaded\n", name.constData());
        problem(library, QStringLiteral("loading it did not end within %1 s (a static constructor that waits?): "
                                        "the child process was killed")
                             .arg(kLoadMs / 1000));
        return false;
    }
    if (!f.reported) {
        std::printf("%s: cannot be loaded\n", name.constData());
        if (WIFSIGNALED(status))
            problem(library, QStringLiteral("loading it killed the child process with signal %1 (%2)")
                                 .arg(WTERMSIG(status))
                                 .arg(QString::fromLocal8Bit(strsignal(WTERMSIG(status)))));
        else
            problem(library, QStringLiteral("loading it ended the child process with status %1")
                                 .arg(WIFEXITED(status) ? WEXITSTATUS(status) : -1));
        return false;
    }
    if (!f.loaded) {
        std::printf("%s: cannot be loaded\n", name.constData());
        problem(library, f.text);
        return false;
    }
    return true;
}

// The one plug-in kind whose entry points the library has; null, with the
// reason told, when it is a module, has entry points of both kinds or of
// none.
const Kind* kindOf(const QString& library, const Findings& f)
{
    const QByteArray name = library.toLocal8Bit();
    const QByteArray file = f.text.toLocal8Bit();
    if (f.found.contains(QLatin1String("module"))) {
        std::printf("%s: a service module (%s)\n", name.constData(), file.constData());
        problem(library, QStringLiteral("it exports getServiceClassInfo: a module for zrsfwhost and "
                                        "zrsfwclient, not a plug-in that one loads"));
        return nullptr;
    }
    const Kind* kind = nullptr;
    for (const Kind& k : kKinds) {
        for (int i = 0; i < k.count; ++i) {
            if (!f.found.contains(QLatin1String(k.entries[i].name)))
                continue;
            if (kind && kind != &k) {
                std::printf("%s: both kinds (%s)\n", name.constData(), file.constData());
                problem(library, QStringLiteral("it has entry points of a service and of an adapter "
                                                "implementation library; a plug-in is one of them"));
                return nullptr;
            }
            kind = &k;
        }
    }
    if (!kind) {
        std::printf("%s: no plug-in (%s)\n", name.constData(), file.constData());
        problem(library, QStringLiteral("none of the entry points getInstOfService, getAdapterObject, "
                                        "setCorbaObj; are they exported as C functions (extern \"C\")?"));
    }
    return kind;
}

}  // namespace

int main(int argc, char* argv[])
{
    zrToolCheckOutputAtExit(kTool);
    if (argc >= 2 && zrToolStandardOption(argv[1], kTool, kUsage))
        return 0;
    for (int k = 1; k < argc; ++k) {
        if (argv[k][0] == '-')
            return zrToolUsageError(kTool, std::string("unknown option ") + argv[k]);
    }
    if (argc != 2 || argv[1][0] == '\0')
        return zrToolUsageError(kTool, "give one LIBRARY");
    const QString library = QString::fromLocal8Bit(argv[1]);
    // Loading a file cut short would kill the child in the loader; say why
    // rather than which signal.
    const QString cutShort = zrHmiCutShortReason(library);
    if (!cutShort.isEmpty()) {
        std::printf("%s: cannot be loaded\n", argv[1]);
        return problem(library, cutShort);
    }
    QByteArray report;
    int status = 0;
    bool timedOut = false;
    const QString noChild = inspectInChild(library, report, status, timedOut);
    if (!noChild.isEmpty())
        return problem(library, noChild);
    const Findings f = parse(report);
    if (!loaded(library, f, status, timedOut))
        return 1;
    const Kind* kind = kindOf(library, f);
    return kind && complete(library, *kind, f) ? 0 : 1;
}
