#include "zrtlcorvelplugin.h"

#include <zrhmiutilitieslib/zrhmiexceptiontext.h>
#include <zrhmiutilitieslib/zrhmilibrarycheck.h>
#include <zrhmiutilitieslib/zrhmiloadcauses.h>
#include <zrsfw/zrsfwguarded.h>
#include <zrtlcorvelservice/zrtlcorvelentrypoints.h>

#include <QByteArray>
#include <QFile>
#include <QLibrary>
#include <QString>

#include <csignal>
#include <dlfcn.h>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/stat.h>
#include <ctime>
#include <unistd.h>
#include <vector>

namespace {

// The answer of the last look at a library's file, with the state of the
// file it was taken from: it holds while the file stays as it was (same
// existence, size and modification time), so that a library that cannot be
// loaded is not read and parsed again on every look-up, yet a file that is
// fixed, or appears cut short, is looked at anew.
struct FileCheck {
    bool done = false;
    bool exists = false;
    off_t size = 0;
    timespec modified{};  // st_mtim
    bool cutShort = false;
};

// One plug-in library of the process, by the file name it was asked for.
struct PluginLibrary {
    QString fileName;
    QLibrary* pLib;  // never deleted
    FileCheck check;
    bool refused;    // the name was refused: pLib has no file name and never loads
    // Read once the library is loaded (it stays loaded): why its plug-in
    // record refuses it, empty when it does not.
    bool recordRead = false;
    QString recordRefusal;
    // Why the library is not used: its static constructors threw while it
    // was loaded (a second load in this process would find it half made).
    QString loadThrew;
};

// The plug-in libraries, one entry per file name, so that creating adapters
// or starting services again and again does not make the list grow. Its
// lock, the library lock, guards the list, the file checks in it included,
// and every use of its library objects: a look-up (which may load the
// library, running its static constructors under this lock) never meets a
// reset of its object. The helpers below take the list from the caller's
// locked view. Allocated once and never destroyed: destroying it at module
// unload would make the libraries unreachable, which is exactly what it
// exists to avoid.
typedef std::vector<PluginLibrary> LibraryList;
typedef ZrSfwGuarded<LibraryList, std::mutex> Libraries;
Libraries* s_pLibraries = new Libraries;

// The entry of `lib` in `libraries`, or null for a library object from
// elsewhere.
PluginLibrary* entryOf(LibraryList& libraries, const QLibrary& lib)
{
    for (PluginLibrary& entry : libraries) {
        if (entry.pLib == &lib)
            return &entry;
    }
    return nullptr;
}

// The file of a library not yet loaded and named by a path is cut short. A
// library object of the list is checked once per state of its file; one from
// elsewhere afresh.
bool isCutShort(LibraryList& libraries, const QLibrary& lib)
{
    const QString fileName = lib.fileName();
    if (lib.isLoaded() || !fileName.contains(QLatin1Char('/')))
        return false;
    PluginLibrary* const entry = entryOf(libraries, lib);
    if (!entry)
        return zrHmiIsTruncatedElf(fileName);
    // The file's state by stat: its time in local time (QFileInfo) would
    // cost the time zone machinery at every start.
    struct stat st {};
    const bool exists = ::stat(QFile::encodeName(fileName).constData(), &st) == 0;
    const off_t size = exists ? st.st_size : 0;
    const timespec modified = exists ? st.st_mtim : timespec{};
    FileCheck& check = entry->check;
    if (!check.done || check.exists != exists || check.size != size || check.modified.tv_sec != modified.tv_sec ||
        check.modified.tv_nsec != modified.tv_nsec) {
        check.done = true;
        check.exists = exists;
        check.size = size;
        check.modified = modified;
        check.cutShort = zrHmiIsTruncatedElf(fileName);
    }
    return check.cutShort;
}

// The entry asked for by `fileName`, refused or not; a new one (its library
// object without parent, never loaded for a refused name) on the first call.
PluginLibrary& entryFor(LibraryList& libraries, const QString& fileName, bool refused)
{
    for (PluginLibrary& entry : libraries) {
        if (entry.fileName == fileName && entry.refused == refused)
            return entry;
    }
    QLibrary* const library = new QLibrary(refused ? QString() : fileName);
    // Every symbol is bound when the library is loaded: a library that lacks
    // one (IDL stubs not linked, say) is refused by the loader with that
    // symbol named, instead of killing the process when the function that
    // needs it is first called.
    library->setLoadHints(QLibrary::ResolveAllSymbolsHint);
    libraries.push_back(PluginLibrary{fileName, library, FileCheck(), refused, false, QString(), QString()});
    return libraries.back();
}

QString refusedText(const QString& name)
{
    return QStringLiteral("Cannot load library %1: not a library name (it holds '/' or '\\', or is \".\" or \"..\")")
        .arg(name);
}

// Why the plug-in record of the loaded library `lib` refuses it: a record
// of another major kit version; empty for a record of this one and for a
// library without record (entry points written by hand).
QString recordRefusalOf(QLibrary& lib)
{
    const ZrTlPluginRecord record =
        zrTlReadPluginRecord(reinterpret_cast<const char*>(lib.resolve("zrtlPluginRecord")));
    if (!record.valid || record.major == ZRTL_KIT_VERSION_MAJOR)
        return QString();
    return QStringLiteral("%1 not used: its plug-in record says it was made with plug-in kit %2.%3, and this module "
                          "takes plug-ins of kit %4.x; rebuild it against this kit")
        .arg(lib.fileName())
        .arg(record.major)
        .arg(record.minor)
        .arg(ZRTL_KIT_VERSION_MAJOR);
}

// The record's refusal of `lib` when it is loaded, read once for a library
// of `libraries`.
QString recordRefusal(LibraryList& libraries, const QLibrary& lib)
{
    if (!lib.isLoaded())
        return QString();
    // Its entry points are looked up on this object: reading one more symbol
    // of it changes nothing the caller sees.
    QLibrary& loaded = const_cast<QLibrary&>(lib);
    PluginLibrary* const entry = entryOf(libraries, lib);
    if (!entry)
        return recordRefusalOf(loaded);
    if (!entry->recordRead) {
        entry->recordRead = true;
        entry->recordRefusal = recordRefusalOf(loaded);
    }
    return entry->recordRefusal;
}

// Why `lib` is not used at all: its name was refused, it is named by a path
// whose file is cut short, or, once loaded, its plug-in record refuses it;
// empty when none of these.
QString barredReason(LibraryList& libraries, const QLibrary& lib)
{
    const PluginLibrary* const entry = entryOf(libraries, lib);
    if (entry && entry->refused)
        return refusedText(entry->fileName);
    if (entry && !entry->loadThrew.isEmpty())
        return entry->loadThrew;
    if (isCutShort(libraries, lib))
        return QStringLiteral("Cannot load library %1: %2").arg(lib.fileName(), zrHmiCutShortReason());
    return recordRefusal(libraries, lib);
}

// ----- Loading, watched: what a library's static constructors do as it loads.

// The file being loaded, for the handlers below; set and cleared under the
// library lock, read by them on any thread.
char s_loadingName[1024];
volatile sig_atomic_t s_loading = 0;
const int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
struct sigaction s_previous[sizeof kCrashSignals / sizeof kCrashSignals[0]];

// Writes "zrtlcorvelservice: <file><what>" and `number` (when not negative)
// and a line feed to standard error. Async-signal-safe.
void writeLoadingLine(const char* what, int number)
{
    char digits[12];
    int n = 0;
    for (int v = number; number >= 0 && (n == 0 || v > 0); v /= 10)
        digits[n++] = static_cast<char>('0' + v % 10);
    const char* const prefix = "zrtlcorvelservice: ";
    ssize_t ignored = ::write(STDERR_FILENO, prefix, std::strlen(prefix));
    ignored = ::write(STDERR_FILENO, s_loadingName, ::strnlen(s_loadingName, sizeof s_loadingName));
    ignored = ::write(STDERR_FILENO, what, std::strlen(what));
    while (n > 0)
        ignored = ::write(STDERR_FILENO, &digits[--n], 1);
    ignored = ::write(STDERR_FILENO, ")\n", number >= 0 ? 2 : 1);
    (void)ignored;
}

// exit() called by a library's static constructor: the program did not
// finish its work, so it ends with a failure status, naming the library.
void exitWhileLoading()
{
    if (!s_loading)
        return;
    writeLoadingLine(" called exit while it was being loaded; the program ends with status 70", -1);
    ::_exit(70);
}

// A crash in a library's static constructor: named, then the signal goes on
// to the handler there was before.
void crashWhileLoading(int signo)
{
    writeLoadingLine(" crashed the program while it was being loaded (signal ", signo);
    for (std::size_t i = 0; i < sizeof kCrashSignals / sizeof kCrashSignals[0]; ++i) {
        if (kCrashSignals[i] == signo)
            ::sigaction(signo, &s_previous[i], nullptr);
    }
    ::raise(signo);
}

// Loads `lib` when it is not loaded, with its static constructors watched:
// exit() and a crash in them are told (above); an exception out of them is
// caught and its text returned, empty otherwise. The caller holds the
// library lock.
QString loadWatched(QLibrary& lib)
{
    if (lib.isLoaded())
        return QString();
    static std::once_flag s_atExit;
    std::call_once(s_atExit, [] { std::atexit(exitWhileLoading); });
    const QByteArray name = QFile::encodeName(lib.fileName());
    std::strncpy(s_loadingName, name.constData(), sizeof s_loadingName - 1);
    struct sigaction watch {};
    watch.sa_handler = crashWhileLoading;
    sigemptyset(&watch.sa_mask);
    for (std::size_t i = 0; i < sizeof kCrashSignals / sizeof kCrashSignals[0]; ++i)
        ::sigaction(kCrashSignals[i], &watch, &s_previous[i]);
    s_loading = 1;
    QString thrown;
    try {
        // A library named by its path is opened here first, with the flags
        // QLibrary takes for ResolveAllSymbolsHint, so that an exception out
        // of its constructors does not unwind through QLibrary (which then
        // leaks what it had made); QLibrary's load then shares the handle.
        // The handle is never closed: plug-ins stay loaded.
        if (name.contains('/'))
            ::dlopen(name.constData(), RTLD_NOW | RTLD_LOCAL);
        lib.load();
    } catch (...) {
        thrown = zrHmiCurrentExceptionText();
    }
    s_loading = 0;
    for (std::size_t i = 0; i < sizeof kCrashSignals / sizeof kCrashSignals[0]; ++i)
        ::sigaction(kCrashSignals[i], &s_previous[i], nullptr);
    return thrown;
}

}  // namespace

