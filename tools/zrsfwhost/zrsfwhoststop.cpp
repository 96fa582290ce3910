// The host's stop signals, taken by a thread of their own.
#include "zrsfwhoststop.h"

#include "zrtool.h"

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <pthread.h>
#include <thread>

namespace zrhost {

namespace {

enum class Stage { Starting, Serving, Stopping };

// How long a stop signal during start-up waits for the start to end before
// it ends the process at once.
const int kStartGraceMs = 2000;

struct StopState {
    std::mutex lock;             // guards the fields below
    std::condition_variable got; // signalled when `signal` is set
    Stage stage = Stage::Starting;
    int signal = 0;              // the stop signal handed over, 0 before
    std::deque<int> others;      // SIGHUP, SIGUSR1, SIGUSR2 not yet taken, oldest first
};

StopState& state()
{
    static StopState* s = new StopState;  // never destroyed: the thread outlives main
    return *s;
}

sigset_t stopSet()
{
    sigset_t set;
    sigemptyset(&set);
    for (int signo : {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2})
        sigaddset(&set, signo);
    return set;
}

// Ends the process by `signo`, as if it had never been blocked.
[[noreturn]] void endBy(int signo, const char* when)
{
    std::fprintf(stderr, "zrsfwhost: %s %s: ending at once\n", strsignal(signo), when);
    std::fflush(stderr);
    zrToolEndBySignal(signo);
}

void takeLoop()
{
    const sigset_t set = stopSet();
    for (;;) {
        int signo = 0;
        if (sigwait(&set, &signo) != 0)
            continue;
        StopState& s = state();
        std::unique_lock<std::mutex> guard(s.lock);
        if (signo != SIGINT && signo != SIGTERM) {
            if (s.stage != Stage::Stopping) {
                s.others.push_back(signo);
                s.got.notify_all();
            }
            continue;
        }
        if (s.stage == Stage::Serving) {
            s.stage = Stage::Stopping;
            s.signal = signo;
            s.got.notify_all();
            continue;
        }
        if (s.stage == Stage::Starting && s.signal == 0) {
            // A start that ends soon (the signal came just as it ended)
            // stops as after it; one that is stuck is not waited for.
            s.signal = signo;
            if (s.got.wait_for(guard, std::chrono::milliseconds(kStartGraceMs),
                               [&s] { return s.stage != Stage::Starting; }))
                continue;
        }
        endBy(signo, s.stage == Stage::Starting ? "during start-up" : "while the host finishes");
    }
}

}  // namespace

void takeStopSignals()
{
    const sigset_t set = stopSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread(takeLoop).detach();
}

void serving()
{
    StopState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    // A stop signal that came during start-up is handed to nextSignal.
    s.stage = s.signal != 0 ? Stage::Stopping : Stage::Serving;
    s.got.notify_all();
}

int nextSignal(int timeoutMs)
{
    StopState& s = state();
    std::unique_lock<std::mutex> guard(s.lock);
    s.got.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                   [&s] { return s.signal != 0 || !s.others.empty(); });
    if (s.signal != 0)
        return s.signal;
    if (s.others.empty())
        return 0;
    const int signo = s.others.front();
    s.others.pop_front();
    return signo;
}

}  // namespace zrhost
