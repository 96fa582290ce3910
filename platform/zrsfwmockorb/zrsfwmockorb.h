// libzrsfwmockorb: the framework's ORB manager replaced, for unit tests.
//
// The library defines the members of ZrSfwOrbManager
// (include/zrsfw/zrsfworbmanager.h) except getHost and getZrSfwAdapterManager,
// which stay libzrsfw's. Code linked to libzrsfw and this library therefore
// runs the real service and adapter bases, adapter host and adapter manager,
// while every ORB manager call goes to the OrbManagerCalls object installed
// here: a test's GoogleMock mock (zrsfwmockorbgmock.h), or DefaultCalls.
// Nothing talks to a network; the references handed out are local objects
// that count their references, so a test sees a reference kept or given back
// once too often.
//
// Thread-safe: install, the forwarded calls and the reference functions may
// run on any thread; the installed object is called without a lock held.
#ifndef ZRSFWMOCKORB_ZRSFWMOCKORB_H
#define ZRSFWMOCKORB_ZRSFWMOCKORB_H

#include <zrorb/zrtao.h>

#include <vector>

class ZrSfwOrbManager;

namespace zrsfwmockorb {

// The ORB manager's calls, with its signatures; the static ones take no
// manager. getObject answers 0 to hand out the replacement's one manager
// (which it then writes, never deleted), negative for none.
class OrbManagerCalls {
public:
    virtual ~OrbManagerCalls();
    virtual long getObject() = 0;
    virtual long releaseObject(bool destroyWhenLast) = 0;
    virtual void setProcessArguments(int argc, char** argv) = 0;
    virtual long activatePersistentObject(TAO_ServantBase* servant, const char* name, CORBA::Object*& obj) = 0;
    virtual long deactivatePersistentObject(CORBA::Object* obj) = 0;
    virtual long bindObjectToName(CORBA::Object* obj, const char* name) = 0;
    virtual long unbindObject(const char* name) = 0;
    virtual long resolveObjectByName(const char* name, CORBA::Object*& obj) = 0;
    virtual long activateTransientObject(TAO_ServantBase* servant, CORBA::Object*& obj) = 0;
    virtual long deactivateTransientObject(CORBA::Object* obj) = 0;
};

// An ORB manager on which everything succeeds: getObject hands the manager
// out, releaseObject answers the users left, activate and resolve write
// newReference() into `obj` (for a servant and a name that are not null),
// the rest answers 0.
class DefaultCalls : public OrbManagerCalls {
public:
    long getObject() override;
    long releaseObject(bool destroyWhenLast) override;
    void setProcessArguments(int argc, char** argv) override;
    long activatePersistentObject(TAO_ServantBase* servant, const char* name, CORBA::Object*& obj) override;
    long deactivatePersistentObject(CORBA::Object* obj) override;
    long bindObjectToName(CORBA::Object* obj, const char* name) override;
    long unbindObject(const char* name) override;
    long resolveObjectByName(const char* name, CORBA::Object*& obj) override;
    long activateTransientObject(TAO_ServantBase* servant, CORBA::Object*& obj) override;
    long deactivateTransientObject(CORBA::Object* obj) override;

private:
    long m_users = 0;  // guarded by the library's lock
};

// Every later ORB manager call goes to `calls` (not owned; null: the
// library's own DefaultCalls) until the next install. The caller keeps
// `calls` alive until then.
void install(OrbManagerCalls* calls);

// A new reference with one count for the caller. It lives, whatever its
// count, as long as the process, so its pointer is never reused.
CORBA::Object_ptr newReference();
// Every reference newReference made, in order.
std::vector<CORBA::Object_ptr> references();
// The counts a reference made by newReference still carries (0 when every
// holder gave it back), or -1 for any other pointer.
long referenceCount(CORBA::Object_ptr ref);
// How often a reference was given back when it carried no count.
long overReleases();

}  // namespace zrsfwmockorb

#endif
