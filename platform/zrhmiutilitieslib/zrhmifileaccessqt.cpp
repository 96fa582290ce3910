#include <zrhmiutilitieslib/zrhmifileaccessqt.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QString>
#include <QStringList>

namespace {

QString executableDir()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    const QFileInfo exe(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath());
    return exe.absolutePath();
}

// The directories of `area`, in search order. An unset or empty
// ZRHMI_AREA_<AREA> means the executable's directory, then its ../lib.
// Empty entries of the list are skipped.
QStringList areaDirectories(const QString& area)
{
    const QByteArray setting = "ZRHMI_AREA_" + area.toUpper().toUtf8();
    const QString list = qEnvironmentVariable(setting.constData());
    if (!list.isEmpty())
        return list.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    const QString exeDir = executableDir();
    return {exeDir, exeDir + QStringLiteral("/../lib")};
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
    if (!zrHmiIsBareFileName(fileName))
        return -1;
    const QStringList names = candidateNames(fileName);
    for (const QString& dir : areaDirectories(area)) {
        for (const QString& name : names) {
            const QFileInfo file(QDir(dir), name);
            if (file.isFile()) {
                foundPath = QDir::cleanPath(file.absoluteFilePath());
                return 0;
            }
        }
    }
    return -1;
}
