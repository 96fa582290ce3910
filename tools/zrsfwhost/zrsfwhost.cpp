// zrsfwhost: loads a service module, creates its service object and drives it
// through its life cycle: init, start, serve until SIGINT or SIGTERM, then
// queryForShutdown, fini and destruction.
//
//   zrsfwhost [--info] [--once] [-ORB<option> <value>]... MODULE [START_ARG]...
//
// Exit status: 0 success; 1 usage error, or a module that cannot be loaded or
// lacks an export; 2 init failed; 3 start failed.
//
// An exception out of an operation of the service object is reported on
// standard error ("zrsfwhost: start failed: <what>") and taken as a failure
// of that operation; after a failed start the causes the plug-in searches
// and loads noted (names and folders searched, the loader's message, a
// missing entry point, no servant) are printed there too.

#include <zrhmiutilitieslib/zrhmiexceptiontext.h>
#include <zrhmiutilitieslib/zrhmiloadcauses.h>
#include <zrsfw/zrsfwhmiservice.h>
#include <zrsfw/zrsfworbmanager.h>
#include <zrsfw/zrsfwsvcadp.h>
#include <zrsfw/zrsfwtrace.h>
#include <zrhmiutilitieslib/zrhmilibrarycheck.h>

#include <QByteArray>
#include <QLibrary>
#include <QString>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace {

const char kUsage[] =
    "usage: zrsfwhost [--info] [--once] [-ORB<option> <value>]... MODULE [START_ARG]...\n"
    "\n"
    "Loads the service module MODULE (a path, or a library name as QLibrary finds\n"
    "one), creates its service object and hands it the START_ARGs, unchanged, for\n"
    "init and start. Prints \"started <class name>\" when start succeeded and serves\n"
    "until SIGINT or SIGTERM; then finishes and destroys the service object. It\n"
    "raises its soft limit of open files to the hard limit first (see the trace).\n"
    "\n"
    "  --info           print the class name and the version record, then exit\n"
    "  --once           finish right after start, whatever start returned\n"
    "  -ORB<opt> <val>  an ORB option for the process's ORB (also as ORB<opt>\n"
    "                   environment variables); without -ORBendPoint it listens\n"
    "                   on 127.0.0.1 and a private Unix socket only. TLS:\n"
    "                   -ORBsslCAFile, -ORBsslKeyFile, -ORBsslKeyPasswordFile FILE,\n"
    "                   -ORBsslVerifyMode (default peer,fail); see the README\n"
    "  --help           print this text\n"
    "\n"
    "Exit status: 0 success; 1 usage error, or a module that cannot be loaded or\n"
    "lacks an export; 2 init failed; 3 start failed. Why start failed (names and\n"
    "folders searched, the loader's message, a missing entry point, no servant,\n"
    "an exception) is told on standard error.\n";

enum ExitCode { kOk = 0, kUsageOrModule = 1, kInitFailed = 2, kStartFailed = 3 };

typedef const char* (*ClassInfoFunction)();
typedef const char* (*VersionFunction)();
typedef void (*DeleterFunction)(void*);
typedef ACE_Service_Object* (*MakeFunction)(DeleterFunction*);

int fail(ExitCode code, const QString& reason)
{
    std::fprintf(stderr, "zrsfwhost: %s\n", reason.toLocal8Bit().constData());
    return code;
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

// Runs `operation`, a call into the module; true when it returned. An
// exception out of it is reported as "zrsfwhost: <failure>: <what>", and
// the call counts as failed.
template <typename Operation>
bool guarded(const char* failure, Operation operation)
{
    try {
        operation();
        return true;
    } catch (...) {
        std::fprintf(stderr, "zrsfwhost: %s: %s\n", failure, zrHmiCurrentExceptionText().toLocal8Bit().constData());
        return false;
    }
}

// Destroys the service object the way its module wants it destroyed.
void destroy(ACE_Service_Object* object, DeleterFunction deleter)
{
    guarded("destroying the service object failed", [&] {
        if (deleter)
            deleter(object);
        else
            delete object;  // a module that gave no deleter: its virtual destructor
    });
}

// Prints the causes the plug-in searches and loads of this thread noted.
void printLoadCauses()
{
    for (const QString& cause : zrHmiTakeLoadCauses())
        std::fprintf(stderr, "zrsfwhost: %s\n", cause.toLocal8Bit().constData());
}

} // namespace

