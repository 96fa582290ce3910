// The services one host runs.
#include "zrsfwhostservice.h"

#include <zrhmiutilitieslib/zrhmiexceptiontext.h>
#include <zrhmiutilitieslib/zrhmilibrarycheck.h>
#include <zrhmiutilitieslib/zrhmiloadcauses.h>
#include <zrsfw/zrsfwhmiservice.h>

#include <QByteArray>
#include <QLibrary>

#include <cstdio>

namespace {

typedef const char* (*ClassInfoFunction)();
typedef const char* (*VersionFunction)();
typedef void (*DeleterFunction)(void*);
typedef ACE_Service_Object* (*MakeFunction)(DeleterFunction*);

ZrHostOutcome failure(int status, const QString& reason)
{
    ZrHostOutcome out;
    out.status = status;
    out.reason = reason;
    return out;
}

// Prints the causes the plug-in searches and loads of this thread noted.
void printLoadCauses()
{
    for (const QString& cause : zrHmiTakeLoadCauses())
        std::fprintf(stderr, "zrsfwhost: %s\n", cause.toLocal8Bit().constData());
}

}  // namespace

void zrHostReportException(const QString& failure)
{
    std::fprintf(stderr, "zrsfwhost: %s: %s\n", failure.toLocal8Bit().constData(),
                 zrHmiCurrentExceptionText().toLocal8Bit().constData());
}

ZrHostedService::ZrHostedService(ZrHostServiceLine line) : m_line(std::move(line))
{
    for (std::string& arg : m_line.args)
        m_argv.push_back(&arg[0]);
    m_argv.push_back(nullptr);
}

ZrHostedService::~ZrHostedService()
{
    destroyObject();
}

void ZrHostedService::destroyObject()
{
    if (!m_object)
        return;
    guarded("destroying the service object failed", [&] {
        if (m_deleter)
            m_deleter(m_object);
        else
            delete m_object;  // a module that gave no deleter: its virtual destructor
    });
    m_object = nullptr;
    m_service = nullptr;
}

QString ZrHostedService::withOrigin(const QString& reason) const
{
    return m_line.origin.isEmpty() ? reason : m_line.origin + QStringLiteral(": ") + reason;
}

ZrHostOutcome ZrHostedService::load()
{
    const QString& path = m_line.module;
    // A file cut short would kill the process inside the loader (SIGBUS), so
    // it is refused before it is loaded.
    const QString cutShort = zrHmiCutShortReason(path);
    if (!cutShort.isEmpty())
        return failure(kHostLoadFailed, withOrigin(QStringLiteral("cannot load %1: %2").arg(path, cutShort)));
    // Destroying a QLibrary does not unload it: the module stays loaded for
    // the life of the process.
    QLibrary module(path);
    if (!module.load())
        return failure(kHostLoadFailed,
                       withOrigin(QStringLiteral("cannot load %1: %2").arg(path, module.errorString())));
    auto classInfo = reinterpret_cast<ClassInfoFunction>(module.resolve("getServiceClassInfo"));
    if (!classInfo)
        return failure(kHostLoadFailed, withOrigin(QStringLiteral("%1 has no getServiceClassInfo").arg(path)));
    auto version = reinterpret_cast<VersionFunction>(module.resolve("zrVerGetVersion"));
    if (!version)
        return failure(kHostLoadFailed, withOrigin(QStringLiteral("%1 has no zrVerGetVersion").arg(path)));
    m_className = classInfo();
    if (!m_className || !*m_className)
        return failure(kHostLoadFailed, withOrigin(QStringLiteral("%1 names no service class").arg(path)));
    m_versionRecord = version();
    const QByteArray makeName = QByteArray("_make_") + m_className;
    m_make = reinterpret_cast<void*>(module.resolve(makeName.constData()));
    if (!m_make)
        return failure(kHostLoadFailed,
                       withOrigin(QStringLiteral("%1 has no %2").arg(path, QString::fromLatin1(makeName))));
    return ZrHostOutcome();
}

