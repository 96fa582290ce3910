// What the host tells of itself.
#include "zrsfwhoststatus.h"

#include <zrsfw/zrsfwdeliveryregistry.h>
#include <zrsfw/zrsfworbmanager.h>

#include <omniORB4/giopEndpoint.h>
#include <omniORB4/omniIOR.h>

#include <QJsonArray>

#include <cstdio>

namespace zrhost {
namespace {

// The persistent POA the ORB manager publishes in.
const char kPersistentPoa[] = "ZrSfwPersistent";

// The addresses of the reference the persistent POA gives the object id
// `object`; none when it is not active.
QStringList endpointsOf(CORBA::ORB_ptr orb, const QString& object)
{
    QStringList out;
    try {
        CORBA::Object_var obj = orb->resolve_initial_references("RootPOA");
        PortableServer::POA_var root = PortableServer::POA::_narrow(obj);
        // The false keeps find_POA from having the POA created on demand: when it does not exist
        // yet, the call raises AdapterNonExistent, which the catch below turns into an empty list.
        PortableServer::POA_var poa = root->find_POA(kPersistentPoa, false);
        PortableServer::ObjectId_var id = PortableServer::string_to_ObjectId(object.toLatin1().constData());
        // Raises when no servant is active under this id, so a service that is loaded but not
        // published ends in the catch block and has no endpoints.
        CORBA::Object_var ref = poa->id_to_reference(id.in());
        omniIOR* ior = ref->_PR_getobj()->_getIOR();  // a count of our own, released below
        const omni::giopAddressList& addresses = ior->getIORInfo()->addresses();
        for (CORBA::ULong i = 0; i < addresses.size(); ++i)
            out << QString::fromLatin1(addresses[i]->address());
        ior->release();
    } catch (const CORBA::Exception&) {
        // not published (any more): no endpoints
    }
    return out;
}

// The one shape of a refusal, shared by controlAnswer and suspendOrResume, so a client can test
// "ok" first and then read "error".
QJsonObject failed(const QString& reason)
{
    QJsonObject answer;
    answer[QStringLiteral("ok")] = false;
    answer[QStringLiteral("error")] = reason;
    return answer;
}

QJsonObject hostJson(const HostIdentity& host)
{
    QJsonObject h;
    h[QStringLiteral("name")] = host.name;
    h[QStringLiteral("pid")] = static_cast<double>(host.pid);
    h[QStringLiteral("config")] = host.config;
    // Seconds with a fraction, taken from the steady clock, so a change of the system time neither
    // shrinks nor stretches the uptime.
    h[QStringLiteral("uptime")] =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - host.started).count();
    h[QStringLiteral("state")] = QStringLiteral("serving");
    // Tells the client beforehand whether suspend and resume can work: suspendOrResume refuses
    // both when this is false.
    h[QStringLiteral("figures")] = host.countsCalls;
    return h;
}

QJsonObject serviceJson(const ServiceSnapshot& s)
{
    QJsonObject j;
    j[QStringLiteral("class")] = s.className;
    j[QStringLiteral("object")] = s.object;
    j[QStringLiteral("state")] = s.suspended ? QStringLiteral("suspended") : QStringLiteral("started");
    j[QStringLiteral("info")] = s.info;
    j[QStringLiteral("endpoints")] = QJsonArray::fromStringList(s.endpoints);
    // A negative figure means the service has no deliveries and becomes JSON null; 0 stays 0, so
    // "no listeners now" and "has no deliveries" remain distinct.
    j[QStringLiteral("listeners")] = s.listeners < 0 ? QJsonValue() : QJsonValue(static_cast<double>(s.listeners));
    j[QStringLiteral("dropped")] = s.dropped < 0 ? QJsonValue() : QJsonValue(static_cast<double>(s.dropped));
    QJsonArray ops;
    for (const OperationFigures& f : s.figures.operations) {
        QJsonObject o;
        o[QStringLiteral("operation")] = QString::fromStdString(f.operation);
        // Counts travel as doubles, the number type of JSON here, and are exact up to 2^53.
        o[QStringLiteral("calls")] = static_cast<double>(f.calls);
        o[QStringLiteral("errors")] = static_cast<double>(f.errors);
        o[QStringLiteral("p50")] = f.quantile(0.50);
        o[QStringLiteral("p99")] = f.quantile(0.99);
        ops.append(o);
    }
    j[QStringLiteral("operations")] = ops;
    return j;
}

// Runs suspend or resume on the service published as `object`.
QJsonObject suspendOrResume(ZrHostedServices& services, const QString& command, const QString& object,
                            const HostIdentity& host)
{
    // A "service" that is absent or not a string arrives here as an empty string. It has to be
    // refused before the search, since a service without a "-class" value has an empty
    // objectName() too and would match it.
    if (object.isEmpty())
        return failed(QStringLiteral("%1 needs a service").arg(command));
    // Calls to a suspended object are refused by the same interceptors that count them, so without
    // the figures a suspend could not take effect.
    if (!host.countsCalls)
        return failed(QStringLiteral("%1 needs the call figures, and this host runs with --no-figures").arg(command));
    // The search and the call both run under the services' lock, so a reload cannot finish the
    // service in between. The lambda must not call back into `services`.
    return services.withServices([&](const std::vector<std::unique_ptr<ZrHostedService>>& list) {
        for (const auto& service : list) {
            if (service->objectName() != object)
                continue;
            // controlAnswer passes only "suspend" or "resume", so whatever is not the first is the
            // second.
            const int result = command == QLatin1String("suspend") ? service->suspend() : service->resume();
            // The result is put into the text, for example "suspend of X failed (-1)" when the
            // service threw.
            if (result != 0)
                return failed(QStringLiteral("%1 of %2 failed (%3)").arg(command, object).arg(result));
            QJsonObject answer;
            answer[QStringLiteral("ok")] = true;
            answer[QStringLiteral("service")] = object;
            answer[QStringLiteral("state")] =
                service->suspended() ? QStringLiteral("suspended") : QStringLiteral("started");
            return answer;
        }
        // The name comes from the request, so at most 80 characters of it are echoed back.
        return failed(QStringLiteral("no service %1 in host %2").arg(object.left(80), host.name));
    });
}

// A label value of the text format: backslash, double quote and line break escaped.
QByteArray label(const QString& value)
{
    QByteArray out;
    // Going byte by byte is sound in UTF-8: the bytes of a multi-byte character are all 0x80 or
    // above and never equal one of the three escaped here. The value a"b becomes a\"b.
    for (const char c : value.toUtf8()) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

QByteArray number(double value)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.9g", value);
    return buffer;
}

// The histogram's buckets: the latency bounds from 10 us to 10 s whose
// tenth of a decade is 0, 4 or 7 (1, about 2.5 and about 5 of a decade).
bool exported(int k)
{
    // Ten steps make a decade, so k = 10 is 10 us, 14 about 25 us, 17 about 50 us, 20 is 100 us
    // and 70 is 10 s: 19 bounds in all.
    return k >= 10 && k <= 70 && (k % 10 == 0 || k % 10 == 4 || k % 10 == 7);
}

}  // namespace

