// The service object, the host-side exports and the version record.
#include "zrtlcorvelservice.h"

#include "zrtlcorvelplugin.h"
#include "zrtlcorveltrc.h"

#include <zrhmiutilitieslib/zrhmifileaccessqt.h>
#include <zrhmiutilitieslib/zrhmiloadcauses.h>
#include <zrsfw/zrsfworbmanager.h>
#include <zrtlcorvelservice/zrtlcorvelentrypoints.h>

#include <ace/ACE.h>
#include <ace/OS_NS_stdio.h>
#include <ace/OS_NS_string.h>

#include <QLatin1String>
#include <QLibrary>

#include <chrono>
#include <cstring>
#include <thread>

#if !defined(ZRTL_MODULE_VERSION) || !defined(ZRTL_BUILD_NUMBER)
#error "ZRTL_MODULE_VERSION and ZRTL_BUILD_NUMBER come from the build (CMake cache variables)"
#endif

#define ZRTL_SRC ZRTL_SRC_SERVICE

namespace {

// How long fini waits for the calls under way in a withdrawn servant to end.
const int kCallsEndMs = 2000;

// ---------------------------------------------------------------------------
// Version record: eight lines, the date and time those of the compilation of
// this file (the build recompiles it whenever any source of the module
// changes). The compiler's date pads a one-digit day with a blank; the record
// has a single blank there.

struct VersionRecord {
    char text[128];
};

constexpr std::size_t appendText(char* out, std::size_t at, const char* text)
{
    while (*text)
        out[at++] = *text++;
    return at;
}

constexpr VersionRecord makeVersionRecord()
{
    VersionRecord record{};
    char* const out = record.text;
    std::size_t at = appendText(out, 0,
                                "@(#) $program_version_id:\n" ZRTL_MODULE_VERSION "\n" ZRTL_MODULE_VERSION
                                "." ZRTL_BUILD_NUMBER "\n");
    // "Mmm dd yyyy" or "Mmm  d yyyy"
    const char date[] = __DATE__;
    for (std::size_t i = 0; i < 4; ++i)
        out[at++] = date[i];
    if (date[4] != ' ')
        out[at++] = date[4];
    for (std::size_t i = 5; i < 11; ++i)
        out[at++] = date[i];
    at = appendText(out, at, "\n" __TIME__ "\n\nTrevan Corvel\nzrtlcorvelservice");
    out[at] = '\0';
    return record;
}

constexpr VersionRecord s_versionRecord = makeVersionRecord();

const char s_serviceClassName[] = "ZrTlCorvelService";

// Deletes a service object the factory made; reached only through the slot
// the factory filled.
void destroyServiceObject(void* object)
{
    if (object)
        delete static_cast<ACE_Service_Object*>(object);
}

}  // namespace

extern "C" ACE_Service_Object* _make_ZrTlCorvelService(ACE_Service_Object_Exterminator* destroyer)
{
    if (destroyer)
        *destroyer = &destroyServiceObject;
    return new ZrTlCorvelService;
}

extern "C" const char* getServiceClassInfo()
{
    return s_serviceClassName;
}

extern "C" const char* zrVerGetVersion()
{
    return s_versionRecord.text;
}

// ---------------------------------------------------------------------------

ZrTlCorvelService::ZrTlCorvelService()
    : ZrSfwHmiService(), m_pServiceImpl(nullptr), m_objRef(), m_pLib(nullptr), m_pszClassArg(nullptr)
{
    ZRTL_TRACE(kTrcServiceLifeCycle, ZRTL_SRC, "Service ZrTlCorvelService::ZrTlCorvelService() >>>>>");
    ZRTL_TRACE(kTrcServiceLifeCycle, ZRTL_SRC, "Service ZrTlCorvelService::ZrTlCorvelService() <<<<<");
}

ZrTlCorvelService::~ZrTlCorvelService()
{
    // The members do the work: the object name goes, m_objRef releases its
    // one count. m_pServiceImpl and m_pLib are deliberately left alone.
}

