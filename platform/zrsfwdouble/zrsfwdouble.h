// Control of libzrsfwdouble, the scriptable stand-in of the service framework
// for unit tests. The library defines every class and operation of
// include/zrsfw with the declared signatures, so code built against those
// headers links against it in place of libzrsfw. Nothing talks to a network:
// the references it hands out name an endpoint that is never contacted.
//
// Every framework call made through the double is recorded in order, with its
// arguments, and can be scripted: its result (setResult), an exception it
// throws (setThrow), and a hook run inside it (setHook). Scripts stay in force
// until changed or until reset().
//
// A scripted call runs in this order:
//   1. the call is appended to the log (arguments copied);
//   2. the hook runs, outside the double's lock; it may change the scripts,
//      and the current call then follows the new ones;
//   3. the result and the exception to throw are read from the scripts;
//   4. a scripted exception is thrown (the record has `threw` set), or else the
//      call takes effect (reference written, manager handed out, ...);
//   5. for onAdapterCreated of the double's host or manager, the callback of
//      setHost/setAdapterManager runs, outside the lock;
//   6. the result is stored in the record and returned.
//
// All functions here are thread-safe; one mutex guards the double's state.
// Hooks and callbacks are always called without that mutex held, so they may
// call back into the double and into the code under test.
#ifndef ZRSFWDOUBLE_ZRSFWDOUBLE_H
#define ZRSFWDOUBLE_ZRSFWDOUBLE_H

#include <zrorb/zrtao.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

class ZrSfwOrbManager;
class ZrSfwSvcAdpRefCount;
class ZrSfwSvcAdpHost;
class ZrSfwAdapterManager;

