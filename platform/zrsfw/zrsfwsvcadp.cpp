// The adapter host and adapter manager of the framework, the process-wide
// place where they are installed, and the ORB manager count the bases hold.
#include "zrsfwinternal.h"

#include <zrsfw/zrsfworbmanager.h>
#include <zrsfw/zrsfwsvcadp.h>

#include <algorithm>
#include <map>

namespace zrsfw_detail {

namespace {

// The creators the framework is calling from a shutdown: how many calls pin
// each, and the deleter of one its module retired meanwhile. Taken after a
// list lock, never before one; no creator is called under it.
struct Pins {
    std::map<ZrSfwSvcAdpRefCount*, int> count;
    std::map<ZrSfwSvcAdpRefCount*, void (*)(ZrSfwSvcAdpRefCount*)> retired;
};
// Never destroyed: creators may be retired from static destructors at exit.
ZrSfwGuarded<Pins, std::mutex>& pins()
{
    static auto* s = new ZrSfwGuarded<Pins, std::mutex>;
    return *s;
}

void pin(ZrSfwSvcAdpRefCount* creator)
{
    ++pins().lock()->count[creator];
}

// Unpins `creator`; the last unpin of a retired creator deletes it.
void unpin(ZrSfwSvcAdpRefCount* creator)
{
    void (*deleter)(ZrSfwSvcAdpRefCount*) = nullptr;
    {
        const auto locked = pins().lock();
        if (--locked->count[creator] > 0)
            return;
        locked->count.erase(creator);
        const auto retired = locked->retired.find(creator);
        if (retired != locked->retired.end()) {
            deleter = retired->second;
            locked->retired.erase(retired);
        }
    }
    if (deleter)
        deleter(creator);
}

}  // namespace

template <typename Pred>
void CreatorList::eraseIf(Entries& entries, Pred pred)
{
    entries.erase(std::remove_if(entries.begin(), entries.end(), pred), entries.end());
}

namespace {

// The adapter whose init ran last on this thread and has not ended, and its
// name; see adapterStarted. This thread's only.
thread_local const void* t_startedAdapter = nullptr;
thread_local std::string t_startedName;

}  // namespace

void adapterStarted(const void* adapter, const std::string& name)
{
    t_startedAdapter = adapter;
    t_startedName = name;
}

void CreatorList::remember(ZrSfwSvcAdpRefCount* creator, const char* name)
{
    const std::string key = name ? name : "";
    const void* const adapter = t_startedAdapter && t_startedName == key ? t_startedAdapter : nullptr;
    const auto entries = m_entries.lock();
    eraseIf(*entries, [&](const Entry& e) { return e.creator == creator; });
    entries->push_back(Entry{creator, key, adapter});
}

void CreatorList::forget(const void* adapter, const std::string& name)
{
    eraseIf(*m_entries.lock(), [&](const Entry& e) { return e.adapter ? e.adapter == adapter : e.name == name; });
}

std::size_t CreatorList::size() const
{
    return m_entries.lock()->size();
}

bool CreatorList::holds(const Entry& e)
{
    const auto entries = m_entries.lock();
    return std::any_of(entries->begin(), entries->end(), [&](const Entry& x) {
        return x.creator == e.creator && x.adapter == e.adapter && x.name == e.name;
    });
}

bool CreatorList::holdAndPin(const Entry& e)
{
    const auto entries = m_entries.lock();
    const bool held = std::any_of(entries->begin(), entries->end(), [&](const Entry& x) {
        return x.creator == e.creator && x.adapter == e.adapter && x.name == e.name;
    });
    if (held)
        pin(e.creator);
    return held;
}

void CreatorList::drop(const Entry& e)
{
    eraseIf(*m_entries.lock(),
            [&](const Entry& x) { return x.creator == e.creator && x.adapter == e.adapter && x.name == e.name; });
}

void CreatorList::shutdownAll()
{
    const Entries copy = *m_entries.lock();
    // Each call may finish the adapter and so forget (and the module delete)
    // the creator; look again before every call.
    for (const Entry& e : copy) {
        if (!holdAndPin(e))
            continue;
        e.creator->onAdapterShutdown();
        if (holds(e)) {
            e.creator->release(true);
            // A creator whose release did not finish its adapter is not
            // called again either.
            drop(e);
        }
        unpin(e.creator);
    }
}

namespace {

// What is installed in the process; reached only under its lock (installed()).
struct Installed {
    ZrSfwAdapterHost* host = nullptr;        // the installed host
    ZrSfwAdapterManager* manager = nullptr;  // the current manager
    // The lists of every live host and manager, installed or replaced by a
    // later one: each of them forgets a finished adapter.
    std::vector<CreatorList*> lists;
};

void addList(Installed& in, CreatorList* list)
{
    in.lists.push_back(list);
}

void removeList(Installed& in, CreatorList* list)
{
    in.lists.erase(std::remove(in.lists.begin(), in.lists.end(), list), in.lists.end());
}

typedef ZrSfwGuarded<Installed, std::mutex> GuardedInstalled;

// The installed host and manager and the lists, under their lock. Never
// destroyed: adapters may finish from static destructors at exit.
GuardedInstalled::Locked installed()
{
    static GuardedInstalled* s = new GuardedInstalled;
    return s->lock();
}

// What a host and a manager keep: the creators they accepted, a list that
// adapterFinished reaches for as long as this object lives, and their own
// installation in `slot` of installed(), from construction until destruction
// unless a later one took the slot over.
template <typename Owner>
class InstalledCreators {
public:
    InstalledCreators(Owner* owner, Owner* Installed::*slot) : m_owner(owner), m_slot(slot)
    {
        const GuardedInstalled::Locked in = installed();
        (*in).*m_slot = m_owner;
        addList(*in, &m_creators);
    }

