// expect: the adapter class must derive from QObject
#include <zrtlcorvelservice/zrtlcorvelentrypoints.h>

class Adapter {
public:
    void setCorbaObj(CORBA::Object_ptr) {}
};
ZRTL_ADAPTER_LIBRARY(Adapter)
