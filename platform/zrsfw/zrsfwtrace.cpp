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
    // The words the record (zrsfw_detail::traceRecord) points to until the
    // facility repoints it.
    static unsigned int s_defaultMask;   // 0x7fffffff: let the first line ask
    static unsigned int s_defaultFlags;  // 0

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

    // The facility's test of a line that passed the tests in place.
    static bool accurate(unsigned int lineMask)
    {
        return accurateIf(lineMask & 0xf0000000u, lineMask & 0x0fffffffu, zrsfw_detail::traceRecord, &SfwTrc::getTrc);
    }

private:
    SfwTrc() = delete;
};

ZrTrc* SfwTrc::s_pTrc = nullptr;
unsigned int SfwTrc::s_defaultMask = 0x7fffffffu;
unsigned int SfwTrc::s_defaultFlags = 0;

}  // namespace

ZrTrcCachedInfo_ zrsfw_detail::traceRecord = {&SfwTrc::s_defaultMask, &SfwTrc::s_defaultFlags};

bool zrsfw_detail::accurateTraceOn(unsigned int mask)
{
    return SfwTrc::accurate(mask);
}

void zrsfw_detail::traceLine(unsigned int mask, const char* source, int line, const char* text)
{
    if (!text || !isTraceOn(mask))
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
