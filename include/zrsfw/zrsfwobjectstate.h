// Whether a published object answers, and where it is: for the ORB
// manager's name ownership and the client shell's "names".
#ifndef ZRSFW_ZRSFWOBJECTSTATE_H
#define ZRSFW_ZRSFWOBJECTSTATE_H

#include <zrsfw/zrsfwexport.h>

#include <omniORB4/CORBA.h>

#include <string>

ZRSFW_EXPORTS_BEGIN

enum class ZrSfwObjectState {
    Alive,       // it answered a _non_existent call with false
    Dead,        // it answered true, or OBJECT_NOT_EXIST, or nothing accepts
                 // connections at its endpoint any more (its process is gone)
    Unreachable  // no answer: a timeout, no route, a broken connection
};

// Asks `obj` whether it exists, with a _non_existent call bounded by
// `timeoutMs` (set on `obj` itself), and tells what the answer says. A nil
// `obj` is Dead. Never throws.
ZrSfwObjectState zrSfwObjectState(CORBA::Object_ptr obj, int timeoutMs);

// "alive", "dead" or "unreachable".
const char* zrSfwObjectStateName(ZrSfwObjectState state);

// True when the ORB at the TCP endpoint of `obj` (its first IIOP profile)
// answers a GIOP LocateRequest for it with "object here" within
// `timeoutMs`: a request that takes the way a client's call takes, over a
// connection of its own, so that a local object whose ORB no longer serves
// requests does not pass. An object without a TCP endpoint (TLS only) cannot
// be asked this way and passes, with the reason in `why`; on failure `why`
// says what went wrong. Never throws.
bool zrSfwAnswersLocate(CORBA::Object_ptr obj, int timeoutMs, std::string& why);

// "giop:tcp:HOST:PORT" of the first IIOP profile of `obj`; "-" when it has
// none (or is nil). Asks nobody. Never throws.
std::string zrSfwObjectEndpoint(CORBA::Object_ptr obj);

ZRSFW_EXPORTS_END

#endif
