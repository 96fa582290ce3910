// A service implementation library with one plug-in author's mistake,
// chosen at build time, for the plug-in fault tests:
//   ZRPF_WRONGEXPORT  the entry point is exported as getInstanceOfService
//   ZRPF_UNRESOLVED   made with the kit, its IDL stubs and skeletons not
//                     linked in (built as a plain shared library, it links)
//   ZRPF_OTHERKIT     entry points by hand with the record of another major
//                     kit version
//   ZRPF_CTOREXITS    its static constructor calls exit(0)
//   ZRPF_NULLSERVANT  getInstOfService returns no servant
//   ZRPF_THROWS       getInstOfService throws std::runtime_error
//   ZRPF_FINITHROWS   a servant that is published; closeServiceInst throws
//                     std::runtime_error when the service is withdrawn
//   ZRPF_BLOCKS       a published listener whose notify holds the ORB's
//                     thread for 20 s: calls enough to take every thread
//                     of the host's ORB leave it answering nothing
#include <zrorb/zrtao.h>

#include <cstdlib>
#include <stdexcept>

#define ZRPF_EXPORT extern "C" __attribute__((visibility("default")))

#if defined(ZRPF_UNRESOLVED)
#include <corvelsample.hh>
#include <zrtlcorvelservice/zrtlcorvelentrypoints.h>

namespace {

class Listener : public POA_CorvelSample::Listener {
public:
    void notify(const char*) override {}
};

}  // namespace

ZRTL_SERVICE_LIBRARY(Listener)

#elif defined(ZRPF_FINITHROWS) || defined(ZRPF_BLOCKS)
#include <corvelsample.hh>

#include <chrono>
#include <thread>

namespace {

// A listener that hears nothing: any servant will do.
class Listener : public POA_CorvelSample::Listener {
public:
#if defined(ZRPF_BLOCKS)
    void notify(const char*) override { std::this_thread::sleep_for(std::chrono::seconds(20)); }
#else
    void notify(const char*) override {}
#endif
};

Listener* s_pServant = nullptr;  // the host's thread only

}  // namespace

ZRPF_EXPORT TAO_ServantBase* getInstOfService()
{
    if (!s_pServant)
        s_pServant = new Listener;
    return s_pServant;
}

#if defined(ZRPF_FINITHROWS)
ZRPF_EXPORT void closeServiceInst()
{
    throw std::runtime_error("closing refused by the fixture");
}
#endif

#else

#if defined(ZRPF_CTOREXITS)
__attribute__((constructor)) static void exitWhenLoaded()
{
    std::exit(0);
}
#endif

#if defined(ZRPF_OTHERKIT)
// What a kit of another major version would write.
ZRPF_EXPORT const char zrtlPluginRecord[] = "zrtl plug-in record: kit 2.0, service";
#endif

#if defined(ZRPF_WRONGEXPORT)
ZRPF_EXPORT TAO_ServantBase* getInstanceOfService()
#else
ZRPF_EXPORT TAO_ServantBase* getInstOfService()
#endif
{
#if defined(ZRPF_THROWS)
    throw std::runtime_error("servant refused by the fixture");
#else
    return nullptr;
#endif
}

#endif
