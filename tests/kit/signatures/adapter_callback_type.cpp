// expect: the adapter class needs Callback\* getCallBackServant\(\)
// A callback servant of another class than the one the macro names.
#include <zrtlcorvelservice/zrtlcorvelentrypoints.h>

class Listener : public TAO_ServantBase {};
class Other : public TAO_ServantBase {};
class Adapter : public QObject {
public:
    void setCorbaObj(CORBA::Object_ptr) {}
    Other* getCallBackServant() { return nullptr; }
    void setCorbaCallbackObj(CORBA::Object_ptr) {}
};
ZRTL_ADAPTER_LIBRARY_WITH_CALLBACK(Adapter, Listener)
