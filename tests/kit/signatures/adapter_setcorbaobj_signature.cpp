// expect: the adapter class needs void setCorbaObj\(CORBA::Object_ptr\)
// The entry point's C parameter type on the typed hook.
#include <zrtlcorvelservice/zrtlcorvelentrypoints.h>

class Adapter : public QObject {
public:
    void setCorbaObj(CORBA::Object** obj) { (void)obj; }
};
ZRTL_ADAPTER_LIBRARY(Adapter)
