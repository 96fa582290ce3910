// An adapter implementation library whose setCorbaObj raises a CORBA system
// exception, for the shell's output test: the adapter's init catches it and
// prints it to standard output.
#include <omniORB4/CORBA.h>

#define ZRFAULT_EXPORT extern "C" __attribute__((visibility("default")))

// No adapter object: the exception alone is what the test looks at.
ZRFAULT_EXPORT void getAdapterObject(void** object)
{
    *object = nullptr;
}

ZRFAULT_EXPORT void setCorbaObj(CORBA::Object** /*obj*/)
{
    throw CORBA::TRANSIENT(0, CORBA::COMPLETED_NO);
}
