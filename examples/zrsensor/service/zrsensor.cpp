#include "zrsensor.h"

#include <zrsfw/zrsfwtrace.h>

namespace {

const char* const kSource = "zrsensor/service/zrsensor";

void tell(ZrSensor::LimitListener_ptr listener, const ZrSensorCrossing& crossing)
{
    listener->limitCrossed(crossing.value, crossing.limit, crossing.above);  // oneway
}

// On the framework's trace, module "zrsfw".
void traceDrop(const std::string& why)
{
    if (zrSfwIsTraceOn())
        zrSfwTrace(kSource, __LINE__, ("ZrSensor: listener dropped: " + why).c_str());
}

} // namespace

ZrSensorService::ZrSensorService() : m_delivery("limitCrossed", tell, traceDrop) {}

CORBA::Double ZrSensorService::reading()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_reading;
}

void ZrSensorService::record(CORBA::Double value)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const bool wasAbove = m_reading > m_limit;
    m_reading = value;
    const bool above = value > m_limit;
    // Queued only, under the lock so that crossings are queued in the order
    // of the readings; the listeners hear of it a moment later.
    if (above != wasAbove)
        m_delivery.post(ZrSensorCrossing{value, m_limit, above});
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
    if (!CORBA::is_nil(listener))
        m_delivery.add(listener);
}

void ZrSensorService::unsubscribe(ZrSensor::LimitListener_ptr listener)
{
    if (!CORBA::is_nil(listener))
        m_delivery.remove(listener);
}

// getInstOfService, closeServiceInst and deleteServiceInst.
ZRTL_SERVICE_LIBRARY(ZrSensorService)
