// The scriptable stand-in of the service framework. See zrsfwdouble.h for
// what tests can script and read back.
#include "zrsfwdouble.h"

#include <zrsfw/zrsfwhmiservice.h>
#include <zrsfw/zrsfwhmiserviceadapter.h>
#include <zrsfw/zrsfworbmanager.h>
#include <zrsfw/zrsfwsvcadp.h>

#include <omniORB4/Naming.hh>

#include <array>
#include <mutex>
#include <new>
#include <stdexcept>
#include <utility>

namespace zrsfwdouble {
namespace {

// The double's host: scripted through HostOnAdapterCreated.
class DoubleHost : public ZrSfwSvcAdpHost {
public:
    long onAdapterCreated(ZrSfwSvcAdpRefCount* creator, const char* name) override;
};

// The double's adapter manager: scripted through ManagerOnAdapterCreated. Its
// shutdownAdapters and adapterCount (non-virtual, of the base) work on the
// double's remembered creators.
class DoubleManager : public ZrSfwAdapterManager {
public:
    long onAdapterCreated(ZrSfwSvcAdpRefCount* creator, const char* name) override;
};

struct Script {
    bool resultSet = false;
    long result = 0;
    Throw kind = Throw::Nothing;
    CORBA::ULong minor = 0;
    CORBA::CompletionStatus completed = CORBA::COMPLETED_NO;
    RecordHook hook;
};

struct State {
    // Everything below is guarded by `mutex`.
    std::mutex mutex;
    std::array<Script, kCallCount> scripts;
    std::vector<CallRecord> log;
    unsigned long epoch = 0;  // counts the times the log was emptied
    std::vector<std::string> traces;
    bool serviceOrbManager = true;
    bool adapterOrbManager = true;
    bool traceOn = true;
    bool hostPresent = false;
    bool managerPresent = false;
    AdapterCreatedCallback hostCallback;
    AdapterCreatedCallback managerCallback;
    long users = 0;
    std::vector<AcceptedCreator> accepted;
    std::vector<CORBA::Object_ptr> refs;  // one count of each held by the double
    unsigned long refCounter = 0;
    CORBA::ORB_ptr orb = CORBA::ORB::_nil();
    ZrSfwOrbManager* manager = nullptr;  // made by ZrSfwOrbManager::getObject, never deleted

