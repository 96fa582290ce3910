// An adapter implementation library with one plug-in author's mistake,
// chosen at build time, for the plug-in fault tests:
//   ZRPF_OBJECT       none: a ZrpfAdapter as adapter object
//   ZRPF_NULLOBJECT   getAdapterObject stores no adapter object
//   ZRPF_WRONGEXPORT  the entry point is exported as getAdapterObj
//   ZRPF_UNRESOLVED   getAdapterObject calls a function no library defines
//   ZRPF_THROWS       getAdapterObject throws std::runtime_error while the
//                     file named by ZRPF_FAULT_FILE exists, else as OBJECT
//   ZRPF_CRASHES      its static constructor dies of SIGSEGV as it is loaded
//   ZRPF_CTORTHROWS   its static constructor throws std::runtime_error
//   ZRPF_CTOREXITS    its static constructor calls exit(0)
//   ZRPF_CTORWAITS    its static constructor waits for good
#include <QObject>
#include <QString>

#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#define ZRPF_EXPORT extern "C" __attribute__((visibility("default")))

namespace CORBA {
class Object;
}

#if defined(ZRPF_UNRESOLVED)
// Declared, defined nowhere: the loader refuses the library when it binds
// every symbol at load time.
extern "C" void zrpfNotLinkedAnywhere();
#endif

// The adapter object: one method for the shell's call, which throws.
class ZrpfAdapter : public QObject {
    Q_OBJECT
public:
    Q_INVOKABLE QString fail(const QString& /*text*/) { throw std::runtime_error("call refused by the fixture"); }
};

namespace {

#if defined(ZRPF_CRASHES)
__attribute__((constructor)) void crashWhenLoaded()
{
    std::raise(SIGSEGV);
}
#elif defined(ZRPF_CTORTHROWS)
struct ThrowsWhenLoaded {
    ThrowsWhenLoaded() { throw std::runtime_error("constructor refused by the fixture"); }
} s_throwsWhenLoaded;
#elif defined(ZRPF_CTOREXITS)
__attribute__((constructor)) void exitWhenLoaded()
{
    std::exit(0);
}
#elif defined(ZRPF_CTORWAITS)
__attribute__((constructor)) void waitWhenLoaded()
{
    for (;;)
        ::pause();
}
#endif

void makeObject(QObject** object)
{
#if defined(ZRPF_NULLOBJECT)
    *object = nullptr;
#else
#if defined(ZRPF_UNRESOLVED)
    zrpfNotLinkedAnywhere();
#endif
#if defined(ZRPF_THROWS)
    struct stat info;
    const char* fault = std::getenv("ZRPF_FAULT_FILE");
    if (fault && ::stat(fault, &info) == 0)
        throw std::runtime_error("adapter refused by the fixture");
#endif
    *object = new ZrpfAdapter;
#endif
}

}  // namespace

#if defined(ZRPF_WRONGEXPORT)
ZRPF_EXPORT void getAdapterObj(QObject** object)
#else
ZRPF_EXPORT void getAdapterObject(QObject** object)
#endif
{
    makeObject(object);
}

// The reference stays with the module, which releases it.
ZRPF_EXPORT void setCorbaObj(CORBA::Object** /*reference*/) {}

#include "zrpfadapter.moc"
