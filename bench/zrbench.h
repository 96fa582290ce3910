// What the benchmark programs share: running the registered Google Benchmark
// cases and printing each comparison as a ratio against its baseline, the
// library path the module's QLibrary needs, and the naming service to use.
// Child processes come from the test support (zrtestprocess.h).
//
// Every comparison line starts with "RATIO" so that scripts/bench can gather
// them; each median is followed by its spread, the lowest and the highest
// value over the rounds (batches, repetitions or runs) in brackets:
//   RATIO <name> <r>x [<lo>..<hi>]  (measured <t> ns [<lo>..<hi>], baseline <t> ns [<lo>..<hi>]; target <= <x>x: reached|NOT reached)
// (">=" for a rate, which should not fall below its target; "no target of its
// own" for a figure shown beside another). The ratio's spread is that of the
// round-by-round ratios when both sides have as many rounds (they ran in
// pairs), else the widest: lowest over highest to highest over lowest.
#ifndef ZRBENCH_H
#define ZRBENCH_H

#include <benchmark/benchmark.h>

#include "zrtestnaming.h"
#include "zrtestprocess.h"

#include <sys/types.h>

#include <atomic>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace zrbench {

// The batch times of one timed operation, in ns, by rounds: each call of a
// benchmark function is one round (a repetition, or one of Google
// Benchmark's shorter trial runs that find the iteration count).
class Rounds {
public:
    void add(double batchNs) { m_current.push_back(batchNs); }
    // Ends the call that ran `iterations` iterations: keeps its median.
    void endCall(benchmark::IterationCount iterations);
    // The median batch time of each call that ran at least half as many
    // iterations as the longest (the repetitions, not the trials), divided
    // by `batch`.
    std::vector<double> perOperation(int batch) const;

private:
    std::vector<double> m_current;  // the batches of the call under way
    std::vector<std::pair<benchmark::IterationCount, double>> m_calls;  // iterations, median batch
};

// The batch times of a paired case (see runPaired).
struct PairedTimes {
    Rounds measured;
    Rounds baseline;
    int batch = 1;  // operations per batch
};

// One figure: the median real time of `measured` over the median real time
// of `baseline`, both Google Benchmark function names of the same run.
// With `paired` set, the names are ignored and the figure is the median over
// the repetitions of the median batch time of its measured operation, over
// that of its baseline, each per call.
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


inline double monotonicNs()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

// A barrier for the threads of one Google Benchmark case: wait() returns
// once `count` threads have called it, and may be used again at once. The
// threads spin, yielding after a while, so that none sleeps in the kernel
// between two batches.
class Barrier {
public:
    explicit Barrier(int count) : m_count(count) {}
    Barrier(const Barrier&) = delete;
    Barrier& operator=(const Barrier&) = delete;
    void wait();

private:
    const int m_count;
    std::atomic<int> m_waiting{0};          // threads arrived in this generation
    std::atomic<unsigned> m_generation{0};  // bumped by the last to arrive
};

// One Google Benchmark case that alternates a batch of `measured` and a
// batch of `baseline` calls (`times.batch` each) in every iteration, first
// one then the other in turn, and records each batch's time. Both thus run
// under the same load at the same moment, which a busy machine otherwise
// spreads unevenly over cases run one after the other.
// An operation that returns a double times itself: the batch's time is then
// the sum of what its calls return, in ns (for a span that begins or ends in
// another process, such as an event's arrival).
// With `together`, a Barrier of n for a case run with ->Threads(n), every
// thread calls it with the same `times`: all threads run a batch of one side
// together, and thread 0 records the time of each batch, from the barrier
// that starts it to the barrier at which the last thread has finished it. A
// figure then compares the throughputs of the two operations run by n
// threads at once.
template <class Measured, class Baseline>
void runPaired(benchmark::State& state, PairedTimes& times, Measured measured, Baseline baseline,
               Barrier* together = nullptr)
{
    const bool recording = !together || state.thread_index() == 0;
    auto timeBatch = [&](auto& operation, Rounds& out) {
        constexpr bool selfTimed = std::is_same_v<decltype(operation()), double>;
        if (together)
            together->wait();
        const double start = monotonicNs();
        double sum = 0;
        for (int i = 0; i < times.batch; ++i) {
            if constexpr (selfTimed)
                sum += operation();
            else
                operation();
        }
        if (together)
            together->wait();
        if (recording)
            out.add(selfTimed ? sum : monotonicNs() - start);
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
    if (recording) {
        times.measured.endCall(state.iterations());
        times.baseline.endCall(state.iterations());
    }
}

// Runs the benchmarks the command line selects with the console reporter and
// prints one RATIO line per comparison. Returns the process's exit status:
// 0, or 1 when a benchmark reported an error or a comparison lacks a result.
int runAndCompare(int argc, char** argv, const std::vector<Comparison>& comparisons);

// Prints the RATIO line of one figure from the values of its rounds, in
// `unit` per operation: the ratio of the medians with the spreads. The
// target is an upper bound ("target <= x"), or with `atLeast` a lower bound
// ("target >= x", for rates); a target of 0 marks a figure shown beside
// another one ("no target of its own"). Returns false (and prints "n/a")
// when a side has no rounds or a median is not positive.
bool printRatio(const std::string& name, const std::vector<double>& measured, const std::vector<double>& baseline,
                double target, const char* unit = "ns", bool atLeast = false);

// The same for rounds that each had processes of their own, whose levels
// differ from round to round more than the two sides of one round do: the
// ratio is the median of the round-by-round ratios (measured[i] over
// baseline[i]), the medians and spreads beside it as printRatio prints
// them. False (and "n/a") when the sides have no rounds or not as many, or
// a value is not positive.
bool printRoundRatio(const std::string& name, const std::vector<double>& measured,
                     const std::vector<double>& baseline, double target);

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

// "-one-core" or "-two-cores" when this process may run on only one or two
// CPUs (taskset), else empty: the end of the name of a figure measured so.
std::string pinnedSuffix();

// Milliseconds of a monotonic clock.
double nowMs();

// Takes every argument "--NAME=VALUE" whose "--NAME" is a key of `options`
// out of argv (argc shrinks, and the rest stays in order for Google
// Benchmark) and stores VALUE in that key's string; the last one given
// counts.
void takeOptions(int& argc, char** argv, const std::map<std::string, std::string*>& options);

// `text` as a whole number of at least `least`, into `value`; false, with
// "PROGRAM: OPTION takes a whole number of at least LEAST, not 'TEXT'" on
// standard error, when it is none.
bool wholeNumber(const char* program, const char* option, const std::string& text, int least, int& value);

}  // namespace zrbench

#endif
