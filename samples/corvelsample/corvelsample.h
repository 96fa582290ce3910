// The sample service: a CorvelSample::Service servant, published by the
// module zrtlcorvelservice through the entry points ZRTL_SERVICE_LIBRARY
// defines for it (corvelsample.cpp).
//
// Copy this library to write your own service: implement your interface's
// servant and name it in ZRTL_SERVICE_LIBRARY.
#ifndef CORVELSAMPLE_H
#define CORVELSAMPLE_H

#include <corvelsample.hh>
#include <zrsfw/zrsfwdelivery.h>
#include <zrtlcorvelservice/zrtlcorvelentrypoints.h>

#include <atomic>
#include <string>

// Serves echo and calls and tells subscribed listeners of every echo through
// its delivery. Any ORB thread may call any operation at the same time.
class CorvelSampleService : public POA_CorvelSample::Service {
public:
    // Throws std::system_error when the delivery threads cannot be started.
    CorvelSampleService();
    // Lets what is queued go out for at most a second, then ends the
    // delivery, within a few seconds whatever the listeners do.
    ~CorvelSampleService() override;

    char* echo(const char* text, CORBA::ULongLong& epoch) override;
    CORBA::Long calls(CORBA::ULongLong& epoch) override;
    // Throws CORBA::IMP_LIMIT when the delivery has as many listeners as it
    // takes.
    CORBA::ULongLong subscribe(CorvelSample::Listener_ptr listener) override;
    void unsubscribe(CorvelSample::Listener_ptr listener) override;

    // The service is about to be withdrawn: queues "closing" for the
    // listeners and returns at once, so that the name is unbound without
    // waiting for them.
    void closeServiceInst();

private:
    std::atomic<CORBA::Long> m_nCalls;  // echo calls served
    // The listeners and their events, each handed over by notify on the
    // delivery's threads, never on a request thread.
    ZrSfwDelivery<CorvelSample::Listener, std::string> m_delivery;
};

#endif
