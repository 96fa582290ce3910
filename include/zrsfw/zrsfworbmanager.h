// The framework's ORB manager: one ORB per process, shared by every service
// and adapter, with a persistent POA for published services, the root POA
// for transient objects, and the naming service the ORB knows as NameService.
//
// Error rule. Outcomes a caller can act on come back as -1: a null argument
// (a null or nil object, a null servant, a null name), a malformed or unbound
// name (InvalidName, NotFound, CannotProceed of the naming service), an
// object that is already or not active or belongs to the other POA
// (ObjectAlreadyActive, ServantAlreadyActive, ObjectNotActive, WrongAdapter),
// no ORB (it cannot be initialised, or the last user destroyed it), no
// NameService configured. resolveObjectByName also answers -1 when the
// naming service fails (TRANSIENT, COMM_FAILURE, TIMEOUT, OBJECT_NOT_EXIST of
// the naming context, ...): to a client a name that cannot be looked up is
// not found. Every other failure of the ORB or of the naming service while a
// call is under way, those of binding and unbinding included, passes up as
// the CORBA::SystemException the ORB raised; callers catch CORBA::Exception.
// An `obj` out-argument is null after every failure.
//
// Threads. Every call may be made on any thread, also from inside a request.
// The manager keeps one lock for its own state and holds it during no call
// into the ORB but one: getObject creates the ORB and its POAs under it, so
// that callers racing for the first ORB wait for it instead of making a
// second one (and a caller waits there while a destroy runs). Every other
// call runs outside the lock, so requests are served while calls run. Servants stay
// their creators': the manager takes no servant count and deletes none (the
// POA takes and gives back its own counts).
#ifndef ZRSFW_ZRSFWORBMANAGER_H
#define ZRSFW_ZRSFWORBMANAGER_H

#include <zrsfw/zrsfwexport.h>

#include <zrorb/zrtao.h>

#include <string>

ZRSFW_EXPORTS_BEGIN

class ZrSfwSvcAdpHost;
class ZrSfwAdapterManager;

class ZRSFW_EXPORT ZrSfwOrbManager {
public:
    // Hands out the process's manager and counts one more user. The first
    // call creates the ORB from the arguments given to setProcessArguments
    // (plus ORB* environment variables and OMNIORB_CONFIG, as omniORB reads
    // them) and the framework's defaults for what they leave unset (the
    // ORB rows of the settings table, doc/settings.md: loopback and a private Unix
    // socket unless an endpoint is given; with sslCAFile or sslKeyFile, TLS).
    // Returns 0 with `manager` set, or -1 with `manager` null when the ORB
    // cannot be initialised; a TLS file that cannot be read, or omniORB's SSL
    // transport that cannot be loaded, is told on standard error.
    static long getObject(ZrSfwOrbManager*& manager);

    // Counts one user less. When the count reaches 0 and `destroyWhenLast`
    // is true the ORB is shut down and destroyed (after the requests under
    // way); a later getObject creates a new one, and this manager, which
    // lives for the process, answers -1 until then. Returns the remaining
    // count, -1 when there was no user. A destroy the ORB refuses (called
    // from inside a request: BAD_INV_ORDER) passes up and leaves the ORB as
    // it was. A getObject during a destroy waits for its end, so a request
    // must not call getObject while the last user destroys the ORB.
    long releaseObject(bool destroyWhenLast);

    // The ORB options (-ORBxxx value pairs) of the process, kept for the ORB
    // the next getObject creates. Other elements are ignored. Call before the
    // first getObject; the texts are copied.
    static void setProcessArguments(int argc, char** argv);

    // The installed adapter host and the current adapter manager, or null.
    static ZrSfwSvcAdpHost* getHost();
    static ZrSfwAdapterManager* getZrSfwAdapterManager();

