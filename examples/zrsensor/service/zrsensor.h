// The sensor service: one ZrSensor::Sensor servant, published by the module
// zrtlcorvelservice through the entry points ZRTL_SERVICE_LIBRARY makes.
#ifndef ZRSENSOR_H
#define ZRSENSOR_H

#include <zrsensor.hh>
#include <zrtlcorvelservice/zrtlcorvelentrypoints.h>

#include <mutex>
#include <vector>

// Any ORB thread may call any operation at the same time.
class ZrSensorService : public POA_ZrSensor::Sensor {
public:
    CORBA::Double reading() override;
    void record(CORBA::Double value) override;
    CORBA::Double limit() override;
    void limit(CORBA::Double value) override;
    void subscribe(ZrSensor::LimitListener_ptr listener) override;
    void unsubscribe(ZrSensor::LimitListener_ptr listener) override;

private:
    std::mutex m_mutex;                                     // guards the three below
    CORBA::Double m_reading = 0;
    CORBA::Double m_limit = 100;
    std::vector<ZrSensor::LimitListener_var> m_listeners;  // subscribed, each once
};

#endif
