// expect: compiles
// A service library written as the sample is: the check that the compile
// flags of this test are right.
#include <zrtlcorvelservice/zrtlcorvelentrypoints.h>

class Servant : public TAO_ServantBase {
public:
    void closeServiceInst() noexcept {}
};

ZRTL_SERVICE_LIBRARY(Servant)
