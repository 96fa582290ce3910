// expect: the servant class must derive from a POA_ skeleton
#include <zrtlcorvelservice/zrtlcorvelentrypoints.h>

class NotAServant {};
ZRTL_SERVICE_LIBRARY(NotAServant)
