#include "corvelsample.h"

#include <zrsfw/zrsfwtrace.h>

namespace {
const char* const kSource = "samples/corvelsample/corvelsample";

// How long the servant's end lets "closing" and what is queued before it go
// out.
const unsigned int kFinishDrainMs = 1000;

void notify(CorvelSample::Listener_ptr listener, const std::string& event)
{
    listener->notify(event.c_str());
}

// On the framework's trace, module "zrsfw".
void traceDrop(const std::string& why)
{
    if (zrSfwIsTraceOn())
        zrSfwTrace(kSource, __LINE__, ("CorvelSample: listener dropped: " + why).c_str());
}
} // namespace

CorvelSampleService::CorvelSampleService() : m_nCalls(0), m_delivery("notify", notify, traceDrop) {}

CorvelSampleService::~CorvelSampleService()
{
    m_delivery.stop(kFinishDrainMs);
}

char* CorvelSampleService::echo(const char* text, CORBA::ULongLong& epoch)
{
    ++m_nCalls;
    // Queued only: the listeners hear of it a moment later, on the
    // delivery's threads, so the caller never waits for a listener. The
    // text is copied once, and only when somebody listens.
    m_delivery.post(text);
    epoch = m_delivery.epoch();
    // The caller owns the result: a copy, freed by the ORB.
    return CORBA::string_dup(text);
}

CORBA::Long CorvelSampleService::calls(CORBA::ULongLong& epoch)
{
    epoch = m_delivery.epoch();
    return m_nCalls;
}

CORBA::ULongLong CorvelSampleService::subscribe(CorvelSample::Listener_ptr listener)
{
    if (CORBA::is_nil(listener))
        return m_delivery.epoch();
    return m_delivery.add(listener);
}

void CorvelSampleService::unsubscribe(CorvelSample::Listener_ptr listener)
{
    if (!CORBA::is_nil(listener))
        m_delivery.remove(listener);
}

void CorvelSampleService::closeServiceInst()
{
    m_delivery.post("closing");
}

// getInstOfService, closeServiceInst and deleteServiceInst.
ZRTL_SERVICE_LIBRARY(CorvelSampleService)
