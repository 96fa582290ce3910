// A module trace line that the mask word stops, against the least such a test
// can cost: one load through a pointer and one masked compare. And a line
// that is written, to /dev/null (a write that costs the least a write can),
// against the least a program does for the same line: the clock read and
// turned into local time (clock_gettime, localtime_r), the line formatted
// into one buffer (strftime, snprintf, process and thread ids read once) and
// one write(2) of it to /dev/null.
//
// The trace unit is compiled into this program, so the line below expands in
// place exactly as it does in the module. The module is registered with the
// trace facility first, its record repointed to the facility's word, and the
// word then set to 0 through zrtrc::setModuleMask: every category bit off.
#include "zrbench.h"

#include "zrtlcorveltrc.h"

#include <zrtrc/zrtrctesting.h>

#include <benchmark/benchmark.h>

#include <QString>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Sixteen lines in a row per iteration: the cost of each line when the loop's
// own cost is spread over many, the same for both cases. Back to back, a
// suppressed line costs more than the baseline: it reads two words where the
// baseline reads one (the record's pointer, then the word), and branches
// over its emission code. The single-line figure is the one the target is
// about; this one is shown beside it.
constexpr int kRow = 16;
#define ZRBENCH_REPEAT16(x) x x x x x x x x x x x x x x x x

// The registry's entry line: level 2, categories 0x20000 and 0x2.
constexpr unsigned int kLineMask = 0x20020002u;

std::atomic<long> s_linesWritten{0};

const QString& serviceName()
{
    static const QString name = QStringLiteral("corvelsampleadapter");
    return name;
}

zrbench::PairedTimes s_single;  // one line or one test per call
zrbench::PairedTimes s_row;     // kRow of them per call

// One line per call, in alternating batches with the bare test: the figure
// the target is about.
void BM_TraceLineSuppressedVsLoadAndMaskedCompare(benchmark::State& state)
{
    const long before = s_linesWritten.load();
    unsigned int* word = ModuleTrc::s_trcCachedInfo.pMask;
    const unsigned int categories = ZRTL_TRC_CATEGORIES(kLineMask);
    auto line = []() {
        ZRTL_TRACE(kLineMask, ZRTL_SRC_SVCADAPTER, "%s", QStringLiteral("getAdapterPointer %1").arg(serviceName()));
        benchmark::ClobberMemory();
    };
    // The bare test: the word read through a pointer the compiler must
    // assume changed, and its category bits compared.
    auto bare = [&]() {
        benchmark::DoNotOptimize(word);
        bool on = (*word & categories) == categories;
        benchmark::DoNotOptimize(on);
    };
    zrbench::runPaired(state, s_single, line, bare);
    if (s_linesWritten.load() != before)
        state.SkipWithError("a suppressed line reached the facility");
}
BENCHMARK(BM_TraceLineSuppressedVsLoadAndMaskedCompare);

// The same two, sixteen in a row per call.
void BM_TraceLinesSuppressedVsLoadsAndMaskedComparesInARow(benchmark::State& state)
{
    const long before = s_linesWritten.load();
    unsigned int* word = ModuleTrc::s_trcCachedInfo.pMask;
    const unsigned int categories = ZRTL_TRC_CATEGORIES(kLineMask);
    auto lines = []() {
        ZRBENCH_REPEAT16(
            ZRTL_TRACE(kLineMask, ZRTL_SRC_SVCADAPTER, "%s", QStringLiteral("getAdapterPointer %1").arg(serviceName()));
            benchmark::ClobberMemory();)
    };
    auto bare = [&]() {
        ZRBENCH_REPEAT16({
            benchmark::DoNotOptimize(word);
            bool on = (*word & categories) == categories;
            benchmark::DoNotOptimize(on);
        })
    };
    zrbench::runPaired(state, s_row, lines, bare);
    if (s_linesWritten.load() != before)
        state.SkipWithError("a suppressed line reached the facility");
}
BENCHMARK(BM_TraceLinesSuppressedVsLoadsAndMaskedComparesInARow);

