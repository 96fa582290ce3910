// The framework's trace module "zrsfw": its lazy registration and the line
// test and output of its two channels.
#include <zrsfw/zrsfwtrace.h>
#include <zrtrc/zrtrc.h>

#include "zrsfwinternal.h"

namespace {

// Mask word the module registers with (level 3, every category).
const unsigned int kRegisteredMask = 0x3fffffffu;
const char* const kModuleName = "zrsfw";

// A ZrTrc only to reach the facility's protected calls, never instantiated.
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
        names[2] = "Calls";
        descriptions[2] = "The calls a host serves, one line each as it ends";
        ZrTrc::init(kModuleName, names, descriptions, &s_pTrc, kRegisteredMask, kRegisteredMask);
        trc = __atomic_load_n(&s_pTrc, __ATOMIC_ACQUIRE);
        return trc == reinterpret_cast<ZrTrc*>(1) ? nullptr : trc;
    }

    // The in-place tests first; only a line that passes them asks the
    // facility. The facility may repoint the record at any accurateIf, so it
    // is read with atomic loads (plain loads on this platform).
    static bool isOn(unsigned int lineMask)
    {
        const unsigned int level = lineMask & 0xf0000000u;
        const unsigned int categories = lineMask & 0x0fffffffu;
        const unsigned int* pMask = __atomic_load_n(&s_cachedInfo.pMask, __ATOMIC_ACQUIRE);
        const unsigned int* pFlags = __atomic_load_n(&s_cachedInfo.pFlags, __ATOMIC_ACQUIRE);
        const unsigned int mask = __atomic_load_n(pMask, __ATOMIC_RELAXED);
        if ((mask & categories) != categories)
            return false;
        if (__atomic_load_n(pFlags, __ATOMIC_RELAXED) & 1u)
            return false;
        if (mask < level)
            return false;
        return accurateIf(level, categories, s_cachedInfo, &SfwTrc::getTrc);
    }

private:
    SfwTrc() = delete;
};

ZrTrc* SfwTrc::s_pTrc = nullptr;
unsigned int SfwTrc::s_defaultMask = 0x7fffffffu;
unsigned int SfwTrc::s_defaultFlags = 0;
ZrTrcCachedInfo_ SfwTrc::s_cachedInfo = {&SfwTrc::s_defaultMask, &SfwTrc::s_defaultFlags};

}  // namespace

bool zrsfw_detail::isTraceOn(unsigned int mask)
{
    return SfwTrc::isOn(mask);
}

void zrsfw_detail::traceLine(unsigned int mask, const char* source, int line, const char* text)
{
    if (!text || !SfwTrc::isOn(mask))
        return;
    if (ZrTrc* trc = SfwTrc::getTrc())
        trc->setLineFile(line, source, static_cast<int>(mask), false)("%s", text);
}

void zrSfwTrace(const char* source, int line, const char* text)
{
    zrsfw_detail::traceLine(zrsfw_detail::kFrameworkLineMask, source, line, text);
}

bool zrSfwIsTraceOn()
{
    return zrsfw_detail::isTraceOn(zrsfw_detail::kFrameworkLineMask);
}

void zrSfwTraceCall(const char* source, int line, const char* text)
{
    zrsfw_detail::traceLine(zrsfw_detail::kCallLineMask, source, line, text);
}

bool zrSfwIsCallTraceOn()
{
    return zrsfw_detail::isTraceOn(zrsfw_detail::kCallLineMask);
}
