#include "zrtool.h"

#include "zrtoolversion.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace {

std::FILE* s_results = stdout;  // set once in main, before other threads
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

std::FILE* zrToolSeparateResults()
{
    const int resultsFd = ::dup(STDOUT_FILENO);
    if (resultsFd < 0)
        return s_results;
    std::FILE* results = ::fdopen(resultsFd, "w");
    if (!results) {
        ::close(resultsFd);
        return s_results;
    }
    ::fcntl(resultsFd, F_SETFD, FD_CLOEXEC);
    if (::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        std::fclose(results);
        return s_results;
    }
    // Prints to stdout now reach standard error; line by line, so that they
    // keep their place among the program's own messages there.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    s_results = results;
    return s_results;
}

std::FILE* zrToolResults()
{
    return s_results;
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

void zrToolEndBySignal(int signo)
{
    std::signal(signo, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, signo);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    ::raise(signo);
    std::_Exit(128 + signo);  // not reached
}

int zrToolUsageError(const char* tool, const std::string& reason)
{
    // `reason` may quote the user's argument, so it is passed as data: a '%' in it prints
    // literally.
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", tool, reason.c_str(), tool);
    return kZrToolUsageStatus;
}
