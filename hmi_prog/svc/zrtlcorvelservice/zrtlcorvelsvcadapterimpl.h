// The client-side adapter of a ZrTlCorvelService service: it resolves the
// published object, loads the adapter implementation library named after the
// service and hands it the object reference and, when the library has one, the
// reference of its callback servant. The ten instance classes exist only so
// that each service name gets a creator and a cache of its own.
#ifndef ZRTLCORVELSVCADAPTERIMPL_H
#define ZRTLCORVELSVCADAPTERIMPL_H

#include "zrsfwhmiserviceadaptercreator.h"
#include "zrtlcorvelsvcadapter.h"

#include <zrorb/zrtao.h>
#include <zrsfw/zrsfwhmiserviceadapter.h>

class QLibrary;

class ZrTlCorvelSvcAdapterImpl : public ZrTlCorvelSvcAdapter, public ZrSfwHmiServiceAdapter {
public:
    // No adapter object, stored result 0, no library yet.
    explicit ZrTlCorvelSvcAdapterImpl(QObject* parent);
    // Leaves the adapter object alone; fini deletes it.
    ~ZrTlCorvelSvcAdapterImpl() override;

    // argv[0] the object name, argv[1] the adapter implementation library
    // (both read only when argc > 1). Returns the stored result with 0x800
    // set: negative only after a caught CORBA exception (0x80000808 for a
    // system exception, 0x80000809 for any other), or when a stored fini
    // result was. A missing entry point of the library is traced, not
    // returned; a failed resolution of the object name (or no ORB manager)
    // is neither traced nor returned: the library is given a null reference.
    // The library is loaded for good; its entry points run on this thread.
    int init(int argc, char* argv[]) override;
    // Deletes the adapter object, finishes the framework base and returns
    // the base's result with 0x800 set (so -1 stays -1).
    int fini() override;

    // Activates `servant` as a transient object; `obj` receives its reference
    // (one count for the caller). The ORB manager's result, negative on
    // failure (-1 without a manager), which is traced here.
    long activateTransientObject(TAO_ServantBase* servant, CORBA::Object*& obj);
    // Deactivates the transient object `obj`; as above.
    long deactivateTransientObject(CORBA::Object* obj);

    // The adapter object the library supplied, or null; owned by the adapter.
    QObject* adapterObject() const;

private:
    ZrTlCorvelSvcAdapterImpl(const ZrTlCorvelSvcAdapterImpl&) = delete;
    ZrTlCorvelSvcAdapterImpl& operator=(const ZrTlCorvelSvcAdapterImpl&) = delete;

    // The steps of init. adapterLibrary gives the library of the service
    // name, kept for good (a refused one for a name that is not a bare file
    // name). takeAdapterObject lets the library make the adapter object.
    // resolveAndHandOver resolves the object name into `obj` and hands it to
    // the library's setCorbaObj; false when it could not be resolved.
    // handOverCallback takes the library's callback servant, activates it as
    // a transient object when `activate`, and hands the reference over.
    // Missing entry points are traced; CORBA exceptions pass to init.
    QLibrary& adapterLibrary(const QString& sLibName);
    void takeAdapterObject(QLibrary& lib);
    bool resolveAndHandOver(QLibrary& lib, const QString& sObjName, CORBA::Object_var& obj);
    void handOverCallback(QLibrary& lib, bool activate);

    QObject* m_pAdapterObject;  // from the library's getAdapterObject; deleted by fini
    int m_nLastResult;          // the base's fini result, or the code of a caught exception
};

// The instance classes, one per position of the service name list: the one
// place that says there are ten. ZRTL_FOR_EACH_ADAPTER_INST(X) expands to
// X(1) X(2) ... X(10); every list of the classes (declarations, definitions,
// the creators' instantiations, the registry's table) is made from it.
#define ZRTL_FOR_EACH_ADAPTER_INST(X) X(1) X(2) X(3) X(4) X(5) X(6) X(7) X(8) X(9) X(10)

#define ZRTL_DECLARE_ADAPTER_INST(N)                                            \
    class ZrTlCorvelSvcAdapterInst##N : public ZrTlCorvelSvcAdapterImpl {       \
    public:                                                                     \
        ZrTlCorvelSvcAdapterInst##N();                                          \
        ~ZrTlCorvelSvcAdapterInst##N() override;                                \
    };
ZRTL_FOR_EACH_ADAPTER_INST(ZRTL_DECLARE_ADAPTER_INST)
#undef ZRTL_DECLARE_ADAPTER_INST

// The creators of the classes, with their static storage, exist once, in
// the module (zrtlcorvelsvcadapter.cpp); code that includes this header uses
// those and makes no copy of its own.
#define ZRTL_EXTERN_ADAPTER_CREATOR(N) extern template class ZrSfwHmiServiceAdapterCreator<ZrTlCorvelSvcAdapterInst##N>;
ZRTL_FOR_EACH_ADAPTER_INST(ZRTL_EXTERN_ADAPTER_CREATOR)
#undef ZRTL_EXTERN_ADAPTER_CREATOR

#endif
