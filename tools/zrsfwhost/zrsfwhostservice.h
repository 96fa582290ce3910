// The services one host runs: each loaded from its module, created, driven
// through init and start, asked for shutdown, finished and destroyed.
#ifndef ZRSFWHOSTSERVICE_H
#define ZRSFWHOSTSERVICE_H

#include "zrsfwhostconfig.h"

#include <zrsfw/zrsfwguarded.h>

#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>
#include <vector>

class ACE_Service_Object;
class ZrSfwHmiService;

// Reports the exception being handled as "zrsfwhost: <failure>: <what>" on
// standard error. Call only from a catch block.
void zrHostReportException(const QString& failure);

// Runs `operation`, a call into a module; true when it returned. An
// exception out of it is reported with zrHostReportException, and the call
// counts as failed.
template <typename Operation>
bool zrHostGuarded(const QString& failure, Operation operation)
{
    try {
        operation();
        return true;
    } catch (...) {
        zrHostReportException(failure);
        return false;
    }
}

// The host's exit statuses.
enum ZrHostExit { kHostOk = 0, kHostLoadFailed = 1, kHostInitFailed = 2, kHostStartFailed = 3 };

// How a step ended: status kHostOk, or the exit status of the failure and
// its reason (prefixed with the line's origin for a configuration line),
// empty when it has been reported already.
struct ZrHostOutcome {
    int status = kHostOk;
    QString reason;
    bool failed() const { return status != kHostOk; }
};

// One service of the host, for one line. An exception out of an operation of
// the service object is reported on standard error ("zrsfwhost: [ORIGIN: ]
// start failed: <what>") and taken as a failure of that operation; after a
// failed start the causes the plug-in searches and loads noted are printed
// there too. Not copyable.
class ZrHostedService {
public:
    explicit ZrHostedService(ZrHostServiceLine line);
    // Destroys a service object that is still there, without fini.
    ~ZrHostedService();
    ZrHostedService(const ZrHostedService&) = delete;
    ZrHostedService& operator=(const ZrHostedService&) = delete;

    // Loads the module (it stays loaded for the process) and reads its class
    // name and version record. kHostLoadFailed on failure.
    ZrHostOutcome load();
    // After load: the class name and the version record, owned by the module.
    const char* className() const { return m_className; }
    const ZrHostServiceLine& line() const { return m_line; }
    const char* versionRecord() const { return m_versionRecord; }

    // After load: creates the service object and calls init with the start
    // arguments. kHostLoadFailed when there is no object or it is no
    // ZrSfwHmiService, kHostInitFailed when init fails; the object is then
    // destroyed again.
    ZrHostOutcome createAndInit();
    // After createAndInit: start with the start arguments, then print
    // "started <class name>"; kHostStartFailed when it does not return 0
    // (the object stays, for finish).
    ZrHostOutcome start();

    // The object name the service publishes under: the value of the last
    // "-class" start argument that has one (as the module reads them);
    // empty when there is none.
    QString objectName() const;
    // True after a suspend that returned 0, until a resume that returned 0.
    bool suspended() const { return m_suspended; }
    // The service object's suspend or resume; its result, -1 when it threw
    // (reported) or there is no object. On 0 the calls to the published
    // object are refused with TRANSIENT from then on, or served again
    // (zrsfwhostfigures.h).
    int suspend();
    int resume();
    // The service object's info text; empty when it gives none or throws
    // (reported).
    QString info() const;

    // queryForShutdown with the signal that stops the host; a service that
    // does not agree is reported and stopped anyway.
    void queryForShutdown(int signal);
    // fini (a failure is reported) and destruction; nothing when there is no
    // object.
    void finish();

private:
    QString withOrigin(const QString& reason) const;
    // Destroys the service object, if any, without fini.
    void destroyObject();
    // suspend (true) or resume of the service object, and the state on 0.
    int setSuspended(bool suspended);
    // zrHostGuarded, with the line's origin before `failure`.
    template <typename Operation>
    bool guarded(const char* failure, Operation operation) const
    {
        return zrHostGuarded(withOrigin(QString::fromLatin1(failure)), operation);
    }

    ZrHostServiceLine m_line;
    // The start arguments as the service gets them: pointers into m_line.args,
    // which lives as long as this object, so the service may keep them.
    std::vector<char*> m_argv;
    const char* m_className = nullptr;
    const char* m_versionRecord = nullptr;
    void* m_make = nullptr;  // the module's _make_<class name>
    void (*m_deleter)(void*) = nullptr;
    ACE_Service_Object* m_object = nullptr;  // owned; destroyed through m_deleter
    ZrSfwHmiService* m_service = nullptr;    // the same object
    bool m_suspended = false;
};

// What a reload did: how many services it started (lines added), finished
// (lines removed), restarted (lines changed: the same -class with other
// words) and left alone, and why anything failed, a text each.
struct ZrHostReload {
    int started = 0;
    int finished = 0;
    int restarted = 0;
    int unchanged = 0;
    QStringList failures;
};

// The services of a host, started in order and finished in reverse order.
// The main thread starts and finishes them; the control endpoint and the
// metrics server reach them through withServices meanwhile.
class ZrHostedServices {
public:
    // `countCalls`: the published objects' calls are counted (and can be
    // suspended) by the interceptors of zrsfwhostfigures.h, installed before
    // the first start.
    explicit ZrHostedServices(bool countCalls = true) : m_countCalls(countCalls) {}

    // Loads, creates, inits and starts the service of each line in order,
    // printing "started <class name>" after each start, and stops at the
    // first failure, which it returns. The services started, and one whose
    // start failed, stay for finishAll; one that failed before has been
    // destroyed.
    ZrHostOutcome startAll(const std::vector<ZrHostServiceLine>& lines);
    // Makes the running services those of `lines`: a service whose line
    // (module and start arguments) is among them runs on untouched; the
    // others are finished, the last started first; then the new lines'
    // services are started in file order. A line with the -class of a
    // finished one is its change (a restart). A service that fails to start
    // is finished again and its failure returned; when it was a change, the
    // line it replaced is started again, so that what ran before runs on.
    ZrHostReload reload(const std::vector<ZrHostServiceLine>& lines);
    // queryForShutdown for each, in order.
    void queryForShutdown(int signal);
    // Finishes each, in reverse order, and forgets them.
    void finishAll();
    // The class names of the services, in order.
    QStringList classNames() const;
    // Runs `f` with the services, in start order, under the services' lock.
    // `f` must not call back into this object.
    template <typename F>
    auto withServices(F f)
    {
        const auto services = m_services.lock();
        return f(static_cast<const std::vector<std::unique_ptr<ZrHostedService>>&>(*services));
    }

private:
    const bool m_countCalls;
    // In start order; each service is used under the lock too.
    mutable ZrSfwGuarded<std::vector<std::unique_ptr<ZrHostedService>>, std::mutex> m_services;
};

#endif
