/*
 * Turns benchmark timings into ratio lines and an exit status, and supplies what a run needs
 * around it: options, library path and naming service. Times reach a comparison by two roads: the
 * reporter gathers each repetition's real time under its function name, or Rounds reduces each
 * call's batches to one median. Both end as vectors with one value per round, whose order matters
 * because vectors of equal size are compared index by index. runAndCompare finishes the benchmarks
 * before it reads those vectors. Code that strips argv has to run after ensureLibraryPath, which
 * hands argv on as it stands when it executes the program again.
 */
#include "zrbench.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sched.h>
#include <thread>
#include <unistd.h>

namespace zrbench {

namespace {

// Takes a copy because it sorts: the caller's vector must keep its round order for the pairwise
// ratios. {4, 1, 3, 2} gives (2 + 3) / 2 = 2.5. Empty input gives 0, which printLine treats as no
// result.
double median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

double toNs(double value, benchmark::TimeUnit unit)
{
    switch (unit) {
    case benchmark::kNanosecond:
        return value;
    case benchmark::kMicrosecond:
        return value * 1e3;
    case benchmark::kMillisecond:
        return value * 1e6;
    case benchmark::kSecond:
        return value * 1e9;
    }
    return value;
}

// The console reporter, keeping the real time of every repetition of every
// benchmark. It shows only the aggregates of a benchmark repeated several
// times (and errors), as --benchmark_report_aggregates_only would, which
// would also keep the repetitions from it.
class CollectingReporter : public benchmark::ConsoleReporter {
public:
    explicit CollectingReporter(OutputOptions options) : ConsoleReporter(options) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        std::vector<Run> shown;
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration) {
                // A failed run leaves no time behind, only the flag that later makes the exit
                // status 1.
                if (run.error_occurred)
                    m_errors = true;
                else
                    m_times[run.run_name.function_name].push_back(toNs(run.GetAdjustedRealTime(), run.time_unit));
            }
            // A benchmark run once has no aggregates, so its single run must be shown itself.
            if (run.run_type == Run::RT_Aggregate || run.repetitions <= 1 || run.error_occurred)
                shown.push_back(run);
        }
        if (!shown.empty())
            ConsoleReporter::ReportRuns(shown);
    }

    // The real time of each repetition of `name`, in ns; empty when none.
    std::vector<double> timesNs(const std::string& name) const
    {
        const auto it = m_times.find(name);
        return it == m_times.end() ? std::vector<double>{} : it->second;
    }
    bool errors() const { return m_errors; }

private:
    // Keyed by the bare function name, the same string a Comparison gives; values stay in the
    // order reported.
    std::map<std::string, std::vector<double>> m_times;  // each repetition
    bool m_errors = false;
};

// Keeps fewer decimals as values grow: 9.5 prints as 9.500, 123.46 as 123.5 and 1500 as 1500.
std::string formatTime(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, value < 10 ? "%.3f" : value < 1000 ? "%.1f" : "%.0f", value);
    return text;
}

}  // namespace

void Rounds::endCall(benchmark::IterationCount iterations)
{
    // A call that recorded no batch leaves no round, rather than one with a median of 0.
    if (!m_current.empty())
        m_calls.emplace_back(iterations, median(m_current));
    // Without this the next call's median would mix in the batches of this one.
    m_current.clear();
}

std::vector<double> Rounds::perOperation(int batch) const
{
    benchmark::IterationCount most = 0;
    for (const auto& call : m_calls)
        most = std::max(most, call.first);
    std::vector<double> values;
    for (const auto& call : m_calls) {
        // With calls of 1, 10, 100, 1000 and 1000 iterations, most is 1000 and only the last two
        // pass. A batch of 0 or less yields no values, which avoids the division.
        if (call.first * 2 >= most && batch > 0)
            values.push_back(call.second / batch);
    }
    return values;
}

void Barrier::wait()
{
    // Read before the arrival is counted. Otherwise the last thread could bump the generation in
    // between, and this one would take the new number and wait for a round that is already over.
    const unsigned generation = m_generation.load(std::memory_order_acquire);
    if (m_waiting.fetch_add(1, std::memory_order_acq_rel) + 1 == m_count) {
        // Reset before the bump: a released thread may call wait() again at once, and a later
        // reset would wipe out its arrival. The release below, paired with the acquire in the
        // loop, makes the zero visible to it.
        m_waiting.store(0, std::memory_order_relaxed);
        m_generation.fetch_add(1, std::memory_order_release);
        return;
    }
    for (int spins = 0; m_generation.load(std::memory_order_acquire) == generation; ++spins) {
        if (spins >= 4096)
            std::this_thread::yield();
    }
}