    DoubleHost host;
    DoubleManager adapterManager;
};

// Never destroyed: code under test may still call the framework while the
// process's static objects are torn down.
State& state()
{
    static State* s = new State;
    return *s;
}

// Set while a base's init fetches the manager, so that the fetch is neither
// recorded nor scripted.
thread_local bool t_internalFetch = false;

Script& script(State& s, Call call)
{
    return s.scripts[static_cast<std::size_t>(call)];
}

// Throws what `sc` scripts, if anything.
void raise(const Script& sc)
{
    switch (sc.kind) {
    case Throw::Nothing: return;
    case Throw::Transient: throw CORBA::TRANSIENT(sc.minor, sc.completed);
    case Throw::CommFailure: throw CORBA::COMM_FAILURE(sc.minor, sc.completed);
    case Throw::ObjectNotExist: throw CORBA::OBJECT_NOT_EXIST(sc.minor, sc.completed);
    case Throw::Timeout: throw CORBA::TIMEOUT(sc.minor, sc.completed);
    case Throw::BadParam: throw CORBA::BAD_PARAM(sc.minor, sc.completed);
    case Throw::NoMemory: throw CORBA::NO_MEMORY(sc.minor, sc.completed);
    case Throw::Unknown: throw CORBA::UNKNOWN(sc.minor, sc.completed);
    case Throw::NotFound:
        throw CosNaming::NamingContext::NotFound(CosNaming::NamingContext::missing_node, CosNaming::Name());
    case Throw::CannotProceed: throw CosNaming::NamingContext::CannotProceed();
    case Throw::InvalidName: throw CosNaming::NamingContext::InvalidName();
    case Throw::AlreadyBound: throw CosNaming::NamingContext::AlreadyBound();
    case Throw::ObjectNotActive: throw PortableServer::POA::ObjectNotActive();
    case Throw::ServantAlreadyActive: throw PortableServer::POA::ServantAlreadyActive();
    case Throw::StdRuntimeError: throw std::runtime_error("zrsfwdouble");
    case Throw::StdBadAlloc: throw std::bad_alloc();
    }
}

// The private ORB; the caller holds the lock.
CORBA::ORB_ptr orbLocked(State& s)
{
    if (CORBA::is_nil(s.orb)) {
        int argc = 0;
        char* argv[] = {nullptr};
        s.orb = CORBA::ORB_init(argc, argv);
    }
    return s.orb;
}

// A new reference that names an endpoint nobody listens on and nobody
// contacts; the double keeps one count. The caller holds the lock.
CORBA::Object_ptr newReferenceLocked(State& s, const char* kind)
{
    std::string loc = "corbaloc::127.0.0.1:1/zrsfwdouble-";
    loc += kind;
    loc += '-';
    loc += std::to_string(++s.refCounter);
    CORBA::Object_ptr ref = orbLocked(s)->string_to_object(loc.c_str());
    s.refs.push_back(ref);
    return CORBA::Object::_duplicate(ref);
}

// One scripted call in progress: records it on construction, runs the hook,
// and finishes the record. See the order of steps in zrsfwdouble.h.
class Scripted {
public:
    explicit Scripted(Call call, const void* self = nullptr) : m_call(call)
    {
        m_rec.call = call;
        m_rec.self = self;
    }
    Scripted& name(const char* text)
    {
        m_rec.hasName = text != nullptr;
        m_rec.name = text ? text : "";
        return *this;
    }
    Scripted& servant(TAO_ServantBase* p) { m_rec.servant = p; return *this; }
    Scripted& object(CORBA::Object_ptr p) { m_rec.object = p; return *this; }
    Scripted& creator(ZrSfwSvcAdpRefCount* p) { m_rec.creator = p; return *this; }
    Scripted& flag(bool b) { m_rec.flag = b; return *this; }
    Scripted& args(int argc, char** argv)
    {
        m_rec.argc = argc;
        for (int i = 0; argv && i < argc; ++i)
            m_rec.argv.emplace_back(argv[i] ? argv[i] : "");
        return *this;
    }

    // Steps 1 to 3: appends the record, runs the hook without the lock, and
    // reads the script. Returns the script's result (`dflt` when unset).
    long enter(long dflt = 0)
    {
        State& s = state();
        RecordHook hook;
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            m_index = s.log.size();
            m_epoch = s.epoch;
            s.log.push_back(m_rec);
            hook = script(s, m_call).hook;
        }
        if (hook) {
            try {
                hook(m_rec);
            } catch (...) {
                update([](CallRecord& r) { r.threw = true; });
                throw;
            }
        }
        std::lock_guard<std::mutex> lock(s.mutex);
        m_script = script(s, m_call);
        m_script.hook = nullptr;
        return m_script.resultSet ? m_script.result : dflt;
    }
    bool resultScripted() const { return m_script.resultSet; }
    // Step 4: throws the scripted exception, marking the record first.
    void raiseIfScripted()
    {
        if (m_script.kind == Throw::Nothing)
            return;
        update([](CallRecord& r) { r.threw = true; });
        raise(m_script);
    }
    // Sets the written reference in the record.
    void wrote(CORBA::Object_ptr ref)
    {
        update([ref](CallRecord& r) { r.object = ref; });
    }
    // Step 6: stores the result and returns it.
    long done(long result)
    {
        update([result](CallRecord& r) { r.result = result; });
        return result;
    }

private:
    template <class F>
    void update(F f)
    {
        State& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        // clearCalls or reset may have emptied the log meanwhile.
        if (m_epoch == s.epoch)
            f(s.log[m_index]);
    }