int main(int argc, char* argv[])
{
    // SIGINT and SIGTERM are taken with sigwait by the main thread alone:
    // blocked before any thread exists, so that every ORB thread inherits the
    // mask and the signal is left pending for the wait.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    bool infoOnly = false;
    bool once = false;
    std::vector<char*> orbArgs;
    int k = 1;
    for (; k < argc; ++k) {
        const char* arg = argv[k];
        if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
            std::fputs(kUsage, stdout);
            return kOk;
        } else if (std::strcmp(arg, "--info") == 0) {
            infoOnly = true;
        } else if (std::strcmp(arg, "--once") == 0) {
            once = true;
        } else if (std::strncmp(arg, "-ORB", 4) == 0) {
            if (k + 1 >= argc)
                return fail(kUsageOrModule, QStringLiteral("%1 needs a value").arg(QString::fromLocal8Bit(arg)));
            orbArgs.push_back(argv[k]);
            orbArgs.push_back(argv[k + 1]);
            ++k;
        } else if (std::strcmp(arg, "--") == 0) {
            ++k;
            break;
        } else if (arg[0] == '-') {
            std::fprintf(stderr, "zrsfwhost: unknown option %s\n%s", arg, kUsage);
            return kUsageOrModule;
        } else {
            break;
        }
    }
    if (k >= argc) {
        std::fprintf(stderr, "zrsfwhost: no MODULE given\n%s", kUsage);
        return kUsageOrModule;
    }
    const QString modulePath = QString::fromLocal8Bit(argv[k]);

    // The start arguments: everything after MODULE, as it stands. The vector
    // points into main's argv, which lives as long as the process, so the
    // service may keep pointers into it.
    std::vector<char*> serviceArgs(argv + k + 1, argv + argc);
    const int serviceArgc = static_cast<int>(serviceArgs.size());
    serviceArgs.push_back(nullptr);

    // A file cut short would kill the process inside the loader (SIGBUS), so
    // it is refused before it is loaded. A bare name is found by the loader's
    // search and cannot be checked here.
    if (modulePath.contains(QLatin1Char('/')) && zrHmiIsTruncatedElf(modulePath))
        return fail(kUsageOrModule,
                    QStringLiteral("cannot load %1: not a complete shared library (its segments reach past the end "
                                   "of the file)")
                        .arg(modulePath));
    // Destroying a QLibrary does not unload it: the module stays loaded for
    // the life of the process.
    QLibrary module(modulePath);
    if (!module.load())
        return fail(kUsageOrModule, QStringLiteral("cannot load %1: %2").arg(modulePath, module.errorString()));
    auto classInfo = reinterpret_cast<ClassInfoFunction>(module.resolve("getServiceClassInfo"));
    if (!classInfo)
        return fail(kUsageOrModule, QStringLiteral("%1 has no getServiceClassInfo").arg(modulePath));
    auto version = reinterpret_cast<VersionFunction>(module.resolve("zrVerGetVersion"));
    if (!version)
        return fail(kUsageOrModule, QStringLiteral("%1 has no zrVerGetVersion").arg(modulePath));
    const char* className = classInfo();
    if (!className || !*className)
        return fail(kUsageOrModule, QStringLiteral("%1 names no service class").arg(modulePath));
    const char* versionRecord = version();

    if (infoOnly) {
        std::printf("%s\n%s\n", className, versionRecord ? versionRecord : "");
        return kOk;
    }

    const QByteArray makeName = QByteArray("_make_") + className;
    auto make = reinterpret_cast<MakeFunction>(module.resolve(makeName.constData()));
    if (!make)
        return fail(kUsageOrModule, QStringLiteral("%1 has no %2").arg(modulePath, QString::fromLatin1(makeName)));

    raiseOpenFileLimit();
    ZrSfwOrbManager::setProcessArguments(static_cast<int>(orbArgs.size()), orbArgs.data());
    // The process's adapter host, for adapters the service creates.
    ZrSfwAdapterHost adapterHost;

    DeleterFunction deleter = nullptr;
    ACE_Service_Object* object = nullptr;
    if (!guarded("creating the service object failed", [&] { object = make(&deleter); }))
        return kUsageOrModule;
    if (!object)
        return fail(kUsageOrModule, QStringLiteral("%1 created no service object").arg(QString::fromLatin1(makeName)));
    ZrSfwHmiService* service = dynamic_cast<ZrSfwHmiService*>(object);
    if (!service) {
        destroy(object, deleter);
        return fail(kUsageOrModule, QStringLiteral("%1 is no ZrSfwHmiService").arg(QString::fromLatin1(className)));
    }

    // init is public through the ACE_Shared_Object interface.
    int initResult = -1;
    if (!guarded("init failed", [&] { initResult = object->init(serviceArgc, serviceArgs.data()); })) {
        destroy(object, deleter);
        return kInitFailed;
    }
    if (initResult < 0) {
        destroy(object, deleter);
        return fail(kInitFailed, QStringLiteral("%1 init failed (%2)").arg(QString::fromLatin1(className)).arg(initResult));
    }

    zrHmiTakeLoadCauses();  // only what start notes
    int startResult = -1;
    const bool startReturned =
        guarded("start failed", [&] { startResult = service->start(serviceArgc, serviceArgs.data()); });
    if (startResult == 0) {
        std::printf("started %s\n", className);
        std::fflush(stdout);
    } else if (startReturned) {
        printLoadCauses();
    }

    if (startResult == 0 && !once) {
        // omniORB serves on its own threads; this one only waits.
        int signal = 0;
        while (sigwait(&stopSignals, &signal) != 0) {
        }
        bool agree = true;
        guarded("queryForShutdown failed", [&] { service->queryForShutdown(signal, agree); });
        if (!agree)
            std::fprintf(stderr, "zrsfwhost: %s does not agree to shut down; stopping anyway\n", className);
    }

    guarded("shutting the adapters down failed", [&] { adapterHost.shutdownAdapters(); });
    int finiResult = 0;
    if (guarded("fini failed", [&] { finiResult = object->fini(); }) && finiResult < 0)
        std::fprintf(stderr, "zrsfwhost: %s fini failed\n", className);
    destroy(object, deleter);

    if (!startReturned)
        return kStartFailed;
    if (startResult != 0)
        return fail(kStartFailed, QStringLiteral("%1 start failed (%2)").arg(QString::fromLatin1(className)).arg(startResult));
    return kOk;
}
