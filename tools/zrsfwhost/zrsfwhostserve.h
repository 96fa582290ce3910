// Serving: what the host does between the start of its services and their
// end. It waits for signals, reloads, keeps its names published and, under
// systemd, tells the service manager how it is.
#ifndef ZRSFWHOSTSERVE_H
#define ZRSFWHOSTSERVE_H

#include "zrsfwhostservice.h"

#include <QByteArray>
#include <QString>

#include <condition_variable>
#include <mutex>


// How often a host looks whether the naming service still holds its names.
const int kKeepPublishedMs = 5000;
// The longest a watchdog self-check may wait for the host's own ORB (and a
// quarter of WatchdogSec, when that is shorter).
const int kSelfCheckMs = 2000;

// Tells systemd `state` (sd_notify's lines) when systemd started the host,
// that is when NOTIFY_SOCKET is set; otherwise does nothing.
void zrHostNotify(const QByteArray& state);

// The reloads asked for by the control endpoint: the same as SIGHUP, run by
// the serving loop, with their outcome handed back.
class ZrHostReloads {
public:
    // How long ask waits for the serving loop's reload.
    static constexpr int kWaitMs = 60000;

    // Sends the process SIGHUP and waits for the end of a reload that began
    // after it: kHostOk with what the reload's line tells after
    // "reloaded: " ("0 started, 1 finished, ..."), or a
    // failure with the reasons (the configuration's errors, the services
    // that did not start, no reload within kWaitMs, the host stopping).
    ZrHostOutcome ask();
    // The serving loop: a reload ended with `outcome`.
    void done(const ZrHostOutcome& outcome);
    // The serving loop ends: asks waiting now, or later, fail.
    void stop();

private:
    std::mutex m_lock;  // guards the fields below
    std::condition_variable m_changed;
    unsigned long long m_asked = 0;  // asks so far
    unsigned long long m_begun = 0;  // m_asked when the last reload began
    unsigned long long m_done = 0;   // m_begun of the last reload that ended
    bool m_stopped = false;
    ZrHostOutcome m_last;
    friend int zrHostServe(ZrHostedServices&, const QString&, ZrHostReloads&);
};

// Serves until SIGINT or SIGTERM and returns that signal:
// - SIGHUP reopens the trace files and, with a configuration file
//   (`configPath` not empty), reloads it (ZrHostedServices::reload); a file
//   that cannot be read or parsed changes nothing; either is told on
//   standard error, the outcome on standard output ("reloaded: ...");
//   systemd hears RELOADING=1, then READY=1;
// - SIGUSR1 and SIGUSR2 are traced and change nothing;
// - every kKeepPublishedMs the names of the host are bound again when the
//   naming service lost them;
// - with a systemd watchdog (WatchdogSec), WATCHDOG=1 every half period,
//   only while every published object answers its own ORB over TCP within
//   kSelfCheckMs (ZrSfwOrbManager::checkOwnObjects), from a thread of its
//   own, so that a reload or a naming service that hangs holds no ping back;
// - a reload `reloads` asks for is run as one of SIGHUP, and its outcome
//   handed back to it.
// The signals come from zrhost::nextSignal (zrsfwhoststop.h); this call
// makes the host serving (zrhost::serving), if it is not yet.
int zrHostServe(ZrHostedServices& services, const QString& configPath, ZrHostReloads& reloads);

#endif