zrbench::PairedTimes s_emitted;  // one written line or its least equivalent per call
int s_devNull = -1;              // the baseline's /dev/null

void countLines(const zrtrc::Line&)
{
    ++s_linesWritten;
}

// A line the module writes, against the same line made and written by hand.
void BM_TraceLineWrittenVsLocaltimeFormatWrite(benchmark::State& state)
{
    // The lines go to the module's file (ZRTRC_FILE=/dev/null), not to the
    // counting sink, while this case runs.
    zrtrc::setSink({});
    zrtrc::setModuleMask("ZrTlCorvelService", ~0u);
    const long pid = static_cast<long>(getpid()), tid = static_cast<long>(gettid());
    auto line = []() { ZRTL_TRACE(kLineMask, ZRTL_SRC_SVCADAPTER, "getAdapterPointer %s", "corvelsampleadapter"); };
    long failures = 0;
    auto minimal = [&]() {
        timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        tm local;
        localtime_r(&now.tv_sec, &local);
        char text[512];
        std::size_t k = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
        k += static_cast<std::size_t>(std::snprintf(text + k, sizeof text - k,
                                                    ".%03ld\t%ld\t%ld\t%s\t0x%08x\t%s:%d\tgetAdapterPointer %s\n",
                                                    now.tv_nsec / 1000000L, pid, tid, "ZrTlCorvelService", kLineMask,
                                                    ZRTL_SRC_SVCADAPTER, __LINE__, "corvelsampleadapter"));
        failures += ::write(s_devNull, text, k) != static_cast<ssize_t>(k);
    };
    zrbench::runPaired(state, s_emitted, line, minimal);
    zrtrc::setModuleMask("ZrTlCorvelService", 0);
    zrtrc::setSink(countLines);
    if (failures)
        state.SkipWithError("a write to /dev/null failed");
}
BENCHMARK(BM_TraceLineWrittenVsLocaltimeFormatWrite);

}  // namespace

int main(int argc, char** argv)
{
    s_single.batch = 4096;
    s_row.batch = 256;
    s_emitted.batch = 64;
    // Written lines go where the least equivalent writes its own.
    setenv("ZRTRC_FILE", "/dev/null", 1);
    s_devNull = ::open("/dev/null", O_WRONLY | O_APPEND | O_CLOEXEC);
    if (s_devNull < 0) {
        std::perror("bench_trace: /dev/null");
        return 1;
    }

    // Registration happens on the first line the module tests; its lines go
    // to a counting sink, never to the terminal.
    zrtrc::setSink(countLines);
    ZRTL_TRACE(kLineMask, ZRTL_SRC_SVCADAPTER, "%s", QStringLiteral("registering"));
    // The written case's line passes the module's words with every bit on.
    const long before = s_linesWritten.load();
    bool registered = zrtrc::setModuleMask("ZrTlCorvelService", ~0u);
    ZRTL_TRACE(kLineMask, ZRTL_SRC_SVCADAPTER, "%s", "checking");
    registered = registered && s_linesWritten.load() == before + 1 && zrtrc::setModuleMask("ZrTlCorvelService", 0);
    if (!registered) {
        std::fprintf(stderr, "bench_trace: the module did not register with the trace facility, or its line "
                             "was not written with every bit on\n");
        return 1;
    }
    if (ModuleTrc::s_trcCachedInfo.pMask == &ModuleTrc::s_trcDefaultMask) {
        std::fprintf(stderr, "bench_trace: the facility did not repoint the module's record\n");
        return 1;
    }

    return zrbench::runAndCompare(
        argc, argv,
        {{"trace-line-suppressed", "", "", 1.5, 1.0, &s_single},
         {"trace-line-suppressed-16-in-a-row", "", "", 1.5, kRow, &s_row},
         {"trace-line-written-vs-localtime-format-write", "", "", 1.1, 1.0, &s_emitted}});
}
