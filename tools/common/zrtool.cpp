/*
 * Answers the options the tools share and words their usage errors; exiting is left to the caller,
 * told by the returned bool or status.
 */
#include "zrtool.h"

#include "zrtoolversion.h"

#include <cstring>

bool zrToolStandardOption(const char* arg, const char* tool, const char* usage, std::FILE* out)
{
    // Whole-word matches only: "-hx" prints nothing and returns false.
    if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0)
        std::fputs(usage, out);
    else if (std::strcmp(arg, "--version") == 0)
        std::fprintf(out, "%s (zrsfw) %s\n", tool, ZR_TOOL_VERSION);
    else
        return false;
    std::fflush(out);
    return true;
}

int zrToolUsageError(const char* tool, const std::string& reason)
{
    // `reason` may quote the user's argument, so it is passed as data: a '%' in it prints
    // literally.
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", tool, reason.c_str(), tool);
    return kZrToolUsageStatus;
}
