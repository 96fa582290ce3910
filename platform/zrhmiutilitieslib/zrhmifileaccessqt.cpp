/*
 * Finds library files by name in lists of directories that come from environment settings or from
 * where the program and this library are installed. A search pairs each directory with each
 * spelling of the name and stops at the first regular file. The plug-in folder, derived from this
 * library's own location, is the last resort both for area searches and for adapter libraries. A
 * failed area search leaves a cause in the calling thread's list, to be taken by whoever reports
 * the failure.
 */
#include <zrhmiutilitieslib/zrhmifileaccessqt.h>
#include <zrhmiutilitieslib/zrhmiloadcauses.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <dlfcn.h>

#ifndef ZRHMI_PLUGIN_SUBDIR
#error "ZRHMI_PLUGIN_SUBDIR comes from the build: the plug-in folder's name in the library folder"
#endif

namespace {

QString executableDir()
{
    // Qt knows the application's directory only once an application object exists; before that,
    // the link in /proc gives the executable.
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    const QFileInfo exe(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath());
    return exe.absolutePath();
}

// The setting that lists the directories of `area`.
QByteArray areaSetting(const QString& area)
{
    return "ZRHMI_AREA_" + area.toUpper().toUtf8();
}

// The directories of `area`, in search order. An unset or empty
// ZRHMI_AREA_<AREA> means the executable's directory, then its ../lib, then
// the installed plug-in folder. Empty entries of the list are skipped.
QStringList areaDirectories(const QString& area)
{
    // Held in a variable because constData() points into it. The area "bin" reads ZRHMI_AREA_BIN.
    const QByteArray setting = areaSetting(area);
    const QString list = qEnvironmentVariable(setting.constData());
    // A set list replaces the default directories entirely; "/a::/b" gives /a and /b.
    if (!list.isEmpty())
        return list.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    QStringList dirs;
    const QString exeDir = executableDir();
    if (!exeDir.isEmpty())
        dirs << exeDir << exeDir + QStringLiteral("/../lib");
    dirs << zrHmiPluginDir();
    // A folder not known (an empty entry) is no folder at all: QDir would
    // take it for the current one.
    dirs.removeAll(QString());
    return dirs;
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
    // A name with a separator could lead out of the area's directories, so it is refused before
    // any directory is looked at.
    if (!zrHmiIsBareFileName(fileName)) {
        zrHmiNoteLoadCause(QStringLiteral("%1 not searched for: not a bare file name (it holds '/' or '\\', or is "
                                          "\".\" or \"..\")")
                               .arg(fileName));
        return -1;
    }
    const QStringList names = candidateNames(fileName);
    const QStringList dirs = areaDirectories(area);
    // Directories are the outer loop, so their order outranks that of the names: foo.so in the
    // first directory wins over foo.dll in the second. foundPath is written only on success.
    for (const QString& dir : dirs) {
        for (const QString& name : names) {
            const QFileInfo file(QDir(dir), name);
            if (file.isFile()) {
                foundPath = QDir::cleanPath(file.absoluteFilePath());
                return 0;
            }
        }
    }
    zrHmiNoteLoadCause(QStringLiteral("%1 not found in the area %2 (%3): tried %4 in %5")
                           .arg(fileName, area, QString::fromUtf8(areaSetting(area)),
                                names.join(QStringLiteral(", ")), dirs.join(QStringLiteral(", "))));
    return -1;
}
