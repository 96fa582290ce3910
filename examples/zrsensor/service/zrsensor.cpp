#include "zrsensor.h"

CORBA::Double ZrSensorService::reading()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_reading;
}

void ZrSensorService::record(CORBA::Double value)
{
    std::vector<ZrSensor::LimitListener_var> listeners;
    CORBA::Double limit;
    bool above;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const bool wasAbove = m_reading > m_limit;
        m_reading = value;
        limit = m_limit;
        above = value > limit;
        if (above == wasAbove)
            return;
        listeners = m_listeners;  // called outside the lock
    }
    for (ZrSensor::LimitListener_var& listener : listeners) {
        try {
            listener->limitCrossed(value, limit, above);  // oneway
        } catch (const CORBA::Exception&) {
            unsubscribe(listener);  // gone
        }
    }
}

CORBA::Double ZrSensorService::limit()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_limit;
}

void ZrSensorService::limit(CORBA::Double value)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_limit = value;
}

void ZrSensorService::subscribe(ZrSensor::LimitListener_ptr listener)
{
    if (CORBA::is_nil(listener))
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const ZrSensor::LimitListener_var& known : m_listeners)
        if (known->_is_equivalent(listener))
            return;
    m_listeners.push_back(ZrSensor::LimitListener::_duplicate(listener));
}

void ZrSensorService::unsubscribe(ZrSensor::LimitListener_ptr listener)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_listeners.begin(); it != m_listeners.end(); ++it) {
        if ((*it)->_is_equivalent(listener)) {
            m_listeners.erase(it);
            return;
        }
    }
}

// getInstOfService, closeServiceInst and deleteServiceInst.
ZRTL_SERVICE_LIBRARY(ZrSensorService)
