// The host's stop signals, SIGINT and SIGTERM, taken from the first moment
// of the process on by a thread of their own, so that the host ends on them
// at every stage: while it starts (a naming service that hangs, a file that
// blocks), while it serves, and while it finishes.
#ifndef ZRSFWHOSTSTOP_H
#define ZRSFWHOSTSTOP_H

namespace zrhost {

// Blocks SIGINT and SIGTERM and starts the thread that takes them. Call
// first in main, before any other thread exists, so that every thread
// inherits the mask. Until serving() a stop signal ends the process at once
// (it dies by that signal, after one line on standard error), since a start
// may be stuck in a call nothing can interrupt.
void takeStopSignals();

// The services have started: the next stop signal is handed to waitForStop
// instead; one more after that ends the process at once again, so that a
// finish that hangs can still be stopped.
void serving();

// After serving(): waits for a stop signal and returns it.
int waitForStop();

}  // namespace zrhost

#endif
