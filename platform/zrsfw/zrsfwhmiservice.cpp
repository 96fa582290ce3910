// Base of the service objects a service host drives.
#include <zrsfw/zrsfwhmiservice.h>

#include "zrsfwinternal.h"

ZrSfwHmiService::ZrSfwHmiService() : m_pOrbManager(nullptr) {}

ZrSfwHmiService::~ZrSfwHmiService()
{
    // A service destroyed without fini still gives its manager back.
    zrsfw_detail::releaseOrbManager(m_pOrbManager);
}

void ZrSfwHmiService::queryForShutdown(int, bool& agree)
{
    agree = true;
}

void ZrSfwHmiService::cancelShutdown() {}

void ZrSfwHmiService::onMessage(int, const char*, const char*) {}

void ZrSfwHmiService::onStateChange(int) {}

int ZrSfwHmiService::start(int, char**)
{
    return 0;
}

int ZrSfwHmiService::init(int, char*[])
{
    return zrsfw_detail::holdOrbManager(m_pOrbManager);
}

int ZrSfwHmiService::fini()
{
    return zrsfw_detail::releaseOrbManager(m_pOrbManager);
}

ZrSfwOrbManager* ZrSfwHmiService::getOrbManager()
{
    return m_pOrbManager;
}
