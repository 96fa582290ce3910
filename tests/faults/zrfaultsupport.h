// What the fault tests add to the integration tests' helpers: the memory
// of a child, and many commands to a shell at once.
#ifndef ZRFAULTSUPPORT_H
#define ZRFAULTSUPPORT_H

#include "zrtestsample.h"

#include <chrono>
#include <csignal>
#include <string>
#include <sys/types.h>
#include <vector>

namespace zrfault {

// The resident set size (VmRSS) and its peak (VmHWM) of process `pid`, in
// KiB; -1 when /proc does not tell (the process is gone).
long residentKb(pid_t pid);
long peakResidentKb(pid_t pid);

// Under AddressSanitizer freed memory waits in its quarantine, so the growth
// of resident memory says nothing about what a process keeps; LeakSanitizer
// checks that at exit instead.
#if defined(__SANITIZE_ADDRESS__)
const bool kGrowthIsMeaningful = false;
#else
const bool kGrowthIsMeaningful = true;
#endif

// The signal a program that crashes with SIGSEGV ends by: under
// AddressSanitizer, once the program's own handler has passed it on, the
// sanitizer reports it and aborts (abort_on_error, as the test command sets).
#if defined(__SANITIZE_ADDRESS__)
const int kCrashEndSignal = SIGABRT;
#else
const int kCrashEndSignal = SIGSEGV;
#endif

// Sends every line of `commands` to `shell` in one go and reads one answer
// per line, each within `answerMs`. Returns the answers read; fewer than
// `commands` when the shell stopped answering.
std::vector<std::string> askAll(zrtest::ClientShell& shell, const std::vector<std::string>& commands,
                                int answerMs = zrtest::kStartMs);

// Milliseconds since `start`.
inline long long elapsedMs(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace zrfault

#endif
