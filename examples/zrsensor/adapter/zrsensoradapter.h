// The sensor adapter: the client side of ZrSensor::Sensor as a QObject, made
// by the entry points ZRTL_ADAPTER_LIBRARY_WITH_CALLBACK makes.
#ifndef ZRSENSORADAPTER_H
#define ZRSENSORADAPTER_H

#include <zrsensor.hh>
#include <zrtlcorvelservice/zrtlcorvelentrypoints.h>
#include <zrtlcorvelservice/zrtlcorvelreconnect.h>

#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <mutex>

class ZrSensorAdapter;

// The callback servant: passes crossings on to its adapter object as the
// signal limitCrossed, on the ORB's thread, until detach().
class ZrSensorLimitListener : public POA_ZrSensor::LimitListener {
public:
    explicit ZrSensorLimitListener(ZrSensorAdapter* adapter) : m_pAdapter(adapter) {}
    void limitCrossed(const ZrSensor::Crossing& crossing) override;
    // No signal after this returns; the adapter object calls it as it goes.
    void detach();

private:
    std::mutex m_mutex;           // guards m_pAdapter, held while signalling
    ZrSensorAdapter* m_pAdapter;  // not owned; null once detached
};

// The adapter object: one thread at a time, like any QObject; only the
// signal comes on the ORB's thread.
class ZrSensorAdapter : public QObject {
    Q_OBJECT
    Q_PROPERTY(double limit READ limit WRITE setLimit)
    // Empty after a call that worked; else why the last one failed.
    Q_PROPERTY(QString lastError READ lastError)

public:
    ~ZrSensorAdapter() override;

    // The latest reading, 0 on failure.
    Q_INVOKABLE double reading();
    // Records a reading with the sensor; a value out of the sensor's range
    // is refused (lastError says so).
    Q_INVOKABLE void record(double value);
    // Records the readings in turn; when one is out of range, none.
    Q_INVOKABLE void recordAll(const QList<double>& values);
    // The last readings, oldest first: a list of doubles, empty on failure.
    Q_INVOKABLE QVariantList history();
    // The last crossing as {"value", "limit", "above"}, empty on failure.
    Q_INVOKABLE QVariantMap lastCrossing();
    double limit();
    void setLimit(double value);
    QString lastError() const { return m_sLastError; }

    // The entry points' hooks: the sensor's object name, its reference, the
    // listener servant, the listener's reference (subscribed with the
    // sensor, by the first call that reaches it when the sensor was not
    // there yet, with the sensor found again after it moved, and again by a
    // call whose answer carries another epoch than the last subscribe).
    void setCorbaObjName(const char* name);
    void setCorbaObj(CORBA::Object_ptr obj);
    ZrSensorLimitListener* getCallBackServant();
    void setCorbaCallbackObj(CORBA::Object_ptr obj);

signals:
    // A reading crossed the limit: {"value", "limit", "above"}, upwards
    // when above is true.
    void limitCrossed(const QVariantMap& crossing);
    // Crossings may have been missed: `why`. On the thread of the call
    // whose answer, or finding the sensor again, made the adapter subscribe
    // the listener anew.
    void missed(const QString& why);

private:
    // Runs `call(epoch)` on the sensor, found again by name when it moved
    // (ZrTlKit::ServiceReference), then subscribes the listener again when
    // the answer's epoch asks for it; a missing sensor, a value out of
    // range or another CORBA exception is noted in lastError.
    template <class Call>
    void onSensor(const char* what, Call call);
    // Subscribes m_listenerRef with the sensor (ready()), unless there is
    // none or the subscription holds: a subscribe worked and `epoch`, that
    // of the sensor's last answer, is the one it returned. A failure is
    // noted in lastError.
    void subscribe(CORBA::ULongLong epoch);
    // Subscribes m_listenerRef (not nil) with `sensor`, telling missed when
    // that renews a subscription; a CORBA exception passes up.
    void subscribeWith(ZrSensor::Sensor_ptr sensor);

    ZrTlKit::ServiceReference<ZrSensor::Sensor> m_sensor;  // nil without sensor
    ZrTlKit::CallbackServant<ZrSensorLimitListener> m_listener;
    ZrSensor::LimitListener_var m_listenerRef;  // nil until handed in
    bool m_bSubscribed = false;                 // a subscribe of m_listenerRef worked
    CORBA::ULongLong m_nEpoch = 0;              // the epoch the last subscribe returned
    QString m_sLastError;
};

#endif
