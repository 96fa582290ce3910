// expect: compiles
// An adapter library written as the sample is: the check that the compile
// flags of this test are right.
#include <zrtlcorvelservice/zrtlcorvelentrypoints.h>

class Listener : public TAO_ServantBase {};
class Adapter : public QObject {
public:
    void setCorbaObj(CORBA::Object_ptr) {}
    Listener* getCallBackServant() { return m_listener.get(); }
    void setCorbaCallbackObj(CORBA::Object_ptr obj) { m_listener.activated(obj); }

private:
    ZrTlKit::CallbackServant<Listener> m_listener;
};

ZRTL_ADAPTER_LIBRARY_WITH_CALLBACK(Adapter, Listener)
