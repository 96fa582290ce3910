// The framework's trace module "zrsfw", for the framework's own programs and
// for plug-ins that keep no trace module of their own.
#ifndef ZRSFW_ZRSFWTRACE_H
#define ZRSFW_ZRSFWTRACE_H

#include <zrsfw/zrsfwexport.h>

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

ZRSFW_EXPORTS_END

#endif
