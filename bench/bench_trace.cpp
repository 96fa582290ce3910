// A module trace line that the mask word stops, against the least such a test
// can cost: one load through a pointer and one masked compare.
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

}  // namespace

int main(int argc, char** argv)
{
    s_single.batch = 4096;
    s_row.batch = 256;

    // Registration happens on the first line the module tests; its lines go
    // to a counting sink, never to the terminal.
    zrtrc::setSink([](const zrtrc::Line&) { ++s_linesWritten; });
    ZRTL_TRACE(kLineMask, ZRTL_SRC_SVCADAPTER, "%s", QStringLiteral("registering"));
    if (!zrtrc::setModuleMask("ZrTlCorvelService", 0)) {
        std::fprintf(stderr, "bench_trace: the module did not register with the trace facility\n");
        return 1;
    }
    if (ModuleTrc::s_trcCachedInfo.pMask == &ModuleTrc::s_trcDefaultMask) {
        std::fprintf(stderr, "bench_trace: the facility did not repoint the module's record\n");
        return 1;
    }

    return zrbench::runAndCompare(
        argc, argv,
        {{"trace-line-suppressed", "", "", 1.5, 1.0, &s_single},
         {"trace-line-suppressed-16-in-a-row", "", "", 1.5, kRow, &s_row}});
}
