// The host's call figures and suspensions, kept by omniORB's server-side
// interceptors.
#include "zrsfwhostfigures.h"

#include <zrsfw/zrsfwtrace.h>

#include <omniORB4/CORBA.h>
// GIOP_S, for the request's object key: omniORB's own header, with the
// two it needs first.
#include <omniORB4/internal/giopStrand.h>
#include <omniORB4/internal/giopStream.h>
#include <omniORB4/internal/GIOP_S.h>
#include <omniORB4/minorCode.h>
#include <omniORB4/omniInterceptors.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace zrhost {
namespace {

const char* const kSource = "tools/zrsfwhost/zrsfwhostfigures";

// How omniORB's POA begins the object key of every object of the
// persistent POA the ORB manager publishes in ("ZrSfwPersistent", a child
// of the root POA): the object id follows.
const char kPersistentPrefix[] = "\xffZrSfwPersistent";

// Operations kept of one object; the calls of further ones are counted
// together under kOtherOperations.
const std::size_t kMaxOperations = 64;
const char kOtherOperations[] = "(other)";

// The upper bounds of the latency buckets in nanoseconds, for the search
// on every call.
struct Bounds {
    std::array<double, kLatencyBounds> seconds;
    std::array<std::int64_t, kLatencyBounds> ns;
    // The first bucket of a latency of 2^p ns up to 2^(p+1) - 1: fewer than
    // four bounds lie in one such octave (ten in a decade), so that a call's
    // bucket is found at most three steps on, in one or two cache lines,
    // where a binary search over all bounds touches six.
    std::array<std::uint8_t, 64> octaveStart;
    Bounds()
    {
        for (int k = 0; k < kLatencyBounds; ++k) {
            seconds[k] = 1e-6 * std::pow(10.0, k / 10.0);
            ns[k] = static_cast<std::int64_t>(std::llround(seconds[k] * 1e9));
        }
        for (int p = 0; p < 63; ++p) {
            octaveStart[static_cast<std::size_t>(p)] = static_cast<std::uint8_t>(
                std::lower_bound(ns.begin(), ns.end(), std::int64_t(1) << p) - ns.begin());
        }
        octaveStart[63] = kLatencyBounds;
    }
};

const Bounds& bounds()
{
    static const Bounds b;
    return b;
}

// The counters of one operation; updated with relaxed atomics by the
// request threads, read the same way.
struct Operation {
    explicit Operation(std::string name) : name(std::move(name)) {}
    const std::string name;
    std::atomic<std::uint64_t> calls{0}, errors{0}, ns{0};  // timed: the sum of the buckets
    std::array<std::atomic<std::uint64_t>, kLatencyBounds + 1> buckets{};
};

// One published object. Never deleted while the process runs, so that a
// request thread may keep a pointer to it without a lock.
struct Object {
    explicit Object(std::string name) : name(std::move(name)) {}
    const std::string name;
    std::atomic<bool> suspended{false};
    // The operations, in the order of their first calls; guarded by
    // Registry::lock (entries never removed).
    std::vector<std::unique_ptr<Operation>> operations;
};

// The objects counted and the operations seen, guarded by `lock`. Only
// the objects the host named are kept, and at most kMaxOperations
// operations of each, so that no caller can make them grow.
struct Registry {
    std::mutex lock;
    std::map<std::string, std::unique_ptr<Object>> byName;  // object name -> object
    std::unordered_map<std::string, Object*> byKey;          // object key -> object, for the named ones
};

Registry& registry()
{
    static Registry* r = new Registry;  // never destroyed: ORB threads may run at exit
    return *r;
}

std::atomic<bool> s_installed{false};

// The object of `name`, made when `make` and missing, else null. The
// caller holds the lock.
Object* objectNamed(Registry& r, const std::string& name, bool make)
{
    auto found = r.byName.find(name);
    if (found != r.byName.end())
        return found->second.get();
    if (!make)
        return nullptr;
    return r.byName.emplace(name, std::make_unique<Object>(name)).first->second.get();
}

// The object id of a key of the persistent POA, or false for any other key
// (the root POA's transient objects).
bool persistentObjectId(const CORBA::Octet* key, int size, std::string& id)
{
    const std::size_t prefix = sizeof kPersistentPrefix;  // with its terminating zero, which the key has too
    if (size <= static_cast<int>(prefix) || std::memcmp(key, kPersistentPrefix, prefix) != 0)
        return false;
    id.assign(reinterpret_cast<const char*>(key) + prefix, static_cast<std::size_t>(size) - prefix);
    return true;
}

// The operation of the call that arrives with `giop`, or null when its
// object is not counted. Takes the lock.
Operation* operationOf(omni::GIOP_S& giop, const char* name, Object*& object)
{
    Registry& r = registry();
    const std::string key(reinterpret_cast<const char*>(giop.key()), static_cast<std::size_t>(giop.keysize()));
    std::lock_guard<std::mutex> lock(r.lock);
    auto found = r.byKey.find(key);
    if (found != r.byKey.end()) {
        object = found->second;
    } else {
        std::string id;
        object = persistentObjectId(giop.key(), giop.keysize(), id) ? objectNamed(r, id, false) : nullptr;
        if (!object)
            return nullptr;  // not published by the host: not counted, not kept
        r.byKey.emplace(key, object);
    }
    for (const std::unique_ptr<Operation>& op : object->operations)
        if (op->name == name)
            return op.get();
    const bool full = object->operations.size() + 1 >= kMaxOperations;
    const char* const counted = full ? kOtherOperations : name;
    for (const std::unique_ptr<Operation>& op : object->operations)
        if (op->name == counted)
            return op.get();
    object->operations.push_back(std::make_unique<Operation>(counted));
    return object->operations.back().get();
}

// The object key and the operation of the last counted call of a request
// thread, which its next calls most likely share (omniORB serves a
// connection on one thread): found again without the lock, a heap string
// and a hash. Objects and operations are never removed, so what the cache
// points to stays what the registry would answer; an object not counted is
// never cached, since it may be counted later.
struct LastOperation {
    static constexpr std::size_t kMaxKey = 64;  // longer keys are looked up every time
    std::size_t keySize = 0;                    // 0: nothing cached
    Object* object = nullptr;
    Operation* operation = nullptr;
    CORBA::Octet key[kMaxKey];
};
thread_local LastOperation t_last;

// operationOf through the thread's cache.
Operation* cachedOperationOf(omni::GIOP_S& giop, const char* name, Object*& object)
{
    LastOperation& last = t_last;
    const std::size_t keySize = static_cast<std::size_t>(giop.keysize());
    if (keySize == last.keySize && keySize != 0 && std::memcmp(giop.key(), last.key, keySize) == 0 &&
        std::strcmp(last.operation->name.c_str(), name) == 0) {
        object = last.object;
        return last.operation;
    }
    Operation* const op = operationOf(giop, name, object);
    if (op && keySize != 0 && keySize <= LastOperation::kMaxKey) {
        std::memcpy(last.key, giop.key(), keySize);
        last.keySize = keySize;
        last.object = object;
        last.operation = op;
    }
    return op;
}

// The call the request thread is serving, from its receipt to its answer.
struct Call {
    Operation* operation = nullptr;  // null: none, or not counted
    const Object* object = nullptr;
    std::chrono::steady_clock::time_point start;
    std::int64_t beganUs = 0;  // wall clock at the start, for the trace; 0 when the trace was off
};
thread_local Call t_call;

std::int64_t wallMicroseconds()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Counts the end of the thread's call, and traces it when it was traced at
// its start. `failure` names the exception, null for a reply.
void finishCall(const char* failure)
{
    Call& call = t_call;
    Operation* const op = call.operation;
    if (!op)
        return;
    call.operation = nullptr;
    const std::int64_t ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - call.start).count();
    op->buckets[static_cast<std::size_t>(latencyBucket(ns))].fetch_add(1, std::memory_order_relaxed);
    op->ns.fetch_add(static_cast<std::uint64_t>(ns), std::memory_order_relaxed);
    if (failure)
        op->errors.fetch_add(1, std::memory_order_relaxed);
    if (call.beganUs && zrSfwIsCallTraceOn()) {
        std::string line = "call " + op->name + " began " + std::to_string(call.beganUs) + " took " +
                           std::to_string(ns / 1000) + " us";
        if (failure)
            line += std::string(" failed ") + failure;
        line += " object " + call.object->name;
        zrSfwTraceCall(kSource, __LINE__, line.c_str());
    }
}