    Call m_call;
    CallRecord m_rec;
    Script m_script;
    std::size_t m_index = 0;
    unsigned long m_epoch = 0;
};

// The common part of the activations and the resolution: on a non-negative
// result writes a new reference into `obj`.
long writeReference(Scripted& sc, const char* kind, CORBA::Object*& obj)
{
    long result = sc.enter();
    sc.raiseIfScripted();
    if (result >= 0) {
        State& s = state();
        CORBA::Object_ptr ref;
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            ref = newReferenceLocked(s, kind);
        }
        obj = ref;
        sc.wrote(ref);
    }
    return sc.done(result);
}

// onAdapterCreated of the double's host or manager.
long adapterCreated(Call call, const void* self, ZrSfwSvcAdpRefCount* creator, const char* name)
{
    Scripted sc(call, self);
    sc.creator(creator).name(name);
    long answer = sc.enter();
    sc.raiseIfScripted();
    State& s = state();
    AdapterCreatedCallback callback;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        bool byHost = call == Call::HostOnAdapterCreated;
        if (answer != -1)
            s.accepted.push_back(AcceptedCreator{creator, name ? name : "", byHost});
        callback = byHost ? s.hostCallback : s.managerCallback;
    }
    if (callback)
        callback(creator, name);
    return sc.done(answer);
}

long DoubleHost::onAdapterCreated(ZrSfwSvcAdpRefCount* creator, const char* name)
{
    return adapterCreated(Call::HostOnAdapterCreated, this, creator, name);
}

long DoubleManager::onAdapterCreated(ZrSfwSvcAdpRefCount* creator, const char* name)
{
    return adapterCreated(Call::ManagerOnAdapterCreated, this, creator, name);
}

// Shuts down the remembered creators that `pick` selects; see
// zrsfwdouble::shutdownAdapters.
template <class Pick>
std::size_t shutdownPicked(Pick pick)
{
    State& s = state();
    std::vector<AcceptedCreator> picked;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        std::vector<AcceptedCreator> kept;
        for (AcceptedCreator& a : s.accepted)
            (pick(a) ? picked : kept).push_back(a);
        s.accepted.swap(kept);
    }
    for (const AcceptedCreator& a : picked) {
        a.creator->onAdapterShutdown();
        a.creator->release(true);
    }
    return picked.size();
}

// Forgets the oldest remembered creator accepted under `name`.
void forgetCreator(const std::string& name)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    for (auto it = s.accepted.begin(); it != s.accepted.end(); ++it) {
        if (it->name == name) {
            s.accepted.erase(it);
            return;
        }
    }
}

// The manager for a base's init, fetched without record or script.
ZrSfwOrbManager* fetchManager()
{
    ZrSfwOrbManager* m = nullptr;
    t_internalFetch = true;
    ZrSfwOrbManager::getObject(m);
    t_internalFetch = false;
    return m;
}

}  // namespace

const char* callName(Call call)
{
    switch (call) {
    case Call::GetObject: return "GetObject";
    case Call::ReleaseObject: return "ReleaseObject";
    case Call::SetProcessArguments: return "SetProcessArguments";
    case Call::GetHost: return "GetHost";
    case Call::GetZrSfwAdapterManager: return "GetZrSfwAdapterManager";
    case Call::ActivatePersistentObject: return "ActivatePersistentObject";
    case Call::DeactivatePersistentObject: return "DeactivatePersistentObject";
    case Call::BindObjectToName: return "BindObjectToName";
    case Call::UnbindObject: return "UnbindObject";
    case Call::ActivateTransientObject: return "ActivateTransientObject";
    case Call::DeactivateTransientObject: return "DeactivateTransientObject";
    case Call::ResolveObjectByName: return "ResolveObjectByName";
    case Call::ServiceInit: return "ServiceInit";
    case Call::ServiceFini: return "ServiceFini";
    case Call::AdapterInit: return "AdapterInit";
    case Call::AdapterFini: return "AdapterFini";
    case Call::SetTrace: return "SetTrace";
    case Call::AdapterServiceCreated: return "AdapterServiceCreated";
    case Call::AdapterServiceRemoved: return "AdapterServiceRemoved";
    case Call::AdapterOnAdapterShutdown: return "AdapterOnAdapterShutdown";
    case Call::HostOnAdapterCreated: return "HostOnAdapterCreated";
    case Call::ManagerOnAdapterCreated: return "ManagerOnAdapterCreated";
    }
    return "?";
}

