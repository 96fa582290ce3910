#include <zrhmiutilitieslib/zrhmiloadcauses.h>
#include <zrhmiutilitieslib/zrhmifileaccessqt.h>

#include <QLibrary>
#include <QString>
#include <QStringList>

namespace {

const int kMaxCauses = 8;
const int kMaxCauseLength = 1000;

// This thread's causes; no other thread reads them.
thread_local QStringList t_causes;

}  // namespace

void zrHmiNoteLoadCause(const QString& cause)
{
    QString line = cause.left(kMaxCauseLength);
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    if (t_causes.size() < kMaxCauses && !t_causes.contains(line))
        t_causes.append(line);
}

QStringList zrHmiTakeLoadCauses()
{
    QStringList causes;
    causes.swap(t_causes);
    return causes;
}

QString zrHmiLoaderMessage(const QLibrary& lib)
{
    const QString name = lib.fileName();
    if (name.isEmpty() || name.contains(QLatin1Char('/')))
        return lib.errorString();
    QLibrary first(QStringLiteral("lib%1.so").arg(name));
    first.setLoadHints(QLibrary::ResolveAllSymbolsHint);
    const QString why = first.load() ? lib.errorString() : first.errorString();
    return QStringLiteral("%1 (names tried: lib%2.so, %2; folders: LD_LIBRARY_PATH=%3, the plug-in folder %4, then "
                          "the loader's: the program's RUNPATH and the system's library folders)")
        .arg(why, name, qEnvironmentVariable("LD_LIBRARY_PATH"), zrHmiPluginDir());
}
