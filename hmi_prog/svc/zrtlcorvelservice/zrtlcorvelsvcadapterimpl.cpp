#include "zrtlcorvelsvcadapterimpl.h"

#include "zrtlcorvelplugin.h"
#include "zrtlcorveltrc.h"

#include <zrhmiutilitieslib/zrhmifileaccessqt.h>
#include <zrhmiutilitieslib/zrhmiloadcauses.h>
#include <zrsfw/zrsfworbmanager.h>

#include <QByteArray>
#include <QLibrary>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace {

const int kResultBit = 0x800;
const int kSystemExceptionResult = static_cast<int>(static_cast<int32_t>(0x80000808u));
const int kUserExceptionResult = static_cast<int>(static_cast<int32_t>(0x80000809u));

// A look-up failure text: `format` with its %1 filled in by the library's
// reason, read now, right after the failed look-up.
QString lookupFailure(const char* format, const QLibrary& lib)
{
    return QString::fromLatin1(format).arg(zrtlResolveError(lib), 0, QLatin1Char(' '));
}

// The result of `call` on the ORB manager `manager`, or -1 without one; a
// negative result is traced with the text `failure`.
template <typename Call>
long callOrbManager(ZrSfwOrbManager* manager, Call call, const char* failure)
{
    const long result = manager ? call(*manager) : -1;
    if (result < 0)
        ZRTL_TRACE(kTrcAdapterRegistry, ZRTL_SRC_SVCADAPTERIMPL, "%s", QString::fromLatin1(failure));
    return result;
}

}  // namespace

ZrTlCorvelSvcAdapterImpl::ZrTlCorvelSvcAdapterImpl(QObject* parent)
    : ZrTlCorvelSvcAdapter(parent), ZrSfwHmiServiceAdapter(), m_pAdapterObject(nullptr), m_nLastResult(0)
{
}

ZrTlCorvelSvcAdapterImpl::~ZrTlCorvelSvcAdapterImpl() = default;

// init, step by step: the library and its adapter object, the resolution
// of the object name, the callback servant.
int ZrTlCorvelSvcAdapterImpl::init(int argc, char* argv[])
{
    QString sObjName;
    QString sLibName;
    if (argc > 1) {
        sObjName = QString::fromLatin1(argv[0]);
        sLibName = QString::fromLatin1(argv[1]);
    }

    const bool baseReady = ZrSfwHmiServiceAdapter::init(argc, argv) != -1;
    QLibrary& lib = adapterLibrary(sLibName);
    takeAdapterObject(lib);
    if (!baseReady)
        return m_nLastResult | kResultBit;

    // Released when init ends, however that happens, unless the library took
    // it over by nulling it. It starts null, not nil: that is what the
    // library is given when no look-up filled it in.
    CORBA::Object_var obj{static_cast<CORBA::Object_ptr>(nullptr)};
    try {
        const bool resolved = resolveAndHandOver(lib, sObjName, obj);
        handOverCallback(lib, resolved);
    } catch (const CORBA::SystemException& ex) {
        zrtlPrintException(ex, "SYSTEM EXCEPTION");
        m_nLastResult = kSystemExceptionResult;
    } catch (const CORBA::Exception& ex) {
        zrtlPrintException(ex, "\tException");
        m_nLastResult = kUserExceptionResult;
    }
    return m_nLastResult | kResultBit;
}

QLibrary& ZrTlCorvelSvcAdapterImpl::adapterLibrary(const QString& sLibName)
{
    // Never deleted: the library stays loaded for the rest of the process.
    // A service name is never a path: one that is not a bare file name is
    // not given to the loader, and init goes on as for a library that cannot
    // be loaded. The empty name of an init without both arguments is left to
    // the loader, which finds nothing by it. A bare name is looked for in
    // LD_LIBRARY_PATH and the installed plug-in folder first, so that
    // neither depends on the program's RUNPATH.
    if (sLibName.isEmpty())
        return *zrtlPluginLibrary(sLibName);
    if (zrHmiIsBareFileName(sLibName))
        return *zrtlPluginLibrary(zrHmiAdapterLibraryFile(sLibName));
    ZRTL_TRACE(kTrcAdapterLibrary, ZRTL_SRC_SVCADAPTERIMPL, "%s",
               QStringLiteral("adapter library %1 not loaded: not a library name").arg(sLibName));
    return *zrtlRefusedPluginLibrary(sLibName);
}

void ZrTlCorvelSvcAdapterImpl::takeAdapterObject(QLibrary& lib)
{
    if (ZrTlGetAdapterObjectFn getAdapterObject =
            reinterpret_cast<ZrTlGetAdapterObjectFn>(zrtlResolveRequired(lib, "getAdapterObject"))) {
        getAdapterObject(&m_pAdapterObject);
        if (!m_pAdapterObject)
            zrHmiNoteLoadCause(QStringLiteral("getAdapterObject of %1 stored no adapter object").arg(lib.fileName()));
    } else
        ZRTL_TRACE(kTrcAdapterLibrary, ZRTL_SRC_SVCADAPTERIMPL, "%s",
                   lookupFailure("\"getAdapterObject\" failed with error: %1", lib));
}

