#include <zrhmiutilitieslib/zrhmifileaccessqt.h>
#include <zrhmiutilitieslib/zrhmiloadcauses.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#ifndef ZRHMI_LIBDIR_FROM_BINDIR
#error "ZRHMI_LIBDIR_FROM_BINDIR comes from the build: the library folder relative to the program folder"
#endif

namespace {

QString executableDir()
{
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
// the installed library folder seen from the installed programs' folder
// (ZRHMI_LIBDIR_FROM_BINDIR, when it is not ../lib). Empty entries of the
// list are skipped.
QStringList areaDirectories(const QString& area)
{
    const QByteArray setting = areaSetting(area);
    const QString list = qEnvironmentVariable(setting.constData());
    if (!list.isEmpty())
        return list.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    const QString exeDir = executableDir();
    QStringList dirs{exeDir, exeDir + QStringLiteral("/../lib")};
    const QString installed = exeDir + QStringLiteral("/" ZRHMI_LIBDIR_FROM_BINDIR);
    if (!dirs.contains(installed))
        dirs.append(installed);
    return dirs;
}

// The names tried in each directory, in order.
QStringList candidateNames(const QString& name)
{
    QStringList names{name};
    const QString dll = QStringLiteral(".dll");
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
    const QStringList dirs = areaDirectories(area);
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
