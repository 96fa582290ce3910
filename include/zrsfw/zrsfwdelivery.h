// The listeners of a service that calls its clients back, and the delivery
// of their events: ZrSfwDelivery<Interface, Event>, header only.
//
// No request thread of the service ever calls a listener: post only queues
// the event for every listener, and a few delivery threads of its own send
// it. So a listener that is slow, stuck or gone costs a client's request
// nothing.
//
// Each listener has at most one call in flight. When the call is a twoway
// operation (as the sample's notify), a listener's next event goes out only
// once it answered the last, so it hears its events in the order they were
// posted, whichever thread sends each; and a listener that takes its calls
// and never answers fails with TIMEOUT after kCallTimeoutMs and is dropped.
// A oneway operation gives neither: the listener's ORB may run two oneways
// at once on two threads, and a oneway to a hung listener only fills the
// connection's buffer.
//
// A listener that has not yet taken an event is served by probe threads of
// its own, and by the regular delivery threads only once a call to it
// worked. Anyone may subscribe references that never answer, as many as he
// likes: they wait for the probe threads, where they can delay the first
// events of listeners subscribed after them (and so overflow their queues),
// but never a listener that already took an event. A listener that took
// events and then fails holds one regular thread for at most one call
// timeout, once, and is dropped.
//
// A service names its listener interface, the event it queues (a copyable
// value) and the call that hands one event to one listener:
//
//   ZrSfwDelivery<Sensor::Listener, Crossing> m_delivery{
//       "crossed",                                   // operation, for the trace
//       [](Sensor::Listener_ptr l, const Crossing& c) { l->crossed(c.value); },
//       [](const std::string& why) { ... trace "listener dropped: " + why ... }};
#ifndef ZRSFW_ZRSFWDELIVERY_H
#define ZRSFW_ZRSFWDELIVERY_H

#include <omniORB4/CORBA.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

template <class Interface, class Event>
class ZrSfwDelivery {
public:
    typedef typename Interface::_ptr_type ListenerPtr;
    typedef typename Interface::_var_type ListenerVar;
    // Hands `event` to `listener`, on a delivery thread; a CORBA::Exception
    // it lets out drops the listener. Anything else must not leave it.
    typedef std::function<void(ListenerPtr listener, const Event& event)> Call;
    // Told, on a delivery thread or in post, without any lock held, that a
    // listener was dropped and `why` ("its queue is full", "delivery failed
    // with TRANSIENT on <operation>"). Must not throw.
    typedef std::function<void(const std::string& why)> Dropped;

    // Events waiting for one listener; one more drops the listener.
    static constexpr std::size_t kQueueLimit = 100;
    // Bound of each call to a listener, connecting (and for a twoway call
    // its answer) included, set on the listener's reference by the delivery
    // itself, whatever call timeout the process has.
    static constexpr unsigned int kCallTimeoutMs = 2000;
    // Regular delivery threads, for the listeners that took an event: how
    // many of them may fail at once while the others are still served.
    static constexpr unsigned int kThreads = 4;
    // Probe threads, for the listeners that took none yet: how many of them
    // are tried at once.
    static constexpr unsigned int kProbeThreads = 2;

    // Starts the delivery threads; `operation` names `call` in the reason of
    // a drop. Throws std::system_error when the threads cannot be started.
    ZrSfwDelivery(std::string operation, Call call, Dropped dropped)
        : m_operation(std::move(operation)), m_call(std::move(call)), m_dropped(std::move(dropped)),
          m_nEpoch(randomEpoch())
    {
        std::vector<std::thread> threads;
        try {
            for (unsigned int i = 0; i < kProbeThreads; ++i)
                threads.emplace_back(&ZrSfwDelivery::run, this, false);
            for (unsigned int i = 0; i < kThreads; ++i)
                threads.emplace_back(&ZrSfwDelivery::run, this, true);
        } catch (...) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_bStopping = true;
                for (Pool& pool : m_pools)
                    pool.work.notify_all();
            }
            for (std::thread& thread : threads)
                thread.join();
            throw;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_threads.swap(threads);
    }
    // stop(0).
    ~ZrSfwDelivery() { stop(0); }
    ZrSfwDelivery(const ZrSfwDelivery&) = delete;
    ZrSfwDelivery& operator=(const ZrSfwDelivery&) = delete;

    // Adds `listener` (not nil) unless an equivalent one is subscribed
    // already; the delivery keeps a reference of its own. Returns the epoch.
    CORBA::ULongLong add(ListenerPtr listener)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // _is_equivalent compares references locally, without a call.
        for (const ListenerRef& known : m_listeners)
            if (known->ref->_is_equivalent(listener))
                return m_nEpoch;
        ListenerRef added = std::make_shared<Listener>();
        added->ref = Interface::_duplicate(listener);
        // Bounds connecting and sending to this listener; a listener that
        // accepts no connection fails with TIMEOUT instead of holding a
        // delivery thread for the minutes the system's own connect takes.
        omniORB::setClientCallTimeout(added->ref.in(), kCallTimeoutMs);
        m_listeners.push_back(added);
        return m_nEpoch;
    }

    // Removes the listener equivalent to `listener`, if there is one, with
    // the events still queued for it.
    void remove(ListenerPtr listener)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto it = m_listeners.begin(); it != m_listeners.end(); ++it) {
            if ((*it)->ref->_is_equivalent(listener)) {
                m_listeners.erase(it);
                m_drained.notify_all();
                return;
            }
        }
    }

    // Queues `event` for every listener and returns at once. A listener
    // whose queue is full is dropped. Nothing after stop.
    void post(const Event& event)
    {
        std::vector<ListenerRef> overflowed;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_bStopping)
                return;
            // One thread of its pool woken per listener that now has work and
            // is not being served (its thread passes the rest on when it is
            // done): waking them all on every post cost more than a request.
            unsigned int ready[2] = {0, 0};
            for (const ListenerRef& listener : m_listeners) {
                if (listener->queue.size() < kQueueLimit) {
                    listener->queue.push_back(event);
                    ready[listener->proven] += !listener->busy;
                } else {
                    overflowed.push_back(listener);
                }
            }
            for (const ListenerRef& listener : overflowed)
                drop(listener);
            for (unsigned int i = 0; i < ready[false] && i < kProbeThreads; ++i)
                m_pools[false].work.notify_one();
            for (unsigned int i = 0; i < ready[true] && i < kThreads; ++i)
                m_pools[true].work.notify_one();
        }
        for (std::size_t i = 0; i < overflowed.size(); ++i)
            m_dropped("its queue is full");
    }

    // The subscription epoch: random at the start, one more at every drop.
    CORBA::ULongLong epoch() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_nEpoch;
    }

    // Lets the threads send what is queued for at most `drainMs`, then ends
    // them; each finishes the call it is in (at most kCallTimeoutMs). What
    // is still queued then is not sent. Later calls do nothing.
    void stop(unsigned int drainMs)
    {
        std::vector<std::thread> threads;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (m_bStopping && m_threads.empty())
                return;
            m_drained.wait_for(lock, std::chrono::milliseconds(drainMs), [this] {
                for (const ListenerRef& listener : m_listeners)
                    if (!listener->queue.empty() || listener->busy)
                        return false;
                return true;
            });
            m_bStopping = true;
            threads.swap(m_threads);
            for (Pool& pool : m_pools)
                pool.work.notify_all();
        }
        for (std::thread& thread : threads)
            thread.join();
    }

