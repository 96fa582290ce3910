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
    // Steps 1 to 6 of a call whose own effect (step 4) is `effect(result)`,
    // run only when no exception is scripted. Records and returns the
    // script's result (0 when unset).
    template <class F>
    long run(F effect)
    {
        long result = enter();
        raiseIfScripted();
        effect(result);
        return done(result);
    }
    long run()
    {
        return run([](long) {});
    }
    // The same for a call that returns nothing: its effect is `effect()`, and
    // the record's result is 0.
    template <class F>
    void runVoid(F effect)
    {
        enter();
        raiseIfScripted();
        effect();
        done(0);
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
    // The framework nulls `obj` first, so a failure (negative or thrown)
    // leaves nil behind, never the caller's old value.
    obj = nullptr;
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

// getHost and getZrSfwAdapterManager: the double's `object` when `present`
// says so, else null.
template <class T>
T* scriptedLookup(Call call, bool State::*present, T State::*object)
{
    State& s = state();
    bool is = false;
    Scripted(call).runVoid([&] {
        std::lock_guard<std::mutex> lock(s.mutex);
        is = s.*present;
    });
    return is ? &(s.*object) : nullptr;
}

// Sets one of the double's switches.
void setSwitch(bool State::*which, bool on)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.*which = on;
}

// setHost and setAdapterManager: presence, the answer of `call` and the
// callback of the double's host or manager.
void setAcceptor(bool State::*present, Call call, AdapterCreatedCallback State::*callback,
                 bool isPresent, long answer, AdapterCreatedCallback cb)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.*present = isPresent;
    script(s, call).resultSet = true;
    script(s, call).result = answer;
    (s.*callback).swap(cb);
}

// The creators that an adapter host or manager made by the code under test
// accepted, until shutdown.
class CreatorStore {
public:
    // 0, or -1 for a null creator.
    long accept(ZrSfwSvcAdpRefCount* creator)
    {
        if (!creator)
            return -1;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_creators.push_back(creator);
        return 0;
    }

    // onAdapterShutdown() then release(true) on each, without the lock;
    // afterwards none is kept.
    void shutdownAll()
    {
        std::vector<ZrSfwSvcAdpRefCount*> creators;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            creators.swap(m_creators);
        }
        for (ZrSfwSvcAdpRefCount* c : creators) {
            c->onAdapterShutdown();
            c->release(true);
        }
    }

    std::size_t size() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_creators.size();
    }

private:
    mutable std::mutex m_mutex;                   // guards m_creators
    std::vector<ZrSfwSvcAdpRefCount*> m_creators;  // guarded by m_mutex
};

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
    setSwitch(&State::serviceOrbManager, available);
}

void setAdapterOrbManager(bool available)
{
    setSwitch(&State::adapterOrbManager, available);
}

void setHost(bool present, long answer, AdapterCreatedCallback callback)
{
    setAcceptor(&State::hostPresent, Call::HostOnAdapterCreated, &State::hostCallback, present,
                answer, std::move(callback));
}