// Copies everything out while the lock is held, so that the callers build their JSON or text from
// the result without holding up the services.
std::vector<ServiceSnapshot> snapshot(ZrHostedServices& services)
{
    ZrSfwOrbManager* manager = nullptr;
    // One reference to the manager serves the whole pass. It is given back only after the loop,
    // because endpointsOf uses its ORB.
    const bool haveOrb = ZrSfwOrbManager::getObject(manager) == 0 && manager;
    std::vector<ServiceSnapshot> out =
        services.withServices([&](const std::vector<std::unique_ptr<ZrHostedService>>& list) {
            std::vector<ServiceSnapshot> all;
            for (const auto& service : list) {
                ServiceSnapshot s;
                s.className = QString::fromLatin1(service->className());
                s.object = service->objectName();
                s.info = service->info();
                s.suspended = service->suspended();
                if (haveOrb)
                    s.endpoints = endpointsOf(manager->orb(), s.object);
                s.figures = callFigures(s.object.toStdString());
                ZrSfwDeliveryFigures delivery;
                // When there are no delivery figures for this name, listeners and dropped both
                // keep their -1, which serviceJson shows as null and metricsText leaves out.
                if (zrSfwDeliveryFiguresOf(s.object.toStdString(), delivery)) {
                    s.listeners = static_cast<long long>(delivery.listeners);
                    s.dropped = static_cast<long long>(delivery.droppedEvents);
                }
                all.push_back(s);
            }
            return all;
        });
    if (manager)
        manager->releaseObject(false);
    return out;
}

QJsonObject controlAnswer(const QJsonObject& request, ZrHostedServices& services, const HostIdentity& host,
                          const std::function<ZrHostOutcome()>& reload)
{
    const QString command = request.value(QStringLiteral("command")).toString();
    QJsonObject answer;
    answer[QStringLiteral("ok")] = true;
    if (command == QLatin1String("hello")) {
        // Needs no services' lock, so a hello is answered even while a long operation holds it;
        // status and metrics wait for it in snapshot.
        answer[QStringLiteral("host")] = hostJson(host);
    } else if (command == QLatin1String("status")) {
        answer[QStringLiteral("host")] = hostJson(host);
        QJsonArray list;
        for (const ServiceSnapshot& s : snapshot(services))
            list.append(serviceJson(s));
        answer[QStringLiteral("services")] = list;
    } else if (command == QLatin1String("suspend") || command == QLatin1String("resume")) {
        return suspendOrResume(services, command, request.value(QStringLiteral("service")).toString(), host);
    } else if (command == QLatin1String("reload")) {
        // Called with no lock held here, since a reload takes the services' lock itself.
        const ZrHostOutcome outcome = reload();
        // An empty reason means the failure has already been reported elsewhere; the client still
        // gets a text.
        if (outcome.failed())
            return failed(outcome.reason.isEmpty() ? QStringLiteral("reload failed") : outcome.reason);
        // On success the reason is not an error but the account of what the reload did.
        answer[QStringLiteral("text")] = outcome.reason;
    } else if (command == QLatin1String("metrics")) {
        answer[QStringLiteral("text")] = QString::fromUtf8(metricsText(snapshot(services)));
    } else {
        return failed(QStringLiteral("unknown command %1").arg(command.left(80)));
    }
    return answer;
}

