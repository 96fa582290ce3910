// What the benchmark programs share: running the registered Google Benchmark
// cases and printing each comparison as a ratio against its baseline, the
// library path the module's QLibrary needs, and the naming service to use.
// Child processes come from the test support (zrtestprocess.h).
//
// Every comparison line starts with "RATIO" so that scripts/bench can gather
// them:
//   RATIO <name> <r>x  (measured <t> ns, baseline <t> ns; target <= <x>x: reached|NOT reached)
// (">=" for a rate, which should not fall below its target; "no target of its
// own" for a figure shown beside another).
#ifndef ZRBENCH_H
#define ZRBENCH_H

#include <benchmark/benchmark.h>

#include "zrtestnaming.h"
#include "zrtestprocess.h"

#include <sys/types.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace zrbench {

// The batch times of a paired case (see runPaired), in ns.
struct PairedTimes {
    std::vector<double> measured;
    std::vector<double> baseline;
    int batch = 1;  // operations per batch
};

// One figure: the median real time of `measured` over the median real time
// of `baseline`, both Google Benchmark function names of the same run.
// With `paired` set, the names are ignored and the figure is the median batch
// time of its measured operation over that of its baseline, each per call.
// `perIteration` divides both times (several operations per iteration or
// call).
struct Comparison {
    std::string name;
    std::string measured;
    std::string baseline;
    double target;
    double perIteration = 1.0;
    const PairedTimes* paired = nullptr;
};

// The median of `batchTimes` divided by `batch`; 0 without samples.
double pairedMedianNs(const std::vector<double>& batchTimes, int batch);

inline double monotonicNs()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

// One Google Benchmark case that alternates a batch of `measured` and a
// batch of `baseline` calls (`times.batch` each) in every iteration, first
// one then the other in turn, and records each batch's time. Both thus run
// under the same load at the same moment, which a busy machine otherwise
// spreads unevenly over cases run one after the other. Shows the medians so
// far as the counters measured_ns and baseline_ns (per operation).
template <class Measured, class Baseline>
void runPaired(benchmark::State& state, PairedTimes& times, Measured measured, Baseline baseline)
{
    auto timeBatch = [&times](auto& operation, std::vector<double>& out) {
        const double start = monotonicNs();
        for (int i = 0; i < times.batch; ++i)
            operation();
        out.push_back(monotonicNs() - start);
    };
    bool measuredFirst = true;
    for (auto _ : state) {
        if (measuredFirst) {
            timeBatch(measured, times.measured);
            timeBatch(baseline, times.baseline);
        } else {
            timeBatch(baseline, times.baseline);
            timeBatch(measured, times.measured);
        }
        measuredFirst = !measuredFirst;
    }
    state.counters["measured_ns"] = pairedMedianNs(times.measured, times.batch);
    state.counters["baseline_ns"] = pairedMedianNs(times.baseline, times.batch);
}

// Runs the benchmarks the command line selects with the console reporter and
// prints one RATIO line per comparison. Returns the process's exit status:
// 0, or 1 when a benchmark reported an error or a comparison lacks a result.
int runAndCompare(int argc, char** argv, const std::vector<Comparison>& comparisons);

// Prints the RATIO line of one figure (also used by the publication driver).
// The target is an upper bound ("target <= x"), or with `atLeast` a lower
// bound ("target >= x", for rates); a target of 0 marks a figure shown
// beside another one ("no target of its own"). Returns false when a value is
// missing (not positive).
bool printRatio(const std::string& name, double measuredNs, double baselineNs, double target,
                const char* unit = "ns", bool atLeast = false);

// Makes sure LD_LIBRARY_PATH names `libDir`, so that QLibrary finds the
// adapter implementation libraries by their plain names: when it does not,
// sets it and executes the program again (never returns then). Returns when
// nothing had to change.
void ensureLibraryPath(char** argv, const std::string& libDir);

// What `child` wrote so far, standard output and then standard error, for a
// message.
std::string outputOf(zrtest::ChildProcess& child);

// Stops the service host `host` (SIGTERM, SIGKILL after 5 s). False, with a
// line naming `program` and the host's output on standard error, unless it
// exited with status 0.
bool stopHost(zrtest::ChildProcess& host, const char* program);

// The naming service the benchmarks talk to: the corbaloc in ZRBENCH_NAMES
// (as "corbaloc::127.0.0.1:PORT/NameService"), or else a private omniNames on
// a free loopback port, which lives as long as the object. Throws
// std::runtime_error when neither can be had.
class NamingService {
public:
    NamingService();
    ~NamingService();
    NamingService(const NamingService&) = delete;
    NamingService& operator=(const NamingService&) = delete;

    // The value of -ORBInitRef: "NameService=<corbaloc>".
    std::string initRef() const { return "NameService=" + m_corbaloc; }
    const std::string& corbaloc() const { return m_corbaloc; }

private:
    std::string m_corbaloc;
    std::unique_ptr<zrtest::NamingServiceProcess> m_private;  // null when given
};

// Milliseconds of a monotonic clock.
double nowMs();

}  // namespace zrbench

#endif
