// zrtrc-timeline: trace files of a run, host and client, become one Chrome
// trace event file; hand-made files show how lines that do not pair up are
// kept.
#include "zrtestsample.h"

#include <gtest/gtest.h>
#include <zrtestnaming.h>

#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <set>

#ifndef ZRIT_TIMELINE
#error "ZRIT_TIMELINE must be defined by the build"
#endif

namespace {

using namespace zrtest;

// The library name as the shell commands spell it; the get answers with the class name
// CorvelSampleAdapter instead, and the client's spans carry this lower-case name.
const std::string kService = "corvelsampleadapter";

// Runs the tool on `files`, writing to `out`; its exit status (-1: no end).
int runTimeline(const std::vector<std::string>& files, const std::string& out, std::string* errors = nullptr)
{
    // The files come first and "-o OUT" last, so an empty list leaves a command with an output but
    // no input, which the usage check at the end relies on.
    std::vector<std::string> command = {ZRIT_TIMELINE};
    command.insert(command.end(), files.begin(), files.end());
    command.insert(command.end(), {"-o", out});
    ChildProcess tool(command);
    // On a timeout *errors is left as it was, so a caller that reuses one string may print the
    // text of an earlier run next to the -1.
    if (!tool.waitExit(kExitMs))
        return -1;
    if (errors)
        *errors = tool.errors();
    return tool.exitCode();
}

// The events of the JSON file `path`; fails the test when it is no JSON
// object with a traceEvents array.
QJsonArray readEvents(const std::string& path)
{
    QFile f(QString::fromStdString(path));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path;
    QJsonParseError error;
    // The checks here do not end the function: with unreadable JSON Qt hands back an empty object
    // and an empty array, so the caller goes on with no events and the failure is already
    // recorded.
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &error);
    EXPECT_EQ(QJsonParseError::NoError, error.error) << error.errorString().toStdString();
    EXPECT_TRUE(doc.isObject());
    EXPECT_TRUE(doc.object().value(QStringLiteral("traceEvents")).isArray());
    return doc.object().value(QStringLiteral("traceEvents")).toArray();
}

std::string str(const QJsonObject& e, const char* key)
{
    // A missing key or a value that is no string gives "", so events without the field simply
    // compare unequal.
    return e.value(QLatin1String(key)).toString().toStdString();
}

long long num(const QJsonObject& e, const char* key)
{
    // JSON numbers arrive as doubles; a missing key gives 0, and a fraction is cut off, 57.9
    // becoming 57.
    return static_cast<long long>(e.value(QLatin1String(key)).toDouble());
}

// "pid name" of every duration event.
std::multiset<std::string> spans(const QJsonArray& events)
{
    // A multiset, so that an operation traced twice counts twice.
    std::multiset<std::string> out;
    for (const QJsonValue& v : events) {
        const QJsonObject e = v.toObject();
        if (str(e, "ph") == "X")
            out.insert(std::to_string(num(e, "pid")) + " " + str(e, "name"));
    }
    return out;
}

