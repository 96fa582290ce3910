// Serving: what the host does between the start of its services and their
// end. It waits for signals, reloads, keeps its names published and, under
// systemd, tells the service manager how it is.
#ifndef ZRSFWHOSTSERVE_H
#define ZRSFWHOSTSERVE_H

#include "zrsfwhostservice.h"

#include <QByteArray>
#include <QString>


// How often a host looks whether the naming service still holds its names.
const int kKeepPublishedMs = 5000;
// The longest a watchdog self-check may wait for the host's own ORB (and a
// quarter of WatchdogSec, when that is shorter).
const int kSelfCheckMs = 2000;

// Tells systemd `state` (sd_notify's lines) when systemd started the host,
// that is when NOTIFY_SOCKET is set; otherwise does nothing.
void zrHostNotify(const QByteArray& state);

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
//   kSelfCheckMs (ZrSfwOrbManager::checkOwnObjects).
// The signals come from zrhost::nextSignal (zrsfwhoststop.h); this call
// makes the host serving (zrhost::serving).
int zrHostServe(ZrHostedServices& services, const QString& configPath);

#endif
