// The framework's ORB manager: one ORB per process, shared by every service
// and adapter, with a persistent POA for published services, the root POA
// for transient objects, and the naming service the ORB knows as NameService.
//
// Error rule. Outcomes a caller can act on come back as -1: a null argument,
// a malformed or unbound name, an object that is already or not active, an
// ORB that cannot be initialised. Failures of the ORB or of the naming
// service while a call is under way (TRANSIENT, COMM_FAILURE, TIMEOUT,
// OBJECT_NOT_EXIST of the naming context, ...) pass up as the
// CORBA::SystemException the ORB raised; callers catch CORBA::Exception.
#ifndef ZRSFW_ZRSFWORBMANAGER_H
#define ZRSFW_ZRSFWORBMANAGER_H

#include <zrorb/zrtao.h>

class ZrSfwSvcAdpHost;
class ZrSfwAdapterManager;

class ZrSfwOrbManager {
public:
    // Hands out the process's manager and counts one more user. The first
    // call creates the ORB from the arguments given to setProcessArguments
    // (plus ORB* environment variables and OMNIORB_CONFIG, as omniORB reads
    // them). Returns 0 with `manager` set, or -1 with `manager` null when the
    // ORB cannot be initialised.
    static long getObject(ZrSfwOrbManager*& manager);

    // Counts one user less. When the count reaches 0 and `destroyWhenLast`
    // is true the ORB is shut down and destroyed; a later getObject creates a
    // new one. Returns the remaining count, -1 when there was no user.
    long releaseObject(bool destroyWhenLast);

    // The ORB options (-ORBxxx value pairs) of the process, kept for the ORB
    // the next getObject creates. Other elements are ignored. Call before the
    // first getObject; the texts are copied.
    static void setProcessArguments(int argc, char** argv);

    // The installed adapter host and the current adapter manager, or null.
    static ZrSfwSvcAdpHost* getHost();
    static ZrSfwAdapterManager* getZrSfwAdapterManager();

    // Activates `servant` in the persistent POA with `name` as its object id,
    // so its reference stays valid across a restart on a fixed endpoint.
    // On success `obj` holds a new reference (one count for the caller).
    long activatePersistentObject(TAO_ServantBase* servant, const char* name, CORBA::Object*& obj);
    long deactivatePersistentObject(CORBA::Object* obj);

    // Binds, unbinds or resolves `name` in the naming service. Compound names
    // ("a/b") are allowed; binding creates missing contexts and replaces an
    // existing binding of the same name. On success of resolveObjectByName
    // `obj` holds a new reference (one count for the caller).
    long bindObjectToName(CORBA::Object* obj, const char* name);
    long unbindObject(const char* name);
    long resolveObjectByName(const char* name, CORBA::Object*& obj);

    // Activates `servant` in the root POA with a system id. On success `obj`
    // holds a new reference (one count for the caller).
    long activateTransientObject(TAO_ServantBase* servant, CORBA::Object*& obj);
    long deactivateTransientObject(CORBA::Object* obj);

    // The process's ORB, not duplicated; nil before the first getObject.
    CORBA::ORB_ptr orb() const;

private:
    ZrSfwOrbManager();
    ~ZrSfwOrbManager();
    ZrSfwOrbManager(const ZrSfwOrbManager&) = delete;
    ZrSfwOrbManager& operator=(const ZrSfwOrbManager&) = delete;
    struct Private;
    Private* d;
};

#endif
