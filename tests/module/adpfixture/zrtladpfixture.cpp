// See zrtladpfixture.h. ZRTL_ADPFIX_NO_<ENTRY> leaves that entry point out.
#include "zrtladpfixture.h"

#include <QObject>

namespace {

// The one state behind every entry point: the test sets its script fields, the entry points log
// into it, and zrtlAdpFixtureReset releases what it holds.
ZrTlAdpFixtureState g_state;

// The adapter object: counts itself, so the test sees who deletes it.
class FixtureAdapterObject : public QObject {
public:
    FixtureAdapterObject() { ++g_state.adapterObjectsAlive; }
    ~FixtureAdapterObject() override { --g_state.adapterObjectsAlive; }
};

class FixtureServant : public PortableServer::ServantBase {};

}  // namespace

extern "C" {

ZrTlAdpFixtureState* zrtlAdpFixtureState()
{
    return &g_state;
}

void zrtlAdpFixtureReset()
{
    if (g_state.servant)
        g_state.servant->_remove_ref();
    // Nil is fine here, unlike for the servant above. receivedObject is not released: after a
    // takeover it equals keptReference.
    CORBA::release(g_state.keptReference);
    CORBA::release(g_state.callbackObject);  // handed over by the adapter
    // The count outlives the reset: with one object still alive, a zeroed count would fall to -1
    // on its deletion.
    const int alive = g_state.adapterObjectsAlive;
    g_state = ZrTlAdpFixtureState();
    g_state.adapterObjectsAlive = alive;
}

#ifndef ZRTL_ADPFIX_NO_GETADAPTEROBJECT
void getAdapterObject(QObject** object)
{
    g_state.calls.push_back("getAdapterObject");
    // Otherwise the caller's variable stays untouched, not nulled.
    if (g_state.supplyAdapterObject)
        *object = new FixtureAdapterObject;
}
#endif

#ifndef ZRTL_ADPFIX_NO_SETCORBAOBJ
void setCorbaObj(CORBA::Object** obj)
{
    g_state.calls.push_back("setCorbaObj");
    g_state.receivedObject = *obj;
    if (g_state.takeOverReference) {
        // Moved without a duplicate, so the caller's variable must give it up.
        g_state.keptReference = *obj;
        *obj = nullptr;
    }
}
#endif

#ifndef ZRTL_ADPFIX_NO_GETCALLBACKSERVANT
void getCallBackServant(TAO_ServantBase** servant)
{
    // Runs before the call is logged, and can still change supplyServant for this call.
    if (g_state.onGetCallBackServant)
        g_state.onGetCallBackServant();
    g_state.calls.push_back("getCallBackServant");
    g_state.servantVariableWasNull = *servant == nullptr;
    if (g_state.supplyServant) {
        g_state.servant = new FixtureServant;
        *servant = g_state.servant;
    }
}
#endif

#ifndef ZRTL_ADPFIX_NO_SETCORBACALLBACKOBJ
void setCorbaCallbackObj(CORBA::Object* obj)
{
    g_state.calls.push_back("setCorbaCallbackObj");
    // Kept without a duplicate; the reset releases it.
    g_state.callbackObject = obj;
}
#endif

}  // extern "C"