int ZrTlCorvelService::init(int argc, char* argv[])
{
    ZRTL_TRACE(kTrcServiceLifeCycle, ZRTL_SRC, "Service ZrTlCorvelService::init >>>>>");
    if (ZrSfwHmiService::init(argc, argv) < 0) {
        ZRTL_TRACE(kTrcServiceLifeCycle, ZRTL_SRC,
                   "Service ZrTlCorvelService::init() Failed to initialize ZrSfwHmiService! <<<<<");
        return -1;
    }
    ZRTL_TRACE(kTrcServiceLifeCycle, ZRTL_SRC, "Service ZrTlCorvelService::init <<<<<");
    return 0;
}

// start, step by step: scan the arguments, load the servant, publish it.
int ZrTlCorvelService::start(int argc, char** argv)
{
    ZRTL_TRACE(kTrcServiceLifeCycle, ZRTL_SRC, "Service ZrTlCorvelService::start() >>>>>");
    QString libName;
    scanStartArguments(argc, argv, libName);
    if (libName.isEmpty() || m_pszClassArg == nullptr || *m_pszClassArg == '\0') {
        if (libName.isEmpty())
            zrHmiNoteLoadCause(QStringLiteral("no -lib NAME given: the service implementation library to publish"));
        if (m_pszClassArg == nullptr || *m_pszClassArg == '\0')
            zrHmiNoteLoadCause(QStringLiteral("no -class NAME given: the name to publish the service under"));
        ZRTL_TRACE(kTrcServiceStart, ZRTL_SRC, "Service ZrTlCorvelService::start() no vaild parameters");
        ZRTL_STATUS(ZRTL_SRC, -1);
        return -1;
    }

    try {
        if (!loadServant(libName)) {
            ZRTL_STATUS(ZRTL_SRC, -1);
            return -1;
        }
        const bool published = publishServant();
        ZRTL_TRACE(kTrcServiceLifeCycle, ZRTL_SRC, "Service ZrTlCorvelService::start() <<<<<");
        const int result = published ? 0 : -1;
        ZRTL_STATUS(ZRTL_SRC, result);
        return result;
    } catch (const CORBA::Exception& ex) {
        ZRTL_TRACE(kTrcServiceLifeCycle, ZRTL_SRC, "Service ZrTlCorvelService::start() EXCEPTION <<<<<");
        zrtlPrintException(ex, "ANY EXCEPTION");
        ZRTL_STATUS(ZRTL_SRC, -1);
        return -1;
    }
}

void ZrTlCorvelService::scanStartArguments(int argc, char** argv, QString& libName)
{
    // Every element is tested and traced, values too, so a value may also
    // count as an option; a later option overrides an earlier one.
    if (argc <= 0) {
        ZRTL_TRACE(kTrcServiceArguments, ZRTL_SRC, "Service  --> no parameters are used.");
        return;
    }
    for (int k = 0; k < argc; ++k) {
        const char* const element = argv[k] ? argv[k] : "";
        const QString option = QString::fromUtf8(element);
        const bool hasValue = k + 1 < argc;
        if (hasValue && option == QLatin1String("-lib"))
            libName = QString::fromUtf8(argv[k + 1]);
        if (hasValue && option == QLatin1String("-class")) {
            m_sObjName = QString::fromUtf8(argv[k + 1]);
            if (argv[k + 1]) {
                m_classArgCopy = QByteArray(argv[k + 1]);
                m_pszClassArg = m_classArgCopy.constData();
            } else {
                m_classArgCopy.clear();
                m_pszClassArg = nullptr;
            }
        }
        ZRTL_TRACE(kTrcServiceArguments, ZRTL_SRC, "Service  --> %.40s", element);
    }
}

