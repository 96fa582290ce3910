// zrtrc-timeline: turns trace files of the facility zrtrc, from one or more
// processes, into one file of the Chrome trace event format, which Perfetto
// (ui.perfetto.dev) and chrome://tracing open.
//
//   zrtrc-timeline FILE... [-o OUT.json]
//
// Each trace line is "time pid tid module mask source:line text", separated
// by tabs (see include/zrtrc/zrtrc.h). On each thread, an entry line (its
// text ends in ">>>>>") and the next exit line of the same operation (text
// ending in "<<<<<") become one duration event named by the operation. Every
// other line, unpaired entries and exits and lines that are no trace lines at
// all included, becomes an instant event with its text; none is dropped.
// A service host's line of a served call ("call OP began US took US us ...
// object NAME", category Calls of module zrsfw) becomes a duration event of
// its own, "NAME::OP", with the microseconds the line tells.
//
// Exit status: 0 success; 1 usage error or a file that cannot be read or
// written.

#include "zrtool.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QPair>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

const char kUsage[] =
    "usage: zrtrc-timeline FILE... [-o OUT.json]\n"
    "\n"
    "Turns trace files of zrtrc (from one process or several) into one Chrome\n"
    "trace event file for Perfetto (ui.perfetto.dev) or chrome://tracing: each\n"
    "entry line (\">>>>>\") and the exit line (\"<<<<<\") of the same operation on\n"
    "the same thread become a duration event named by the operation; every\n"
    "other line becomes an instant event with its text and mask. Lines that are\n"
    "no trace lines are kept as instant events too. A host's line of a served\n"
    "call (\"call OP began US took US us ... object NAME\", on with\n"
    "ZRTRC_MASK_zrsfw=0x4fffffff) becomes a duration event \"NAME::OP\" with the\n"
    "microseconds it tells.\n"
    "\n"
    "  -o OUT.json  write to OUT.json instead of standard output\n"
    "  --help       print this text\n"
    "  --version    print the version\n"
    "\n"
    "Exit status: 0 written; 1 a file cannot be read or written; 2 a usage\n"
    "error. See zrtrc-timeline(1).\n";

const char kTool[] = "zrtrc-timeline";

const QString kEntry = QStringLiteral(">>>>>");
const QString kExit = QStringLiteral("<<<<<");

// One line of a trace file, as far as it could be read.
struct TraceLine {
    bool parsed = false;  // false: not a trace line; only `text` and the origin are set
    qint64 us = 0;        // time, microseconds since the epoch
    qint64 pid = 0;
    qint64 tid = 0;
    QString module, mask, source, text;
    QString origin;       // FILE:LINE the line came from
};

// An entry line waiting for its exit, on the stack of its thread.
struct OpenSpan {
    QString operation;
    TraceLine entry;
};

// Reads one trace line; `parsed` stays false when the layout does not fit.
TraceLine parseLine(const QString& raw, const QString& origin)
{
    TraceLine l;
    l.origin = origin;
    l.text = raw;
    const QStringList f = raw.split(QLatin1Char('\t'));
    if (f.size() < 7)
        return l;
    const QDateTime time = QDateTime::fromString(f[0], Qt::ISODateWithMs);
    bool pidOk = false, tidOk = false;
    const qint64 pid = f[1].toLongLong(&pidOk);
    const qint64 tid = f[2].toLongLong(&tidOk);
    if (!time.isValid() || !pidOk || !tidOk)
        return l;
    l.parsed = true;
    l.us = time.toMSecsSinceEpoch() * 1000;
    l.pid = pid;
    l.tid = tid;
    l.module = f[3];
    l.mask = f[4];
    l.source = f[5];
    l.text = QStringList(f.mid(6)).join(QLatin1Char('\t'));  // tabs in the text stay
    return l;
}

// The operation a line speaks of: the first word with "::", up to its
// argument list or reference count ("ZrTlCorvelService::start",
// "corvelsampleadapter::createObject"); else the text before the marker.
QString operationOf(const QString& text)
{
    const QStringList words = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const QString& w : words) {
        if (!w.contains(QLatin1String("::")))
            continue;
        int end = w.size();
        for (QChar stop : {QLatin1Char('('), QLatin1Char('[')}) {
            const int at = w.indexOf(stop);
            if (at >= 0 && at < end)
                end = at;
        }
        return w.left(end);
    }
    QString t = text.trimmed();
    if (t.endsWith(kEntry) || t.endsWith(kExit))
        t.chop(kEntry.size());
    return t.trimmed();
}

enum class Kind { Entry, Exit, Other };

Kind kindOf(const QString& text)
{
    const QString t = text.trimmed();
    if (t.endsWith(kEntry))
        return Kind::Entry;
    if (t.endsWith(kExit) && !t.contains(kEntry))  // ">>>>><<<<<" is a moment, not an exit
        return Kind::Exit;
    return Kind::Other;
}

