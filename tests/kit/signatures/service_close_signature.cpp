// expect: the servant's closeServiceInst must be void closeServiceInst\(\)
#include <zrtlcorvelservice/zrtlcorvelentrypoints.h>

class Servant : public TAO_ServantBase {
public:
    int closeServiceInst(int how) { return how; }
};
ZRTL_SERVICE_LIBRARY(Servant)
