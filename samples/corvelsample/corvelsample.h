// The sample service: a CorvelSample::Service servant and the three C entry
// points a service module looks up in a service implementation library.
//
// Copy this library to write your own service: implement your interface's
// servant, and keep the three entry points as they are.
#ifndef CORVELSAMPLE_H
#define CORVELSAMPLE_H

#include <corvelsample.hh>
#include <zrorb/zrtao.h>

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

    // Tells every subscribed listener `event`; a listener that cannot be
    // reached is dropped. Call without holding m_mutex.
    void notifyAll(const char* event);

private:
    std::mutex m_mutex;                                   // guards the two below
    CORBA::Long m_nCalls;                                 // echo calls served
    std::vector<CorvelSample::Listener_var> m_listeners;  // subscribed, each once
};

extern "C" {
// Creates the servant on the first call and returns it on every call; null
// when it cannot be created. The library keeps ownership.
TAO_ServantBase* getInstOfService();
// The service is about to be withdrawn: tells the listeners "closing".
void closeServiceInst();
// Gives the library's count of the servant back; the next getInstOfService
// creates a new one. The servant itself goes when the ORB lets go of it.
void deleteServiceInst();
}

#endif
