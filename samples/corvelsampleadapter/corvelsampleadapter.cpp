#include "corvelsampleadapter.h"

#include <zrorb/zrcalltimeout.h>
#include <zrorb/zrnativetext.h>
#include <zrorb/zrtlsfailure.h>

#include <utility>

namespace {

// "<name>" and for a system exception " (<minor code's name>), minor
// 0x<code>, completed <how>"; the name (omniORB's, as
// "TRANSIENT_ConnectFailed") only when the ORB knows one; then "; " and the
// call timeout it ran into (zrCallTimeoutText) or why the TLS layer failed
// the call on `target`, when it did (zrTlsFailureText). Call it on the
// thread that made the call, right after the failure.
QString describe(const CORBA::Exception& ex, CORBA::Object_ptr target)
{
    QString text = QString::fromLatin1(ex._name());
    if (const CORBA::SystemException* sys = CORBA::SystemException::_downcast(&ex)) {
        if (const char* minorName = sys->NP_minorString())
            text += QStringLiteral(" (%1)").arg(QLatin1String(minorName));
        text += QStringLiteral(", minor 0x%1, completed %2")
                    .arg(static_cast<qulonglong>(sys->minor()), 0, 16)
                    .arg(QLatin1String(zrCompletionName(sys->completed())));
        std::string why = zrCallTimeoutText(*sys);
        if (why.empty())
            why = zrTlsFailureText(*sys, target);
        if (!why.empty())
            text += QStringLiteral("; ") + QString::fromStdString(why);
    }
    return text;
}

// Whether the service may have been lost, or have dropped the listener,
// while a call failed with `ex`: the call got no answer, or the object was
// gone. An answer that refused the call (its text, a user exception)
// leaves the subscription as it was.
bool contactMayBeLost(const CORBA::Exception& ex)
{
    const CORBA::SystemException* sys = CORBA::SystemException::_downcast(&ex);
    return sys && (CORBA::TRANSIENT::_downcast(sys) || CORBA::COMM_FAILURE::_downcast(sys) ||
                   CORBA::TIMEOUT::_downcast(sys) || CORBA::OBJECT_NOT_EXIST::_downcast(sys) ||
                   CORBA::NO_RESPONSE::_downcast(sys) || sys->completed() == CORBA::COMPLETED_MAYBE);
}

} // namespace

void CorvelSampleListener::notify(const char* event)
{
    const QString text = zrFromNativeText(event);
    const qsizetype bytes = text.size() * qsizetype(sizeof(QChar));
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        while (!m_events.isEmpty() && (m_events.size() == kEventsKept || m_nBytes + bytes > kEventBytesKept)) {
            m_nBytes -= m_events.constFirst().size() * qsizetype(sizeof(QChar));
            m_events.removeFirst();
            ++m_nDropped;
        }
        m_nBytes += bytes;
        m_events.append(text);  // shared with `text`, not copied
    }
    // Without the list's lock, so that the notifier may read the events.
    std::lock_guard<std::mutex> lock(m_notifierMutex);
    if (m_notifier)
        m_notifier(text);
}

void CorvelSampleListener::setNotifier(std::function<void(const QString&)> notifier)
{
    std::lock_guard<std::mutex> lock(m_notifierMutex);
    m_notifier = std::move(notifier);
}

QStringList CorvelSampleListener::events() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events;
}

int CorvelSampleListener::eventsDropped() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nDropped;
}

CorvelSampleAdapter::~CorvelSampleAdapter()
{
    if (CorvelSampleListener* listener = m_listener.servant())
        listener->setNotifier(nullptr);
    if (!CORBA::is_nil(m_listenerRef) && !CORBA::is_nil(m_service.get())) {
        try {
            m_service.get()->unsubscribe(m_listenerRef);
        } catch (const CORBA::Exception&) {
            // The service is gone; it drops the listener on its next event.
        }
    }
}

bool CorvelSampleAdapter::haveService(const char* what)
{
    if (m_service.ready())
        return true;
    setLastError(QStringLiteral("%1 failed: no service reference").arg(QLatin1String(what)));
    return false;
}

QString CorvelSampleAdapter::echo(const QString& text)
{
    if (!haveService("echo"))
        return QString();
    // In the ORB's code set; a text it cannot carry (a NUL, where an IDL
    // string ends) would arrive cut short or garbled, as if echoed.
    QByteArray bytes;
    QString why;
    if (!zrToNativeText(text, bytes, &why)) {
        setLastError(QStringLiteral("echo failed: ") + why);
        return QString();
    }
    try {
        CORBA::ULongLong epoch = 0;
        CORBA::String_var answer =
            m_service.call([&](CorvelSample::Service_ptr service) { return service->echo(bytes.constData(), epoch); });
        answered(epoch);
        return zrFromNativeText(answer.in());
    } catch (const CORBA::Exception& ex) {
        fail("echo", ex);
        return QString();
    }
}

