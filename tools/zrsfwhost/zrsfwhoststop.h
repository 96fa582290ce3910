// The host's signals, taken from the first moment of the process on by a
// thread of their own. The stop signals, SIGINT and SIGTERM, end the host at
// every stage: while it starts (a naming service that hangs, a file that
// blocks), while it serves, and while it finishes. SIGHUP, SIGUSR1 and
// SIGUSR2 never end it: they are handed to the serving loop, and ignored
// while the host finishes.
#ifndef ZRSFWHOSTSTOP_H
#define ZRSFWHOSTSTOP_H

namespace zrhost {

// Blocks the host's signals and starts the thread that takes them. Call
// first in main, before any other thread exists, so that every thread
// inherits the mask. Until serving() a stop signal ends the process (it
// dies by that signal, after one line on standard error) unless serving()
// comes within 2 s, since a start may be stuck in a call nothing can
// interrupt; when it comes, nextSignal hands the signal over at once.
void takeStopSignals();

// The services have started: the next stop signal is handed to nextSignal
// instead; one more after that ends the process at once again, so that a
// finish that hangs can still be stopped.
void serving();

// After serving(): the next signal taken (a SIGHUP, SIGUSR1 or SIGUSR2 that
// came during start-up first), waiting at most `timeoutMs`; 0 when none
// came. After a stop signal it returns that one at once, ever again.
int nextSignal(int timeoutMs);

}  // namespace zrhost

#endif
