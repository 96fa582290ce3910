// The host side of the module: the service object ZrTlCorvelService and the
// three exports a service host reads (class name, version record, factory).
//
// The service object has no work of its own. start() loads the service
// implementation library named by "-lib", takes its servant and publishes it
// under the "-class" name through the framework's ORB manager; fini()
// withdraws it again. The other operations only trace and answer.
//
// No operation takes a lock: the host drives one service object from one
// thread at a time.
#ifndef ZRTLCORVELSERVICE_H
#define ZRTLCORVELSERVICE_H

#include <zrorb/zrtao.h>
#include <zrsfw/zrsfwhmiservice.h>

#include <ace/Global_Macros.h>

#include <QByteArray>
#include <QString>

#include <cstddef>

class QLibrary;

class ZrTlCorvelService : public ZrSfwHmiService {
public:
    ZrTlCorvelService();
    // Releases the object reference. Leaves the servant (the library's) and
    // the library object (never deleted, the library stays loaded) alone.
    ~ZrTlCorvelService() override;

    // Initialises the framework base with the same arguments: 0, or -1
    // whatever negative value the base gave.
    int init(int argc, char* argv[]) override;
    // Reads "-lib <name>" and "-class <object name>" anywhere in the vector,
    // finds "<name>.dll" in the area "appl", loads it, takes its servant from
    // getInstOfService and activates and binds it under the object name.
    // 0 when activated and bound, else -1; nothing is undone on a failure.
    // CORBA exceptions are printed and give -1; others pass through.
    int start(int argc, char** argv) override;
    // Withdraws a held servant (closeServiceInst, unbind, deactivate,
    // deleteServiceInst), then finishes the base. 0, or -1 when the unbinding
    // or deactivation failed (the next fini tries again from the start).
    int fini() override;

    // Always 0, with status 0 in the log record.
    int suspend() override;
    int resume() override;

    // A short description. With *infoString null it becomes a new copy the
    // caller frees with delete[]; otherwise at most `length` characters are
    // copied as strncpy does. Returns the length of the text at *infoString,
    // measured within `length` characters for a caller buffer; 0 when
    // infoString is null or no copy could be made.
    int info(ACE_TCHAR** infoString, size_t length = 0) const override;

    // Always agrees; `reason` is not read.
    void queryForShutdown(int reason, bool& agree) override;
    void cancelShutdown() override;

private:
    ZrTlCorvelService(const ZrTlCorvelService&) = delete;
    ZrTlCorvelService& operator=(const ZrTlCorvelService&) = delete;

    // The steps of start. scanStartArguments traces every element and takes
    // the last "-lib" value into `libName` and the last "-class" value into
    // the object name. loadServant finds "<libName>.dll" in the area "appl",
    // loads it for good and takes its servant; false, with the failure
    // traced, when any of that fails. publishServant activates the servant
    // and binds it under the object name; false, traced, when the manager
    // refuses either. Both let CORBA exceptions pass to start.
    void scanStartArguments(int argc, char** argv, QString& libName);
    bool loadServant(QString libName);
    bool publishServant();
    // After the deactivation: waits up to kCallsEndMs for the calls under
    // way in the servant to end, so that the POA lets go of it and
    // deleteServiceInst ends it here, in fini, its drain included; traces
    // it when they do not end in time (the servant then ends after them).
    void waitForCallsToEnd();

    // The library's servant; not owned (deleteServiceInst disposes of it).
    TAO_ServantBase* m_pServiceImpl;
    // The servant's reference count before its activation: fini waits for
    // the count to fall back to it, the POA done with the servant.
    CORBA::ULong m_nIdleRefs = 0;
    // The published object's reference; one count, held until destruction.
    CORBA::Object_var m_objRef;
    // The service implementation library; never deleted nor unloaded.
    QLibrary* m_pLib;
    // The last "-class" value, or null; points into m_classArgCopy, so it
    // stays valid whatever the caller does with its argument vector.
    const char* m_pszClassArg;
    // The object name, the same value as a string.
    QString m_sObjName;
    // Storage of the text m_pszClassArg points to.
    QByteArray m_classArgCopy;
};

extern "C" {

// A new service object; stores the deleter in *destroyer first when
// destroyer is not null. Throws std::bad_alloc when out of memory.
__attribute__((visibility("default"))) ACE_Service_Object* _make_ZrTlCorvelService(
    ACE_Service_Object_Exterminator* destroyer);
// The service class name, "ZrTlCorvelService"; the same static text always.
__attribute__((visibility("default"))) const char* getServiceClassInfo();
// The module's static version record, eight lines.
__attribute__((visibility("default"))) const char* zrVerGetVersion();

}

#endif