namespace {

bool noResult(const std::string& name)
{
    std::printf("RATIO %s n/a  (no result)\n", name.c_str());
    std::fflush(stdout);
    return false;
}

// The RATIO line of `ratio` (0: the ratio of the medians).
bool printLine(const std::string& name, const std::vector<double>& measured, const std::vector<double>& baseline,
               double ratio, double target, const char* unit, bool atLeast)
{
    const double measuredMedian = median(measured), baselineMedian = median(baseline);
    // Written as a negation so that NaN is refused too. It also turns away empty vectors, whose
    // median is 0, before minmax_element results are dereferenced below.
    if (!(measuredMedian > 0) || !(baselineMedian > 0))
        return noResult(name);
    const auto [mLow, mHigh] = std::minmax_element(measured.begin(), measured.end());
    const auto [bLow, bHigh] = std::minmax_element(baseline.begin(), baseline.end());
    double rLow = *mLow / *bHigh, rHigh = *mHigh / *bLow;
    // Equal sizes count as pairs. For measured {100, 200} and baseline {50, 100} both rounds give
    // 2, so the spread is 2..2, where the widest reading would be 100/100 to 200/50, or 1..4.
    if (measured.size() == baseline.size()) {
        rLow = rHigh = measured[0] / baseline[0];
        for (std::size_t i = 1; i < measured.size(); ++i) {
            const double r = measured[i] / baseline[i];
            rLow = std::min(rLow, r);
            rHigh = std::max(rHigh, r);
        }
    }
    if (ratio == 0)
        ratio = measuredMedian / baselineMedian;
    std::string verdict = "no target of its own";
    if (target > 0) {
        // The verdict only changes the text; a missed target still returns true and does not
        // affect the exit status.
        const bool reached = atLeast ? ratio >= target : ratio <= target;
        char text[96];
        std::snprintf(text, sizeof text, "target %s %.2fx: %s", atLeast ? ">=" : "<=", target,
                      reached ? "reached" : "NOT reached");
        verdict = text;
    }
    std::printf("RATIO %s %.2fx [%.2f..%.2f]  (measured %s %s [%s..%s], baseline %s %s [%s..%s]; %s)\n", name.c_str(),
                ratio, rLow, rHigh, formatTime(measuredMedian).c_str(), unit, formatTime(*mLow).c_str(),
                formatTime(*mHigh).c_str(), formatTime(baselineMedian).c_str(), unit, formatTime(*bLow).c_str(),
                formatTime(*bHigh).c_str(), verdict.c_str());
    std::fflush(stdout);
    return true;
}

}  // namespace

bool printRatio(const std::string& name, const std::vector<double>& measured, const std::vector<double>& baseline,
                double target, const char* unit, bool atLeast)
{
    return printLine(name, measured, baseline, 0, target, unit, atLeast);
}

bool printRoundRatio(const std::string& name, const std::vector<double>& measured,
                     const std::vector<double>& baseline, double target)
{
    // Checked here because printLine would accept unequal sizes and fall back to the widest
    // spread.
    if (measured.empty() || measured.size() != baseline.size())
        return noResult(name);
    std::vector<double> ratios;
    for (std::size_t i = 0; i < measured.size(); ++i) {
        if (!(measured[i] > 0) || !(baseline[i] > 0))
            return noResult(name);
        ratios.push_back(measured[i] / baseline[i]);
    }
    // Rounds of 100/50, 300/100 and 900/500 give ratios 2, 3 and 1.8, so the figure is 2, while
    // the ratio of the medians would be 300/100 = 3.
    return printLine(name, measured, baseline, median(ratios), target, "ns", false);
}

