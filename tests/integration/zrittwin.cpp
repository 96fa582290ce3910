/*
 * Answers calls with text that carries ZRIT_TWIN, so a caller can tell which build it reached. An
 * adapter gets its service through setCorbaObj(), and ask() then joins its own answer to the
 * servant's.
 */
#include "zrittwin.h"

char* ZrItTwinServant::echo(const char*, CORBA::ULongLong& epoch)
{
    epoch = 0;
    // The caller frees the returned string, so it must be a CORBA copy.
    return CORBA::string_dup("servant " ZRIT_TWIN);
}

CORBA::Long ZrItTwinServant::calls(CORBA::ULongLong& epoch)
{
    epoch = 0;
    return 0;
}

QString ZrItTwinAdapter::ask()
{
    QString answer = QStringLiteral("adapter " ZRIT_TWIN ", ");
    if (CORBA::is_nil(m_service))
        return answer + QStringLiteral("no servant");
    try {
        CORBA::ULongLong epoch = 0;
        CORBA::String_var reply = m_service->echo("", epoch);
        return answer + QString::fromLatin1(reply.in());
    } catch (const CORBA::Exception& ex) {
        return answer + QString::fromLatin1(ex._name());
    }
}

void ZrItTwinAdapter::setCorbaObj(CORBA::Object_ptr obj)
{
    m_service = CorvelSample::Service::_narrow(obj);
}

#if defined(ZRIT_TWIN_SERVICE)
ZRTL_SERVICE_LIBRARY(ZrItTwinServant)
#else
ZRTL_ADAPTER_LIBRARY(ZrItTwinAdapter)
#endif