private:
    struct Listener {
        ListenerVar ref;
        std::deque<Event> queue;  // oldest first, at most kQueueLimit
        bool busy = false;        // a thread sends to it now
        bool proven = false;      // a call to it worked: regular threads
    };
    typedef std::shared_ptr<Listener> ListenerRef;
    // The threads that serve the listeners of one kind (proven or not).
    struct Pool {
        std::condition_variable work;  // one of its listeners became ready, or stop
        std::size_t next = 0;          // where nextReady looks first
    };

    // A start value no earlier run of the service is likely to have used.
    static CORBA::ULongLong randomEpoch()
    {
        std::random_device device;
        return (static_cast<CORBA::ULongLong>(device()) << 32) ^ device();
    }

    // The loop of one thread, serving the proven listeners or the others.
    void run(bool proven)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            ListenerRef listener;
            m_pools[proven].work.wait(lock, [&] { return m_bStopping || (listener = nextReady(proven)); });
            if (m_bStopping)
                return;
            const Event event = listener->queue.front();
            listener->queue.pop_front();
            listener->busy = true;

            // Step 1: the call, without the lock, so that requests and the
            // other delivery threads go on meanwhile.
            lock.unlock();
            std::string failure;
            try {
                m_call(listener->ref.in(), event);
            } catch (const CORBA::Exception& ex) {
                failure = std::string(ex._name()) + " on " + m_operation;
            }
            lock.lock();

            // Step 2: a listener that failed is dropped; one that answered is
            // proven, served by the regular threads from now on; either may
            // be served again.
            listener->busy = false;
            listener->proven = listener->proven || failure.empty();
            const bool dropped = !failure.empty() && drop(listener);
            if (listener->queue.empty())
                m_drained.notify_all();
            else
                m_pools[listener->proven].work.notify_one();
            if (dropped) {
                lock.unlock();
                m_dropped("delivery failed with " + failure);
                lock.lock();
            }
        }
    }

    // The next listener of that kind with an event and no thread on it,
    // round robin, or null. The caller holds m_mutex.
    ListenerRef nextReady(bool proven)
    {
        std::size_t& next = m_pools[proven].next;
        const std::size_t count = m_listeners.size();
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t at = (next + i) % count;
            const ListenerRef& listener = m_listeners[at];
            if (listener->proven == proven && !listener->busy && !listener->queue.empty()) {
                next = at + 1;
                return listener;
            }
        }
        return ListenerRef();
    }

    // Removes `listener` from m_listeners, if it is there, and advances the
    // epoch; true when it was there. The caller holds m_mutex.
    bool drop(const ListenerRef& listener)
    {
        auto it = std::find(m_listeners.begin(), m_listeners.end(), listener);
        if (it == m_listeners.end())
            return false;
        m_listeners.erase(it);
        ++m_nEpoch;
        m_drained.notify_all();
        return true;
    }

    const std::string m_operation;  // set once
    const Call m_call;              // set once
    const Dropped m_dropped;        // set once
    mutable std::mutex m_mutex;          // guards every field below
    Pool m_pools[2];                     // [0] probe threads, [1] regular threads
    std::condition_variable m_drained;   // a queue became empty
    std::vector<ListenerRef> m_listeners;  // subscribed, each once
    CORBA::ULongLong m_nEpoch;
    bool m_bStopping = false;            // set once by stop
    std::vector<std::thread> m_threads;  // running; taken over and joined by stop
};

#endif
