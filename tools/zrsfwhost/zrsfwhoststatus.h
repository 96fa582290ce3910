// What the host tells of itself, through its control endpoint and its
// metrics server: its identity, the state and figures of each service, the
// answers to control requests, and the Prometheus text of the figures.
#ifndef ZRSFWHOSTSTATUS_H
#define ZRSFWHOSTSTATUS_H

#include "zrsfwhostfigures.h"
#include "zrsfwhostservice.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace zrhost {

// The host as zrsfwctl lists it.
struct HostIdentity {
    QString name;    // the configuration file's base name without suffix, else the service's object name
    QString config;  // the configuration file as given, empty without one
    long pid = 0;
    std::chrono::steady_clock::time_point started;
    bool countsCalls = true;  // false with --no-figures
};

// One service at one moment.
struct ServiceSnapshot {
    QString className, object, info;
    bool suspended = false;
    QStringList endpoints;        // the published reference's addresses (giop:tcp:..., giop:unix:...)
    long long listeners = -1;     // subscribed to its deliveries; -1 when it has none
    long long dropped = -1;       // events of its deliveries that never reached their listener
    ObjectFigures figures;
};

// The services of `services` now, in start order. Takes the services' lock.
std::vector<ServiceSnapshot> snapshot(ZrHostedServices& services);

// The answer to one control request, {"command": ...}:
//   hello                  -> host: the identity, uptime (s) and state
//   status                 -> host and services (each with its figures)
//   suspend|resume SERVICE -> {"service": the object name}; the service's result
//   reload                 -> what `reload` returns
//   metrics                -> {"text": the Prometheus text}
// Every answer has "ok" true, or false with "error" the reason.
// `reload` runs the reload and returns its outcome; it may take a while.
QJsonObject controlAnswer(const QJsonObject& request, ZrHostedServices& services, const HostIdentity& host,
                          const std::function<ZrHostOutcome()>& reload);

// The figures of `services` in the Prometheus text exposition format
// (version 0.0.4): zrsfw_up, zrsfw_calls_total, zrsfw_call_errors_total,
// zrsfw_call_duration_seconds (a histogram), zrsfw_listeners,
// zrsfw_events_dropped_total; labels service (the object name) and
// operation.
QByteArray metricsText(const std::vector<ServiceSnapshot>& services);

}  // namespace zrhost

#endif
