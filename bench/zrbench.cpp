#include "zrbench.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <unistd.h>

namespace zrbench {

namespace {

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
// benchmark, and the median aggregates.
class CollectingReporter : public benchmark::ConsoleReporter {
public:
    explicit CollectingReporter(OutputOptions options) : ConsoleReporter(options) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.error_occurred) {
                m_errors = true;
                continue;
            }
            const double ns = toNs(run.GetAdjustedRealTime(), run.time_unit);
            if (run.run_type == Run::RT_Iteration)
                m_times[run.run_name.function_name].push_back(ns);
            else if (run.aggregate_name == "median")
                m_medians[run.run_name.function_name] = ns;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // The median over the repetitions, in ns (the reported median when only
    // aggregates are reported); 0 when there is none.
    double medianNs(const std::string& name) const
    {
        const auto it = m_times.find(name);
        if (it != m_times.end())
            return median(it->second);
        const auto agg = m_medians.find(name);
        return agg == m_medians.end() ? 0.0 : agg->second;
    }
    bool errors() const { return m_errors; }

private:
    std::map<std::string, std::vector<double>> m_times;  // each repetition
    std::map<std::string, double> m_medians;              // the median aggregates
    bool m_errors = false;
};

std::string formatTime(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, value < 10 ? "%.3f" : value < 1000 ? "%.1f" : "%.0f", value);
    return text;
}

}  // namespace

double pairedMedianNs(const std::vector<double>& batchTimes, int batch)
{
    return batchTimes.empty() || batch <= 0 ? 0.0 : median(batchTimes) / batch;
}

bool printRatio(const std::string& name, double measuredNs, double baselineNs, double target, const char* unit,
                bool atLeast)
{
    if (!(measuredNs > 0) || !(baselineNs > 0)) {
        std::printf("RATIO %s n/a  (no result)\n", name.c_str());
        return false;
    }
    const double ratio = measuredNs / baselineNs;
    if (!(target > 0)) {
        std::printf("RATIO %s %.2fx  (measured %s %s, baseline %s %s; no target of its own)\n", name.c_str(), ratio,
                    formatTime(measuredNs).c_str(), unit, formatTime(baselineNs).c_str(), unit);
        std::fflush(stdout);
        return true;
    }
    const bool reached = atLeast ? ratio >= target : ratio <= target;
    std::printf("RATIO %s %.2fx  (measured %s %s, baseline %s %s; target %s %.2fx: %s)\n", name.c_str(), ratio,
                formatTime(measuredNs).c_str(), unit, formatTime(baselineNs).c_str(), unit, atLeast ? ">=" : "<=",
                target, reached ? "reached" : "NOT reached");
    std::fflush(stdout);
    return true;
}

int runAndCompare(int argc, char** argv, const std::vector<Comparison>& comparisons)
{
    // The reporter is ours, so it follows --benchmark_color itself: colours
    // only on a terminal, unless asked for or against.
    bool color = isatty(1) != 0;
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
        const double measured = (c.paired ? pairedMedianNs(c.paired->measured, c.paired->batch)
                                          : reporter.medianNs(c.measured)) / c.perIteration;
        const double baseline = (c.paired ? pairedMedianNs(c.paired->baseline, c.paired->batch)
                                          : reporter.medianNs(c.baseline)) / c.perIteration;
        ok = printRatio(c.name, measured, baseline, c.target) && ok;
    }
    return ok ? 0 : 1;
}

void ensureLibraryPath(char** argv, const std::string& libDir)
{
    const char* current = std::getenv("LD_LIBRARY_PATH");
    const std::string path = current ? current : "";
    std::string::size_type start = 0;
    while (start <= path.size()) {
        const std::string::size_type end = std::min(path.find(':', start), path.size());
        if (path.compare(start, end - start, libDir) == 0)
            return;
        start = end + 1;
    }
    const std::string value = path.empty() ? libDir : libDir + ":" + path;
    setenv("LD_LIBRARY_PATH", value.c_str(), 1);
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

}  // namespace zrbench
