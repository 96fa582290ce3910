// Base of the client-side service adapters, with the adapters' trace channel.
#include <zrsfw/zrsfwhmiserviceadapter.h>
#include <zrtrc/zrtrc.h>

#include "zrsfwinternal.h"

namespace {

// Mask of every line of the adapters' trace channel: level 2, category
// "Adapter".
const unsigned int kAdapterLineMask = 0x20000002u;
const unsigned int kAdapterLineLevel = kAdapterLineMask & 0xf0000000u;
const unsigned int kAdapterLineCategories = kAdapterLineMask & 0x0fffffffu;
// Mask word the module registers with (level 3, every category).
const unsigned int kRegisteredMask = 0x3fffffffu;
const char* const kModuleName = "zrsfw";
const char* const kSourceFile = "platform/zrsfw/zrsfwhmiserviceadapter";

// The framework's trace module; a ZrTrc only to reach the facility's
// protected calls, never instantiated.
class SfwTrc : public ZrTrc {
public:
    // 0 until registered, 1 read as no instance, else the instance. Written
    // by the facility only.
    static ZrTrc* s_pTrc;
    // The words the record points to until the facility repoints it.
    static unsigned int s_defaultMask;   // 0x7fffffff: let the first line ask
    static unsigned int s_defaultFlags;  // 0
    // Read in front of every line; kept current by the facility.
    static ZrTrcCachedInfo_ s_cachedInfo;

    // The instance, registering "zrsfw" while the cell is 0. Null when the
    // cell is 1 or the registration left it at 0.
    static ZrTrc* getTrc()
    {
        ZrTrc* trc = __atomic_load_n(&s_pTrc, __ATOMIC_ACQUIRE);
        if (trc == reinterpret_cast<ZrTrc*>(1))
            return nullptr;
        if (trc)
            return trc;
        const char* names[28];
        const char* descriptions[28];
        for (int i = 0; i < 28; ++i) {
            names[i] = "?";
            descriptions[i] = "";
        }
        names[0] = "Framework";
        descriptions[0] = "The service framework";
        names[1] = "Adapter";
        descriptions[1] = "The service adapters and their creators";
        ZrTrc::init(kModuleName, names, descriptions, &s_pTrc, kRegisteredMask, kRegisteredMask);
        trc = __atomic_load_n(&s_pTrc, __ATOMIC_ACQUIRE);
        return trc == reinterpret_cast<ZrTrc*>(1) ? nullptr : trc;
    }

    // The in-place tests first; only a line that passes them asks the
    // facility. The facility may repoint the record at any accurateIf, so it
    // is read with atomic loads (plain loads on this platform).
    static bool isOn()
    {
        const unsigned int* pMask = __atomic_load_n(&s_cachedInfo.pMask, __ATOMIC_ACQUIRE);
        const unsigned int* pFlags = __atomic_load_n(&s_cachedInfo.pFlags, __ATOMIC_ACQUIRE);
        const unsigned int mask = __atomic_load_n(pMask, __ATOMIC_RELAXED);
        if ((mask & kAdapterLineCategories) != kAdapterLineCategories)
            return false;
        if (__atomic_load_n(pFlags, __ATOMIC_RELAXED) & 1u)
            return false;
        if (mask < kAdapterLineLevel)
            return false;
        return accurateIf(kAdapterLineLevel, kAdapterLineCategories, s_cachedInfo, &SfwTrc::getTrc);
    }

private:
    SfwTrc() = delete;
};

ZrTrc* SfwTrc::s_pTrc = nullptr;
unsigned int SfwTrc::s_defaultMask = 0x7fffffffu;
unsigned int SfwTrc::s_defaultFlags = 0;
ZrTrcCachedInfo_ SfwTrc::s_cachedInfo = {&SfwTrc::s_defaultMask, &SfwTrc::s_defaultFlags};

}  // namespace

ZrSfwHmiServiceAdapter::ZrSfwHmiServiceAdapter()
    : m_pOrbManager(nullptr), m_bAnnounced(false), m_bServiceAvailable(true), m_bShutdownRequested(false)
{
}

ZrSfwHmiServiceAdapter::~ZrSfwHmiServiceAdapter()
{
    announceFinished();
    zrsfw_detail::releaseOrbManager(m_pOrbManager);
}

void ZrSfwHmiServiceAdapter::setTrace(const char* line)
{
    if (!line || !SfwTrc::isOn())
        return;
    if (ZrTrc* trc = SfwTrc::getTrc())
        trc->setLineFile(__LINE__, kSourceFile, static_cast<int>(kAdapterLineMask), false)("%s", line);
}

bool ZrSfwHmiServiceAdapter::isTraceOn() const
{
    return SfwTrc::isOn();
}

void ZrSfwHmiServiceAdapter::serviceCreated(const char*)
{
    m_bServiceAvailable = true;
}

void ZrSfwHmiServiceAdapter::serviceRemoved(const char*)
{
    m_bServiceAvailable = false;
}

void ZrSfwHmiServiceAdapter::onAdapterShutdown()
{
    m_bShutdownRequested = true;
}

bool ZrSfwHmiServiceAdapter::isServiceAvailable() const
{
    return m_bServiceAvailable;
}

bool ZrSfwHmiServiceAdapter::isShutdownRequested() const
{
    return m_bShutdownRequested;
}

int ZrSfwHmiServiceAdapter::init(int argc, char* argv[])
{
    const std::string name = argc > 1 && argv && argv[1] ? argv[1] : "";
    if (m_bAnnounced && name != m_sName)
        announceFinished();  // an init under a new name ends the old adapter
    m_sName = name;
    m_bAnnounced = true;
    zrsfw_detail::adapterStarted(this, m_sName);
    return zrsfw_detail::holdOrbManager(m_pOrbManager);
}

int ZrSfwHmiServiceAdapter::fini()
{
    announceFinished();
    return zrsfw_detail::releaseOrbManager(m_pOrbManager);
}

ZrSfwOrbManager* ZrSfwHmiServiceAdapter::getOrbManager()
{
    return m_pOrbManager;
}

void ZrSfwHmiServiceAdapter::announceFinished()
{
    if (!m_bAnnounced)
        return;
    m_bAnnounced = false;
    zrsfw_detail::adapterFinished(this, m_sName);
}
