// The sample adapter implementation library: the client side of the
// CorvelSample service, handed to client code as a QObject.
//
// An adapter module calls the four C entry points below, in their order, on
// one thread, each time it creates an adapter: the library makes the adapter
// object, takes the service's reference, hands out a listener servant and is
// given the listener's reference. The calls of one creation belong to the
// adapter object made by its getAdapterObject.
//
// Copy this library to write your own adapter: replace the service's calls
// and keep the four entry points.
#ifndef CORVELSAMPLEADAPTER_H
#define CORVELSAMPLEADAPTER_H

#include <corvelsample.hh>
#include <zrorb/zrtao.h>

#include <QObject>
#include <QString>
#include <QStringList>

#include <mutex>

// Records the service's notifications. The ORB calls notify on its own
// threads; events may be read on any thread.
class CorvelSampleListener : public POA_CorvelSample::Listener {
public:
    void notify(const char* event) override;
    // The events received so far, oldest first.
    QStringList events() const;

private:
    mutable std::mutex m_mutex;  // guards m_events
    QStringList m_events;
};

// The adapter object. Like any QObject it is used by one thread at a time;
// only the listener's events arrive on other threads.
class CorvelSampleAdapter : public QObject {
    Q_OBJECT
    // Empty after a call that worked; after one that failed, why it failed.
    Q_PROPERTY(QString lastError READ lastError)

public:
    explicit CorvelSampleAdapter(QObject* parent = nullptr);
    // Unsubscribes the listener and deactivates it; failures are ignored,
    // since the service or the ORB may be gone already.
    ~CorvelSampleAdapter() override;

    // The service's echo: `text` back, or an empty string on failure.
    Q_INVOKABLE QString echo(const QString& text);
    // The service's count of echo calls, or -1 on failure.
    Q_INVOKABLE int calls();
    // The listener notifications received so far, in order; empty when the
    // adapter has no listener. Never fails, so it clears lastError.
    Q_INVOKABLE QStringList events();

    QString lastError() const;

    // Keeps a reference to `obj` narrowed to CorvelSample::Service; a null
    // or nil `obj` leaves the adapter without service (lastError says so).
    void setService(CORBA::Object_ptr obj);
    // The listener servant, created on the first call; the adapter keeps one
    // count of it. Null when it cannot be created.
    CorvelSampleListener* listenerServant();
    // Subscribes the listener's reference `obj` with the service and keeps a
    // reference of its own for the unsubscription; `obj` stays the caller's.
    // lastError tells a failure.
    void subscribe(CORBA::Object_ptr obj);

private:
    // Notes the failure of `what` through `ex` in lastError.
    void fail(const char* what, const CORBA::Exception& ex);

    CorvelSample::Service_var m_service;       // nil without service
    CorvelSampleListener* m_pListener;         // one count owned, or null
    CorvelSample::Listener_var m_listenerRef;  // nil until subscribed
    QString m_sLastError;
};

extern "C" {
// Creates a new adapter object into *object; the caller owns it. Leaves
// *object null when it cannot be created.
void getAdapterObject(QObject** object);
// Gives the reference at *obj (possibly null) to the adapter object of this
// creation, which keeps a duplicate; *obj stays the caller's.
void setCorbaObj(CORBA::Object** obj);
// Stores the listener servant of this creation's adapter object into
// *servant, or leaves it null. The adapter object keeps its count.
void getCallBackServant(TAO_ServantBase** servant);
// Subscribes the listener's reference `obj` (null when it was not
// activated) with the service. The library takes over the count of `obj`
// and releases it, whether or not the subscription works.
void setCorbaCallbackObj(CORBA::Object* obj);
}

#endif