    // Activates `servant` in the persistent POA "ZrSfwPersistent"
    // (PERSISTENT, USER_ID) with `name` as its object id, so its reference
    // stays valid across a restart on a fixed endpoint (-ORBendPoint
    // giop:tcp:HOST:PORT). On success `obj` holds a new reference (one count
    // for the caller). -1 for an empty name, an id or servant already active
    // (the last two note their cause, as the naming calls below do).
    long activatePersistentObject(TAO_ServantBase* servant, const char* name, CORBA::Object*& obj);
    // Deactivates the object of a reference made by activatePersistentObject;
    // -1 when it is not active or not a persistent object of this ORB.
    long deactivatePersistentObject(CORBA::Object* obj);

    // Binds, unbinds or resolves `name` in the naming service. Names are in
    // the stringified form of CosNaming ("a/b", "id.kind"); binding creates
    // missing contexts (a name below an object binding is -1). A name that is
    // bound already is replaced only when it is bound to `obj` itself or to
    // an object that does not answer within 3 s (dead or unreachable; the
    // takeover is traced on "zrsfw"); one whose object answers is -1.
    // Unbinding a name of this process's (one it bound, or the id of one of
    // its persistent objects) removes it only while it is still bound to this
    // process's object: rebound to another, or gone, it is left as it is,
    // traced, and the result is 0. Every -1, and every system exception, of
    // the three notes its cause for the calling thread (zrHmiNoteLoadCause):
    // the name and the naming service's answer ("not found in the naming
    // service at giop:tcp:HOST:PORT", "the naming service is unreachable at
    // ...", "no naming service configured ...", "name NAME is served by a
    // live object at ENDPOINT"). On success of resolveObjectByName
    // `obj` holds a new reference (one count for the caller); it is -1, not
    // an exception, when the naming service cannot be reached. A call that
    // meets COMM_FAILURE or TRANSIENT is made once more on a naming context
    // resolved afresh, so the first call after a restart of the naming
    // service reaches the new one; an unbind whose second attempt finds the
    // name gone counts as done.
    long bindObjectToName(CORBA::Object* obj, const char* name);
    long unbindObject(const char* name);
    long resolveObjectByName(const char* name, CORBA::Object*& obj);

    // 0 when the naming service answers (its context is resolved and asked
    // whether it exists, each call bounded by `timeoutMs`); -1 with the
    // reason in `why` ("no naming service configured ...", "the naming
    // service is unreachable at ADDRESS (...)") otherwise.
    long namingAnswers(int timeoutMs, std::string& why);
    // Binds again each name this process bound (and has not unbound) that
    // the naming service no longer knows, as after a restart of the naming
    // service without its data: one look-up per name. Returns how many were
    // bound again, or -1 when the naming service could not be asked or a
    // binding failed (the reason is traced); the names bound meanwhile stay.
    long keepBindings();
    // 0 when every object this process bound answers a GIOP LocateRequest
    // sent to its own TCP endpoint within `timeoutMs` each
    // (zrSfwAnswersLocate: the way a client's call comes, so that an ORB
    // that no longer serves requests fails), or when there is none; -1 with
    // the name and the reason in `why` otherwise. Asks no naming service.
    long checkOwnObjects(int timeoutMs, std::string& why);

    // Activates `servant` in the root POA with a system id. On success `obj`
    // holds a new reference (one count for the caller). -1 when the servant
    // is already active there.
    long activateTransientObject(TAO_ServantBase* servant, CORBA::Object*& obj);
    // -1 when the object is not active or not a transient object of this ORB.
    long deactivateTransientObject(CORBA::Object* obj);

    // The process's ORB, not duplicated; nil when there is none. Valid while
    // the caller holds a count.
    CORBA::ORB_ptr orb() const;

private:
    ZrSfwOrbManager();
    ~ZrSfwOrbManager();
    ZrSfwOrbManager(const ZrSfwOrbManager&) = delete;
    ZrSfwOrbManager& operator=(const ZrSfwOrbManager&) = delete;
    struct Private;
    Private* d;
};

ZRSFW_EXPORTS_END

#endif
