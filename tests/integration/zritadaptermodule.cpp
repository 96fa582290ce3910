// A service module whose service holds an adapter inside the host: start
// makes one adapter and announces its creator to the host's adapter host, as
// a module's creator does; fini says whether the host had already ended it.
// Each step prints one line on standard output (which the host sends to its
// standard error), so a test sees their order:
//   "adapter shutdown"     the creator's onAdapterShutdown
//   "adapter released"     its forced release, which finishes the adapter
//   "fini: adapter ended"  or "fini: adapter alive" (then fini ends it)
#include <zrsfw/zrsfwhmiservice.h>
#include <zrsfw/zrsfwhmiserviceadapter.h>
#include <zrsfw/zrsfworbmanager.h>
#include <zrsfw/zrsfwsvcadp.h>

#include <cstdio>

#define ZRIT_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

void say(const char* line)
{
    std::printf("%s\n", line);
    std::fflush(stdout);
}

class ItAdapter : public ZrSfwHmiServiceAdapter {
public:
    using ZrSfwHmiServiceAdapter::fini;
    using ZrSfwHmiServiceAdapter::init;
};

// The one creator of the service's adapter; ends with it.
class ItCreator final : public ZrSfwSvcAdpRefCount {
public:
    static ItCreator* s_current;  // the live creator, or null; the host's main thread only

    ItCreator()
    {
        char object[] = "ZrItObject";
        char name[] = "zritadapter";
        char* argv[] = {object, name, nullptr};
        m_adapter.init(2, argv);
        s_current = this;
    }
    long addRef() override { return ++m_count; }
    long removeRef() override { return --m_count; }
    long release(bool force) override
    {
        if (--m_count > 0 && !force)
            return m_count;
        if (force)
            say("adapter released");
        end();
        return 0;
    }
    long serviceCreated(const char*) override { return 0; }
    long serviceRemoved(const char*) override { return 0; }
    long onAdapterShutdown() override
    {
        say("adapter shutdown");
        m_adapter.onAdapterShutdown();
        return 0;
    }
    long deleteAdapter() override
    {
        end();
        return 0;
    }

private:
    void end()
    {
        m_adapter.fini();
        s_current = nullptr;
        delete this;
    }

    ItAdapter m_adapter;
    long m_count = 1;
};

ItCreator* ItCreator::s_current = nullptr;

class ZrItAdapterService : public ZrSfwHmiService {
public:
    int init(int argc, char* argv[]) override { return ZrSfwHmiService::init(argc, argv); }
    int start(int, char**) override
    {
        ZrSfwSvcAdpHost* host = ZrSfwOrbManager::getHost();
        if (!host)
            return -1;
        ItCreator* creator = new ItCreator;
        if (host->onAdapterCreated(creator, "zritadapter") < 0) {
            creator->deleteAdapter();
            return -1;
        }
        return 0;
    }
    int fini() override
    {
        if (ItCreator* creator = ItCreator::s_current) {
            say("fini: adapter alive");
            creator->deleteAdapter();
        } else {
            say("fini: adapter ended");
        }
        return ZrSfwHmiService::fini();
    }
};

void destroyService(void* object)
{
    delete static_cast<ZrItAdapterService*>(object);
}

}  // namespace

ZRIT_EXPORT const char* getServiceClassInfo()
{
    return "ZrItAdapterService";
}

ZRIT_EXPORT const char* zrVerGetVersion()
{
    return "@(#) zritadaptermodule";
}

ZRIT_EXPORT ACE_Service_Object* _make_ZrItAdapterService(ACE_Service_Object_Exterminator* deleter)
{
    if (deleter)
        *deleter = &destroyService;
    return new ZrItAdapterService;
}
