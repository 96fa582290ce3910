// What a host counts of the calls it serves: per published object and
// operation the calls, those that ended in an exception and their latency,
// counted by omniORB's server-side interceptors without any servant's help;
// and the suspension of a published object, whose calls the interceptors
// then refuse with TRANSIENT.
//
// Only the objects the host names with countObject are counted: objects of
// the persistent POA (the published services), found by their object id,
// which is their object name. Transient objects (callback servants of
// adapters inside the host) and unknown keys are not. Of each object at
// most 64 operations are told apart; the calls of further ones count under
// the operation "(other)".
#ifndef ZRSFWHOSTFIGURES_H
#define ZRSFWHOSTFIGURES_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace zrhost {

// Latency buckets: bucket k (0 <= k < kLatencyBounds) holds the calls that
// took at most latencyBound(k) and more than latencyBound(k - 1); the last
// bucket the calls longer than the largest bound.
constexpr int kLatencyBounds = 81;
// 1 us times 10^(k/10), in seconds: 1 us to 100 s, ten bounds a decade.
double latencyBound(int k);
// The bucket of a call that took `nanoseconds`: the first k whose bound,
// rounded to whole nanoseconds, is not below it; kLatencyBounds beyond the
// largest bound, 0 for no time at all.
int latencyBucket(std::int64_t nanoseconds);

// The figures of one operation of one object, as read at one moment.
struct OperationFigures {
    std::string operation;
    std::uint64_t calls = 0;    // requests received (oneways included)
    std::uint64_t errors = 0;   // of them, answered with an exception (TRANSIENT of a suspension included)
    std::uint64_t timed = 0;    // of them, timed: every call that was answered (not the oneways)
    double seconds = 0;         // sum of the timed calls' latencies
    std::array<std::uint64_t, kLatencyBounds + 1> buckets{};  // of the timed calls

    // The latency below which a share `q` (0 < q < 1) of the timed calls
    // lies, interpolated within its bucket; 0 when none was timed.
    double quantile(double q) const;
};

// The figures of one published object, its operations in the order their
// first calls came.
struct ObjectFigures {
    std::string object;
    std::vector<OperationFigures> operations;
};

// Installs the interceptors into the process's ORB, once; later calls do
// nothing. Call after the ORB has been created and before the services are
// published. When the category "Calls" of the trace module "zrsfw" is on
// (zrSfwTraceCall), every counted call also writes one line there as it
// ends:
//   call <operation> began <microseconds since the epoch> took <microseconds> us[ failed <exception>] object <object name>
void installCallFigures();
// True once installCallFigures ran.
bool callFiguresInstalled();

// Counts the calls of the object published as `object` from now on (its
// figures stay while the process runs). Any thread.
void countObject(const std::string& object);

// The figures of the object `object`: no operations when it has had no
// call yet or is not counted.
ObjectFigures callFigures(const std::string& object);

// From now on every call to the object published as `object` is refused
// with TRANSIENT (minor TRANSIENT_POANoResource, the POA's own answer
// while it holds requests; completed NO), or served again; the object is
// counted from then on. Without the interceptors it changes nothing that
// callers see: check callFiguresInstalled first.
void setSuspended(const std::string& object, bool suspended);

}  // namespace zrhost

#endif
