// expect: conflicting declaration of C function
// A hand-written entry point that returns the wrong type.
#include <zrtlcorvelservice/zrtlcorvelentrypoints.h>

extern "C" void* getInstOfService()
{
    return nullptr;
}
