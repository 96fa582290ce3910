// The delivery of a service's events to its listeners, without any
// transport: ZrSfwDeliveryCore<Target, Event>, header only. The CORBA edge
// that services use is ZrSfwDelivery (zrsfwdelivery.h); this core knows a
// listener only as a Target value, a way to tell two targets apart and a
// call that hands one event to one target.
//
// post queues an event once, shared by the queues of every listener, and
// returns at once; delivery threads of the core make the calls. Each
// listener has at most one call in flight, so it hears its events in the
// order they were posted. A listener in a call holds one thread, and only
// one: while every thread is in a call, post starts another, up to one per
// listener (and one per call still hanging to a listener dropped meanwhile),
// so a listener that hangs until its call times out delays no other. Threads beyond ZrSfwDeliveryLimits::threads end after
// kIdleThreadMs without work. post wakes one thread for each listener it
// made ready, the one that waited last first, and only after letting go of
// its lock: each hop from one thread to another costs microseconds, a good
// part of a call to a listener on the same machine.
//
// A listener is dropped, with every event queued for it, when its call
// fails, when its queue holds ZrSfwDeliveryLimits::queueEvents events and
// one more comes, or when it is furthest behind while the events queued
// for all listeners would take more than ZrSfwDeliveryLimits::queueBytes.
// Each drop advances the epoch, adds to the figures and is told to the
// owner with its cause and the events it lost. A loss is never silent.
#ifndef ZRSFW_ZRSFWDELIVERYCORE_H
#define ZRSFW_ZRSFWDELIVERYCORE_H

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

// The bounds of one delivery. The defaults are those of every service that
// names none.
struct ZrSfwDeliveryLimits {
    // Events waiting for one listener; one more drops the listener.
    std::size_t queueEvents = 100;
    // Bytes of the events waiting for the listeners, each event counted once
    // however many listeners it waits for (zrSfwEventBytes). An event that
    // would go beyond drops the listeners furthest behind until it fits; an
    // event larger than this alone drops every listener.
    std::size_t queueBytes = 16u << 20;
    // Listeners at once; add refuses one more.
    std::size_t listeners = 256;
    // Bound of each call to a listener, connecting and answer included. The
    // core does not enforce it: the edge sets it on the listener's reference.
    unsigned int callTimeoutMs = 2000;
    // Delivery threads kept while there is no work; more run while
    // listeners are in calls, one per listener at most.
    unsigned int threads = 4;
};

// Figures of one delivery for an operator, read without waiting for the
// delivery's lock; each is exact at some moment of the read.
struct ZrSfwDeliveryFigures {
    std::size_t listeners = 0;          // subscribed now
    std::uint64_t droppedListeners = 0; // dropped since the start
    std::uint64_t droppedEvents = 0;    // events that never reached a listener they were queued for
    std::size_t queuedBytes = 0;        // bytes of the events queued now, each once
    std::size_t callsNow = 0;           // calls to listeners under way now
};

// The bytes an event takes in the queues: sizeof for a plain value, plus
// its characters for a string. Overload it, in the event's namespace, for
// an event that holds more on the heap.
template <class Event>
std::size_t zrSfwEventBytes(const Event& event)
{
    return sizeof event;
}
inline std::size_t zrSfwEventBytes(const std::string& event)
{
    return sizeof event + event.size();
}

template <class Target, class Event>
class ZrSfwDeliveryCore {
public:
    // Hands `event` to `target` on a delivery thread; returns "" when the
    // listener took it, else the cause of the failure, which drops it.
    // Must not throw.
    typedef std::function<std::string(const Target& target, const Event& event)> Call;
    // Whether two targets are the same listener. Must not throw.
    typedef std::function<bool(const Target& a, const Target& b)> Same;
    // Told that a listener was dropped, `why` naming the cause and the
    // events it lost ("its queue is full, 101 events lost"); on a delivery
    // thread or in post, without the core's lock held. Must not throw.
    typedef std::function<void(const std::string& why)> Dropped;