void reset()
{
    State& s = state();
    std::vector<CORBA::Object_ptr> refs;
    AdapterCreatedCallback oldHost, oldManager;
    std::array<Script, kCallCount> oldScripts;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        oldScripts.swap(s.scripts);  // hooks are destroyed outside the lock
        s.log.clear();
        ++s.epoch;
        s.traces.clear();
        s.serviceOrbManager = true;
        s.adapterOrbManager = true;
        s.traceOn = true;
        s.hostPresent = false;
        s.managerPresent = false;
        oldHost.swap(s.hostCallback);
        oldManager.swap(s.managerCallback);
        s.users = 0;
        s.accepted.clear();
        refs.swap(s.refs);
    }
    for (CORBA::Object_ptr r : refs)
        CORBA::release(r);
}

void setResult(Call call, long result)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    script(s, call).resultSet = true;
    script(s, call).result = result;
}

void setThrow(Call call, Throw kind, CORBA::ULong minor, CORBA::CompletionStatus completed)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    Script& sc = script(s, call);
    sc.kind = kind;
    sc.minor = minor;
    sc.completed = completed;
}

void setHook(Call call, RecordHook hook)
{
    State& s = state();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        script(s, call).hook.swap(hook);
    }
    // the old hook is destroyed here, without the lock
}

void setHook(Call call, Hook hook)
{
    if (!hook)
        setHook(call, RecordHook());
    else
        setHook(call, RecordHook([h = std::move(hook)](const CallRecord&) { h(); }));
}

void setServiceOrbManager(bool available)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.serviceOrbManager = available;
}

void setAdapterOrbManager(bool available)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.adapterOrbManager = available;
}

void setHost(bool present, long answer, AdapterCreatedCallback callback)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.hostPresent = present;
    script(s, Call::HostOnAdapterCreated).resultSet = true;
    script(s, Call::HostOnAdapterCreated).result = answer;
    s.hostCallback.swap(callback);
}

void setAdapterManager(bool present, long answer, AdapterCreatedCallback callback)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.managerPresent = present;
    script(s, Call::ManagerOnAdapterCreated).resultSet = true;
    script(s, Call::ManagerOnAdapterCreated).result = answer;
    s.managerCallback.swap(callback);
}

ZrSfwOrbManager* orbManager()
{
    return fetchManager();
}

ZrSfwSvcAdpHost* host()
{
    return &state().host;
}

ZrSfwAdapterManager* adapterManager()
{
    return &state().adapterManager;
}

void setTraceOn(bool on)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.traceOn = on;
}

std::vector<CallRecord> calls()
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.log;
}

std::vector<Call> sequence()
{
    std::vector<Call> out;
    for (const CallRecord& r : calls())
        out.push_back(r.call);
    return out;
}

std::vector<CallRecord> calls(Call call)
{
    std::vector<CallRecord> out;
    for (CallRecord& r : calls())
        if (r.call == call)
            out.push_back(std::move(r));
    return out;
}

std::size_t count(Call call)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    std::size_t n = 0;
    for (const CallRecord& r : s.log)
        n += r.call == call;
    return n;
}

std::vector<std::string> names(Call call)
{
    std::vector<std::string> out;
    for (CallRecord& r : calls(call))
        out.push_back(std::move(r.name));
    return out;
}

void clearCalls()
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.log.clear();
    ++s.epoch;
    s.traces.clear();
}

