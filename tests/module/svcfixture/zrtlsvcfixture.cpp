// A service implementation library for the service object's tests, built in
// several variants from this one file:
//   ZRTL_FIXTURE_NO_GETINST     no getInstOfService
//   ZRTL_FIXTURE_NULL_SERVANT   getInstOfService returns null
//   ZRTL_FIXTURE_NO_CLOSE_DELETE no closeServiceInst / deleteServiceInst
// Each variant reports its entry points to the test's listener.
#include <zrorb/zrtao.h>

#define ZRTL_FIXTURE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

class FixtureServant : public PortableServer::ServantBase {};

// Set by the test, read by the entry points; the tests call in from one
// thread only.
void (*s_listener)(const char*) = nullptr;
bool s_throwFromGetInst = false;
FixtureServant* s_pServant = nullptr;

void report(const char* event)
{
    if (s_listener)
        s_listener(event);
}

}  // namespace

// The test's control: `listener` gets the name of every entry point called;
// with `throwFromGetInst` getInstOfService throws CORBA::TRANSIENT.
ZRTL_FIXTURE_EXPORT void zrtlSvcFixtureControl(void (*listener)(const char*), int throwFromGetInst)
{
    s_listener = listener;
    s_throwFromGetInst = throwFromGetInst != 0;
}

// The servant getInstOfService hands out, or null when there is none now.
ZRTL_FIXTURE_EXPORT TAO_ServantBase* zrtlSvcFixtureServant()
{
    return s_pServant;
}

#ifndef ZRTL_FIXTURE_NO_GETINST
// One servant, created on first call; null in the null-servant variant.
ZRTL_FIXTURE_EXPORT TAO_ServantBase* getInstOfService()
{
    report("getInstOfService");
    if (s_throwFromGetInst)
        throw CORBA::TRANSIENT(7, CORBA::COMPLETED_NO);
#ifdef ZRTL_FIXTURE_NULL_SERVANT
    return nullptr;
#else
    if (!s_pServant)
        s_pServant = new FixtureServant;
    return s_pServant;
#endif
}
#endif

#ifndef ZRTL_FIXTURE_NO_CLOSE_DELETE
ZRTL_FIXTURE_EXPORT void closeServiceInst()
{
    report("closeServiceInst");
}

// Gives the servant back; the next getInstOfService makes a new one.
ZRTL_FIXTURE_EXPORT void deleteServiceInst()
{
    report("deleteServiceInst");
    if (s_pServant) {
        s_pServant->_remove_ref();
        s_pServant = nullptr;
    }
}
#endif
