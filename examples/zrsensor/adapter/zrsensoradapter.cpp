#include "zrsensoradapter.h"

#include <zrtlcorvelservice/zrtlcorvelmapping.h>

// The struct's fields, for toQVariant and fromQVariant.
ZRTL_KIT_STRUCT(ZrSensor::Crossing, value, limit, above);

void ZrSensorLimitListener::limitCrossed(const ZrSensor::Crossing& crossing)
{
    // Held across the emit, so detach waits for a running signal. The mutex is not recursive: a
    // directly connected slot must not destroy the adapter.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_pAdapter)
        emit m_pAdapter->limitCrossed(ZrTlKit::toQVariant(crossing).toMap());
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
    // Not looked for again: a sensor that is gone has dropped the listener.
    if (m_bSubscribed && !CORBA::is_nil(m_sensor.get())) {
        try {
            m_sensor->unsubscribe(m_listenerRef);
        } catch (const CORBA::Exception&) {
        }
    }
}

template <class Call>
void ZrSensorAdapter::onSensor(const char* what, Call call)
{
    if (!m_sensor.ready()) {
        m_sLastError = QStringLiteral("%1 failed: no sensor").arg(QLatin1String(what));
        return;
    }
    // What an answer without an epoch (the limit, a refusal) leaves.
    CORBA::ULongLong epoch = m_nEpoch;
    try {
        m_sensor.call([&](ZrSensor::Sensor_ptr) { call(epoch); });
        m_sLastError.clear();
    } catch (const ZrSensor::OutOfRange& ex) {
        m_sLastError = QStringLiteral("%1 failed: %2 lies outside %3..%4")
                           .arg(QLatin1String(what))
                           .arg(ex.value)
                           .arg(ex.lowest)
                           .arg(ex.highest);
    } catch (const CORBA::Exception& ex) {
        m_sLastError = QStringLiteral("%1 failed: %2").arg(QLatin1String(what), QLatin1String(ex._name()));
        return;
    }
    // The sensor answered: subscribe the listener if that has not worked
    // yet (the sensor was not published when the adapter was made), or the
    // sensor may have dropped it since (another epoch).
    subscribe(epoch);
}

void ZrSensorAdapter::subscribe(CORBA::ULongLong epoch)
{
    if (CORBA::is_nil(m_listenerRef) || (m_bSubscribed && epoch == m_nEpoch))
        return;
    try {
        subscribeWith(m_sensor.get());
    } catch (const CORBA::Exception& ex) {
        m_sLastError = QStringLiteral("subscribe failed: %1").arg(QLatin1String(ex._name()));
    }
}

void ZrSensorAdapter::subscribeWith(ZrSensor::Sensor_ptr sensor)
{
    m_nEpoch = sensor->subscribe(m_listenerRef);
    // Crossings sent while the listener was not subscribed are lost: tell it.
    if (m_bSubscribed)
        emit missed(QStringLiteral("crossings may have been missed: the sensor lost the listener, which has been "
                                   "subscribed again"));
    m_bSubscribed = true;
}

double ZrSensorAdapter::reading()
{
    double value = 0;
    onSensor("reading", [&](CORBA::ULongLong& epoch) { value = m_sensor->reading(epoch); });
    return value;
}

void ZrSensorAdapter::record(double value)
{
    onSensor("record", [&](CORBA::ULongLong& epoch) { m_sensor->record(value, epoch); });
}

void ZrSensorAdapter::recordAll(const QList<double>& values)
{
    ZrSensor::Readings readings;
    ZrTlKit::fromQVariant(QVariant::fromValue(values), readings);  // a list of doubles always converts
    onSensor("recordAll", [&](CORBA::ULongLong& epoch) { m_sensor->recordAll(readings, epoch); });
}

QVariantList ZrSensorAdapter::history()
{
    QVariantList readings;
    onSensor("history", [&](CORBA::ULongLong& epoch) {
        ZrSensor::Readings_var got = m_sensor->history(epoch);
        readings = ZrTlKit::toQVariant(got.in()).toList();
    });
    return readings;
}

QVariantMap ZrSensorAdapter::lastCrossing()
{
    QVariantMap crossing;
    onSensor("lastCrossing", [&](CORBA::ULongLong& epoch) {
        crossing = ZrTlKit::toQVariant(m_sensor->lastCrossing(epoch)).toMap();
    });
    return crossing;
}

double ZrSensorAdapter::limit()
{
    double value = 0;
    onSensor("limit", [&](CORBA::ULongLong&) { value = m_sensor->limit(); });
    return value;
}

void ZrSensorAdapter::setLimit(double value)
{
    onSensor("setLimit", [&](CORBA::ULongLong&) { m_sensor->limit(value); });
}

void ZrSensorAdapter::setCorbaObjName(const char* name)
{
    m_sensor.setName(name);
    // Found again (a host restarted, or moved): subscribe there before the
    // call is made again.
    m_sensor.onReconnected([this](ZrSensor::Sensor_ptr sensor) {
        if (!CORBA::is_nil(m_listenerRef))
            subscribeWith(sensor);
    });
}

void ZrSensorAdapter::setCorbaObj(CORBA::Object_ptr obj)
{
    try {
        // Nil stays nil; _narrow gives a reference of its own, obj stays the
        // caller's.
        m_sensor.reset(ZrSensor::Sensor::_narrow(obj));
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
    // Activated by the module, or here when the object name did not
    // resolve; deactivated when the adapter object goes.
    CORBA::Object_ptr listener = m_listener.activated(obj);
    // Our own listener, active in this process: narrowing makes no call. Kept
    // whether or not the subscribe works: the next call that reaches the
    // sensor subscribes it.
    m_listenerRef = ZrSensor::LimitListener::_narrow(listener);
    if (CORBA::is_nil(m_listenerRef))
        return;
    // ready() may find the sensor, and subscribe there.
    if (m_sensor.ready())
        subscribe(m_nEpoch);
    else
        m_sLastError = QStringLiteral("subscribe failed: no sensor");
}

// getAdapterObject, setCorbaObjName, setCorbaObj, getCallBackServant and
// setCorbaCallbackObj.
ZRTL_ADAPTER_LIBRARY_WITH_CALLBACK(ZrSensorAdapter, ZrSensorLimitListener)
