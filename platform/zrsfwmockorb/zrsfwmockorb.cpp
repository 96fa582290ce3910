// The replacement ORB manager: ZrSfwOrbManager's members forwarding to the
// installed OrbManagerCalls, and the counted references it hands out.
#include "zrsfwmockorb.h"

#include <zrsfw/zrsfworbmanager.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace zrsfwmockorb {

namespace {

// A reference that is no proxy of a remote object: a local object whose
// _add_ref and _remove_ref (reached through CORBA::Object::_duplicate and
// CORBA::release) only count.
class CountedReference : public CORBA::LocalObject {
public:
    CountedReference()
    {
        // What omniORB's own local objects carry: not nil, and counted
        // through _NP_incrRefCount and _NP_decrRefCount.
        _PR_setobj(reinterpret_cast<omniObjRef*>(1));
    }
    void _add_ref() override { ++m_count; }
    // Counts down without ever deleting the object, so a pointer stays usable for identity checks
    // and count queries after its last release.
    void _remove_ref() override;
    long count() const { return m_count; }

private:
    // Starts at 1 for whoever receives the reference from newReference. One _duplicate makes it 2,
    // two releases bring it to 0, and a third gives -1, which is an over-release.
    std::atomic<long> m_count{1};
};

// Never destroyed: code under test may give references back from static
// destructors at exit.
struct State {
    std::mutex lock;                          // guards every field below
    std::vector<CountedReference*> made;      // every newReference, never deleted
    long overReleases = 0;
    DefaultCalls defaults;                    // its users count too
    ZrSfwOrbManager* manager = nullptr;       // made on first use
};

State& state()
{
    // The function-local static makes the first use thread-safe, and holding only a pointer means
    // no destructor runs at exit.
    static State* s = new State;
    return *s;
}

// The installed object is not owned; null selects the defaults.
std::atomic<OrbManagerCalls*> g_installed{nullptr};

OrbManagerCalls& calls()
{
    // Loaded once, so the null check and the dereference see the same pointer even if install runs
    // in between.
    OrbManagerCalls* c = g_installed.load();
    return c ? *c : state().defaults;
}

void CountedReference::_remove_ref()
{
    // Reaching 0 is a balanced release; each release below that counts once more. The lock is
    // taken only on this path, so a reference must not be released while the state lock is held.
    if (--m_count < 0) {
        State& s = state();
        std::lock_guard<std::mutex> guard(s.lock);
        ++s.overReleases;
    }
}

}  // namespace

OrbManagerCalls::~OrbManagerCalls() = default;

long DefaultCalls::getObject()
{
    // Takes the same non-recursive mutex as ZrSfwOrbManager::getObject, which therefore must not
    // hold it when calling here.
    std::lock_guard<std::mutex> guard(state().lock);
    ++m_users;
    return 0;
}

long DefaultCalls::releaseObject(bool)
{
    std::lock_guard<std::mutex> guard(state().lock);
    if (m_users <= 0)
        return -1;
    // Returns the users left: after two getObject calls, three releases return 1, 0 and -1, and
    // the count stays at 0.
    return --m_users;
}

void DefaultCalls::setProcessArguments(int, char**) {}

long DefaultCalls::activatePersistentObject(TAO_ServantBase* servant, const char* name, CORBA::Object*& obj)
{
    // No lock is held here because newReference takes it itself.
    obj = servant && name ? newReference() : nullptr;
    return obj ? 0 : -1;
}

long DefaultCalls::deactivatePersistentObject(CORBA::Object*)
{
    return 0;
}

long DefaultCalls::bindObjectToName(CORBA::Object*, const char*)
{
    return 0;
}

long DefaultCalls::unbindObject(const char*)
{
    return 0;
}

long DefaultCalls::resolveObjectByName(const char* name, CORBA::Object*& obj)
{
    // Names are not looked up: resolving the same name twice gives two distinct references.
    obj = name ? newReference() : nullptr;
    return obj ? 0 : -1;
}

