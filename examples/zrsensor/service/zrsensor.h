// The sensor service: one ZrSensor::Sensor servant, published by the module
// zrtlcorvelservice through the entry points ZRTL_SERVICE_LIBRARY makes.
#ifndef ZRSENSOR_H
#define ZRSENSOR_H

#include <zrsensor.hh>
#include <zrsfw/zrsfwdelivery.h>
#include <zrtlcorvelservice/zrtlcorvelentrypoints.h>

#include <deque>
#include <mutex>

// Any ORB thread may call any operation at the same time. The listeners
// hear of crossings through the delivery's threads, never on the thread of
// the record that crossed: a listener that never answers delays no client.
class ZrSensorService : public POA_ZrSensor::Sensor {
public:
    // What record takes, and how many readings history keeps.
    static constexpr double kLowest = -1e6;
    static constexpr double kHighest = 1e6;
    static constexpr std::size_t kHistory = 100;

    // Throws std::system_error when the delivery threads cannot be started.
    ZrSensorService();

    // Each operation's `epoch` is the delivery's subscription epoch.
    CORBA::Double reading(CORBA::ULongLong& epoch) override;
    void record(CORBA::Double value, CORBA::ULongLong& epoch) override;
    void recordAll(const ZrSensor::Readings& values, CORBA::ULongLong& epoch) override;
    ZrSensor::Readings* history(CORBA::ULongLong& epoch) override;
    ZrSensor::Crossing lastCrossing(CORBA::ULongLong& epoch) override;
    CORBA::Double limit() override;
    void limit(CORBA::Double value) override;
    // Throws CORBA::IMP_LIMIT when the delivery has as many listeners as it
    // takes.
    CORBA::ULongLong subscribe(ZrSensor::LimitListener_ptr listener) override;
    void unsubscribe(ZrSensor::LimitListener_ptr listener) override;

private:
    // Throws ZrSensor::OutOfRange unless `value` lies in kLowest..kHighest.
    static void checkRange(CORBA::Double value);
    // Records `value`; the caller holds m_mutex.
    void recordLocked(CORBA::Double value);

    std::mutex m_mutex;  // guards the four below
    CORBA::Double m_reading = 0;
    CORBA::Double m_limit = 100;
    std::deque<CORBA::Double> m_history;  // at most kHistory, oldest first
    ZrSensor::Crossing m_lastCrossing{0, 0, false};
    // The listeners, each once, and the crossings queued for them; ends its
    // threads when the servant goes, within a few seconds.
    ZrSfwDelivery<ZrSensor::LimitListener, ZrSensor::Crossing> m_delivery;
};

#endif