TEST(TimelineTest, TheDemoRunBecomesSpansOnTheHostAndTheClient)
{
    zrtest::NamingServiceProcess names;
    TempDir dir;
    // Each process gets a trace file of its own, with every bit of the mask set.
    const auto env = [&](const std::string& log) {
        std::vector<std::string> e = testEnvironment();
        e.push_back("ZRTRC_MASK=0xffffffff");
        e.push_back("ZRTRC_FILE=" + dir.path() + "/" + log);
        return e;
    };
    // The demo's road: host, get, echo, events, release, quit, SIGTERM.
    auto host = startHost(hostCommand(names.initRef(), 0), env("host.trace"));
    // A failure recorded inside a helper does not end the test by itself; this stops it before the
    // shell is pointed at a host that did not come up.
    ASSERT_FALSE(HasFailure());
    ClientShell shell(names.initRef(), env("client.trace"));
    ASSERT_EQ("get 0 CorvelSampleAdapter", shell.ask("get " + kService + " CorvelSample"));
    EXPECT_EQ("call Hello-Corvel", shell.ask("call " + kService + " echo Hello-Corvel"));
    EXPECT_EQ("call Hello-Corvel", shell.askUntil("call " + kService + " events", "call Hello-Corvel"));
    EXPECT_EQ("release 0", shell.ask("release " + kService));
    // Both processes must have ended before the tool runs: the host's fini is traced only during
    // its shutdown, and the line count further down needs files that no longer grow.
    EXPECT_EQ(0, shell.quit()) << shell.process().errors();
    host->signal(SIGTERM);
    ASSERT_TRUE(host->waitExit(kExitMs));
    ASSERT_EQ(0, host->exitCode()) << host->errors();

    const std::string out = dir.path() + "/timeline.json";
    std::string errors;
    ASSERT_EQ(0, runTimeline({dir.path() + "/host.trace", dir.path() + "/client.trace"}, out, &errors)) << errors;
    const QJsonArray events = readEvents(out);
    const std::multiset<std::string> got = spans(events);
    const std::string h = std::to_string(host->pid()) + " ";
    const std::string c = std::to_string(shell.process().pid()) + " ";
    // At least one of each, as a run may trace an operation more than once. The pid in front
    // proves that the span landed on the right process.
    for (const std::string& want :
         {h + "ZrTlCorvelService::start", h + "ZrTlCorvelService::fini", h + "ZrTlCorvelService::init",
          h + "CorvelSample::subscribe", h + "CorvelSample::echo", c + "corvelsampleadapter::createObject",
          c + "corvelsampleadapter::release"})
        EXPECT_LE(1u, got.count(want)) << want << " among the spans:\n"
                                       << testing::PrintToString(got);
    // The served echo: a span of microseconds, within the host's other
    // events (its start and end), which the trace tells in milliseconds.
    double first = 0, last = 0;
    // Finds the host's time range from its other events, 0 meaning not set yet. The served calls
    // are left out because they are what gets checked against the range; included, they would
    // widen it to fit themselves. Instants have no "dur", which reads as 0.
    for (const QJsonValue& v : events) {
        const QJsonObject e = v.toObject();
        const bool call = e.value(QLatin1String("args")).toObject().contains(QLatin1String("object"));
        if (num(e, "pid") != host->pid() || str(e, "ph") == "M" || call)
            continue;
        const double ts = e.value(QLatin1String("ts")).toDouble();
        first = first == 0 ? ts : std::min(first, ts);
        last = std::max(last, ts + e.value(QLatin1String("dur")).toDouble());
    }
    int echoes = 0;
    for (const QJsonValue& v : events) {
        const QJsonObject e = v.toObject();
        if (str(e, "name") != "CorvelSample::echo")
            continue;
        ++echoes;
        const double ts = e.value(QLatin1String("ts")).toDouble(), dur = e.value(QLatin1String("dur")).toDouble();
        // The slack of 1000 is one millisecond, the grain of the line stamps. If a last line
        // written at 350.9 ms is stamped 350, an echo ending at 350.7 ms lies 700 us past it and
        // still passes.
        EXPECT_GE(ts, first - 1000) << "before the host's first line";
        EXPECT_LE(ts + dur, last + 1000) << "after the host's last line";
        EXPECT_LT(dur, 1e6) << "an echo of a second or more: no microseconds";
        // The object's name sits one level down, in "args", where str() does not look.
        EXPECT_EQ("CorvelSample", e.value(QLatin1String("args")).toObject().value(QLatin1String("object")).toString().toStdString());
    }
    // Also keeps the loop above from passing without having seen an echo.
    EXPECT_EQ(1, echoes);

    // Every line of both files is an event; the two processes are named.
    int lines = 0;
    for (const char* f : {"/host.trace", "/client.trace"}) {
        std::ifstream in(dir.path() + f);
        for (std::string l; std::getline(in, l);)
            ++lines;
    }
    int kept = 0, named = 0;
    for (const QJsonValue& v : events) {
        const QJsonObject e = v.toObject();
        // A pair of lines, or one line of a served call (which names its object).
        const bool call = e.value(QLatin1String("args")).toObject().contains(QLatin1String("object"));
        // Counts trace lines, not events: a span made of an entry and an exit stands for two, a
        // served call or an instant for one, metadata for none. An entry, its exit and one served
        // call give 2 + 1 = 3, so a line dropped or doubled shows as a difference.
        kept += str(e, "ph") == "X" ? (call ? 1 : 2) : str(e, "ph") == "i" ? 1 : 0;
        named += str(e, "ph") == "M" && str(e, "name") == "process_name";
    }
    EXPECT_EQ(lines, kept);
    EXPECT_EQ(2, named);
}