std::vector<std::string> traceLines()
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.traces;
}

long orbUsers()
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.users;
}

CORBA::Object_ptr lastReference()
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.refs.empty() ? CORBA::Object::_nil() : s.refs.back();
}

std::vector<CORBA::Object_ptr> references()
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.refs;
}

CORBA::ORB_ptr orb()
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return orbLocked(s);
}

std::vector<AcceptedCreator> acceptedCreators()
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.accepted;
}

std::size_t shutdownAdapters()
{
    return shutdownPicked([](const AcceptedCreator&) { return true; });
}

}  // namespace zrsfwdouble

using namespace zrsfwdouble;

// ---- ZrSfwOrbManager --------------------------------------------------------

ZrSfwOrbManager::ZrSfwOrbManager() : d(nullptr) {}

ZrSfwOrbManager::~ZrSfwOrbManager() = default;

long ZrSfwOrbManager::getObject(ZrSfwOrbManager*& manager)
{
    State& s = state();
    if (t_internalFetch) {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (!s.manager)
            s.manager = new ZrSfwOrbManager;
        manager = s.manager;
        return 0;
    }
    Scripted sc(Call::GetObject);
    long result = sc.enter();
    sc.raiseIfScripted();
    ZrSfwOrbManager* m = nullptr;
    if (result >= 0) {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (!s.manager)
            s.manager = new ZrSfwOrbManager;
        m = s.manager;
        ++s.users;
    }
    manager = m;
    return sc.done(result);
}

long ZrSfwOrbManager::releaseObject(bool destroyWhenLast)
{
    Scripted sc(Call::ReleaseObject, this);
    sc.flag(destroyWhenLast);
    long scripted = sc.enter();
    sc.raiseIfScripted();
    State& s = state();
    long remaining;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.users > 0)
            remaining = --s.users;
        else
            remaining = -1;
    }
    return sc.done(sc.resultScripted() ? scripted : remaining);
}

void ZrSfwOrbManager::setProcessArguments(int argc, char** argv)
{
    Scripted sc(Call::SetProcessArguments);
    sc.args(argc, argv);
    sc.enter();
    sc.raiseIfScripted();
    sc.done(0);
}

ZrSfwSvcAdpHost* ZrSfwOrbManager::getHost()
{
    Scripted sc(Call::GetHost);
    sc.enter();
    sc.raiseIfScripted();
    State& s = state();
    bool present;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        present = s.hostPresent;
    }
    sc.done(0);
    return present ? &s.host : nullptr;
}

ZrSfwAdapterManager* ZrSfwOrbManager::getZrSfwAdapterManager()
{
    Scripted sc(Call::GetZrSfwAdapterManager);
    sc.enter();
    sc.raiseIfScripted();
    State& s = state();
    bool present;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        present = s.managerPresent;
    }
    sc.done(0);
    return present ? &s.adapterManager : nullptr;
}

long ZrSfwOrbManager::activatePersistentObject(TAO_ServantBase* servant, const char* name, CORBA::Object*& obj)
{
    Scripted sc(Call::ActivatePersistentObject, this);
    sc.servant(servant).name(name);
    return writeReference(sc, "persistent", obj);
}

long ZrSfwOrbManager::deactivatePersistentObject(CORBA::Object* obj)
{
    Scripted sc(Call::DeactivatePersistentObject, this);
    sc.object(obj);
    long result = sc.enter();
    sc.raiseIfScripted();
    return sc.done(result);
}

long ZrSfwOrbManager::bindObjectToName(CORBA::Object* obj, const char* name)
{
    Scripted sc(Call::BindObjectToName, this);
    sc.object(obj).name(name);
    long result = sc.enter();
    sc.raiseIfScripted();
    return sc.done(result);
}

long ZrSfwOrbManager::unbindObject(const char* name)
{
    Scripted sc(Call::UnbindObject, this);
    sc.name(name);
    long result = sc.enter();
    sc.raiseIfScripted();
    return sc.done(result);
}

