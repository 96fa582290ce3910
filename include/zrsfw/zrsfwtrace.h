// The framework's trace module "zrsfw", for the framework's own programs and
// for plug-ins that keep no trace module of their own.
#ifndef ZRSFW_ZRSFWTRACE_H
#define ZRSFW_ZRSFWTRACE_H

#include <zrsfw/zrsfwexport.h>
#include <zrtrc/zrtrc.h>

ZRSFW_EXPORTS_BEGIN

// Writes `text` as it stands on the trace module "zrsfw", category
// "Framework" (mask 0x20000001), when the trace facility wants such lines;
// `source` and `line` are the position shown with it (`source` must stay
// valid during the call). Null `text` writes nothing. Any thread may call it.
void zrSfwTrace(const char* source, int line, const char* text);

// True when zrSfwTrace would write a line now; lets a caller skip building
// one. Costs no call into the facility when the channel is off.
bool zrSfwIsTraceOn();

// The same on category "Calls" (mask 0x40000004), the line a service host
// writes for each call it serves. At level 4 it is off unless the mask word
// asks for it (ZRTRC_MASK_zrsfw=0x4fffffff): one line per call would soon
// fill a trace.
void zrSfwTraceCall(const char* source, int line, const char* text);
bool zrSfwIsCallTraceOn();

namespace zrsfw_detail {

// Masks of the framework's trace channels: category "Framework"
// (zrSfwTrace) and category "Adapter" (the adapters' setTrace) at level 2,
// category "Calls" (zrSfwTraceCall) at level 4.
const unsigned int kFrameworkLineMask = 0x20000001u;
const unsigned int kAdapterLineMask = 0x20000002u;
const unsigned int kCallLineMask = 0x40000004u;

// The trace facility's record of the module "zrsfw" (see ZrTrcCachedInfo_),
// for isTraceOn only; the facility keeps it current.
extern ZrTrcCachedInfo_ traceRecord;
// The facility's own test of a line of `mask` that passed the tests in
// place of isTraceOn; registers the module on first use.
bool accurateTraceOn(unsigned int mask);

// Whether the trace module "zrsfw" wants a line of `mask` now, registering
// the module on first use. Inline, so that a line whose channel is off costs
// no call: the record's two pointers and the words behind them are loaded
// and tested in place; only a line that passes asks the facility. The
// facility may repoint the record at any accurateIf, filling a word in before
// it points at it: each pointer is loaded with acquire, the words relaxed.
inline bool isTraceOn(unsigned int mask)
{
    const unsigned int level = mask & 0xf0000000u;
    const unsigned int categories = mask & 0x0fffffffu;
    const unsigned int word = __atomic_load_n(__atomic_load_n(&traceRecord.pMask, __ATOMIC_ACQUIRE), __ATOMIC_RELAXED);
    if ((word & categories) != categories)
        return false;
    if (__atomic_load_n(__atomic_load_n(&traceRecord.pFlags, __ATOMIC_ACQUIRE), __ATOMIC_RELAXED) & 1u)
        return false;
    if (word < level)
        return false;
    return accurateTraceOn(mask);
}

}  // namespace zrsfw_detail

ZRSFW_EXPORTS_END

#endif