long DefaultCalls::activateTransientObject(TAO_ServantBase* servant, CORBA::Object*& obj)
{
    obj = servant ? newReference() : nullptr;
    return obj ? 0 : -1;
}

long DefaultCalls::deactivateTransientObject(CORBA::Object*)
{
    return 0;
}

void install(OrbManagerCalls* c)
{
    // The caller keeps ownership and must keep the object alive until another pointer or null is
    // installed and calls already running in it have returned.
    g_installed.store(c);
}

CORBA::Object_ptr newReference()
{
    CountedReference* ref = new CountedReference;
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.made.push_back(ref);
    // The list takes no count of its own, so the initial count of 1 passes to the caller.
    return ref;
}

std::vector<CORBA::Object_ptr> references()
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    // The pointers are not duplicated, so the receiver must not release them on account of this
    // call.
    return std::vector<CORBA::Object_ptr>(s.made.begin(), s.made.end());
}

long referenceCount(CORBA::Object_ptr ref)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    // Compares addresses only and never dereferences the argument, so a null or foreign pointer
    // simply gives -1.
    for (CountedReference* r : s.made)
        if (static_cast<CORBA::Object_ptr>(r) == ref)
            return r->count();
    return -1;
}

long overReleases()
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.overReleases;
}

}  // namespace zrsfwmockorb

using zrsfwmockorb::calls;

ZrSfwOrbManager::ZrSfwOrbManager() : d(nullptr) {}

ZrSfwOrbManager::~ZrSfwOrbManager() = default;

long ZrSfwOrbManager::getObject(ZrSfwOrbManager*& manager)
{
    manager = nullptr;
    zrsfwmockorb::State& s = zrsfwmockorb::state();
    {
        // Creation under the lock gives concurrent first callers the same manager. The scope ends
        // before the forwarded call, since DefaultCalls::getObject locks this mutex again.
        std::lock_guard<std::mutex> guard(s.lock);
        if (!s.manager)
            s.manager = new ZrSfwOrbManager;
    }
    const long result = calls().getObject();
    // A negative result leaves the caller's pointer null, as set at the start.
    if (result >= 0) {
        std::lock_guard<std::mutex> guard(s.lock);
        manager = s.manager;
    }
    return result;
}

long ZrSfwOrbManager::releaseObject(bool destroyWhenLast)
{
    return calls().releaseObject(destroyWhenLast);
}

void ZrSfwOrbManager::setProcessArguments(int argc, char** argv)
{
    calls().setProcessArguments(argc, argv);
}

long ZrSfwOrbManager::activatePersistentObject(TAO_ServantBase* servant, const char* name, CORBA::Object*& obj)
{
    // Cleared first, so an installed implementation that fails without writing leaves null rather
    // than the caller's old pointer. That old value is overwritten, not released.
    obj = nullptr;
    return calls().activatePersistentObject(servant, name, obj);
}

long ZrSfwOrbManager::deactivatePersistentObject(CORBA::Object* obj)
{
    return calls().deactivatePersistentObject(obj);
}

long ZrSfwOrbManager::bindObjectToName(CORBA::Object* obj, const char* name)
{
    return calls().bindObjectToName(obj, name);
}

long ZrSfwOrbManager::unbindObject(const char* name)
{
    return calls().unbindObject(name);
}

long ZrSfwOrbManager::resolveObjectByName(const char* name, CORBA::Object*& obj)
{
    obj = nullptr;
    return calls().resolveObjectByName(name, obj);
}

long ZrSfwOrbManager::activateTransientObject(TAO_ServantBase* servant, CORBA::Object*& obj)
{
    obj = nullptr;
    return calls().activateTransientObject(servant, obj);
}

long ZrSfwOrbManager::deactivateTransientObject(CORBA::Object* obj)
{
    return calls().deactivateTransientObject(obj);
}

CORBA::ORB_ptr ZrSfwOrbManager::orb() const
{
    // Nil whatever is installed; this member does not go through OrbManagerCalls.
    return CORBA::ORB::_nil();
}