long ZrSfwOrbManager::resolveObjectByName(const char* name, CORBA::Object*& obj)
{
    Scripted sc(Call::ResolveObjectByName, this);
    sc.name(name);
    return writeReference(sc, "resolved", obj);
}

long ZrSfwOrbManager::activateTransientObject(TAO_ServantBase* servant, CORBA::Object*& obj)
{
    Scripted sc(Call::ActivateTransientObject, this);
    sc.servant(servant);
    return writeReference(sc, "transient", obj);
}

long ZrSfwOrbManager::deactivateTransientObject(CORBA::Object* obj)
{
    Scripted sc(Call::DeactivateTransientObject, this);
    sc.object(obj);
    long result = sc.enter();
    sc.raiseIfScripted();
    return sc.done(result);
}

CORBA::ORB_ptr ZrSfwOrbManager::orb() const
{
    return zrsfwdouble::orb();
}

// ---- ZrSfwHmiService --------------------------------------------------------

ZrSfwHmiService::ZrSfwHmiService() : m_pOrbManager(nullptr) {}

ZrSfwHmiService::~ZrSfwHmiService() = default;

void ZrSfwHmiService::queryForShutdown(int, bool& agree)
{
    agree = true;
}

void ZrSfwHmiService::cancelShutdown() {}

void ZrSfwHmiService::onMessage(int, const char*, const char*) {}

void ZrSfwHmiService::onStateChange(int) {}

int ZrSfwHmiService::start(int, char**)
{
    return 0;
}

int ZrSfwHmiService::init(int argc, char* argv[])
{
    Scripted sc(Call::ServiceInit, this);
    sc.args(argc, argv);
    long result = sc.enter();
    sc.raiseIfScripted();
    m_pOrbManager = result == -1 ? nullptr : fetchManager();
    return static_cast<int>(sc.done(result));
}

int ZrSfwHmiService::fini()
{
    Scripted sc(Call::ServiceFini, this);
    long result = sc.enter();
    sc.raiseIfScripted();
    m_pOrbManager = nullptr;
    return static_cast<int>(sc.done(result));
}

ZrSfwOrbManager* ZrSfwHmiService::getOrbManager()
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.serviceOrbManager ? m_pOrbManager : nullptr;
}

// ---- ZrSfwHmiServiceAdapter -------------------------------------------------

ZrSfwHmiServiceAdapter::ZrSfwHmiServiceAdapter()
    : m_pOrbManager(nullptr), m_bServiceAvailable(false), m_bShutdownRequested(false)
{
}

ZrSfwHmiServiceAdapter::~ZrSfwHmiServiceAdapter() = default;

void ZrSfwHmiServiceAdapter::setTrace(const char* line)
{
    Scripted sc(Call::SetTrace, this);
    sc.name(line);
    sc.enter();
    sc.raiseIfScripted();
    {
        State& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        s.traces.emplace_back(line ? line : "");
    }
    sc.done(0);
}

bool ZrSfwHmiServiceAdapter::isTraceOn() const
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.traceOn;
}

void ZrSfwHmiServiceAdapter::serviceCreated(const char* name)
{
    Scripted sc(Call::AdapterServiceCreated, this);
    sc.name(name);
    sc.enter();
    sc.raiseIfScripted();
    m_bServiceAvailable = true;
    sc.done(0);
}

void ZrSfwHmiServiceAdapter::serviceRemoved(const char* name)
{
    Scripted sc(Call::AdapterServiceRemoved, this);
    sc.name(name);
    sc.enter();
    sc.raiseIfScripted();
    m_bServiceAvailable = false;
    sc.done(0);
}

void ZrSfwHmiServiceAdapter::onAdapterShutdown()
{
    Scripted sc(Call::AdapterOnAdapterShutdown, this);
    sc.enter();
    sc.raiseIfScripted();
    m_bShutdownRequested = true;
    sc.done(0);
}

