#include "zrsensoradapter.h"

void ZrSensorLimitListener::limitCrossed(CORBA::Double value, CORBA::Double limit, CORBA::Boolean above)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_pAdapter)
        emit m_pAdapter->limitCrossed(value, limit, above);
}

void ZrSensorLimitListener::detach()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pAdapter = nullptr;
}

ZrSensorAdapter::~ZrSensorAdapter()
{
    if (m_listener.servant())
        m_listener.servant()->detach();
    if (!CORBA::is_nil(m_listenerRef))
        onSensor("unsubscribe", [this] { m_sensor->unsubscribe(m_listenerRef); });
}

template <class Call>
void ZrSensorAdapter::onSensor(const char* what, Call call)
{
    if (CORBA::is_nil(m_sensor)) {
        m_sLastError = QStringLiteral("%1 failed: no sensor").arg(QLatin1String(what));
        return;
    }
    try {
        call();
        m_sLastError.clear();
    } catch (const CORBA::Exception& ex) {
        m_sLastError = QStringLiteral("%1 failed: %2").arg(QLatin1String(what), QLatin1String(ex._name()));
    }
}

double ZrSensorAdapter::reading()
{
    double value = 0;
    onSensor("reading", [&] { value = m_sensor->reading(); });
    return value;
}

void ZrSensorAdapter::record(double value)
{
    onSensor("record", [&] { m_sensor->record(value); });
}

double ZrSensorAdapter::limit()
{
    double value = 0;
    onSensor("limit", [&] { value = m_sensor->limit(); });
    return value;
}

void ZrSensorAdapter::setLimit(double value)
{
    onSensor("setLimit", [&] { m_sensor->limit(value); });
}

void ZrSensorAdapter::setCorbaObj(CORBA::Object_ptr obj)
{
    try {
        // Nil stays nil; _narrow gives a reference of its own, obj stays the
        // caller's.
        m_sensor = ZrSensor::Sensor::_narrow(obj);
    } catch (const CORBA::Exception&) {
        // No sensor: every call answers "no sensor".
    }
}

ZrSensorLimitListener* ZrSensorAdapter::getCallBackServant()
{
    return m_listener.get(this);
}

void ZrSensorAdapter::setCorbaCallbackObj(CORBA::Object_ptr obj)
{
    m_listener.activated(obj);  // deactivated when the adapter object goes
    ZrSensor::LimitListener_var listener = ZrSensor::LimitListener::_narrow(obj);
    if (CORBA::is_nil(listener))
        return;
    onSensor("subscribe", [&] { m_sensor->subscribe(listener); });
    if (m_sLastError.isEmpty())
        m_listenerRef = listener._retn();
}

// getAdapterObject, setCorbaObj, getCallBackServant and setCorbaCallbackObj.
ZRTL_ADAPTER_LIBRARY_WITH_CALLBACK(ZrSensorAdapter, ZrSensorLimitListener)