QLibrary* zrtlPluginLibrary(const QString& fileName)
{
    const Libraries::Locked libraries = s_pLibraries->lock();
    PluginLibrary& entry = entryFor(*libraries, fileName, false);
    // A QLibrary tries to load once; setting its file name again lets the
    // next look-up try afresh, so that a library put right since the last
    // attempt is loaded. One that is loaded is shared as it is.
    if (!entry.pLib->isLoaded())
        entry.pLib->setFileName(fileName);
    return entry.pLib;
}

QLibrary* zrtlRefusedPluginLibrary(const QString& name)
{
    const Libraries::Locked libraries = s_pLibraries->lock();
    return entryFor(*libraries, name, true).pLib;
}

QFunctionPointer zrtlResolve(QLibrary& lib, const char* symbol)
{
    const Libraries::Locked libraries = s_pLibraries->lock();
    if (!barredReason(*libraries, lib).isEmpty())
        return nullptr;
    // Loads the library when it is not loaded yet; its record is read before
    // any entry point of it is handed out.
    const QString thrown = loadWatched(lib);
    if (!thrown.isEmpty()) {
        const QString why = QStringLiteral("%1 not used: its static constructors threw while it was loaded (%2); it "
                                           "cannot be loaded again in this process")
                                .arg(lib.fileName(), thrown);
        if (PluginLibrary* const entry = entryOf(*libraries, lib))
            entry->loadThrew = why;
        else
            zrHmiNoteLoadCause(why);
        return nullptr;
    }
    if (!lib.isLoaded())
        return nullptr;
    const QFunctionPointer found = lib.resolve(symbol);
    return found && recordRefusal(*libraries, lib).isEmpty() ? found : nullptr;
}

namespace {

// Why `symbol` could not be had from `lib`, for the plug-in's author: the
// refusal or the file cut short, the missing entry point, or the loader's
// own message (with the names and folders it searched for a name without
// path). Under the library lock, as every use of a library object of the
// list.
QString missingEntryCause(QLibrary& lib, const char* symbol)
{
    const Libraries::Locked libraries = s_pLibraries->lock();
    const QString barred = barredReason(*libraries, lib);
    if (!barred.isEmpty())
        return barred;
    if (lib.isLoaded())
        return QStringLiteral("%1 has no entry point %2").arg(lib.fileName(), QLatin1String(symbol));
    return zrHmiLoaderMessage(lib);
}

}  // namespace

QFunctionPointer zrtlResolveRequired(QLibrary& lib, const char* symbol)
{
    const QFunctionPointer found = zrtlResolve(lib, symbol);
    if (!found)
        zrHmiNoteLoadCause(missingEntryCause(lib, symbol));
    return found;
}

QString zrtlResolveError(const QLibrary& lib)
{
    const Libraries::Locked libraries = s_pLibraries->lock();
    const QString barred = barredReason(*libraries, lib);
    return barred.isEmpty() ? zrHmiReadableLoaderText(lib.errorString()) : barred;
}