bool ZrSfwHmiServiceAdapter::isServiceAvailable() const
{
    return m_bServiceAvailable;
}

bool ZrSfwHmiServiceAdapter::isShutdownRequested() const
{
    return m_bShutdownRequested;
}

int ZrSfwHmiServiceAdapter::init(int argc, char* argv[])
{
    Scripted sc(Call::AdapterInit, this);
    sc.args(argc, argv);
    long result = sc.enter();
    sc.raiseIfScripted();
    if (argc > 1 && argv && argv[1])
        m_sName = argv[1];
    m_pOrbManager = result == -1 ? nullptr : fetchManager();
    return static_cast<int>(sc.done(result));
}

int ZrSfwHmiServiceAdapter::fini()
{
    Scripted sc(Call::AdapterFini, this);
    long result = sc.enter();
    sc.raiseIfScripted();
    m_pOrbManager = nullptr;
    forgetCreator(m_sName);
    return static_cast<int>(sc.done(result));
}

ZrSfwOrbManager* ZrSfwHmiServiceAdapter::getOrbManager()
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.adapterOrbManager ? m_pOrbManager : nullptr;
}

// ---- Adapter host and adapter manager ---------------------------------------
//
// Objects the code under test constructs itself are not installed anywhere
// (getHost and getZrSfwAdapterManager answer from the double's own objects);
// they accept every creator and remember it until shutdownAdapters.

ZrSfwSvcAdpHost::~ZrSfwSvcAdpHost() = default;

struct ZrSfwAdapterHost::Private {
    // Guards `creators`.
    mutable std::mutex mutex;
    std::vector<ZrSfwSvcAdpRefCount*> creators;
};

ZrSfwAdapterHost::ZrSfwAdapterHost() : d(new Private) {}

ZrSfwAdapterHost::~ZrSfwAdapterHost()
{
    delete d;
}

long ZrSfwAdapterHost::onAdapterCreated(ZrSfwSvcAdpRefCount* creator, const char*)
{
    if (!creator)
        return -1;
    std::lock_guard<std::mutex> lock(d->mutex);
    d->creators.push_back(creator);
    return 0;
}

void ZrSfwAdapterHost::shutdownAdapters()
{
    std::vector<ZrSfwSvcAdpRefCount*> creators;
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        creators.swap(d->creators);
    }
    for (ZrSfwSvcAdpRefCount* c : creators) {
        c->onAdapterShutdown();
        c->release(true);
    }
}

std::size_t ZrSfwAdapterHost::adapterCount() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->creators.size();
}

struct ZrSfwAdapterManager::Private {
    // Guards `creators`.
    mutable std::mutex mutex;
    std::vector<ZrSfwSvcAdpRefCount*> creators;
};

ZrSfwAdapterManager::ZrSfwAdapterManager() : d(new Private) {}

ZrSfwAdapterManager::~ZrSfwAdapterManager()
{
    delete d;
}

long ZrSfwAdapterManager::onAdapterCreated(ZrSfwSvcAdpRefCount* creator, const char*)
{
    if (!creator)
        return -1;
    std::lock_guard<std::mutex> lock(d->mutex);
    d->creators.push_back(creator);
    return 0;
}

void ZrSfwAdapterManager::shutdownAdapters()
{
    if (this == &state().adapterManager) {
        // The double's manager: its creators are among the remembered ones.
        shutdownPicked([](const AcceptedCreator& a) { return !a.byHost; });
        return;
    }
    std::vector<ZrSfwSvcAdpRefCount*> creators;
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        creators.swap(d->creators);
    }
    for (ZrSfwSvcAdpRefCount* c : creators) {
        c->onAdapterShutdown();
        c->release(true);
    }
}

std::size_t ZrSfwAdapterManager::adapterCount() const
{
    if (this == &state().adapterManager) {
        std::size_t n = 0;
        for (const AcceptedCreator& a : acceptedCreators())
            n += !a.byHost;
        return n;
    }
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->creators.size();
}
