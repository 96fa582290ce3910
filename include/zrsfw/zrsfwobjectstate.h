// Whether a published object answers, and where it is: for the ORB
// manager's name ownership and the client shell's "names".
#ifndef ZRSFW_ZRSFWOBJECTSTATE_H
#define ZRSFW_ZRSFWOBJECTSTATE_H

#include <omniORB4/CORBA.h>

#include <string>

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

// "giop:tcp:HOST:PORT" of the first IIOP profile of `obj`; "-" when it has
// none (or is nil). Asks nobody. Never throws.
std::string zrSfwObjectEndpoint(CORBA::Object_ptr obj);

#endif
