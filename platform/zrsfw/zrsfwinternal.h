// Inside the framework library only: the process's installed adapter host and
// adapter manager, the list of accepted creators each of them keeps, and the
// ORB manager count that services and adapters hold.
#ifndef ZRSFW_ZRSFWINTERNAL_H
#define ZRSFW_ZRSFWINTERNAL_H

#include <zrsfw/zrsfwguarded.h>
#include <zrsfw/zrsfwsvcadp.h>
#include <zrsfw/zrsfwtrace.h>

class ZrSfwOrbManager;

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace zrsfw_detail {

// The creators a host or manager accepted, in the order they were announced,
// each kept by its identity together with the adapter it serves. A creator
// stays in the list until its adapter is finished (forget), so that the list
// never names a deleted creator: a module deletes a creator right after
// finishing its adapter. Names need not be unique: two service names that
// differ only outside Latin-1 reach the framework as one text, and are two
// adapters all the same.
class CreatorList {
public:
    // Remembers `creator` under `name` (null counts as ""), for the adapter
    // whose init ran last on this thread when that adapter has this name (a
    // module announces a creator right after its adapter's init; see
    // adapterStarted). A creator already remembered is remembered anew.
    void remember(ZrSfwSvcAdpRefCount* creator, const char* name);
    // Forgets the creators of the finished adapter `adapter`, and those
    // remembered under `name` for no known adapter.
    void forget(const void* adapter, const std::string& name);
    std::size_t size() const;

    // For each creator remembered when the call starts, in list order and
    // while it is still remembered: onAdapterShutdown(), then release(true).
    // The calls run outside the list lock, because release(true) finishes the
    // adapter, which comes back to forget on the same thread. A creator found
    // remembered is pinned (see zrSfwRetireCreator) until its calls are done,
    // so that a last release on another thread that ends it meanwhile cannot
    // free it under them. Afterwards none of those creators is remembered.
    void shutdownAll();

private:
    struct Entry {
        ZrSfwSvcAdpRefCount* creator;
        std::string name;
        const void* adapter;  // the adapter it serves; null when not known
    };
    typedef std::vector<Entry> Entries;
    bool holds(const Entry& e);
    // holds(e), and when true, e's creator pinned in the same step.
    bool holdAndPin(const Entry& e);
    void drop(const Entry& e);
    // Removes every entry of `entries` (the caller's locked view) for which
    // pred is true.
    template <typename Pred>
    static void eraseIf(Entries& entries, Pred pred);

    mutable ZrSfwGuarded<Entries, std::mutex> m_entries;
};

// The installed host (a ZrSfwAdapterHost) and manager, or null.
ZrSfwSvcAdpHost* installedHost();
ZrSfwAdapterManager* installedManager();

// The adapter `adapter` (a ZrSfwHmiServiceAdapter) has run its init under
// `name` on this thread: a creator announced next on this thread under that
// name serves it. Kept per thread until the next init on the thread or the
// adapter's end.
void adapterStarted(const void* adapter, const std::string& name);
// The adapter `adapter` of the name `name` is finished: every live host and
// manager forgets its creator.
void adapterFinished(const void* adapter, const std::string& name);

// Takes one count on the ORB manager into `held` unless `held` already
// holds one (a second init takes no second count). 0, or -1 when the manager
// cannot be had; `held` is then left null.
int holdOrbManager(ZrSfwOrbManager*& held);
// Gives the count in `held` back (never destroying the ORB) and nulls it.
// 0, or -1 when `held` holds none.
int releaseOrbManager(ZrSfwOrbManager*& held);

// Writes `text` (null: nothing) with `mask` and the position `source`:`line`
// when the trace module "zrsfw" wants it (isTraceOn, <zrsfw/zrsfwtrace.h>).
void traceLine(unsigned int mask, const char* source, int line, const char* text);

}  // namespace zrsfw_detail

#endif
