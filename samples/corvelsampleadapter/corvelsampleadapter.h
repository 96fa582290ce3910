// The sample adapter implementation library: the client side of the
// CorvelSample service, handed to client code as a QObject. Its four entry
// points are defined by ZRTL_ADAPTER_LIBRARY_WITH_CALLBACK
// (corvelsampleadapter.cpp) from the adapter class and its listener.
//
// Copy this library to write your own adapter: replace the service's calls
// and name your classes in the macro.
#ifndef CORVELSAMPLEADAPTER_H
#define CORVELSAMPLEADAPTER_H

#include <corvelsample.hh>
#include <zrtlcorvelservice/zrtlcorvelentrypoints.h>
#include <zrtlcorvelservice/zrtlcorvelreconnect.h>

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <mutex>

// Records the service's notifications: the newest kEventsKept of them, and
// of those only as many of the newest as hold at most kEventBytesKept bytes
// of text together (the newest one is kept whatever its size). The ORB calls
// notify on its own threads; events may be read on any thread.
class CorvelSampleListener : public POA_CorvelSample::Listener {
public:
    // Events kept; each one more lets the oldest fall out of the list.
    static constexpr int kEventsKept = 100;
    // Bytes of text kept (two a UTF-16 code unit, as the list holds them);
    // each event beyond them lets the oldest fall out too.
    static constexpr qsizetype kEventBytesKept = 8 * 1024 * 1024;

    // Appends `event` and returns at once: the service sends the next event
    // only once this call answered, and drops a listener that takes longer
    // than its call timeout.
    void notify(const char* event) override;
    // The newest events received, oldest first.
    QStringList events() const;
    // How many older events fell out of the list.
    int eventsDropped() const;

    // Called with each event as it arrives, once it is in the list, on the
    // ORB's thread; none when empty. It may read the events; it must not
    // call setNotifier. Once this returns, the previous one is no longer
    // called.
    void setNotifier(std::function<void(const QString&)> notifier);

private:
    mutable std::mutex m_mutex;  // guards the three below
    QStringList m_events;        // at most kEventsKept, and kEventBytesKept unless one
    qsizetype m_nBytes = 0;      // text bytes in m_events
    int m_nDropped = 0;
    std::mutex m_notifierMutex;  // guards m_notifier, held while it is called
    std::function<void(const QString&)> m_notifier;
};

// The adapter object. Like any QObject it is used by one thread at a time;
// only the listener's events arrive on other threads.
//
// It follows its service: a call that finds the service gone (a host
// restarted on a new port) looks the object name up again and is made on
// what it finds (ZrTlKit::ServiceReference), subscribing the listener there
// first. Its subscription survives a restart of the service and a listener
// the service dropped: every answer of the service carries the service's
// subscription epoch, and an answer with another epoch than the adapter's
// last subscribe makes it subscribe again at once. Until then lastError
// says that events may have been missed; after a subscription that renewed
// a lost one, the signal missed says so at once, and the next events() once.
class CorvelSampleAdapter : public QObject {
    Q_OBJECT
    // Empty after a call that worked; after one that failed, why it failed.
    Q_PROPERTY(QString lastError READ lastError NOTIFY lastErrorChanged)

public:
    // Unsubscribes the listener; failures are ignored, since the service or
    // the ORB may be gone already. The listener is deactivated with m_listener.
    ~CorvelSampleAdapter() override;

    // The service's echo: `text` back, or an empty string on failure (also
    // for a text holding a NUL character, which an IDL string cannot carry).
    Q_INVOKABLE QString echo(const QString& text);
    // The service's count of echo calls, or -1 on failure.
    Q_INVOKABLE int calls();
    // The newest listener notifications received, in order; empty when the
    // adapter has no listener. Makes no call; lastError is empty unless
    // events may have been missed since the last answer of the service that
    // confirmed the subscription.
    Q_INVOKABLE QStringList events();
    // How many events fell out of the list of events, the oldest first,
    // since the adapter was made (CorvelSampleListener says how many it keeps);
    // 0 when the adapter has no listener. Makes no call.
    Q_INVOKABLE int eventsDropped();

    QString lastError() const;

Q_SIGNALS:
    // A notification of the service arrived (emitted on the ORB's thread that
    // delivered it, in the order the service sent them); events() holds it
    // already, and a slot may read it there.
    void notified(const QString& event);
    // lastError changed (emitted on the thread that made the call).
    void lastErrorChanged(const QString& lastError);
    // Events may have been missed: `why`. On the thread that noticed.
    void missed(const QString& why);

public:

    // The entry points' hooks, called in this order while the adapter is
    // created. The object name, to look the service up again by; the
    // service's reference (nil when not resolved), narrowed and
    // kept (unchecked when the service cannot be asked, so that later calls
    // may work); the listener, created here; the listener's reference (nil
    // when the module did not activate it, as for a name that did not
    // resolve: then it is activated here), kept and subscribed with the
    // service, or with the first call that finds the service.
    void setCorbaObjName(const char* name);
    void setCorbaObj(CORBA::Object_ptr obj);
    CorvelSampleListener* getCallBackServant();
    void setCorbaCallbackObj(CORBA::Object_ptr obj);

private:
    // Subscribes m_listenerRef (not nil) with the service (not nil).
    void resubscribe();
    // Subscribes m_listenerRef with `service`, a service found again; a
    // CORBA exception passes up.
    void subscribeWith(CorvelSample::Service_ptr service);
    // `service` is ready, or lastError says why `what` cannot be called.
    bool haveService(const char* what);
    // A call to the service worked and its answer carried `epoch`: clears
    // lastError, and subscribes again when `epoch` is not the one of the
    // last subscribe.
    void answered(CORBA::ULongLong epoch);
    // Sets lastError, telling lastErrorChanged when it changed.
    void setLastError(const QString& text);
    // Notes the failure of `what` through `ex` in lastError.
    void fail(const char* what, const CORBA::Exception& ex);

    ZrTlKit::ServiceReference<CorvelSample::Service> m_service;  // nil without service
    ZrTlKit::CallbackServant<CorvelSampleListener> m_listener;
    CorvelSample::Listener_var m_listenerRef;                 // nil until handed in
    CORBA::ULongLong m_nEpoch = 0;      // the epoch of the last subscribe that worked
    bool m_bSubscribed = false;         // a subscribe worked: m_nEpoch is set
    bool m_bConfirmed = false;          // the last answer of the service carried m_nEpoch
    bool m_bMissedUntold = false;       // a subscribe renewed a lost one; events() has not told yet
    QString m_sLastError;
};

#endif
