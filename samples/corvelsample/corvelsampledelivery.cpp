#include "corvelsampledelivery.h"

#include <zrsfw/zrsfwtrace.h>

#include <algorithm>
#include <chrono>
#include <random>

namespace {

const char* const kSource = "samples/corvelsample/corvelsampledelivery";

// A start value no earlier run of the service is likely to have used.
CORBA::ULongLong randomEpoch()
{
    std::random_device device;
    return (static_cast<CORBA::ULongLong>(device()) << 32) ^ device();
}

} // namespace

CorvelSampleDelivery::CorvelSampleDelivery() : m_nEpoch(randomEpoch())
{
    std::vector<std::thread> threads;
    try {
        for (unsigned int i = 0; i < kProbeThreads; ++i)
            threads.emplace_back(&CorvelSampleDelivery::run, this, false);
        for (unsigned int i = 0; i < kThreads; ++i)
            threads.emplace_back(&CorvelSampleDelivery::run, this, true);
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

CorvelSampleDelivery::~CorvelSampleDelivery()
{
    stop(0);
}

CORBA::ULongLong CorvelSampleDelivery::add(CorvelSample::Listener_ptr listener)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // _is_equivalent compares references locally, without a call.
    for (const ListenerPtr& known : m_listeners)
        if (known->ref->_is_equivalent(listener))
            return m_nEpoch;
    ListenerPtr added = std::make_shared<Listener>();
    added->ref = CorvelSample::Listener::_duplicate(listener);
    // Bounds connecting and sending to this listener; a listener that
    // accepts no connection fails with TIMEOUT instead of holding a delivery
    // thread for the minutes the system's own connect takes.
    omniORB::setClientCallTimeout(added->ref.in(), kCallTimeoutMs);
    m_listeners.push_back(added);
    return m_nEpoch;
}

void CorvelSampleDelivery::remove(CorvelSample::Listener_ptr listener)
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

void CorvelSampleDelivery::post(const char* event)
{
    std::vector<ListenerPtr> overflowed;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_bStopping)
            return;
        // One thread of its pool woken per listener that now has work and is
        // not being served (its thread passes the rest on when it is done):
        // waking them all on every echo cost more than the echo itself.
        unsigned int ready[2] = {0, 0};
        for (const ListenerPtr& listener : m_listeners) {
            if (listener->queue.size() < kQueueLimit) {
                listener->queue.emplace_back(event);
                ready[listener->proven] += !listener->busy;
            } else {
                overflowed.push_back(listener);
            }
        }
        for (const ListenerPtr& listener : overflowed)
            drop(listener);
        for (unsigned int i = 0; i < ready[false] && i < kProbeThreads; ++i)
            m_pools[false].work.notify_one();
        for (unsigned int i = 0; i < ready[true] && i < kThreads; ++i)
            m_pools[true].work.notify_one();
    }
    for (std::size_t i = 0; i < overflowed.size(); ++i)
        traceDrop("its queue is full");
}

CORBA::ULongLong CorvelSampleDelivery::epoch() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nEpoch;
}

void CorvelSampleDelivery::stop(unsigned int drainMs)
{
    std::vector<std::thread> threads;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_bStopping && m_threads.empty())
            return;
        m_drained.wait_for(lock, std::chrono::milliseconds(drainMs), [this] {
            for (const ListenerPtr& listener : m_listeners)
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

void CorvelSampleDelivery::run(bool proven)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        ListenerPtr listener;
        m_pools[proven].work.wait(lock, [&] { return m_bStopping || (listener = nextReady(proven)); });
        if (m_bStopping)
            return;
        const std::string event = listener->queue.front();
        listener->queue.pop_front();
        listener->busy = true;

        // Step 1: the call, without the lock, so that requests and the other
        // delivery threads go on meanwhile.
        lock.unlock();
        std::string failure;
        try {
            listener->ref->notify(event.c_str());
        } catch (const CORBA::Exception& ex) {
            failure = std::string(ex._name()) + " on notify";
        }
        lock.lock();

        // Step 2: a listener that failed is dropped; one that answered is
        // proven, served by the regular threads from now on; either may be
        // served again.
        listener->busy = false;
        listener->proven = listener->proven || failure.empty();
        const bool dropped = !failure.empty() && drop(listener);
        if (listener->queue.empty())
            m_drained.notify_all();
        else
            m_pools[listener->proven].work.notify_one();
        if (dropped) {
            lock.unlock();
            traceDrop("delivery failed with " + failure);
            lock.lock();
        }
    }
}

CorvelSampleDelivery::ListenerPtr CorvelSampleDelivery::nextReady(bool proven)
{
    std::size_t& next = m_pools[proven].next;
    const std::size_t count = m_listeners.size();
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = (next + i) % count;
        const ListenerPtr& listener = m_listeners[at];
        if (listener->proven == proven && !listener->busy && !listener->queue.empty()) {
            next = at + 1;
            return listener;
        }
    }
    return ListenerPtr();
}

bool CorvelSampleDelivery::drop(const ListenerPtr& listener)
{
    auto it = std::find(m_listeners.begin(), m_listeners.end(), listener);
    if (it == m_listeners.end())
        return false;
    m_listeners.erase(it);
    ++m_nEpoch;
    m_drained.notify_all();
    return true;
}

void CorvelSampleDelivery::traceDrop(const std::string& why)
{
    if (zrSfwIsTraceOn())
        zrSfwTrace(kSource, __LINE__, ("CorvelSample: listener dropped: " + why).c_str());
}
