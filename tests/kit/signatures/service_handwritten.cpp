// expect: conflicting declaration of C function|differ only in their return type
// A hand-written entry point that returns the wrong type.
#include <zrtlcorvelservice/zrtlcorvelentrypoints.h>

extern "C" void* getInstOfService()
{
    return nullptr;
}