    // How long a thread beyond ZrSfwDeliveryLimits::threads waits for work
    // before it ends.
    static constexpr unsigned int kIdleThreadMs = 10000;

    // Starts limits.threads threads. Throws std::system_error when they
    // cannot be started.
    ZrSfwDeliveryCore(Call call, Same same, Dropped dropped, const ZrSfwDeliveryLimits& limits = ZrSfwDeliveryLimits())
        : m_limits(limits), m_call(std::move(call)), m_same(std::move(same)), m_dropped(std::move(dropped)),
          m_nEpoch(randomEpoch())
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        try {
            for (unsigned int i = 0; i < m_limits.threads; ++i)
                startThread();
        } catch (...) {
            lock.unlock();
            stop(0);
            throw;
        }
    }
    // stop(0).
    ~ZrSfwDeliveryCore() { stop(0); }
    ZrSfwDeliveryCore(const ZrSfwDeliveryCore&) = delete;
    ZrSfwDeliveryCore& operator=(const ZrSfwDeliveryCore&) = delete;

    // Adds `target` unless the same listener is subscribed already, and
    // returns the epoch; empty, and nothing added, when limits.listeners are
    // subscribed already.
    std::optional<std::uint64_t> add(Target target)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const ListenerRef& known : m_listeners)
            if (m_same(known->target, target))
                return m_nEpoch;
        if (m_listeners.size() >= m_limits.listeners)
            return std::nullopt;
        ListenerRef added = std::make_shared<Listener>(std::move(target));
        m_listeners.push_back(added);
        m_nListeners.store(m_listeners.size(), std::memory_order_relaxed);
        return m_nEpoch;
    }

    // Removes the listener `target` is, if it is subscribed, and discards
    // the events queued for it; a call in flight ends as it ends. Neither a
    // drop nor a loss: the listener asked for it.
    void remove(const Target& target)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const ListenerRef& listener : m_listeners) {
            if (m_same(listener->target, target)) {
                unlink(listener);
                return;
            }
        }
    }

    // Queues an event made of `args` (an Event, or what makes one) for every
    // listener, and returns at once. Makes nothing when nobody listens, and
    // nothing after stop. Throws what making the event throws.
    template <class... Args>
    void post(Args&&... args)
    {
        if (m_nListeners.load(std::memory_order_relaxed) == 0)
            return;
        HeldRef held = std::make_shared<Held>(std::forward<Args>(args)...);
        std::vector<std::string> drops;
        std::vector<WaiterRef> woken;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_bStopping)
                return;
            makeRoom(held->bytes, drops);
            queueForAll(held, drops);
            wake(woken);
        }
        // Signalled once the lock is free, so that a woken thread finds it
        // free instead of running only to wait for it.
        for (const WaiterRef& waiter : woken)
            waiter->signal.notify_one();
        for (const std::string& why : drops)
            m_dropped(why);
    }

    // The subscription epoch: random at the start, one more at every drop.
    std::uint64_t epoch() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_nEpoch;
    }

    // The figures now, without taking the core's lock.
    ZrSfwDeliveryFigures figures() const
    {
        ZrSfwDeliveryFigures f;
        f.listeners = m_nListeners.load(std::memory_order_relaxed);
        f.droppedListeners = m_nDroppedListeners.load(std::memory_order_relaxed);
        f.droppedEvents = m_nDroppedEvents.load(std::memory_order_relaxed);
        f.queuedBytes = m_nQueuedBytes.load(std::memory_order_relaxed);
        f.callsNow = m_nCallsNow.load(std::memory_order_relaxed);
        return f;
    }

    const ZrSfwDeliveryLimits& limits() const { return m_limits; }

    // Lets the threads send what is queued for at most `drainMs`, then ends
    // them; each finishes the call it is in. What is still queued then is
    // not sent and not counted as dropped. Nothing is queued after it.
    // Later calls do nothing.
    void stop(unsigned int drainMs)
    {
        std::list<std::thread> threads;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (m_bStopping)
                return;
            m_drained.wait_for(lock, std::chrono::milliseconds(drainMs), [this] { return m_nBusy == 0 && m_ready.empty(); });
            m_bStopping = true;
            threads.swap(m_threads);
            threads.splice(threads.end(), m_finished);
            for (const WaiterRef& waiter : m_idle)
                waiter->signal.notify_one();
        }
        for (std::thread& thread : threads)
            thread.join();
    }