int CorvelSampleAdapter::calls()
{
    if (!haveService("calls"))
        return -1;
    try {
        CORBA::ULongLong epoch = 0;
        const CORBA::Long count = m_service.call([&](CorvelSample::Service_ptr service) { return service->calls(epoch); });
        answered(epoch);
        return count;
    } catch (const CORBA::Exception& ex) {
        fail("calls", ex);
        return -1;
    }
}

QStringList CorvelSampleAdapter::events()
{
    if (!CORBA::is_nil(m_listenerRef) && !m_bConfirmed)
        setLastError(QStringLiteral("events may have been missed: no answer of the service has confirmed the "
                                      "subscription since the last failure"));
    else if (m_bMissedUntold)
        setLastError(QStringLiteral("events may have been missed: the service was lost, and the listener has "
                                      "been subscribed again"));
    else
        setLastError(QString());
    if (m_bConfirmed)
        m_bMissedUntold = false;  // told now, or nothing to tell
    return m_listener.servant() ? m_listener.servant()->events() : QStringList();
}

int CorvelSampleAdapter::eventsDropped()
{
    return m_listener.servant() ? m_listener.servant()->eventsDropped() : 0;
}

QString CorvelSampleAdapter::lastError() const
{
    return m_sLastError;
}

void CorvelSampleAdapter::setCorbaObjName(const char* name)
{
    m_service.setName(name);
    m_service.onReconnected([this](CorvelSample::Service_ptr service) { subscribeWith(service); });
}

void CorvelSampleAdapter::setCorbaObj(CORBA::Object_ptr obj)
{
    if (CORBA::is_nil(obj)) {
        setLastError(QStringLiteral("no service reference: the object name was not resolved"));
        return;
    }
    try {
        // Narrowing checks the type, remotely when the reference does not
        // tell it; _narrow returns its own reference, the caller keeps obj.
        m_service.reset(CorvelSample::Service::_narrow(obj));
        if (CORBA::is_nil(m_service.get()))
            setLastError(QStringLiteral("no service reference: the object is no CorvelSample::Service"));
    } catch (const CORBA::SystemException& ex) {
        // The service could not be asked (stopped, or not started yet): keep
        // the reference unchecked, the next call tells what it is.
        fail("narrow", ex);
        m_service.reset(CorvelSample::Service::_unchecked_narrow(obj));
    }
}

CorvelSampleListener* CorvelSampleAdapter::getCallBackServant()
{
    CorvelSampleListener* listener = m_listener.get();
    if (listener)
        listener->setNotifier([this](const QString& event) { emit notified(event); });
    return listener;
}

void CorvelSampleAdapter::setCorbaCallbackObj(CORBA::Object_ptr obj)
{
    // Activated by the module, or here when the object name did not resolve.
    CORBA::Object_ptr listener = m_listener.activated(obj);
    if (CORBA::is_nil(listener))
        return;
    try {
        // Our own listener, active in this process: narrowing makes no call.
        m_listenerRef = CorvelSample::Listener::_narrow(listener);
    } catch (const CORBA::Exception& ex) {
        fail("subscribe", ex);
        return;
    }
    if (!CORBA::is_nil(m_listenerRef) && !CORBA::is_nil(m_service.get()))
        resubscribe();
}

void CorvelSampleAdapter::resubscribe()
{
    try {
        subscribeWith(m_service.get());
        setLastError(QString());
    } catch (const CORBA::Exception& ex) {
        fail("subscribe", ex);
    }
}

void CorvelSampleAdapter::subscribeWith(CorvelSample::Service_ptr service)
{
    if (CORBA::is_nil(m_listenerRef))
        return;
    m_nEpoch = service->subscribe(m_listenerRef);
    const bool renewed = m_bSubscribed;
    m_bSubscribed = true;
    m_bConfirmed = true;
    if (renewed) {
        m_bMissedUntold = true;
        emit missed(QStringLiteral("events may have been missed: the service was lost, and the listener has been "
                                   "subscribed again"));
    }
}

void CorvelSampleAdapter::answered(CORBA::ULongLong epoch)
{
    setLastError(QString());
    if (CORBA::is_nil(m_listenerRef))
        return;
    if (m_bSubscribed && epoch == m_nEpoch)
        m_bConfirmed = true;
    else
        resubscribe();
}

void CorvelSampleAdapter::setLastError(const QString& text)
{
    if (text == m_sLastError)
        return;
    m_sLastError = text;
    emit lastErrorChanged(m_sLastError);
}

void CorvelSampleAdapter::fail(const char* what, const CORBA::Exception& ex)
{
    setLastError(QStringLiteral("%1 failed: %2").arg(QLatin1String(what), describe(ex, m_service.get())));
    if (!CORBA::is_nil(m_listenerRef) && contactMayBeLost(ex)) {
        // The service may have been started anew, or have dropped us, while
        // it did not answer.
        m_bConfirmed = false;
        setLastError(m_sLastError + QStringLiteral("; events may have been missed"));
    }
}

// getAdapterObject, setCorbaObj, getCallBackServant and setCorbaCallbackObj.
ZRTL_ADAPTER_LIBRARY_WITH_CALLBACK(CorvelSampleAdapter, CorvelSampleListener)