bool ZrTlCorvelSvcAdapterImpl::resolveAndHandOver(QLibrary& lib, const QString& sObjName, CORBA::Object_var& obj)
{
    const QByteArray objName = sObjName.toLatin1();
    bool resolved = true;
    if (ZrSfwOrbManager* pOrbManager = getOrbManager()) {
        // The manager may tell the naming service's answer itself; the plain
        // cause only when it does not.
        const QStringList before = zrHmiTakeLoadCauses();
        const long result = pOrbManager->resolveObjectByName(objName.constData(), obj.inout());
        const QStringList told = zrHmiTakeLoadCauses();
        for (const QString& cause : before + told)
            zrHmiNoteLoadCause(cause);
        if (result < 0) {
            resolved = false;
            if (told.isEmpty())
                zrHmiNoteLoadCause(QStringLiteral("the object name \"%1\" could not be resolved").arg(sObjName));
        }
    } else {
        resolved = false;
        zrHmiNoteLoadCause(QStringLiteral("no ORB manager to resolve the object name \"%1\"").arg(sObjName));
    }

    // The name too, when the library takes it, so that it can look the
    // object up again when the service moves.
    if (ZrTlSetCorbaObjNameFn setCorbaObjName =
            reinterpret_cast<ZrTlSetCorbaObjNameFn>(zrtlResolve(lib, "setCorbaObjName")))
        setCorbaObjName(objName.constData());
    if (ZrTlSetCorbaObjFn setCorbaObj = reinterpret_cast<ZrTlSetCorbaObjFn>(zrtlResolveRequired(lib, "setCorbaObj")))
        setCorbaObj(&obj.inout());
    else
        ZRTL_TRACE(kTrcAdapterLibrary, ZRTL_SRC_SVCADAPTERIMPL, "%s",
                   lookupFailure("\"setCorbaObj\" failed with error: %1", lib));
    return resolved;
}

void ZrTlCorvelSvcAdapterImpl::handOverCallback(QLibrary& lib, bool activate)
{
    const ZrTlGetCallBackServantFn getCallBackServant =
        reinterpret_cast<ZrTlGetCallBackServantFn>(zrtlResolve(lib, "getCallBackServant"));
    if (!getCallBackServant) {
        ZRTL_TRACE(kTrcAdapterOptionalEntry, ZRTL_SRC_SVCADAPTERIMPL, "%s",
                   lookupFailure("try of \"getCallBackServant\" failed with error: %1 ; if no callback used, "
                                 "its corect.",
                                 lib));
        return;
    }
    ZRTL_TRACE(kTrcAdapterLibrary, ZRTL_SRC_SVCADAPTERIMPL, "%s", QStringLiteral("\"getCallBackServant\" success"));
    TAO_ServantBase* pServant = nullptr;
    getCallBackServant(&pServant);

    CORBA::Object* pCallbackObj = nullptr;
    if (activate) {
        if (ZrSfwOrbManager* pOrbManager = getOrbManager())
            pOrbManager->activateTransientObject(pServant, pCallbackObj);
    }
    if (pServant) {
        if (ZrTlSetCorbaCallbackObjFn setCorbaCallbackObj =
                reinterpret_cast<ZrTlSetCorbaCallbackObjFn>(zrtlResolveRequired(lib, "setCorbaCallbackObj"))) {
            setCorbaCallbackObj(pCallbackObj);  // the library owns it from here
            pCallbackObj = nullptr;
        } else {
            ZRTL_TRACE(kTrcAdapterLibrary, ZRTL_SRC_SVCADAPTERIMPL, "%s",
                       lookupFailure("\"setCorbaCallbackObj\" failed with error: %1", lib));
        }
    }
    // A callback reference nobody took is given back so that it does not
    // leak; the object itself stays active. That is the case without
    // setCorbaCallbackObj, and with a null servant should the manager have
    // answered one with a reference: the framework's manager refuses a null
    // servant, a replacement in a test may not.
    CORBA::release(pCallbackObj);
}

int ZrTlCorvelSvcAdapterImpl::fini()
{
    if (m_pAdapterObject) {
        delete m_pAdapterObject;
        m_pAdapterObject = nullptr;
    }
    m_nLastResult = ZrSfwHmiServiceAdapter::fini();
    return m_nLastResult | kResultBit;
}

long ZrTlCorvelSvcAdapterImpl::activateTransientObject(TAO_ServantBase* servant, CORBA::Object*& obj)
{
    return callOrbManager(
        getOrbManager(), [&](ZrSfwOrbManager& m) { return m.activateTransientObject(servant, obj); },
        "getOrbManager()->activateTransientObject() failed");
}

long ZrTlCorvelSvcAdapterImpl::deactivateTransientObject(CORBA::Object* obj)
{
    return callOrbManager(
        getOrbManager(), [&](ZrSfwOrbManager& m) { return m.deactivateTransientObject(obj); },
        "getOrbManager()->deactivateTransientObject() failed");
}

QObject* ZrTlCorvelSvcAdapterImpl::adapterObject() const
{
    return m_pAdapterObject;
}

#define ZRTL_DEFINE_ADAPTER_INST(N)                                                        \
    ZrTlCorvelSvcAdapterInst##N::ZrTlCorvelSvcAdapterInst##N() : ZrTlCorvelSvcAdapterImpl(nullptr) {} \
    ZrTlCorvelSvcAdapterInst##N::~ZrTlCorvelSvcAdapterInst##N() = default;
ZRTL_FOR_EACH_ADAPTER_INST(ZRTL_DEFINE_ADAPTER_INST)

#undef ZRTL_DEFINE_ADAPTER_INST
