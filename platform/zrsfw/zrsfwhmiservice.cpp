// Base of the service objects a service host drives.
#include <zrsfw/zrsfwhmiservice.h>
#include <zrsfw/zrsfworbmanager.h>

ZrSfwHmiService::ZrSfwHmiService() : m_pOrbManager(nullptr) {}

ZrSfwHmiService::~ZrSfwHmiService()
{
    // A service destroyed without fini still gives its manager back.
    if (m_pOrbManager)
        m_pOrbManager->releaseObject(false);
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
    if (m_pOrbManager)
        return 0;  // already holds one; a second init takes no second count
    ZrSfwOrbManager* manager = nullptr;
    if (ZrSfwOrbManager::getObject(manager) < 0 || !manager)
        return -1;
    m_pOrbManager = manager;
    return 0;
}

int ZrSfwHmiService::fini()
{
    if (!m_pOrbManager)
        return -1;
    ZrSfwOrbManager* manager = m_pOrbManager;
    m_pOrbManager = nullptr;
    manager->releaseObject(false);
    return 0;
}

ZrSfwOrbManager* ZrSfwHmiService::getOrbManager()
{
    return m_pOrbManager;
}