ZrHostOutcome ZrHostedService::createAndInit()
{
    const QString className = QString::fromLatin1(m_className);
    if (!guarded("creating the service object failed",
                 [&] { m_object = reinterpret_cast<MakeFunction>(m_make)(&m_deleter); }))
        return failure(kHostLoadFailed, QString());  // reported
    if (!m_object)
        return failure(kHostLoadFailed, withOrigin(QStringLiteral("_make_%1 created no service object").arg(className)));
    m_service = dynamic_cast<ZrSfwHmiService*>(m_object);
    if (!m_service) {
        destroyObject();
        return failure(kHostLoadFailed, withOrigin(QStringLiteral("%1 is no ZrSfwHmiService").arg(className)));
    }
    // init is public through the ACE_Shared_Object interface.
    const int argc = static_cast<int>(m_argv.size()) - 1;
    int result = -1;
    const bool returned = guarded("init failed", [&] { result = m_object->init(argc, m_argv.data()); });
    if (!returned || result < 0) {
        destroyObject();  // without fini: it was never started
        return failure(kHostInitFailed,
                       returned ? withOrigin(QStringLiteral("%1 init failed (%2)").arg(className).arg(result)) : QString());
    }
    return ZrHostOutcome();
}

ZrHostOutcome ZrHostedService::start()
{
    const int argc = static_cast<int>(m_argv.size()) - 1;
    zrHmiTakeLoadCauses();  // only what start notes
    int result = -1;
    if (!guarded("start failed", [&] { result = m_service->start(argc, m_argv.data()); })) {
        printLoadCauses();
        return failure(kHostStartFailed, QString());  // reported
    }
    if (result != 0) {
        printLoadCauses();
        return failure(kHostStartFailed, withOrigin(QStringLiteral("%1 start failed (%2)")
                                                        .arg(QString::fromLatin1(m_className))
                                                        .arg(result)));
    }
    std::printf("started %s\n", m_className);
    std::fflush(stdout);
    return ZrHostOutcome();
}

void ZrHostedService::queryForShutdown(int signal)
{
    if (!m_service)
        return;
    bool agree = true;
    guarded("queryForShutdown failed", [&] { m_service->queryForShutdown(signal, agree); });
    if (!agree)
        std::fprintf(stderr, "zrsfwhost: %s does not agree to shut down; stopping anyway\n", m_className);
}

void ZrHostedService::finish()
{
    if (!m_object)
        return;
    int result = 0;
    zrHmiTakeLoadCauses();  // only what fini notes
    if (guarded("fini failed", [&] { result = m_object->fini(); }) && result < 0) {
        printLoadCauses();
        std::fprintf(stderr, "zrsfwhost: %s fini failed\n", m_className);
    }
    destroyObject();
}

ZrHostOutcome ZrHostedServices::startAll(const std::vector<ZrHostServiceLine>& lines)
{
    for (const ZrHostServiceLine& line : lines) {
        auto service = std::make_unique<ZrHostedService>(line);
        ZrHostOutcome outcome = service->load();
        if (!outcome.failed())
            outcome = service->createAndInit();
        if (outcome.failed())
            return outcome;  // nothing of it to finish
        outcome = service->start();
        m_services.push_back(std::move(service));  // finished by finishAll, started or not
        if (outcome.failed())
            return outcome;
    }
    return ZrHostOutcome();
}

void ZrHostedServices::queryForShutdown(int signal)
{
    for (auto& service : m_services)
        service->queryForShutdown(signal);
}

void ZrHostedServices::finishAll()
{
    for (auto it = m_services.rbegin(); it != m_services.rend(); ++it)
        (*it)->finish();
    m_services.clear();
}

QStringList ZrHostedServices::classNames() const
{
    QStringList names;
    for (const auto& service : m_services)
        names << QString::fromLatin1(service->className());
    return names;
}