bool ZrTlCorvelService::loadServant(QString libName)
{
    // Always appended: the area search maps "<name>.dll" to this platform's
    // file names.
    libName += QLatin1String(".dll");
    QString foundPath;
    long searchResult;
    {
        const ZrHmiFileAccessQt fileAccess;
        searchResult = fileAccess.searchFile(libName, QStringLiteral("appl"), foundPath);
    }
    if (searchResult < 0 || foundPath.isEmpty()) {
        ZRTL_TRACE(kTrcServiceStart, ZRTL_SRC, "Service ZrTlCorvelService::start() Library not found");
        return false;
    }

    ZRTL_TRACE(kTrcServiceStart, ZRTL_SRC, "Service ZrTlCorvelService::start()  calling new QLibrary(%s).......",
               foundPath);
    // Never deleted: the library has to stay loaded while its servant may be
    // in use, and so for the life of the process.
    m_pLib = zrtlPluginLibrary(foundPath);

    ZRTL_TRACE(kTrcServiceStart, ZRTL_SRC,
               "Service ZrTlCorvelService::start()  calling m_pLib->resolve(getInstOfService).......");
    const ZrTlGetInstOfServiceFn getInstOfService =
        reinterpret_cast<ZrTlGetInstOfServiceFn>(zrtlResolveRequired(*m_pLib, "getInstOfService"));
    // A null servant fails the start but does not replace the one an
    // earlier start published, so that fini still withdraws that one.
    TAO_ServantBase* servant = m_pServiceImpl;
    if (getInstOfService) {
        ZRTL_TRACE(kTrcServiceStart, ZRTL_SRC, "Service ZrTlCorvelService::start()  calling fctGetInstOfService().......");
        servant = getInstOfService();
        if (servant == nullptr)
            zrHmiNoteLoadCause(QStringLiteral("getInstOfService of %1 returned no servant").arg(foundPath));
    }
    if (servant == nullptr) {
        ZRTL_TRACE(kTrcServiceStart, ZRTL_SRC, "Service ZrTlCorvelService::start() ERROR: m_pServiceImpl==0");
        return false;
    }
    m_pServiceImpl = servant;
    return true;
}

bool ZrTlCorvelService::publishServant()
{
    ZRTL_TRACE(kTrcServicePublication, ZRTL_SRC, "Service ZrTlCorvelService::start()  calling activatePersistentObject().......");
    // The reference goes through a local so that one left by an earlier
    // start is released, not lost; whatever the manager wrote is kept, even
    // on failure.
    CORBA::Object_ptr activated = CORBA::Object::_nil();
    m_nIdleRefs = m_pServiceImpl->_refcount_value();
    ZrSfwOrbManager* manager = getOrbManager();
    const long activation =
        manager ? manager->activatePersistentObject(m_pServiceImpl, m_sObjName.toLatin1().constData(), activated) : -1;
    if (!CORBA::is_nil(activated))
        m_objRef = activated;
    if (activation < 0) {
        ZRTL_TRACE(kTrcServiceStart, ZRTL_SRC, "Service ZrTlCorvelService::start() activatePersistentObject got error <<<<<");
        return false;
    }

    ZRTL_TRACE(kTrcServicePublication, ZRTL_SRC, "Service ZrTlCorvelService::start()  calling bindObjectToName().......");
    manager = getOrbManager();
    const long binding = manager ? manager->bindObjectToName(m_objRef.in(), m_sObjName.toLatin1().constData()) : -1;
    // Only -1 is a failed binding.
    if (binding == -1) {
        ZRTL_TRACE(kTrcServiceStart, ZRTL_SRC, "Service ZrTlCorvelService::start() bindObjectToName got error <<<<<");
        return false;
    }
    return true;
}

