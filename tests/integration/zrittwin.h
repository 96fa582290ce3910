// A plug-in pair built twice from this one source, with the same class
// names, differing only by ZRIT_TWIN (the answer each gives): the service
// implementation libraries libzrittwin1/2.so and the adapter libraries
// libzrittwinadp1/2.so (see CMakeLists.txt). Built with default visibility,
// so that only the kit's macros keep the two libraries of a kind apart.
#ifndef ZRITTWIN_H
#define ZRITTWIN_H

#include <corvelsample.hh>
#include <zrtlcorvelservice/zrtlcorvelentrypoints.h>

#include <QObject>
#include <QString>

#ifndef ZRIT_TWIN
#error "ZRIT_TWIN comes from the build: the twin's answer"
#endif

// The servant: echo answers "servant <ZRIT_TWIN>".
class ZrItTwinServant : public POA_CorvelSample::Service {
public:
    char* echo(const char* text, CORBA::ULongLong& epoch) override;
    CORBA::Long calls(CORBA::ULongLong& epoch) override;
    CORBA::ULongLong subscribe(CorvelSample::Listener_ptr) override { return 0; }
    void unsubscribe(CorvelSample::Listener_ptr) override {}
};

// The adapter object: ask() answers "adapter <ZRIT_TWIN>, " and what the
// servant it was given answered, or "no servant".
class ZrItTwinAdapter : public QObject {
    Q_OBJECT
public:
    Q_INVOKABLE QString ask();
    void setCorbaObj(CORBA::Object_ptr obj);

private:
    CorvelSample::Service_var m_service;
};

#endif