CORBA::Boolean onRequest(omni::omniInterceptors::serverReceiveRequest_T::info_T& info)
{
    Call& call = t_call;
    call.operation = nullptr;  // a oneway before this one left no answer
    Object* object = nullptr;
    Operation* const op = cachedOperationOf(info.giop_s, info.operation(), object);
    if (!op)
        return true;
    op->calls.fetch_add(1, std::memory_order_relaxed);
    if (info.giop_s.response_expected()) {
        call.operation = op;
        call.object = object;
        call.beganUs = zrSfwIsCallTraceOn() ? wallMicroseconds() : 0;
        call.start = std::chrono::steady_clock::now();
    }
    if (object->suspended.load(std::memory_order_relaxed)) {
        if (!info.giop_s.response_expected())
            op->errors.fetch_add(1, std::memory_order_relaxed);  // a oneway is dropped all the same
        // The POA's own answer when it holds or discards requests: callers
        // may try again later.
        throw CORBA::TRANSIENT(omni::TRANSIENT_POANoResource, CORBA::COMPLETED_NO);
    }
    return true;
}

CORBA::Boolean onReply(omni::omniInterceptors::serverSendReply_T::info_T&)
{
    finishCall(nullptr);
    return true;
}

CORBA::Boolean onException(omni::omniInterceptors::serverSendException_T::info_T& info)
{
    finishCall(info.exception ? info.exception->_name() : "exception");
    return true;
}

}  // namespace

