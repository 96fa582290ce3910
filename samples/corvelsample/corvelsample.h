// The sample service: a CorvelSample::Service servant, published by the
// module zrtlcorvelservice through the entry points ZRTL_SERVICE_LIBRARY
// defines for it (corvelsample.cpp).
//
// Copy this library to write your own service: implement your interface's
// servant and name it in ZRTL_SERVICE_LIBRARY.
#ifndef CORVELSAMPLE_H
#define CORVELSAMPLE_H

#include <corvelsample.hh>
#include <zrtlcorvelservice/zrtlcorvelentrypoints.h>

#include <mutex>
#include <vector>

// Serves echo and calls and tells subscribed listeners of every echo. Any ORB
// thread may call any operation at the same time.
class CorvelSampleService : public POA_CorvelSample::Service {
public:
    CorvelSampleService();
    ~CorvelSampleService() override;

    char* echo(const char* text) override;
    CORBA::Long calls() override;
    void subscribe(CorvelSample::Listener_ptr listener) override;
    void unsubscribe(CorvelSample::Listener_ptr listener) override;

    // The service is about to be withdrawn: tells the listeners "closing".
    void closeServiceInst();

private:
    // Tells every subscribed listener `event`; a listener that cannot be
    // reached is dropped. Call without holding m_mutex.
    void notifyAll(const char* event);

    std::mutex m_mutex;                                   // guards the two below
    CORBA::Long m_nCalls;                                 // echo calls served
    std::vector<CorvelSample::Listener_var> m_listeners;  // subscribed, each once
};

#endif
