#include "zrtool.h"

#include "zrtoolversion.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

const char* s_outputTool = "";
std::FILE* s_output = nullptr;
int s_outputCause = 0;  // errno of the first failed write noted, 0 before

// Run by exit: the results must have reached their file.
void checkOutput(int status, void*)
{
    const bool failedBefore = std::ferror(s_output) != 0;
    errno = 0;
    const bool flushed = std::fflush(s_output) == 0;
    if (flushed && !failedBefore)
        return;
    // A write that failed before discarded its text; its errno is known
    // only when it was noted.
    const int error = !flushed && errno != 0 ? errno : s_outputCause;
    const char* cause = error != 0 ? std::strerror(error) : "an earlier write of it failed";
    std::fprintf(stderr, "%s: cannot write standard output: %s\n", s_outputTool, cause);
    std::fflush(stderr);
    if (status == 0)
        ::_exit(1);
}

}  // namespace

bool zrToolStandardOption(const char* arg, const char* tool, const char* usage, std::FILE* out)
{
    if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0)
        std::fputs(usage, out);
    else if (std::strcmp(arg, "--version") == 0)
        std::fprintf(out, "%s (zrsfw) %s\n", tool, ZR_TOOL_VERSION);
    else
        return false;
    zrToolNoteOutput();
    return true;
}

void zrToolCheckOutputAtExit(const char* tool, std::FILE* out)
{
    s_outputTool = tool;
    s_output = out;
    ::on_exit(checkOutput, nullptr);
}

void zrToolNoteOutput()
{
    if (s_output && s_outputCause == 0 && std::ferror(s_output) != 0)
        s_outputCause = errno != 0 ? errno : EIO;
}

int zrToolUsageError(const char* tool, const std::string& reason)
{
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", tool, reason.c_str(), tool);
    return kZrToolUsageStatus;
}
