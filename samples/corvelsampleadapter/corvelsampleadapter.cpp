#include "corvelsampleadapter.h"

#include <new>

namespace {

// "<name>" and for a system exception ", minor 0x<code>, completed <how>".
QString describe(const CORBA::Exception& ex)
{
    QString text = QString::fromLatin1(ex._name());
    if (const CORBA::SystemException* sys = CORBA::SystemException::_downcast(&ex)) {
        text += QStringLiteral(", minor 0x%1, completed %2")
                    .arg(static_cast<qulonglong>(sys->minor()), 0, 16)
                    .arg(QLatin1String(zrCompletionName(sys->completed())));
    }
    return text;
}

// The adapter object of the creation under way: set by getAdapterObject,
// used by the three entry points that follow it, cleared when that object is
// deleted. Guarded by s_currentMutex.
CorvelSampleAdapter* s_pCurrent = nullptr;
std::mutex s_currentMutex;

CorvelSampleAdapter* currentAdapter()
{
    std::lock_guard<std::mutex> lock(s_currentMutex);
    return s_pCurrent;
}

} // namespace

void CorvelSampleListener::notify(const char* event)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_events.append(QString::fromUtf8(event));
}

QStringList CorvelSampleListener::events() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events;
}

CorvelSampleAdapter::CorvelSampleAdapter(QObject* parent) : QObject(parent), m_pListener(nullptr) {}

CorvelSampleAdapter::~CorvelSampleAdapter()
{
    {
        std::lock_guard<std::mutex> lock(s_currentMutex);
        if (s_pCurrent == this)
            s_pCurrent = nullptr;
    }
    if (!CORBA::is_nil(m_listenerRef) && !CORBA::is_nil(m_service)) {
        try {
            m_service->unsubscribe(m_listenerRef);
        } catch (const CORBA::Exception&) {
            // The service is gone; it drops the listener on its next event.
        }
    }
    if (m_pListener) {
        if (!CORBA::is_nil(m_listenerRef)) {
            try {
                // The framework activated the listener in the servant's
                // default POA; nobody else deactivates it.
                PortableServer::POA_var poa = m_pListener->_default_POA();
                PortableServer::ObjectId_var id = poa->reference_to_id(m_listenerRef);
                poa->deactivate_object(id);
            } catch (const CORBA::Exception&) {
                // Not active any more, or the ORB is shut down already.
            }
        }
        // Reference counted: the POA may still hold a count for a
        // notification under way.
        m_pListener->_remove_ref();
    }
}

QString CorvelSampleAdapter::echo(const QString& text)
{
    if (CORBA::is_nil(m_service)) {
        m_sLastError = QStringLiteral("echo failed: no service reference");
        return QString();
    }
    try {
        CORBA::String_var answer = m_service->echo(text.toUtf8().constData());
        m_sLastError.clear();
        return QString::fromUtf8(answer.in());
    } catch (const CORBA::Exception& ex) {
        fail("echo", ex);
        return QString();
    }
}

int CorvelSampleAdapter::calls()
{
    if (CORBA::is_nil(m_service)) {
        m_sLastError = QStringLiteral("calls failed: no service reference");
        return -1;
    }
    try {
        CORBA::Long count = m_service->calls();
        m_sLastError.clear();
        return count;
    } catch (const CORBA::Exception& ex) {
        fail("calls", ex);
        return -1;
    }
}

QStringList CorvelSampleAdapter::events()
{
    m_sLastError.clear();
    return m_pListener ? m_pListener->events() : QStringList();
}

QString CorvelSampleAdapter::lastError() const
{
    return m_sLastError;
}

void CorvelSampleAdapter::setService(CORBA::Object_ptr obj)
{
    m_service = CorvelSample::Service::_nil();
    if (CORBA::is_nil(obj)) {
        m_sLastError = QStringLiteral("no service reference: the object name was not resolved");
        return;
    }
    try {
        // Narrowing checks the type, remotely when the reference does not
        // tell it; _narrow returns its own reference, the caller keeps obj.
        m_service = CorvelSample::Service::_narrow(obj);
        if (CORBA::is_nil(m_service))
            m_sLastError = QStringLiteral("no service reference: the object is no CorvelSample::Service");
        else
            m_sLastError.clear();
    } catch (const CORBA::Exception& ex) {
        fail("narrow", ex);
    }
}

CorvelSampleListener* CorvelSampleAdapter::listenerServant()
{
    if (!m_pListener)
        m_pListener = new (std::nothrow) CorvelSampleListener;
    return m_pListener;
}

void CorvelSampleAdapter::subscribe(CORBA::Object_ptr obj)
{
    if (CORBA::is_nil(obj) || CORBA::is_nil(m_service))
        return;
    try {
        CorvelSample::Listener_var listener = CorvelSample::Listener::_narrow(obj);
        if (CORBA::is_nil(listener))
            return;
        m_service->subscribe(listener);
        m_listenerRef = listener._retn();
        m_sLastError.clear();
    } catch (const CORBA::Exception& ex) {
        fail("subscribe", ex);
    }
}

void CorvelSampleAdapter::fail(const char* what, const CORBA::Exception& ex)
{
    m_sLastError = QStringLiteral("%1 failed: %2").arg(QLatin1String(what), describe(ex));
}

extern "C" void getAdapterObject(QObject** object)
{
    if (!object)
        return;
    CorvelSampleAdapter* adapter = new (std::nothrow) CorvelSampleAdapter;
    {
        std::lock_guard<std::mutex> lock(s_currentMutex);
        s_pCurrent = adapter;
    }
    *object = adapter;
}

extern "C" void setCorbaObj(CORBA::Object** obj)
{
    if (CorvelSampleAdapter* adapter = currentAdapter())
        adapter->setService(obj ? *obj : CORBA::Object::_nil());
}

extern "C" void getCallBackServant(TAO_ServantBase** servant)
{
    if (!servant)
        return;
    if (CorvelSampleAdapter* adapter = currentAdapter())
        *servant = adapter->listenerServant();
}

extern "C" void setCorbaCallbackObj(CORBA::Object* obj)
{
    // The count handed in is ours: the _var gives it back on every way out;
    // subscribe keeps a narrowed reference of its own.
    CORBA::Object_var ref = obj ? obj : CORBA::Object::_nil();
    if (CorvelSampleAdapter* adapter = currentAdapter())
        adapter->subscribe(ref.in());
}
