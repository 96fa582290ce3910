// expect: conflicting declaration of C function|conflicting types for
// A hand-written setCorbaObj that takes the reference instead of its address.
#include <zrtlcorvelservice/zrtlcorvelentrypoints.h>

extern "C" void setCorbaObj(CORBA::Object* obj)
{
    (void)obj;
}
