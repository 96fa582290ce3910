// A scriptable adapter implementation library for the adapter tests. One
// source is built into several libraries that differ only in which of the
// four entry points they export (see adapter.cmake). The test reaches the
// loaded library's state through zrtlAdpFixtureState, looked up by name.
#ifndef ZRTLADPFIXTURE_H
#define ZRTLADPFIXTURE_H

#include <zrtlcorvelservice/zrtlcorvelentrypoints.h>

#include <functional>
#include <string>
#include <vector>

struct ZrTlAdpFixtureState {
    // Script, set by the test before the adapter's init.
    bool supplyAdapterObject = true;  // getAdapterObject stores an object
    bool takeOverReference = false;   // setCorbaObj keeps the reference and nulls the variable
    bool supplyServant = true;        // getCallBackServant stores a servant
    std::function<void()> onGetCallBackServant;  // run first thing in getCallBackServant, if set

    // What the entry points saw, in call order.
    std::vector<std::string> calls;
    CORBA::Object_ptr receivedObject = nullptr;  // *obj as setCorbaObj found it
    bool servantVariableWasNull = false;         // getCallBackServant found its variable null
    CORBA::Object_ptr callbackObject = nullptr;  // setCorbaCallbackObj's argument; owned
    TAO_ServantBase* servant = nullptr;          // the servant supplied, if any
    CORBA::Object_ptr keptReference = nullptr;   // taken over by setCorbaObj; the test releases it
    int adapterObjectsAlive = 0;                 // adapter objects made and not yet deleted
};

// The state of the library that exports it; reset() starts afresh.
extern "C" __attribute__((visibility("default"))) ZrTlAdpFixtureState* zrtlAdpFixtureState();
extern "C" __attribute__((visibility("default"))) void zrtlAdpFixtureReset();

#endif
