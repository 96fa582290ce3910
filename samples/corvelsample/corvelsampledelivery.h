// The listeners of the sample service and the delivery of its events.
//
// No request thread of the service ever calls a listener: post only queues
// the event for every listener, and a few delivery threads of its own send
// it. So a listener that is slow, stuck or gone costs a client's echo
// nothing.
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
// Copy this unit as it is for a service of your own that calls back its
// clients; only the Listener type and its call (deliver) are the sample's.
#ifndef CORVELSAMPLEDELIVERY_H
#define CORVELSAMPLEDELIVERY_H

#include <corvelsample.hh>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CorvelSampleDelivery {
public:
    // Events waiting for one listener; one more drops the listener.
    static const std::size_t kQueueLimit = 100;
    // Bound of each call to a listener, connecting included, set on the
    // listener's reference by the service itself, whatever call timeout the
    // process has.
    static const unsigned int kCallTimeoutMs = 2000;
    // Regular delivery threads, for the listeners that took an event: how
    // many of them may fail at once while the others are still served.
    static const unsigned int kThreads = 4;
    // Probe threads, for the listeners that took none yet: how many of them
    // are tried at once.
    static const unsigned int kProbeThreads = 2;

    // Starts the delivery threads. Throws std::system_error when they cannot
    // be started.
    CorvelSampleDelivery();
    // stop(0).
    ~CorvelSampleDelivery();
    CorvelSampleDelivery(const CorvelSampleDelivery&) = delete;
    CorvelSampleDelivery& operator=(const CorvelSampleDelivery&) = delete;

    // Adds `listener` (not nil) unless an equivalent one is subscribed
    // already; the delivery keeps a reference of its own. Returns the epoch.
    CORBA::ULongLong add(CorvelSample::Listener_ptr listener);
    // Removes the listener equivalent to `listener`, if there is one, with
    // the events still queued for it.
    void remove(CorvelSample::Listener_ptr listener);
    // Queues `event` for every listener and returns at once. A listener
    // whose queue is full is dropped. Nothing after stop.
    void post(const char* event);
    // The subscription epoch: random at the start, one more at every drop.
    CORBA::ULongLong epoch() const;

    // Lets the threads send what is queued for at most `drainMs`,
    // then ends them; each finishes the call it is in (at most
    // kCallTimeoutMs). What is still queued then is not sent. Later calls do
    // nothing.
    void stop(unsigned int drainMs);

private:
    struct Listener {
        CorvelSample::Listener_var ref;
        std::deque<std::string> queue;  // oldest first, at most kQueueLimit
        bool busy = false;              // a thread sends to it now
        bool proven = false;            // a call to it worked: regular threads
    };
    typedef std::shared_ptr<Listener> ListenerPtr;
    // The threads that serve the listeners of one kind (proven or not).
    struct Pool {
        std::condition_variable work;  // one of its listeners became ready, or stop
        std::size_t next = 0;          // where nextReady looks first
    };

    // The loop of one thread, serving the proven listeners or the others.
    void run(bool proven);
    // The next listener of that kind with an event and no thread on it,
    // round robin, or null. The caller holds m_mutex.
    ListenerPtr nextReady(bool proven);
    // Removes `listener` from m_listeners, if it is there, and advances the
    // epoch; true when it was there. The caller holds m_mutex.
    bool drop(const ListenerPtr& listener);
    // Traces the drop of a listener, saying `why`. Call without m_mutex.
    static void traceDrop(const std::string& why);

    mutable std::mutex m_mutex;          // guards every field below
    Pool m_pools[2];                     // [0] probe threads, [1] regular threads
    std::condition_variable m_drained;   // a queue became empty
    std::vector<ListenerPtr> m_listeners;  // subscribed, each once
    CORBA::ULongLong m_nEpoch;
    bool m_bStopping = false;            // set once by stop
    std::vector<std::thread> m_threads;  // running; taken over and joined by stop
};

#endif
