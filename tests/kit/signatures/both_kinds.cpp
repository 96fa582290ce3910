// expect: redefinition of .*zrtlPluginRecord
// A library is a service or an adapter implementation library, not both:
// its plug-in record names one kind.
#include <zrtlcorvelservice/zrtlcorvelentrypoints.h>

class Servant : public TAO_ServantBase {};
class Adapter : public QObject {
public:
    void setCorbaObj(CORBA::Object_ptr) {}
};

ZRTL_SERVICE_LIBRARY(Servant)
ZRTL_ADAPTER_LIBRARY(Adapter)