QJsonObject lineArgs(const TraceLine& l)
{
    QJsonObject args;
    args[QStringLiteral("text")] = l.text;
    if (l.parsed) {
        args[QStringLiteral("mask")] = l.mask;
        args[QStringLiteral("module")] = l.module;
        args[QStringLiteral("source")] = l.source;
    }
    args[QStringLiteral("origin")] = l.origin;
    return args;
}

QJsonObject instant(const TraceLine& l, qint64 lastUs)
{
    QJsonObject e;
    e[QStringLiteral("name")] = l.parsed ? l.text.trimmed() : QStringLiteral("(not a trace line)");
    e[QStringLiteral("cat")] = l.parsed ? l.module : QStringLiteral("unparsed");
    e[QStringLiteral("ph")] = QStringLiteral("i");
    e[QStringLiteral("s")] = QStringLiteral("t");
    e[QStringLiteral("ts")] = static_cast<double>(l.parsed ? l.us : lastUs);
    e[QStringLiteral("pid")] = static_cast<double>(l.pid);
    e[QStringLiteral("tid")] = static_cast<double>(l.tid);
    e[QStringLiteral("args")] = lineArgs(l);
    return e;
}

QJsonObject span(const OpenSpan& open, const TraceLine& exit)
{
    QJsonObject args;
    args[QStringLiteral("entry")] = open.entry.text;
    args[QStringLiteral("exit")] = exit.text;
    args[QStringLiteral("mask")] = open.entry.mask;
    args[QStringLiteral("source")] = open.entry.source + QStringLiteral(" .. ") + exit.source;
    args[QStringLiteral("origin")] = open.entry.origin + QStringLiteral(" .. ") + exit.origin;
    QJsonObject e;
    e[QStringLiteral("name")] = open.operation;
    e[QStringLiteral("cat")] = open.entry.module;
    e[QStringLiteral("ph")] = QStringLiteral("X");
    e[QStringLiteral("ts")] = static_cast<double>(open.entry.us);
    e[QStringLiteral("dur")] = static_cast<double>(qMax<qint64>(0, exit.us - open.entry.us));
    e[QStringLiteral("pid")] = static_cast<double>(open.entry.pid);
    e[QStringLiteral("tid")] = static_cast<double>(open.entry.tid);
    e[QStringLiteral("args")] = args;
    return e;
}

QJsonObject metadata(const char* what, qint64 pid, qint64 tid, const QString& name)
{
    QJsonObject args;
    args[QStringLiteral("name")] = name;
    QJsonObject e;
    e[QStringLiteral("name")] = QString::fromLatin1(what);
    e[QStringLiteral("ph")] = QStringLiteral("M");
    e[QStringLiteral("pid")] = static_cast<double>(pid);
    e[QStringLiteral("tid")] = static_cast<double>(tid);
    e[QStringLiteral("args")] = args;
    return e;
}

// The duration event of a host's line of a served call,
//   call <operation> began <us since the epoch> took <us> us[ failed <exception>] object <object name>
// or false when the text is no such line.
bool callSpan(const TraceLine& l, QJsonObject& e)
{
    static const QRegularExpression pattern(
        QStringLiteral("^call (\\S+) began (\\d+) took (\\d+) us(?: failed (\\S+))? object (.+)$"));
    const QRegularExpressionMatch m = pattern.match(l.text.trimmed());
    if (!m.hasMatch())
        return false;
    QJsonObject args;
    args[QStringLiteral("object")] = m.captured(5);
    args[QStringLiteral("operation")] = m.captured(1);
    if (!m.captured(4).isEmpty())
        args[QStringLiteral("failed")] = m.captured(4);
    args[QStringLiteral("text")] = l.text;
    args[QStringLiteral("origin")] = l.origin;
    e[QStringLiteral("name")] = m.captured(5) + QStringLiteral("::") + m.captured(1);
    e[QStringLiteral("cat")] = l.module;
    e[QStringLiteral("ph")] = QStringLiteral("X");
    e[QStringLiteral("ts")] = static_cast<double>(m.captured(2).toLongLong());
    e[QStringLiteral("dur")] = static_cast<double>(m.captured(3).toLongLong());
    e[QStringLiteral("pid")] = static_cast<double>(l.pid);
    e[QStringLiteral("tid")] = static_cast<double>(l.tid);
    e[QStringLiteral("args")] = args;
    return true;
}