QByteArray metricsText(const std::vector<ServiceSnapshot>& services)
{
    QByteArray out;
    // Writes the two header lines of a metric. The format wants the samples of one metric
    // together, which is why each family below walks over all services again instead of one loop
    // writing everything per service.
    auto family = [&](const char* name, const char* type, const char* help) {
        out += QByteArray("# HELP ") + name + ' ' + help + "\n# TYPE " + name + ' ' + type + '\n';
    };
    auto serviceLabel = [](const ServiceSnapshot& s) { return "service=\"" + label(s.object) + '"'; };
    auto opLabels = [&](const ServiceSnapshot& s, const OperationFigures& f) {
        return serviceLabel(s) + ",operation=\"" + label(QString::fromStdString(f.operation)) + '"';
    };

    family("zrsfw_up", "gauge", "Whether the service serves calls: 1 started, 0 suspended.");
    for (const ServiceSnapshot& s : services)
        out += "zrsfw_up{" + serviceLabel(s) + "} " + (s.suspended ? "0" : "1") + '\n';

    family("zrsfw_calls_total", "counter", "Calls the service received, per operation.");
    for (const ServiceSnapshot& s : services)
        for (const OperationFigures& f : s.figures.operations)
            out += "zrsfw_calls_total{" + opLabels(s, f) + "} " + QByteArray::number(qulonglong(f.calls)) + '\n';

    family("zrsfw_call_errors_total", "counter", "Calls answered with an exception, per operation.");
    for (const ServiceSnapshot& s : services)
        for (const OperationFigures& f : s.figures.operations)
            out += "zrsfw_call_errors_total{" + opLabels(s, f) + "} " + QByteArray::number(qulonglong(f.errors)) +
                   '\n';

    family("zrsfw_call_duration_seconds", "histogram",
           "Time from a request's arrival to its answer, per operation (oneways not timed).");
    for (const ServiceSnapshot& s : services) {
        for (const OperationFigures& f : s.figures.operations) {
            // Bucket, sum and count lines must carry identical labels to count as one histogram,
            // so they are built once.
            const QByteArray labels = opLabels(s, f);
            std::uint64_t cumulative = 0;
            for (int k = 0; k < kLatencyBounds; ++k) {
                // Each bucket is added, exported or not, because an "le" line counts all calls up
                // to its bound. With 2 calls in bucket 10, 1 in 12 and 3 in 14, the line for 10
                // says 2 and the one for 14 says 6.
                cumulative += f.buckets[static_cast<std::size_t>(k)];
                if (exported(k))
                    out += "zrsfw_call_duration_seconds_bucket{" + labels + ",le=\"" + number(latencyBound(k)) +
                           "\"} " + QByteArray::number(qulonglong(cumulative)) + '\n';
            }
            // Taken from `timed` and not from `cumulative`, so it also holds the calls slower than
            // the last bound and equals the _count line below. It can be less than
            // zrsfw_calls_total, as oneways are not timed.
            out += "zrsfw_call_duration_seconds_bucket{" + labels + ",le=\"+Inf\"} " +
                   QByteArray::number(qulonglong(f.timed)) + '\n';
            out += "zrsfw_call_duration_seconds_sum{" + labels + "} " + number(f.seconds) + '\n';
            out += "zrsfw_call_duration_seconds_count{" + labels + "} " + QByteArray::number(qulonglong(f.timed)) +
                   '\n';
        }
    }

    family("zrsfw_listeners", "gauge", "Listeners subscribed to the service's deliveries.");
    // Leaves out services without deliveries, so that -1 is never published as a value; a service
    // with 0 listeners does get its line.
    for (const ServiceSnapshot& s : services)
        if (s.listeners >= 0)
            out += "zrsfw_listeners{" + serviceLabel(s) + "} " + QByteArray::number(s.listeners) + '\n';

    family("zrsfw_events_dropped_total", "counter",
           "Events the service's deliveries queued for a listener that never reached it.");
    for (const ServiceSnapshot& s : services)
        if (s.dropped >= 0)
            out += "zrsfw_events_dropped_total{" + serviceLabel(s) + "} " + QByteArray::number(s.dropped) + '\n';
    return out;
}

}  // namespace zrhost