void setAdapterManager(bool present, long answer, AdapterCreatedCallback callback)
{
    setAcceptor(&State::managerPresent, Call::ManagerOnAdapterCreated, &State::managerCallback,
                present, answer, std::move(callback));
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
    setSwitch(&State::traceOn, on);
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
    // The one manager, made on first use; the caller holds the lock.
    auto managerLocked = [&s] {
        if (!s.manager)
            s.manager = new ZrSfwOrbManager;
        return s.manager;
    };
    if (t_internalFetch) {
        std::lock_guard<std::mutex> lock(s.mutex);
        manager = managerLocked();
        return 0;
    }
    Scripted sc(Call::GetObject);
    long result = sc.enter();
    sc.raiseIfScripted();
    ZrSfwOrbManager* m = nullptr;
    if (result >= 0) {
        std::lock_guard<std::mutex> lock(s.mutex);
        m = managerLocked();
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
    Scripted(Call::SetProcessArguments).args(argc, argv).runVoid([] {});
}

ZrSfwSvcAdpHost* ZrSfwOrbManager::getHost()
{
    return scriptedLookup(Call::GetHost, &State::hostPresent, &State::host);
}

ZrSfwAdapterManager* ZrSfwOrbManager::getZrSfwAdapterManager()
{
    return scriptedLookup(Call::GetZrSfwAdapterManager, &State::managerPresent,
                          &State::adapterManager);
}

long ZrSfwOrbManager::activatePersistentObject(TAO_ServantBase* servant, const char* name, CORBA::Object*& obj)
{
    Scripted sc(Call::ActivatePersistentObject, this);
    sc.servant(servant).name(name);
    return writeReference(sc, "persistent", obj);
}

long ZrSfwOrbManager::deactivatePersistentObject(CORBA::Object* obj)
{
    return Scripted(Call::DeactivatePersistentObject, this).object(obj).run();
}

long ZrSfwOrbManager::bindObjectToName(CORBA::Object* obj, const char* name)
{
    return Scripted(Call::BindObjectToName, this).object(obj).name(name).run();
}

long ZrSfwOrbManager::unbindObject(const char* name)
{
    return Scripted(Call::UnbindObject, this).name(name).run();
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
    return Scripted(Call::DeactivateTransientObject, this).object(obj).run();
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
    return static_cast<int>(
        Scripted(Call::ServiceInit, this).args(argc, argv).run([this](long result) {
            m_pOrbManager = result == -1 ? nullptr : fetchManager();
        }));
}

int ZrSfwHmiService::fini()
{
    return static_cast<int>(
        Scripted(Call::ServiceFini, this).run([this](long) { m_pOrbManager = nullptr; }));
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
    Scripted(Call::SetTrace, this).name(line).runVoid([line] {
        State& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        s.traces.emplace_back(line ? line : "");
    });
}

bool ZrSfwHmiServiceAdapter::isTraceOn() const
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.traceOn;
}

void ZrSfwHmiServiceAdapter::serviceCreated(const char* name)
{
    Scripted(Call::AdapterServiceCreated, this).name(name).runVoid([this] { m_bServiceAvailable = true; });
}

void ZrSfwHmiServiceAdapter::serviceRemoved(const char* name)
{
    Scripted(Call::AdapterServiceRemoved, this).name(name).runVoid([this] { m_bServiceAvailable = false; });
}

void ZrSfwHmiServiceAdapter::onAdapterShutdown()
{
    Scripted(Call::AdapterOnAdapterShutdown, this).runVoid([this] { m_bShutdownRequested = true; });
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
    return static_cast<int>(
        Scripted(Call::AdapterInit, this).args(argc, argv).run([&](long result) {
            if (argc > 1 && argv && argv[1])
                m_sName = argv[1];
            m_pOrbManager = result == -1 ? nullptr : fetchManager();
        }));
}

int ZrSfwHmiServiceAdapter::fini()
{
    return static_cast<int>(Scripted(Call::AdapterFini, this).run([this](long) {
        m_pOrbManager = nullptr;
        forgetCreator(m_sName);
    }));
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

struct ZrSfwAdapterHost::Private : CreatorStore {};

ZrSfwAdapterHost::ZrSfwAdapterHost() : d(new Private) {}

ZrSfwAdapterHost::~ZrSfwAdapterHost()
{
    delete d;
}

long ZrSfwAdapterHost::onAdapterCreated(ZrSfwSvcAdpRefCount* creator, const char*)
{
    return d->accept(creator);
}

void ZrSfwAdapterHost::shutdownAdapters()
{
    d->shutdownAll();
}

std::size_t ZrSfwAdapterHost::adapterCount() const
{
    return d->size();
}

struct ZrSfwAdapterManager::Private : CreatorStore {};

ZrSfwAdapterManager::ZrSfwAdapterManager() : d(new Private) {}

ZrSfwAdapterManager::~ZrSfwAdapterManager()
{
    delete d;
}

long ZrSfwAdapterManager::onAdapterCreated(ZrSfwSvcAdpRefCount* creator, const char*)
{
    return d->accept(creator);
}

void ZrSfwAdapterManager::shutdownAdapters()
{
    if (this == &state().adapterManager) {
        // The double's manager: its creators are among the remembered ones.
        shutdownPicked([](const AcceptedCreator& a) { return !a.byHost; });
        return;
    }
    d->shutdownAll();
}

std::size_t ZrSfwAdapterManager::adapterCount() const
{
    if (this == &state().adapterManager) {
        std::size_t n = 0;
        for (const AcceptedCreator& a : acceptedCreators())
            n += !a.byHost;
        return n;
    }
    return d->size();
}
