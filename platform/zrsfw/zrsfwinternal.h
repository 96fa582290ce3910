// Inside the framework library only: the process's installed adapter host and
// adapter manager, the list of accepted creators each of them keeps, and the
// ORB manager count that services and adapters hold.
#ifndef ZRSFW_ZRSFWINTERNAL_H
#define ZRSFW_ZRSFWINTERNAL_H

#include <zrsfw/zrsfwsvcadp.h>

class ZrSfwOrbManager;

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace zrsfw_detail {

// The creators a host or manager accepted, by adapter name, in the order they
// were announced. A creator stays in the list until its adapter is finished
// (forget), so that the list never names a deleted creator: a module deletes
// a creator right after finishing its adapter.
class CreatorList {
public:
    // Remembers `creator` under `name` (null counts as ""). A creator already
    // remembered under that name is replaced: names are unique among the
    // live adapters of a process.
    void remember(ZrSfwSvcAdpRefCount* creator, const char* name);
    // Forgets the creator of the adapter `name`; nothing when none is known.
    void forget(const std::string& name);
    std::size_t size() const;

    // For each creator remembered when the call starts, in list order and
    // while it is still remembered: onAdapterShutdown(), then release(true).
    // The calls run outside the list lock, because release(true) finishes the
    // adapter, which comes back to forget on the same thread. Afterwards none
    // of those creators is remembered.
    void shutdownAll();

private:
    struct Entry {
        ZrSfwSvcAdpRefCount* creator;
        std::string name;
    };
    bool holds(const Entry& e) const;
    void drop(const Entry& e);
    // Removes every entry for which pred is true. The caller holds m_lock.
    template <typename Pred>
    void eraseIf(Pred pred);

    mutable std::mutex m_lock;     // guards m_entries
    std::vector<Entry> m_entries;  // guarded by m_lock
};

// The installed host (a ZrSfwAdapterHost) and manager, or null.
ZrSfwSvcAdpHost* installedHost();
ZrSfwAdapterManager* installedManager();

// An adapter of the name `name` is finished: the installed host and manager
// forget its creator.
void adapterFinished(const std::string& name);

// Takes one count on the ORB manager into `held` unless `held` already
// holds one (a second init takes no second count). 0, or -1 when the manager
// cannot be had; `held` is then left null.
int holdOrbManager(ZrSfwOrbManager*& held);
// Gives the count in `held` back (never destroying the ORB) and nulls it.
// 0, or -1 when `held` holds none.
int releaseOrbManager(ZrSfwOrbManager*& held);

}  // namespace zrsfw_detail

#endif
