/*
 * Keeps the current reading, a short history and a limit behind one mutex, and detects when a
 * reading moves to the other side of that limit. Both recording operations check the range first,
 * then pass each value through recordLocked, which updates the state and queues a crossing with
 * m_delivery. The delivery later calls tell for the listeners that subscribe handed to it. It also
 * supplies the epoch that the operations return.
 */
#include "zrsensor.h"

#include <zrsfw/zrsfwtrace.h>

namespace {

const char* const kSource = "zrsensor/service/zrsensor";

// Twoway: the delivery thread waits for the listener's answer, within the
// delivery's call timeout.
void tell(ZrSensor::LimitListener_ptr listener, const ZrSensor::Crossing& crossing)
{
    listener->limitCrossed(crossing);
}

// On the framework's trace, module "zrsfw".
void traceDrop(const std::string& why)
{
    if (zrSfwIsTraceOn())
        zrSfwTrace(kSource, __LINE__, ("ZrSensor: listener dropped: " + why).c_str());
}

} // namespace

ZrSensorService::ZrSensorService() : m_delivery("limitCrossed", tell, traceDrop) {}

void ZrSensorService::checkRange(CORBA::Double value)
{
    // Written so that NaN is out of range too.
    if (!(value >= kLowest && value <= kHighest))
        throw ZrSensor::OutOfRange(value, kLowest, kHighest);
}

CORBA::Double ZrSensorService::reading(CORBA::ULongLong& epoch)
{
    epoch = m_delivery.epoch();
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_reading;
}

void ZrSensorService::recordLocked(CORBA::Double value)
{
    // Must be taken before m_reading is overwritten. A reading equal to the limit counts as not
    // above: with limit 100, the readings 100, 101, 150, 100 queue crossings at 101 and at the
    // last 100 only.
    const bool wasAbove = m_reading > m_limit;
    m_reading = value;
    m_history.push_back(value);
    if (m_history.size() > kHistory)
        m_history.pop_front();
    const bool above = value > m_limit;
    // Queued only, under the lock so that crossings are queued in the order
    // of the readings; the listeners hear of it a moment later.
    if (above != wasAbove) {
        m_lastCrossing = ZrSensor::Crossing{value, m_limit, above};
        m_delivery.post(m_lastCrossing);
    }
}

void ZrSensorService::record(CORBA::Double value, CORBA::ULongLong& epoch)
{
    epoch = m_delivery.epoch();
    checkRange(value);
    std::lock_guard<std::mutex> lock(m_mutex);
    recordLocked(value);
}

void ZrSensorService::recordAll(const ZrSensor::Readings& values, CORBA::ULongLong& epoch)
{
    epoch = m_delivery.epoch();
    // A separate pass before the first change, so that a bad value at the end throws with nothing
    // recorded.
    for (CORBA::ULong i = 0; i < values.length(); ++i)
        checkRange(values[i]);
    // Held across the whole batch, so no other client's reading lands between its values.
    std::lock_guard<std::mutex> lock(m_mutex);
    for (CORBA::ULong i = 0; i < values.length(); ++i)
        recordLocked(values[i]);
}

ZrSensor::Readings* ZrSensorService::history(CORBA::ULongLong& epoch)
{
    epoch = m_delivery.epoch();
    std::lock_guard<std::mutex> lock(m_mutex);
    // The _var frees the sequence if filling it throws; _retn then passes ownership to the caller.
    ZrSensor::Readings_var readings = new ZrSensor::Readings;
    readings->length(static_cast<CORBA::ULong>(m_history.size()));
    for (CORBA::ULong i = 0; i < readings->length(); ++i)
        readings[i] = m_history[i];
    return readings._retn();
}

ZrSensor::Crossing ZrSensorService::lastCrossing(CORBA::ULongLong& epoch)
{
    epoch = m_delivery.epoch();
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lastCrossing;
}

CORBA::Double ZrSensorService::limit()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_limit;
}

void ZrSensorService::limit(CORBA::Double value)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Queues no crossing itself; the next reading and the one before it are both compared with the
    // new limit.
    m_limit = value;
}

CORBA::ULongLong ZrSensorService::subscribe(ZrSensor::LimitListener_ptr listener)
{
    if (CORBA::is_nil(listener))
        return m_delivery.epoch();
    return m_delivery.add(listener);
}

void ZrSensorService::unsubscribe(ZrSensor::LimitListener_ptr listener)
{
    if (!CORBA::is_nil(listener))
        m_delivery.remove(listener);
}

// getInstOfService, closeServiceInst and deleteServiceInst.
ZRTL_SERVICE_LIBRARY(ZrSensorService)