private:
    // One event and how many listeners' queues hold it.
    struct Held {
        template <class... Args>
        explicit Held(Args&&... args) : event(std::forward<Args>(args)...), bytes(zrSfwEventBytes(event))
        {
        }
        const Event event;
        const std::size_t bytes;
        std::size_t queues = 0;  // guarded by m_mutex
    };
    typedef std::shared_ptr<Held> HeldRef;

    // One subscribed listener. Every field but `target` is guarded by m_mutex.
    struct Listener {
        explicit Listener(Target t) : target(std::move(t)) {}
        const Target target;
        std::deque<HeldRef> queue;  // oldest first, at most m_limits.queueEvents
        bool busy = false;          // a thread is in a call to it
        bool ready = false;         // in m_ready
        bool subscribed = true;     // in m_listeners
    };
    typedef std::shared_ptr<Listener> ListenerRef;

    // How a thread waiting for work is woken: each thread waits on its own
    // signal, so that post wakes the one that waited last (its stack and
    // its connection are the warmest) and only that one. Shared with post,
    // which signals it after letting go of m_mutex.
    struct Waiter {
        std::condition_variable signal;
        bool claimed = false;  // taken off m_idle by post for a ready listener; guarded by m_mutex
    };
    typedef std::shared_ptr<Waiter> WaiterRef;

    // A start value no earlier run of the service is likely to have used.
    static std::uint64_t randomEpoch()
    {
        std::random_device device;
        return (static_cast<std::uint64_t>(device()) << 32) ^ device();
    }

    static std::string lostText(const std::string& why, std::size_t lost)
    {
        return why + ", " + std::to_string(lost) + (lost == 1 ? " event lost" : " events lost");
    }

    // Step 1 of post: drops the listeners furthest behind until `bytes` more
    // fit under the byte bound, or every listener when they never can.
    void makeRoom(std::size_t bytes, std::vector<std::string>& drops)
    {
        if (bytes > m_limits.queueBytes) {
            const std::string why = "an event of " + std::to_string(bytes) + " bytes is larger than the queues' bound of " +
                                    std::to_string(m_limits.queueBytes) + " bytes";
            while (!m_listeners.empty())
                drops.push_back(lostText(why, drop(m_listeners.front())));
            return;
        }
        while (m_nQueuedBytesLocked + bytes > m_limits.queueBytes && !m_held.empty()) {
            const Held* oldest = m_held.front().get();
            const std::string why = "the queues are full (" + std::to_string(m_limits.queueBytes) +
                                    " bytes) and it is furthest behind";
            for (std::size_t i = 0; i < m_listeners.size();) {
                const ListenerRef listener = m_listeners[i];
                if (!listener->queue.empty() && listener->queue.front().get() == oldest)
                    drops.push_back(lostText(why, drop(listener)));
                else
                    ++i;
            }
        }
    }

    // Step 2 of post: queues `held` for every listener; drops one whose
    // queue is full.
    void queueForAll(const HeldRef& held, std::vector<std::string>& drops)
    {
        for (std::size_t i = 0; i < m_listeners.size();) {
            const ListenerRef listener = m_listeners[i];
            if (listener->queue.size() >= m_limits.queueEvents) {
                drops.push_back(lostText("its queue is full", drop(listener)));
                continue;
            }
            listener->queue.push_back(held);
            if (!listener->busy && !listener->ready) {
                listener->ready = true;
                m_ready.push_back(listener);
            }
            ++i;
        }
        held->queues = m_listeners.size();
        if (held->queues > 0) {
            m_held.push_back(held);
            addQueuedBytes(held->bytes, true);
        }
    }

    // Step 3 of post: a thread for every ready listener that none was woken
    // for yet, waiting ones first (the last to wait first, to be signalled
    // by the caller into `woken`), new ones started while every thread is in
    // a call. Threads stay within the kept ones, one per listener and one
    // per call still running to a listener no longer subscribed (at most
    // limits.listeners of those).
    void wake(std::vector<WaiterRef>& woken)
    {
        std::size_t needed = m_ready.size() > m_nClaimed ? m_ready.size() - m_nClaimed : 0;
        for (; needed > 0 && !m_idle.empty(); --needed) {
            woken.push_back(m_idle.back());
            m_idle.pop_back();
            woken.back()->claimed = true;
            ++m_nClaimed;
        }
        joinFinished();
        const std::size_t most =
            m_limits.threads + m_listeners.size() + std::min(m_nOrphanCalls, m_limits.listeners);
        try {
            for (; needed > 0 && m_threads.size() < most; --needed)
                startThread();
        } catch (const std::system_error&) {
            // The threads that run serve the listeners later: late, not lost.
        }
    }

    void addQueuedBytes(std::size_t bytes, bool add)
    {
        m_nQueuedBytesLocked = add ? m_nQueuedBytesLocked + bytes : m_nQueuedBytesLocked - bytes;
        m_nQueuedBytes.store(m_nQueuedBytesLocked, std::memory_order_relaxed);
    }

    // `held` leaves one queue; m_held lets go of the events no queue holds.
    // (Those are at its front: the listener that holds the oldest event
    // holds every later one.) The caller holds m_mutex.
    void release(const HeldRef& held)
    {
        if (--held->queues > 0)
            return;
        addQueuedBytes(held->bytes, false);
        while (!m_held.empty() && m_held.front()->queues == 0)
            m_held.pop_front();
    }

    // Takes `listener` out of m_listeners and empties its queue; returns how
    // many events were in it. By value: the caller's reference may be the
    // element erased. The caller holds m_mutex.
    std::size_t unlink(const ListenerRef listener)
    {
        m_listeners.erase(std::find(m_listeners.begin(), m_listeners.end(), listener));
        m_nListeners.store(m_listeners.size(), std::memory_order_relaxed);
        listener->subscribed = false;
        m_nOrphanCalls += listener->busy;
        const std::size_t lost = listener->queue.size();
        for (const HeldRef& held : listener->queue)
            release(held);
        listener->queue.clear();
        if (listener->ready) {
            m_ready.erase(std::find(m_ready.begin(), m_ready.end(), listener));
            listener->ready = false;
        }
        m_drained.notify_all();
        return lost;
    }

    // Unlinks `listener` (subscribed), advances the epoch and counts the
    // drop; returns the events it lost: those of its queue and the one that
    // failed or found no room. The caller holds m_mutex.
    std::size_t drop(const ListenerRef listener)
    {
        const std::size_t lost = unlink(listener) + 1;
        ++m_nEpoch;
        m_nDroppedListeners.fetch_add(1, std::memory_order_relaxed);
        m_nDroppedEvents.fetch_add(lost, std::memory_order_relaxed);
        return lost;
    }

    // Starts one more thread. The caller holds m_mutex.
    void startThread()
    {
        m_threads.emplace_back(&ZrSfwDeliveryCore::run, this);
    }

    // Joins the threads that ended for want of work. The caller holds
    // m_mutex; those threads take it no more.
    void joinFinished()
    {
        for (std::thread& thread : m_finished)
            thread.join();
        m_finished.clear();
    }

    // The loop of one thread: the next ready listener, one call to it, and
    // what the answer means.
    void run()
    {
        const WaiterRef self = std::make_shared<Waiter>();
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            // Step 1: wait for a ready listener, on m_idle until post takes
            // this thread off for one; a thread beyond the kept ones that
            // found none for a while ends.
            if (!m_bStopping && m_ready.empty()) {
                self->claimed = false;
                m_idle.push_back(self);
                const bool woken = self->signal.wait_for(lock, std::chrono::milliseconds(kIdleThreadMs),
                                                         [&] { return m_bStopping || self->claimed; });
                if (self->claimed)
                    --m_nClaimed;
                else
                    m_idle.erase(std::find(m_idle.begin(), m_idle.end(), self));
                if (m_bStopping)
                    return;
                if (!woken && m_threads.size() > m_limits.threads) {
                    finish();
                    return;
                }
                continue;  // another thread may have served the listener meanwhile
            }
            if (m_bStopping)
                return;
            const ListenerRef listener = m_ready.front();
            m_ready.pop_front();
            listener->ready = false;
            const HeldRef held = listener->queue.front();
            listener->queue.pop_front();
            release(held);
            listener->busy = true;
            m_nCallsNow.store(++m_nBusy, std::memory_order_relaxed);

            // Step 2: the call, without the lock, so that posts and the
            // other threads go on meanwhile.
            lock.unlock();
            const std::string failure = m_call(listener->target, held->event);
            lock.lock();

            // Step 3: a listener that failed is dropped with what it lost;
            // one that answered is ready again if more waits for it.
            listener->busy = false;
            m_nCallsNow.store(--m_nBusy, std::memory_order_relaxed);
            m_nOrphanCalls -= !listener->subscribed;
            std::string why;
            if (!failure.empty() && listener->subscribed)
                why = lostText("delivery failed with " + failure, drop(listener));
            else if (listener->subscribed && !listener->queue.empty()) {
                listener->ready = true;
                m_ready.push_back(listener);
            }
            if (m_nBusy == 0 && m_ready.empty())
                m_drained.notify_all();
            if (!why.empty()) {
                lock.unlock();
                m_dropped(why);
                lock.lock();
            }
        }
    }

    // Moves this thread's own handle to m_finished, for the next post or
    // stop to join. The caller holds m_mutex.
    void finish()
    {
        const std::thread::id self = std::this_thread::get_id();
        for (auto it = m_threads.begin(); it != m_threads.end(); ++it) {
            if (it->get_id() == self) {
                m_finished.splice(m_finished.end(), m_threads, it);
                return;
            }
        }
    }

    const ZrSfwDeliveryLimits m_limits;  // set once
    const Call m_call;                   // set once
    const Same m_same;                   // set once
    const Dropped m_dropped;             // set once
    mutable std::mutex m_mutex;          // guards every field below but the atomics
    std::condition_variable m_drained;   // nothing ready and nobody in a call
    std::vector<ListenerRef> m_listeners;  // subscribed, each once
    std::deque<ListenerRef> m_ready;       // with events and no call in flight, to be served in this order
    std::deque<HeldRef> m_held;            // events in post order; those no queue holds are trimmed from the front
    std::size_t m_nQueuedBytesLocked = 0;  // the bytes of the events in m_held that a queue holds
    std::vector<WaiterRef> m_idle;         // threads waiting for work, the last to wait last
    std::size_t m_nClaimed = 0;            // threads taken off m_idle that have not looked for work yet
    std::size_t m_nBusy = 0;               // threads in a call
    std::size_t m_nOrphanCalls = 0;        // of them, calls to listeners no longer subscribed
    std::uint64_t m_nEpoch;
    bool m_bStopping = false;              // set once by stop
    std::list<std::thread> m_threads;      // running; taken over and joined by stop
    std::list<std::thread> m_finished;     // ended for want of work; joined by the next post or stop
    // The figures, written under m_mutex, read without it.
    std::atomic<std::size_t> m_nListeners{0};
    std::atomic<std::uint64_t> m_nDroppedListeners{0};
    std::atomic<std::uint64_t> m_nDroppedEvents{0};
    std::atomic<std::size_t> m_nQueuedBytes{0};
    std::atomic<std::size_t> m_nCallsNow{0};  // m_nBusy
};

#endif
