#include "corvelsample.h"

CorvelSampleService::CorvelSampleService() : m_nCalls(0) {}

CorvelSampleService::~CorvelSampleService() = default;

char* CorvelSampleService::echo(const char* text)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_nCalls;
    }
    // The listeners are told before the answer is sent, but notify is
    // oneway: an event may reach its listener after the caller has its answer.
    notifyAll(text);
    // The caller owns the result: a copy, freed by the ORB.
    return CORBA::string_dup(text);
}

CORBA::Long CorvelSampleService::calls()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nCalls;
}

void CorvelSampleService::subscribe(CorvelSample::Listener_ptr listener)
{
    if (CORBA::is_nil(listener))
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    // _is_equivalent compares references locally, without a call.
    for (const CorvelSample::Listener_var& known : m_listeners)
        if (known->_is_equivalent(listener))
            return;
    m_listeners.push_back(CorvelSample::Listener::_duplicate(listener));
}

void CorvelSampleService::unsubscribe(CorvelSample::Listener_ptr listener)
{
    if (CORBA::is_nil(listener))
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_listeners.begin(); it != m_listeners.end(); ++it) {
        if ((*it)->_is_equivalent(listener)) {
            m_listeners.erase(it);
            return;
        }
    }
}

void CorvelSampleService::notifyAll(const char* event)
{
    // Call out on a copy, so that a slow listener holds up no other request
    // and a listener that calls back in cannot deadlock.
    std::vector<CorvelSample::Listener_var> listeners;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        listeners = m_listeners;
    }
    std::vector<CorvelSample::Listener_var> dead;
    for (CorvelSample::Listener_var& listener : listeners) {
        try {
            listener->notify(event);
        } catch (const CORBA::Exception&) {
            dead.push_back(listener);
        }
    }
    for (CorvelSample::Listener_var& listener : dead)
        unsubscribe(listener);
}

void CorvelSampleService::closeServiceInst()
{
    notifyAll("closing");
}

// getInstOfService, closeServiceInst and deleteServiceInst.
ZRTL_SERVICE_LIBRARY(CorvelSampleService)