double latencyBound(int k)
{
    return bounds().seconds[static_cast<std::size_t>(k)];
}

int latencyBucket(std::int64_t nanoseconds)
{
    if (nanoseconds <= 0)
        return 0;
    const Bounds& b = bounds();
    const int octave = 63 - __builtin_clzll(static_cast<unsigned long long>(nanoseconds));
    int k = b.octaveStart[static_cast<std::size_t>(octave)];
    while (k < kLatencyBounds && b.ns[static_cast<std::size_t>(k)] < nanoseconds)
        ++k;
    return k;
}

double OperationFigures::quantile(double q) const
{
    if (timed == 0)
        return 0;
    const double rank = q * static_cast<double>(timed);
    std::uint64_t below = 0;
    for (int k = 0; k <= kLatencyBounds; ++k) {
        const std::uint64_t in = buckets[static_cast<std::size_t>(k)];
        if (in > 0 && static_cast<double>(below + in) >= rank) {
            if (k == kLatencyBounds)
                return latencyBound(kLatencyBounds - 1);  // beyond the largest bound: that bound
            const double low = k == 0 ? 0 : latencyBound(k - 1);
            const double high = latencyBound(k);
            return low + (high - low) * (rank - static_cast<double>(below)) / static_cast<double>(in);
        }
        below += in;
    }
    return latencyBound(kLatencyBounds - 1);
}

void installCallFigures()
{
    if (s_installed.exchange(true))
        return;
    bounds();  // made before any request thread needs it
    omni::omniInterceptors* interceptors = omniORB::getInterceptors();
    interceptors->serverReceiveRequest.add(onRequest);
    interceptors->serverSendReply.add(onReply);
    interceptors->serverSendException.add(onException);
}

bool callFiguresInstalled()
{
    return s_installed.load();
}

ObjectFigures callFigures(const std::string& object)
{
    ObjectFigures out;
    out.object = object;
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.lock);
    auto found = r.byName.find(object);
    if (found == r.byName.end())
        return out;
    for (const std::unique_ptr<Operation>& op : found->second->operations) {
        OperationFigures f;
        f.operation = op->name;
        f.calls = op->calls.load(std::memory_order_relaxed);
        f.errors = op->errors.load(std::memory_order_relaxed);
        f.seconds = static_cast<double>(op->ns.load(std::memory_order_relaxed)) * 1e-9;
        for (std::size_t k = 0; k < f.buckets.size(); ++k) {
            f.buckets[k] = op->buckets[k].load(std::memory_order_relaxed);
            f.timed += f.buckets[k];
        }
        out.operations.push_back(f);
    }
    return out;
}

void countObject(const std::string& object)
{
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.lock);
    objectNamed(r, object, true);
}

void setSuspended(const std::string& object, bool suspended)
{
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.lock);
    objectNamed(r, object, true)->suspended.store(suspended);
}

}  // namespace zrhost
