// A service implementation library with one plug-in author's mistake,
// chosen at build time, for the plug-in fault tests:
//   ZRPF_WRONGEXPORT  the entry point is exported as getInstanceOfService
//   ZRPF_UNRESOLVED   getInstOfService calls a function no library defines
//   ZRPF_NULLSERVANT  getInstOfService returns no servant
//   ZRPF_THROWS       getInstOfService throws std::runtime_error
//   ZRPF_FINITHROWS   a servant that is published; closeServiceInst throws
//                     std::runtime_error when the service is withdrawn
#include <zrorb/zrtao.h>

#include <stdexcept>

#define ZRPF_EXPORT extern "C" __attribute__((visibility("default")))

#if defined(ZRPF_FINITHROWS)
#include <corvelsample.hh>

namespace {

// A listener that hears nothing: any servant will do.
class Listener : public POA_CorvelSample::Listener {
public:
    void notify(const char*) override {}
};

Listener* s_pServant = nullptr;  // the host's thread only

}  // namespace

ZRPF_EXPORT TAO_ServantBase* getInstOfService()
{
    if (!s_pServant)
        s_pServant = new Listener;
    return s_pServant;
}

ZRPF_EXPORT void closeServiceInst()
{
    throw std::runtime_error("closing refused by the fixture");
}

#else

#if defined(ZRPF_UNRESOLVED)
// Declared, defined nowhere: the loader refuses the library when it binds
// every symbol at load time.
extern "C" TAO_ServantBase* zrpfNotLinkedAnywhere();
#endif

#if defined(ZRPF_WRONGEXPORT)
ZRPF_EXPORT TAO_ServantBase* getInstanceOfService()
#else
ZRPF_EXPORT TAO_ServantBase* getInstOfService()
#endif
{
#if defined(ZRPF_UNRESOLVED)
    return zrpfNotLinkedAnywhere();
#elif defined(ZRPF_THROWS)
    throw std::runtime_error("servant refused by the fixture");
#else
    return nullptr;
#endif
}

#endif
