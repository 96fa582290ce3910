#include <zrhmiutilitieslib/zrhmifileaccessqt.h>
#include <zrhmiutilitieslib/zrhmiloadcauses.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <climits>
#include <cstddef>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef ZRHMI_PLUGIN_SUBDIR
#error "ZRHMI_PLUGIN_SUBDIR comes from the build: the plug-in folder's name in the library folder"
#endif

namespace {

QString executableDir()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    // The kernel names the executable file absolute and with every symbolic
    // link resolved, as canonicalFilePath would, in one system call where
    // that takes one for each component of the path. A file no longer there
    // (named "... (deleted)") has no directory.
    char path[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof path)
        return QString();
    path[n] = '\0';
    struct stat st;
    if (::stat(path, &st) != 0)
        return QString();
    return QFileInfo(QFile::decodeName(path)).absolutePath();
}

// The setting that lists the directories of `area`.
QByteArray areaSetting(const QString& area)
{
    return "ZRHMI_AREA_" + area.toUpper().toUtf8();
}

// The directories of `area`, in search order. An unset or empty
// ZRHMI_AREA_<AREA> means the executable's directory, then its ../lib, then
// the installed plug-in folder (`pluginDirToo`: true when the last of the
// directories is still to be added, as zrHmiPluginDir, once the others
// have been searched; its path takes resolving the library's own, which a
// file found before it does not need). Empty entries of the list are
// skipped.
QStringList areaDirectories(const QString& area, bool& pluginDirToo)
{
    const QByteArray setting = areaSetting(area);
    const QString list = qEnvironmentVariable(setting.constData());
    pluginDirToo = list.isEmpty();
    if (!list.isEmpty())
        return list.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    QStringList dirs;
    const QString exeDir = executableDir();
    if (!exeDir.isEmpty())
        dirs << exeDir << exeDir + QStringLiteral("/../lib");
    return dirs;
}

// A folder not known (an empty entry) is no folder at all: QDir would take
// it for the current one.
void addKnownDir(QStringList& dirs, const QString& dir)
{
    if (!dir.isEmpty())
        dirs << dir;
}

// The first of `names` in `dir` that is a regular file (or a link to one),
// as an absolute, cleaned path; empty when none is.
QString findIn(const QString& dir, const QStringList& names)
{
    for (const QString& name : names) {
        const QFileInfo file(QDir(dir), name);
        if (file.isFile())
            return QDir::cleanPath(file.absoluteFilePath());
    }
    return QString();
}

// The names tried in each directory, in order.
QStringList candidateNames(const QString& name)
{
    QStringList names{name};
    const QString dll = QStringLiteral(".dll");
    // "foo.dll" is tried as foo.dll, libfoo.so and foo.so, in that order. The size test keeps a
    // plain ".dll" from turning into "lib.so" and ".so".
    if (name.endsWith(dll) && name.size() > dll.size()) {
        const QString base = name.left(name.size() - dll.size());
        names << QStringLiteral("lib") + base + QStringLiteral(".so") << base + QStringLiteral(".so");
    }
    return names;
}

}  // namespace

bool zrHmiIsBareFileName(const QString& name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'));
}

QString zrHmiPluginDir()
{
    Dl_info info{};
    // The address of this very function makes dladdr name the file that contains it, so the folder
    // follows the library wherever it was loaded from.
    if (::dladdr(reinterpret_cast<void*>(&zrHmiPluginDir), &info) == 0 || !info.dli_fname)
        return QString();
    const QFileInfo self(QFile::decodeName(info.dli_fname));
    return QDir::cleanPath(self.canonicalPath() + QStringLiteral("/" ZRHMI_PLUGIN_SUBDIR));
}

QString zrHmiAdapterLibraryFile(const QString& serviceName)
{
    const QString file = QStringLiteral("lib%1.so").arg(serviceName);
    QStringList dirs = qEnvironmentVariable("LD_LIBRARY_PATH").split(QLatin1Char(':'), Qt::SkipEmptyParts);
    dirs.append(zrHmiPluginDir());
    dirs.removeAll(QString());  // never the current folder
    for (const QString& dir : dirs) {
        const QFileInfo candidate(QDir(dir), file);
        if (candidate.isFile())
            return QDir::cleanPath(candidate.absoluteFilePath());
    }
    // With no file found, the service name comes back unchanged, not an empty string; a name
    // without '/' is what zrHmiLoaderMessage treats as left to the loader's search.
    return serviceName;
}

ZrHmiFileAccessQt::ZrHmiFileAccessQt() {}

ZrHmiFileAccessQt::~ZrHmiFileAccessQt() {}

long ZrHmiFileAccessQt::searchFile(const QString& fileName, const QString& area, QString& foundPath) const
{
    if (!zrHmiIsBareFileName(fileName)) {
        zrHmiNoteLoadCause(QStringLiteral("%1 not searched for: not a bare file name (it holds '/' or '\\', or is "
                                          "\".\" or \"..\")")
                               .arg(fileName));
        return -1;
    }
    const QStringList names = candidateNames(fileName);
    bool pluginDirToo = false;
    QStringList dirs = areaDirectories(area, pluginDirToo);
    for (int i = 0;; ++i) {
        if (i == dirs.size() && pluginDirToo) {
            addKnownDir(dirs, zrHmiPluginDir());
            pluginDirToo = false;
        }
        if (i >= dirs.size())
            break;
        const QString found = findIn(dirs[i], names);
        if (!found.isEmpty()) {
            foundPath = found;
            return 0;
        }
    }
    zrHmiNoteLoadCause(QStringLiteral("%1 not found in the area %2 (%3): tried %4 in %5")
                           .arg(fileName, area, QString::fromUtf8(areaSetting(area)),
                                names.join(QStringLiteral(", ")), dirs.join(QStringLiteral(", "))));
    return -1;
}
