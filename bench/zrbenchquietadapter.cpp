// libzrbenchquietadapter.so: an adapter implementation library for the
// sample service without a listener. Its echo is the sample adapter's (the
// same UTF-16 -> UTF-8 -> UTF-16 conversions, the same ServiceReference
// call), but nothing is subscribed, so the service tells nobody of the
// echoes: the cost of a call through an adapter, without an event.
#include <corvelsample.hh>
#include <zrtlcorvelservice/zrtlcorvelentrypoints.h>
#include <zrtlcorvelservice/zrtlcorvelreconnect.h>

#include <QByteArray>
#include <QObject>
#include <QString>

class ZrBenchQuietAdapter : public QObject {
    Q_OBJECT

public:
    // `text` back, or an empty string on failure.
    Q_INVOKABLE QString echo(const QString& text)
    {
        if (!m_service.ready())
            return QString();
        try {
            CORBA::ULongLong epoch = 0;
            const QByteArray utf8 = text.toUtf8();
            CORBA::String_var answer = m_service.call(
                [&](CorvelSample::Service_ptr service) { return service->echo(utf8.constData(), epoch); });
            return QString::fromUtf8(answer.in());
        } catch (const CORBA::Exception&) {
            return QString();
        }
    }

    void setCorbaObjName(const char* name) { m_service.setName(name); }
    // The reference stays the caller's; nil keeps the adapter without service.
    void setCorbaObj(CORBA::Object_ptr obj)
    {
        if (!CORBA::is_nil(obj))
            m_service.reset(CorvelSample::Service::_unchecked_narrow(obj));
    }

private:
    ZrTlKit::ServiceReference<CorvelSample::Service> m_service;  // nil without service
};

ZRTL_ADAPTER_LIBRARY(ZrBenchQuietAdapter)

#include "zrbenchquietadapter.moc"
