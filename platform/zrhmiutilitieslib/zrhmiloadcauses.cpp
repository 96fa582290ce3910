#include <zrhmiutilitieslib/zrhmiloadcauses.h>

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
