// The deliveries of a process by the service they belong to.
#include <zrsfw/zrsfwdeliveryregistry.h>
#include <zrsfw/zrsfwguarded.h>

#include <map>
#include <mutex>
#include <utility>

namespace {

struct Entry {
    std::string owner;
    std::function<ZrSfwDeliveryFigures()> read;
};

struct Entries {
    unsigned long long next = 1;
    std::map<unsigned long long, Entry> byId;
};

// Held while an entry is read, so that a delivery's destructor waits for
// the read of its figures to end.
ZrSfwGuarded<Entries, std::mutex>& entries()
{
    static auto* e = new ZrSfwGuarded<Entries, std::mutex>;  // never destroyed: deliveries may end at exit
    return *e;
}

thread_local std::string t_owner;

}  // namespace

ZrSfwDeliveryEntry::ZrSfwDeliveryEntry(std::function<ZrSfwDeliveryFigures()> read)
{
    const auto all = entries().lock();
    m_id = all->next++;
    all->byId.emplace(m_id, Entry{t_owner, std::move(read)});
}

ZrSfwDeliveryEntry::~ZrSfwDeliveryEntry()
{
    entries().lock()->byId.erase(m_id);
}

void zrSfwSetDeliveryOwner(const std::string& owner)
{
    t_owner = owner;
}

bool zrSfwDeliveryFiguresOf(const std::string& owner, ZrSfwDeliveryFigures& sum)
{
    sum = ZrSfwDeliveryFigures();
    bool found = false;
    const auto all = entries().lock();
    for (const auto& entry : all->byId) {
        if (entry.second.owner != owner)
            continue;
        const ZrSfwDeliveryFigures f = entry.second.read();
        sum.listeners += f.listeners;
        sum.droppedListeners += f.droppedListeners;
        sum.droppedEvents += f.droppedEvents;
        sum.queuedBytes += f.queuedBytes;
        sum.callsNow += f.callsNow;
        found = true;
    }
    return found;
}