namespace zrsfwdouble {

// Every framework call the double records and scripts.
enum class Call {
    GetObject,                   // ZrSfwOrbManager::getObject (static)
    ReleaseObject,               // ZrSfwOrbManager::releaseObject; `flag` = destroyWhenLast
    SetProcessArguments,         // ZrSfwOrbManager::setProcessArguments (static)
    GetHost,                     // ZrSfwOrbManager::getHost (static)
    GetZrSfwAdapterManager,      // ZrSfwOrbManager::getZrSfwAdapterManager (static)
    ActivatePersistentObject,    // servant, name; `object` = the reference written
    DeactivatePersistentObject,  // object
    BindObjectToName,            // object, name
    UnbindObject,                // name
    ActivateTransientObject,     // servant; `object` = the reference written
    DeactivateTransientObject,   // object
    ResolveObjectByName,         // name; `object` = the reference written
    ServiceInit,                 // ZrSfwHmiService::init; argc, argv
    ServiceFini,                 // ZrSfwHmiService::fini
    AdapterInit,                 // ZrSfwHmiServiceAdapter::init; argc, argv
    AdapterFini,                 // ZrSfwHmiServiceAdapter::fini
    SetTrace,                    // ZrSfwHmiServiceAdapter::setTrace; name = the line
    AdapterServiceCreated,       // ZrSfwHmiServiceAdapter::serviceCreated; name
    AdapterServiceRemoved,       // ZrSfwHmiServiceAdapter::serviceRemoved; name
    AdapterOnAdapterShutdown,    // ZrSfwHmiServiceAdapter::onAdapterShutdown
    HostOnAdapterCreated,        // onAdapterCreated of the double's host; creator, name
    ManagerOnAdapterCreated,     // onAdapterCreated of the double's adapter manager; creator, name
};
constexpr std::size_t kCallCount = static_cast<std::size_t>(Call::ManagerOnAdapterCreated) + 1;

// The enumerator's name without "Call::", e.g. "GetObject"; never null.
const char* callName(Call call);

// One recorded call. Pointer fields are recorded, not owned; a field that the
// call does not have stays at its default.
struct CallRecord {
    Call call = Call::GetObject;
    const void* self = nullptr;          // the framework object called; null for static calls
    std::string name;                    // the const char* argument, copied ("" when null)
    bool hasName = false;                // false when that argument was null or the call has none
    TAO_ServantBase* servant = nullptr;  // the servant argument
    // The object argument (bind, deactivate), or the reference the call wrote
    // (activate, resolve: null when nothing was written). The double keeps one
    // count of every reference it wrote until reset(), so the pointer is not
    // reused and identity checks are sound.
    CORBA::Object_ptr object = nullptr;
    ZrSfwSvcAdpRefCount* creator = nullptr;  // onAdapterCreated's creator
    int argc = 0;                        // init's argc
    std::vector<std::string> argv;       // init's argv[0..argc), copied; a null element as ""
    bool flag = false;                   // releaseObject's destroyWhenLast
    long result = 0;                     // what the call returned (0 for void calls)
    bool threw = false;                  // a scripted exception left the call
};

// The exceptions setThrow can script.
enum class Throw {
    Nothing,               // no exception (the default)
    // CORBA system exceptions, with the minor code and completion status given to setThrow
    Transient,             // CORBA::TRANSIENT
    CommFailure,           // CORBA::COMM_FAILURE
    ObjectNotExist,        // CORBA::OBJECT_NOT_EXIST
    Timeout,               // CORBA::TIMEOUT
    BadParam,              // CORBA::BAD_PARAM
    NoMemory,              // CORBA::NO_MEMORY
    Unknown,               // CORBA::UNKNOWN
    // CORBA user exceptions
    NotFound,              // CosNaming::NamingContext::NotFound (missing_node, empty rest)
    CannotProceed,         // CosNaming::NamingContext::CannotProceed
    InvalidName,           // CosNaming::NamingContext::InvalidName
    AlreadyBound,          // CosNaming::NamingContext::AlreadyBound
    ObjectNotActive,       // PortableServer::POA::ObjectNotActive
    ServantAlreadyActive,  // PortableServer::POA::ServantAlreadyActive
    // not CORBA
    StdRuntimeError,       // std::runtime_error("zrsfwdouble")
    StdBadAlloc,           // std::bad_alloc
};

using Hook = std::function<void()>;
using RecordHook = std::function<void(const CallRecord&)>;
using AdapterCreatedCallback = std::function<void(ZrSfwSvcAdpRefCount* creator, const char* name)>;

// Back to the defaults: every call returns 0 and throws nothing, no hooks;
// getObject hands out the manager; activate and resolve write a new
// reference; both bases have a manager after init; host and adapter manager
// absent; setTrace lines wanted (isTraceOn true); the log, the trace lines,
// the user count and the remembered creators empty; the references the double
// kept are released. Call it at the start of every test.
void reset();

// The result `call` returns from now on. For calls that return a pointer or
// nothing (getHost, getZrSfwAdapterManager, setProcessArguments, setTrace,
// the adapter notifications) it is only recorded. Meaning of a result:
//   getObject: negative gives a null manager, else the manager is handed out.
//   activate*/resolveObjectByName: negative writes nil into `obj` (as the
//     framework does after every failure, a scripted exception included),
//     else a new reference is written into `obj`.
//   ServiceInit/AdapterInit: -1 leaves the base without manager, any other
//     value gives it the manager.
//   releaseObject: by default the remaining user count (-1 when there was
//     none); once set, the set value, while the count still goes down.
//   Host/ManagerOnAdapterCreated: -1 refuses the creator; any other value
//     accepts it and the double remembers it (see acceptedCreators).
void setResult(Call call, long result);
// Throw `kind` from `call` from now on (Throw::Nothing ends it). `minor` and
// `completed` apply to the system exceptions.
void setThrow(Call call, Throw kind, CORBA::ULong minor = 0,
              CORBA::CompletionStatus completed = CORBA::COMPLETED_NO);
// Run `hook` inside every later `call` (step 2 above); an empty function
// removes it. A hook may throw any exception to have the call throw it.
void setHook(Call call, Hook hook);
void setHook(Call call, RecordHook hook);

// Whether getOrbManager() of ZrSfwHmiService / ZrSfwHmiServiceAdapter yields
// the manager after a successful init (default true). Read at every
// getOrbManager() call, so it may change between init and use.
void setServiceOrbManager(bool available);
void setAdapterOrbManager(bool available);

// The double's adapter host / adapter manager: whether getHost() /
// getZrSfwAdapterManager() return it (absent: null), what its onAdapterCreated
// answers (as setResult of HostOnAdapterCreated / ManagerOnAdapterCreated),
// and a callback it runs with the creator and the name after it has decided
// (step 5; an empty function runs nothing).
void setHost(bool present, long answer = 0, AdapterCreatedCallback callback = {});
void setAdapterManager(bool present, long answer = 0, AdapterCreatedCallback callback = {});
// The double's objects, whether present or not; never null and never
// deleted: the one ORB manager getObject and the bases hand out, the host and
// the adapter manager.
ZrSfwOrbManager* orbManager();
ZrSfwSvcAdpHost* host();
ZrSfwAdapterManager* adapterManager();

// Whether ZrSfwHmiServiceAdapter::isTraceOn answers true (default true).
// setTrace records its line either way.
void setTraceOn(bool on);

// The log: a copy of every recorded call, in order.
std::vector<CallRecord> calls();
// The calls only, in order.
std::vector<Call> sequence();
// The records of one call, in order.
std::vector<CallRecord> calls(Call call);
// How often `call` was made.
std::size_t count(Call call);
// The name arguments of every record of `call`, in order.
std::vector<std::string> names(Call call);
// Empties the log and the trace lines, keeping the scripts.
void clearCalls();
// The lines given to setTrace, in order.
std::vector<std::string> traceLines();

// getObject calls that handed out the manager, less releaseObject calls; the
// double's count of ORB users, never below 0.
long orbUsers();

// The reference written last by activate*/resolveObjectByName, or nil. Not
// duplicated; the double keeps it alive until reset().
CORBA::Object_ptr lastReference();
// Every reference the double has written since reset(), in order.
std::vector<CORBA::Object_ptr> references();
// The double's private ORB, made on first use from an empty argument vector;
// it opens no endpoint. Not duplicated.
CORBA::ORB_ptr orb();

// A creator the double's host or manager accepted and still remembers.
struct AcceptedCreator {
    ZrSfwSvcAdpRefCount* creator;
    std::string name;
    bool byHost;  // accepted by the host (else by the adapter manager)
};
// The creators accepted by the double's host and manager and not yet
// finished, in the order of acceptance. A creator is forgotten when
// ZrSfwHmiServiceAdapter::fini runs for an adapter whose init got that name as
// argv[1] (the oldest entry with the name), or by shutdownAdapters.
std::vector<AcceptedCreator> acceptedCreators();
// What the framework does at shutdown: for every remembered creator, in order,
// onAdapterShutdown() then release(true); afterwards none is remembered. The
// calls are made without the double's lock. Returns how many were shut down.
std::size_t shutdownAdapters();

}  // namespace zrsfwdouble

#endif