int runAndCompare(int argc, char** argv, const std::vector<Comparison>& comparisons)
{
    // The reporter is ours, so it follows --benchmark_color itself: colours
    // only on a terminal, unless asked for or against.
    bool color = isatty(1) != 0;
    // Has to precede Initialize, which removes the flags it recognises from argv. The last colour
    // flag given wins.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--benchmark_color=false" || arg == "--benchmark_color=no")
            color = false;
        else if (arg == "--benchmark_color=true" || arg == "--benchmark_color=yes")
            color = true;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    CollectingReporter reporter(color ? benchmark::ConsoleReporter::OO_ColorTabular
                                      : benchmark::ConsoleReporter::OO_Tabular);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::fflush(stdout);
    bool ok = !reporter.errors();
    for (const Comparison& c : comparisons) {
        std::vector<double> measured, baseline;
        if (c.paired) {
            measured = c.paired->measured.perOperation(c.paired->batch);
            baseline = c.paired->baseline.perOperation(c.paired->batch);
        } else {
            measured = reporter.timesNs(c.measured);
            baseline = reporter.timesNs(c.baseline);
        }
        for (double& t : measured)
            t /= c.perIteration;
        for (double& t : baseline)
            t /= c.perIteration;
        // The call stands left of && so that every comparison is printed, even after one has
        // failed.
        ok = printRatio(c.name, measured, baseline, c.target) && ok;
    }
    return ok ? 0 : 1;
}

void ensureLibraryPath(char** argv, const std::string& libDir)
{
    const char* current = std::getenv("LD_LIBRARY_PATH");
    const std::string path = current ? current : "";
    std::string::size_type start = 0;
    // Compares whole entries between colons, so /opt/lib does not match /opt/lib64. When find
    // returns npos, end is clamped to the size, and the next start lies past it and ends the loop.
    while (start <= path.size()) {
        const std::string::size_type end = std::min(path.find(':', start), path.size());
        if (path.compare(start, end - start, libDir) == 0)
            return;
        start = end + 1;
    }
    const std::string value = path.empty() ? libDir : libDir + ":" + path;
    setenv("LD_LIBRARY_PATH", value.c_str(), 1);
    // The dynamic loader reads the variable at program start, so setting it in the running process
    // is not enough. The new run finds libDir as the first entry and returns early. execv comes
    // back only on failure.
    execv("/proc/self/exe", argv);
    std::fprintf(stderr, "cannot execute the program again with LD_LIBRARY_PATH set: %s\n", std::strerror(errno));
    std::exit(1);
}

std::string outputOf(zrtest::ChildProcess& child)
{
    return child.output() + child.errors();
}

bool stopHost(zrtest::ChildProcess& host, const char* program)
{
    if (host.stop() && host.exitCode() == 0)
        return true;
    std::fprintf(stderr, "%s: the service host did not end cleanly (exit status %d, signal %d):\n%s\n", program,
                 host.exitCode(), host.termSignal(), outputOf(host).c_str());
    return false;
}

NamingService::NamingService()
{
    if (const char* given = std::getenv("ZRBENCH_NAMES")) {
        // A variable that is set but empty counts as unset, and a private naming service is
        // started.
        if (*given) {
            m_corbaloc = given;
            return;
        }
    }
    m_private = std::make_unique<zrtest::NamingServiceProcess>();
    m_corbaloc = m_private->corbaloc();
}

NamingService::~NamingService() = default;

double nowMs()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

std::string pinnedSuffix()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    // If the affinity cannot be read, the figure's name simply gets no suffix.
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return "";
    const int cpus = CPU_COUNT(&set);
    return cpus == 1 ? "-one-core" : cpus == 2 ? "-two-cores" : "";
}

void takeOptions(int& argc, char** argv, const std::map<std::string, std::string*>& options)
{
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const char* const a = argv[i];
        const char* const equals = std::strchr(a, '=');
        // Splits at the first '=', so VALUE may contain more of them or be empty. An argument
        // without '=' is kept for the next parser.
        const auto option = equals ? options.find(std::string(a, equals)) : options.end();
        if (option != options.end())
            *option->second = equals + 1;
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    // Restores the null that ends argv after the kept arguments were moved forward; kept never
    // exceeds the old argc, so the slot exists.
    argv[argc] = nullptr;
}

bool wholeNumber(const char* program, const char* option, const std::string& text, int least, int& value)
{
    // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would
    // reject a good number.
    errno = 0;
    char* end = nullptr;
    const long n = std::strtol(text.c_str(), &end, 10);
    // Empty text needs its own test, since strtol then stops at the terminating null as if all had
    // been read. Text such as 12x stops at the x. On failure value keeps what it held.
    if (text.empty() || *end != '\0' || errno == ERANGE || n < least || n > INT_MAX) {
        std::fprintf(stderr, "%s: %s takes a whole number of at least %d, not '%s'\n", program, option, least,
                     text.c_str());
        return false;
    }
    value = static_cast<int>(n);
    return true;
}

}  // namespace zrbench