    ~InstalledCreators()
    {
        const GuardedInstalled::Locked in = installed();
        if ((*in).*m_slot == m_owner)
            (*in).*m_slot = nullptr;
        removeList(*in, &m_creators);
    }

    // Remembers the creator under `name`; 0, or -1 for a null creator.
    long accept(ZrSfwSvcAdpRefCount* creator, const char* name)
    {
        if (!creator)
            return -1;
        m_creators.remember(creator, name);
        return 0;
    }

    void shutdownAll() { m_creators.shutdownAll(); }
    std::size_t size() const { return m_creators.size(); }

private:
    InstalledCreators(const InstalledCreators&) = delete;
    InstalledCreators& operator=(const InstalledCreators&) = delete;

    Owner* const m_owner;
    Owner* Installed::*const m_slot;
    CreatorList m_creators;  // locks itself
};

}  // namespace

ZrSfwSvcAdpHost* installedHost()
{
    return installed()->host;
}

ZrSfwAdapterManager* installedManager()
{
    return installed()->manager;
}

void adapterFinished(const void* adapter, const std::string& name)
{
    if (t_startedAdapter == adapter)
        t_startedAdapter = nullptr;
    // Under the install lock, so that a host or manager cannot be destroyed
    // while its list forgets.
    const GuardedInstalled::Locked in = installed();
    for (CreatorList* list : in->lists)
        list->forget(adapter, name);
}

int holdOrbManager(ZrSfwOrbManager*& held)
{
    if (held)
        return 0;
    ZrSfwOrbManager* manager = nullptr;
    if (ZrSfwOrbManager::getObject(manager) < 0 || !manager)
        return -1;
    held = manager;
    return 0;
}

int releaseOrbManager(ZrSfwOrbManager*& held)
{
    if (!held)
        return -1;
    ZrSfwOrbManager* manager = held;
    held = nullptr;
    manager->releaseObject(false);
    return 0;
}

}  // namespace zrsfw_detail

using zrsfw_detail::Installed;
using zrsfw_detail::InstalledCreators;

ZrSfwSvcAdpHost::~ZrSfwSvcAdpHost() = default;

void zrSfwRetireCreator(ZrSfwSvcAdpRefCount* creator, void (*deleter)(ZrSfwSvcAdpRefCount*))
{
    if (!creator || !deleter)
        return;
    {
        const auto locked = zrsfw_detail::pins().lock();
        if (locked->count.count(creator)) {
            locked->retired[creator] = deleter;
            return;
        }
    }
    deleter(creator);
}

struct ZrSfwAdapterHost::Private : InstalledCreators<ZrSfwAdapterHost> {
    using InstalledCreators::InstalledCreators;
};

ZrSfwAdapterHost::ZrSfwAdapterHost() : d(new Private(this, &Installed::host)) {}

ZrSfwAdapterHost::~ZrSfwAdapterHost()
{
    delete d;
}

long ZrSfwAdapterHost::onAdapterCreated(ZrSfwSvcAdpRefCount* creator, const char* name)
{
    return d->accept(creator, name);
}

void ZrSfwAdapterHost::shutdownAdapters()
{
    d->shutdownAll();
}

std::size_t ZrSfwAdapterHost::adapterCount() const
{
    return d->size();
}

struct ZrSfwAdapterManager::Private : InstalledCreators<ZrSfwAdapterManager> {
    using InstalledCreators::InstalledCreators;
};

ZrSfwAdapterManager::ZrSfwAdapterManager() : d(new Private(this, &Installed::manager)) {}

ZrSfwAdapterManager::~ZrSfwAdapterManager()
{
    delete d;
}

long ZrSfwAdapterManager::onAdapterCreated(ZrSfwSvcAdpRefCount* creator, const char* name)
{
    return d->accept(creator, name);
}

void ZrSfwAdapterManager::shutdownAdapters()
{
    d->shutdownAll();
}

std::size_t ZrSfwAdapterManager::adapterCount() const
{
    return d->size();
}

ZrSfwSvcAdpHost* ZrSfwOrbManager::getHost()
{
    return zrsfw_detail::installedHost();
}

ZrSfwAdapterManager* ZrSfwOrbManager::getZrSfwAdapterManager()
{
    return zrsfw_detail::installedManager();
}