// Builds the timeline of the lines of every file: pairs entries and exits
// per thread, keeps everything else as instants, names the processes after
// the file they were first seen in.
class Timeline {
public:
    void add(const TraceLine& l)
    {
        if (!l.parsed) {
            m_events.append(instant(l, m_lastUs));
            return;
        }
        m_lastUs = l.us;
        if (!m_processes.contains(l.pid))
            m_processes.insert(l.pid, QFileInfo(l.origin.section(QLatin1Char(':'), 0, -2)).fileName());
        QJsonObject call;
        if (callSpan(l, call)) {
            m_events.append(call);
            return;
        }
        std::vector<OpenSpan>& stack = m_open[qMakePair(l.pid, l.tid)];
        switch (kindOf(l.text)) {
        case Kind::Entry:
            stack.push_back(OpenSpan{operationOf(l.text), l});
            return;
        case Kind::Exit: {
            const QString op = operationOf(l.text);
            for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
                if (it->operation == op) {
                    m_events.append(span(*it, l));
                    stack.erase(std::next(it).base());
                    return;
                }
            }
            m_events.append(instant(l, m_lastUs));  // an exit without its entry
            return;
        }
        case Kind::Other:
            m_events.append(instant(l, m_lastUs));
            return;
        }
    }

    // The whole document; entries still open become instants.
    QJsonDocument finish()
    {
        for (auto& stack : m_open)
            for (const OpenSpan& open : stack)
                m_events.append(instant(open.entry, m_lastUs));
        m_open.clear();
        for (auto it = m_processes.constBegin(); it != m_processes.constEnd(); ++it)
            m_events.append(metadata("process_name", it.key(), 0,
                                     QStringLiteral("%1 (pid %2)").arg(it.value()).arg(it.key())));
        QJsonObject root;
        root[QStringLiteral("traceEvents")] = m_events;
        root[QStringLiteral("displayTimeUnit")] = QStringLiteral("ms");
        return QJsonDocument(root);
    }

private:
    QJsonArray m_events;
    QMap<QPair<qint64, qint64>, std::vector<OpenSpan>> m_open;  // per (pid, tid), innermost last
    QMap<qint64, QString> m_processes;                          // pid -> file it was first seen in
    qint64 m_lastUs = 0;                                        // time of the last trace line
};

int fail(const QString& reason)
{
    std::fprintf(stderr, "zrtrc-timeline: %s\n", reason.toLocal8Bit().constData());
    return 1;
}

}  // namespace

int main(int argc, char* argv[])
{
    zrToolCheckOutputAtExit(kTool);
    QStringList inputs;
    QString output;
    for (int k = 1; k < argc; ++k) {
        const char* arg = argv[k];
        if (zrToolStandardOption(arg, kTool, kUsage)) {
            return 0;
        } else if (std::strcmp(arg, "-o") == 0) {
            if (k + 1 >= argc)
                return zrToolUsageError(kTool, "-o needs a file name");
            output = QString::fromLocal8Bit(argv[++k]);
        } else if (arg[0] == '-' && arg[1] != '\0') {
            return zrToolUsageError(kTool, std::string("unknown option ") + arg);
        } else {
            inputs << QString::fromLocal8Bit(arg);
        }
    }
    if (inputs.isEmpty())
        return zrToolUsageError(kTool, "no FILE given");

    Timeline timeline;
    for (const QString& path : inputs) {
        QFile in(path);
        if (!in.open(QIODevice::ReadOnly))
            return fail(QStringLiteral("cannot read %1: %2").arg(path, in.errorString()));
        int number = 0;
        while (!in.atEnd()) {
            QByteArray raw = in.readLine();
            ++number;
            if (raw.endsWith('\n'))
                raw.chop(1);
            if (raw.isEmpty())
                continue;
            timeline.add(parseLine(QString::fromUtf8(raw), QStringLiteral("%1:%2").arg(path).arg(number)));
        }
    }
    const QByteArray json = timeline.finish().toJson(QJsonDocument::Indented);

    if (output.isEmpty()) {
        if (std::fwrite(json.constData(), 1, static_cast<size_t>(json.size()), stdout) == static_cast<size_t>(json.size()) &&
            std::fflush(stdout) == 0)
            return 0;
        const int cause = errno;
        std::clearerr(stdout);  // told here, not once more at the end
        return fail(QStringLiteral("cannot write standard output: %1").arg(QString::fromLocal8Bit(std::strerror(cause))));
    }
    // Unbuffered, and written on after a short write: the write that then
    // fails tells its cause (a full file system). A short write alone sets
    // no error, and one in a buffered flush() tells "Unknown error".
    QFile out(output);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        return fail(QStringLiteral("cannot write %1: %2").arg(output, out.errorString()));
    for (qint64 done = 0, n = 0; done < json.size(); done += n) {
        n = out.write(json.constData() + done, json.size() - done);
        if (n <= 0)
            return fail(QStringLiteral("cannot write %1: %2").arg(output, out.errorString()));
    }
    return 0;
}