// Hand-made trace files: each row gives lines of one file and the spans
// (pid and name, with their duration in microseconds) and instant texts
// they must become.
TEST(TimelineTest, PairsEntriesAndExitsPerThreadAndKeepsEveryOtherLine)
{
    // The stamps lie 250 ms apart, hence the 250000 us of the rows that go from t0 to t1; a pair
    // within t0 lasts 0.
    const std::string t0 = "2026-01-02T03:04:05.100\t", t1 = "2026-01-02T03:04:05.350\t";
    // Follows the process and thread numbers in each line: "7\t8" is process 7, thread 8.
    const std::string m = "\tM\t0x40010001\tsrc:1\t";
    struct Row {
        const char* what;
        std::vector<std::string> lines;
        std::multiset<std::string> spans;     // "pid name dur"
        // The whole text of the line without its trailing blanks; a tab inside the text stays.
        std::multiset<std::string> instants;  // name
    };
    // A span's name is the operation alone: "Service A::start() >>>>>" gives "A::start", and
    // "x::release()[1]" pairs with "x::release()[0]" although the numbers differ. A served call
    // needs no partner: "began 1767323045100123 took 57 us object CorvelSample" gives
    // "CorvelSample::echo" of 57 us, also when it failed, while "began soon" has no readable time
    // and stays an instant.
    const Row rows[] = {
        {"a pair", {t0 + "7\t7" + m + "Service A::start() >>>>>", t1 + "7\t7" + m + "Service A::start() <<<<<"},
         {"7 A::start 250000"}, {}},
        {"other threads and processes do not pair",
         {t0 + "7\t7" + m + "A::op() >>>>>", t1 + "7\t8" + m + "A::op() <<<<<", t1 + "9\t7" + m + "A::op() <<<<<"},
         {},
         {"A::op() >>>>>", "A::op() <<<<<", "A::op() <<<<<"}},
        {"nested, and an exit with a different text of the same operation",
         {t0 + "7\t7" + m + "x::release()[1]   >>>>> ", t0 + "7\t7" + m + "x::removeRef()[1]   >>>>> ",
          t0 + "7\t7" + m + "x::removeRef()[0]   <<<<< ", t1 + "7\t7" + m + "x::release()[0]   <<<<< "},
         {"7 x::removeRef 0", "7 x::release 250000"}, {}},
        {"an exit without entry, an entry without exit, both markers, plain text",
         {t0 + "7\t7" + m + "A::b() failed <<<<<", t0 + "7\t7" + m + "A::c() >>>>>",
          t0 + "7\t7" + m + "x::destroyObject()[1]   >>>>><<<<< ", t0 + "7\t7" + m + "a\ttab"},
         {},
         {"A::b() failed <<<<<", "A::c() >>>>>", "x::destroyObject()[1]   >>>>><<<<<", "a\ttab"}},
        {"a moment line inside an operation is no exit of it",
         {t0 + "7\t7" + m + "x::destroyObject()[1]   >>>>> ", t0 + "7\t7" + m + "x::destroyObject()[1]   >>>>><<<<< ",
          t1 + "7\t7" + m + "x::destroyObject()[0]   <<<<< "},
         {"7 x::destroyObject 250000"},
         {"x::destroyObject()[1]   >>>>><<<<<"}},
        {"served calls of two services of one host: spans of their own, in microseconds",
         {t0 + "7\t7\tzrsfw\t0x40000004\tsrc:2\tcall echo began 1767323045100123 took 57 us object CorvelSample",
          t0 + "7\t8\tzrsfw\t0x40000004\tsrc:2\tcall echo began 1767323045100200 took 3 us failed TRANSIENT object Panel Two",
          t0 + "7\t8\tzrsfw\t0x40000004\tsrc:2\tcall echo began soon took 3 us object X"},
         {"7 CorvelSample::echo 57", "7 Panel Two::echo 3"},
         {"call echo began soon took 3 us object X"}},
        {"lines that are no trace lines",
         {"garbage", t0 + "x\t7" + m + "bad pid", "not-a-time\t7\t7" + m + "bad time", "\t\t\t"},
         {},
         {"(not a trace line)", "(not a trace line)", "(not a trace line)", "(not a trace line)"}},
    };
    TempDir dir;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // Every row reuses both names; opening the input for writing empties it, so no lines of
        // the row before remain.
        const std::string in = dir.path() + "/in.trace", out = dir.path() + "/out.json";
        {
            // The block closes the stream, which flushes the lines to disk before the tool reads
            // them.
            std::ofstream f(in);
            for (const std::string& l : r.lines)
                f << l << "\n";
        }
        ASSERT_EQ(0, runTimeline({in}, out));
        std::multiset<std::string> gotSpans, gotInstants;
        for (const QJsonValue& v : readEvents(out)) {
            const QJsonObject e = v.toObject();
            // Other kinds, such as the metadata naming the process, are passed over, so the rows
            // need not list them.
            if (str(e, "ph") == "X")
                gotSpans.insert(std::to_string(num(e, "pid")) + " " + str(e, "name") + " " +
                                std::to_string(num(e, "dur")));
            else if (str(e, "ph") == "i")
                gotInstants.insert(str(e, "name"));
        }
        EXPECT_EQ(r.spans, gotSpans);
        EXPECT_EQ(r.instants, gotInstants);
    }

    // Input and usage errors: exit 1 and 2, a reason on standard error.
    std::string errors;
    EXPECT_EQ(1, runTimeline({dir.path() + "/missing.trace"}, dir.path() + "/x.json", &errors));
    EXPECT_NE(std::string::npos, errors.find("cannot read")) << errors;
    // A file system that takes only part of the timeline, as a file size
    // limit of 4 KiB does: the write that then fails names its cause.
    const std::string big = dir.path() + "/big.trace", bigOut = dir.path() + "/big.json";
    {
        // Each line is kept as an event, so 2000 of them make a timeline far beyond the limit.
        std::ofstream f(big);
        for (int i = 0; i < 2000; ++i)
            f << t0 << "7\t7" << m << "line " << i << "\n";
    }
    // The shell's limit counts blocks of 512 bytes, 8 * 512 = 4096. Ignoring XFSZ carries over the
    // exec; without it the signal would kill the tool at the limit, and no write would return an
    // error to report. The tool's path becomes $0 and the remaining arguments "$@", so no path
    // needs quoting in the script.
    ChildProcess limited({"/bin/sh", "-c", "trap '' XFSZ; ulimit -f 8; exec \"$0\" \"$@\"", ZRIT_TIMELINE, big, "-o", bigOut});
    ASSERT_TRUE(limited.waitExit(kExitMs));
    EXPECT_EQ(1, limited.exitCode());
    EXPECT_NE(std::string::npos, limited.errors().find("cannot write " + bigOut + ": File too large")) << limited.errors();
    // No input at all is a usage error with status 2, unlike the missing file above, which is
    // named but cannot be read and gives 1.
    EXPECT_EQ(2, runTimeline({}, dir.path() + "/x.json", &errors));
    EXPECT_NE(std::string::npos, errors.find("no FILE")) << errors;
}

}  // namespace
