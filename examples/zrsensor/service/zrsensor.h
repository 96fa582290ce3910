// The sensor service: one ZrSensor::Sensor servant, published by the module
// zrtlcorvelservice through the entry points ZRTL_SERVICE_LIBRARY makes.
#ifndef ZRSENSOR_H
#define ZRSENSOR_H

#include <zrsensor.hh>
#include <zrsfw/zrsfwdelivery.h>
#include <zrtlcorvelservice/zrtlcorvelentrypoints.h>

#include <mutex>

// One crossing of the limit, as the listeners hear of it.
struct ZrSensorCrossing {
    CORBA::Double value;
    CORBA::Double limit;
    CORBA::Boolean above;
};

// Any ORB thread may call any operation at the same time. The listeners
// hear of crossings through the delivery's threads, never on the thread of
// the record that crossed: a listener that never answers delays no client.
class ZrSensorService : public POA_ZrSensor::Sensor {
public:
    // Throws std::system_error when the delivery threads cannot be started.
    ZrSensorService();

    CORBA::Double reading() override;
    void record(CORBA::Double value) override;
    CORBA::Double limit() override;
    void limit(CORBA::Double value) override;
    void subscribe(ZrSensor::LimitListener_ptr listener) override;
    void unsubscribe(ZrSensor::LimitListener_ptr listener) override;

private:
    std::mutex m_mutex;  // guards the two below
    CORBA::Double m_reading = 0;
    CORBA::Double m_limit = 100;
    // The listeners, each once, and the crossings queued for them; ends its
    // threads when the servant goes, within a few seconds.
    ZrSfwDelivery<ZrSensor::LimitListener, ZrSensorCrossing> m_delivery;
};

#endif
