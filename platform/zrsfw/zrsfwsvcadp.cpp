// The adapter host and adapter manager of the framework, and the process-wide
// place where they are installed.
#include "zrsfwinternal.h"

#include <zrsfw/zrsfworbmanager.h>
#include <zrsfw/zrsfwsvcadp.h>

#include <algorithm>

namespace zrsfw_detail {

void CreatorList::remember(ZrSfwSvcAdpRefCount* creator, const char* name)
{
    const std::string key = name ? name : "";
    std::lock_guard<std::mutex> guard(m_lock);
    m_entries.erase(std::remove_if(m_entries.begin(), m_entries.end(),
                                   [&](const Entry& e) { return e.name == key; }),
                    m_entries.end());
    m_entries.push_back(Entry{creator, key});
}

void CreatorList::forget(const std::string& name)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_entries.erase(std::remove_if(m_entries.begin(), m_entries.end(),
                                   [&](const Entry& e) { return e.name == name; }),
                    m_entries.end());
}

std::size_t CreatorList::size() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_entries.size();
}

bool CreatorList::holds(const Entry& e) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return std::any_of(m_entries.begin(), m_entries.end(), [&](const Entry& x) {
        return x.creator == e.creator && x.name == e.name;
    });
}

void CreatorList::drop(const Entry& e)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_entries.erase(std::remove_if(m_entries.begin(), m_entries.end(),
                                   [&](const Entry& x) {
                                       return x.creator == e.creator && x.name == e.name;
                                   }),
                    m_entries.end());
}

void CreatorList::shutdownAll()
{
    std::vector<Entry> copy;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        copy = m_entries;
    }
    // Each call may finish the adapter and so forget (and the module delete)
    // the creator; look again before every call.
    for (const Entry& e : copy) {
        if (!holds(e))
            continue;
        e.creator->onAdapterShutdown();
        if (!holds(e))
            continue;
        e.creator->release(true);
        // A creator whose release did not finish its adapter is not called
        // again either.
        drop(e);
    }
}

namespace {

struct Installed {
    std::mutex lock;  // guards every field below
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

// Never destroyed: adapters may finish from static destructors at exit.
Installed& installed()
{
    static Installed* s = new Installed;
    return *s;
}

}  // namespace

ZrSfwSvcAdpHost* installedHost()
{
    Installed& in = installed();
    std::lock_guard<std::mutex> guard(in.lock);
    return in.host;
}

ZrSfwAdapterManager* installedManager()
{
    Installed& in = installed();
    std::lock_guard<std::mutex> guard(in.lock);
    return in.manager;
}

void adapterFinished(const std::string& name)
{
    // Under the install lock, so that a host or manager cannot be destroyed
    // while its list forgets.
    Installed& in = installed();
    std::lock_guard<std::mutex> guard(in.lock);
    for (CreatorList* list : in.lists)
        list->forget(name);
}

}  // namespace zrsfw_detail

using zrsfw_detail::CreatorList;
using zrsfw_detail::installed;

ZrSfwSvcAdpHost::~ZrSfwSvcAdpHost() = default;

struct ZrSfwAdapterHost::Private {
    CreatorList creators;
};

ZrSfwAdapterHost::ZrSfwAdapterHost() : d(new Private)
{
    auto& in = installed();
    std::lock_guard<std::mutex> guard(in.lock);
    in.host = this;
    zrsfw_detail::addList(in, &d->creators);
}

ZrSfwAdapterHost::~ZrSfwAdapterHost()
{
    {
        auto& in = installed();
        std::lock_guard<std::mutex> guard(in.lock);
        if (in.host == this)
            in.host = nullptr;
        zrsfw_detail::removeList(in, &d->creators);
    }
    delete d;
}

long ZrSfwAdapterHost::onAdapterCreated(ZrSfwSvcAdpRefCount* creator, const char* name)
{
    if (!creator)
        return -1;
    d->creators.remember(creator, name);
    return 0;
}

void ZrSfwAdapterHost::shutdownAdapters()
{
    d->creators.shutdownAll();
}

std::size_t ZrSfwAdapterHost::adapterCount() const
{
    return d->creators.size();
}

struct ZrSfwAdapterManager::Private {
    CreatorList creators;
};

ZrSfwAdapterManager::ZrSfwAdapterManager() : d(new Private)
{
    auto& in = installed();
    std::lock_guard<std::mutex> guard(in.lock);
    in.manager = this;
    zrsfw_detail::addList(in, &d->creators);
}

ZrSfwAdapterManager::~ZrSfwAdapterManager()
{
    {
        auto& in = installed();
        std::lock_guard<std::mutex> guard(in.lock);
        if (in.manager == this)
            in.manager = nullptr;
        zrsfw_detail::removeList(in, &d->creators);
    }
    delete d;
}

long ZrSfwAdapterManager::onAdapterCreated(ZrSfwSvcAdpRefCount* creator, const char* name)
{
    if (!creator)
        return -1;
    d->creators.remember(creator, name);
    return 0;
}

void ZrSfwAdapterManager::shutdownAdapters()
{
    d->creators.shutdownAll();
}

std::size_t ZrSfwAdapterManager::adapterCount() const
{
    return d->creators.size();
}

ZrSfwSvcAdpHost* ZrSfwOrbManager::getHost()
{
    return zrsfw_detail::installedHost();
}

ZrSfwAdapterManager* ZrSfwOrbManager::getZrSfwAdapterManager()
{
    return zrsfw_detail::installedManager();
}
