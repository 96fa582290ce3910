/*
 * Hands ZrItTypedAdapter to the macro that makes the library's entry points.
 */
#include "zrittypedadapter.h"

ZRTL_ADAPTER_LIBRARY(ZrItTypedAdapter)
