// expect: decomposes into
// ZRTL_KIT_STRUCT names every field of the struct: one left out does not
// compile (nor does one too many).
#include <zrtlcorvelservice/zrtlcorvelmapping.h>

struct Reading {
    double value;
    double limit;
};

ZRTL_KIT_STRUCT(Reading, value);