int ZrTlCorvelService::fini()
{
    ZRTL_TRACE(kTrcServiceLifeCycle, ZRTL_SRC, "Service ZrTlCorvelService::fini() >>>>>");

    if (m_pServiceImpl != nullptr) {
        try {
            if (m_pLib) {
                if (const ZrTlCloseServiceInstFn closeServiceInst =
                        reinterpret_cast<ZrTlCloseServiceInstFn>(zrtlResolve(*m_pLib, "closeServiceInst")))
                    closeServiceInst();
            }
            ZrSfwOrbManager* manager = getOrbManager();
            bool failed = (manager ? manager->unbindObject(m_sObjName.toLatin1().constData()) : -1) == -1;
            if (!failed) {
                manager = getOrbManager();
                failed = (manager ? manager->deactivatePersistentObject(m_objRef.in()) : -1) == -1;
            }
            // Left as it is, so that the next fini repeats the withdrawal.
            if (failed)
                return -1;
            waitForCallsToEnd();
            if (m_pLib) {
                if (const ZrTlDeleteServiceInstFn deleteServiceInst =
                        reinterpret_cast<ZrTlDeleteServiceInstFn>(zrtlResolve(*m_pLib, "deleteServiceInst")))
                    deleteServiceInst();
            }
            m_pServiceImpl = nullptr;
        } catch (const CORBA::Exception& ex) {
            zrtlPrintException(ex, "ANY EXCEPTION");
            ZRTL_STATUS(ZRTL_SRC, -1);
            return -1;
        }
    }

    ZrSfwHmiService::fini();  // its result does not change ours
    ZRTL_TRACE(kTrcServiceLifeCycle, ZRTL_SRC, "Service ZrTlCorvelService::fini() <<<<<");
    ZRTL_STATUS(ZRTL_SRC, 0);
    return 0;
}

void ZrTlCorvelService::waitForCallsToEnd()
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kCallsEndMs);
    while (m_pServiceImpl->_refcount_value() > m_nIdleRefs) {
        if (std::chrono::steady_clock::now() >= until) {
            ZRTL_TRACE(kTrcServiceLifeCycle, ZRTL_SRC,
                       "Service ZrTlCorvelService::fini() calls under way in %s after %d ms: the servant ends after them",
                       m_sObjName.toLatin1().constData(), kCallsEndMs);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

int ZrTlCorvelService::suspend()
{
    ZRTL_TRACE(kTrcServiceOperation, ZRTL_SRC, "Service ZrTlCorvelService::suspend() >>>>>");
    ZRTL_TRACE(kTrcServiceOperation, ZRTL_SRC, "Service ZrTlCorvelService::suspend() <<<<<");
    ZRTL_STATUS(ZRTL_SRC, 0);
    return 0;
}

int ZrTlCorvelService::resume()
{
    ZRTL_TRACE(kTrcServiceOperation, ZRTL_SRC, "Service ZrTlCorvelService::resume() >>>>>");
    ZRTL_TRACE(kTrcServiceOperation, ZRTL_SRC, "Service ZrTlCorvelService::resume() <<<<<");
    ZRTL_STATUS(ZRTL_SRC, 0);
    return 0;
}

int ZrTlCorvelService::info(ACE_TCHAR** infoString, size_t length) const
{
    ZRTL_TRACE(kTrcServiceOperation, ZRTL_SRC, "Service ZrTlCorvelService::info() >>>>>");
    char buffer[512];
    ACE_OS::snprintf(buffer, sizeof buffer, "Sparse info from ZrTlCorvelService.");

    int result = 0;
    if (infoString) {
        if (*infoString == nullptr) {
            // The caller owns the copy and frees it with delete[].
            *infoString = ACE::strnew(buffer);
            if (*infoString)
                result = static_cast<int>(std::strlen(*infoString));
        } else {
            // A buffer shorter than the text gets no terminator; never read
            // beyond its `length` characters.
            ACE_OS::strncpy(*infoString, buffer, length);
            result = static_cast<int>(ACE_OS::strnlen(*infoString, length));
        }
    }
    ZRTL_TRACE(kTrcServiceOperation, ZRTL_SRC, "Service ZrTlCorvelService::info() <<<<<");
    return result;
}

void ZrTlCorvelService::queryForShutdown(int /*reason*/, bool& agree)
{
    ZRTL_TRACE(kTrcServiceOperation, ZRTL_SRC, "Service ZrTlCorvelService::queryForShutdown() >>>>>");
    agree = true;
    ZRTL_TRACE(kTrcServiceOperation, ZRTL_SRC, "Service ZrTlCorvelService::queryForShutdown() <<<<<");
}

void ZrTlCorvelService::cancelShutdown()
{
    ZRTL_TRACE(kTrcServiceOperation, ZRTL_SRC, "Service ZrTlCorvelService::cancelShutdown() >>>>>");
    ZRTL_TRACE(kTrcServiceOperation, ZRTL_SRC, "Service ZrTlCorvelService::cancelShutdown() <<<<<");
}
