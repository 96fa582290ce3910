// libzrbenchadapter.so: the least adapter implementation library, for the
// adapter benchmarks. It supplies a plain adapter object, ignores the
// service's reference and has no callback servant.
#include <zrorb/zrtao.h>

#include <QObject>

#include <new>

extern "C" {

// A new adapter object for the module, which owns it; null without memory.
__attribute__((visibility("default"))) void getAdapterObject(QObject** object)
{
    if (object)
        *object = new (std::nothrow) QObject;
}

// The reference stays the caller's; nothing is kept.
__attribute__((visibility("default"))) void setCorbaObj(CORBA::Object** obj)
{
    (void)obj;
}

}  // extern "C"
