// The services one host runs.
#include "zrsfwhostservice.h"

#include "zrsfwhostfigures.h"
#include "zrtool.h"

#include <zrhmiutilitieslib/zrhmiexceptiontext.h>
#include <zrhmiutilitieslib/zrhmilibrarycheck.h>
#include <zrhmiutilitieslib/zrhmiloadcauses.h>
#include <zrsfw/zrsfwdeliveryregistry.h>
#include <zrsfw/zrsfwhmiservice.h>

#include <QByteArray>
#include <QLibrary>

#include <ace/ACE.h>

#include <cstdio>
#include <cstring>

namespace {

// The object name of a line (the word after -class), empty without one.
std::string lineObjectName(const ZrHostServiceLine& line)
{
    for (std::size_t k = 0; k + 1 < line.args.size(); ++k)
        if (line.args[k] == "-class")
            return line.args[k + 1];
    return std::string();
}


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
                       withOrigin(QStringLiteral("cannot load %1: %2").arg(path, zrHmiReadableLoaderText(module.errorString()))));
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
    std::fprintf(zrToolResults(), "started %s\n", m_className);
    std::fflush(zrToolResults());
    zrToolNoteOutput();
    return ZrHostOutcome();
}

QString ZrHostedService::objectName() const
{
    return QString::fromLocal8Bit(lineObjectName(m_line).c_str());
}

int ZrHostedService::suspend()
{
    return setSuspended(true);
}

int ZrHostedService::resume()
{
    return setSuspended(false);
}

int ZrHostedService::setSuspended(bool suspended)
{
    int result = -1;
    if (m_object && guarded(suspended ? "suspend failed" : "resume failed",
                            [&] { result = suspended ? m_object->suspend() : m_object->resume(); }) &&
        result == 0) {
        m_suspended = suspended;
        zrhost::setSuspended(objectName().toStdString(), suspended);
    }
    return result;
}

QString ZrHostedService::info() const
{
    QString text;
    if (!m_object)
        return text;
    guarded("info failed", [&] {
        ACE_TCHAR* copy = nullptr;  // the service makes a copy; ours to free with delete[]
        if (m_object->info(&copy, 0) > 0 && copy)
            text = QString::fromLocal8Bit(copy);
        delete[] copy;
    });
    return text;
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

namespace {

// Loads, creates, inits and starts the service of `line` into `service`.
// The outcome of the first step that failed; a service whose start failed
// is left for finish, one that failed before has nothing to finish.
ZrHostOutcome startService(const ZrHostServiceLine& line, bool countCalls, std::unique_ptr<ZrHostedService>& service)
{
    service = std::make_unique<ZrHostedService>(line);
    ZrHostOutcome outcome = service->load();
    if (!outcome.failed())
        outcome = service->createAndInit();
    if (!outcome.failed() && countCalls) {
        zrhost::installCallFigures();  // the ORB exists now: the service's init made it
        zrhost::countObject(lineObjectName(line));
    }
    if (!outcome.failed()) {
        // The deliveries its servant makes in start are the service's.
        zrSfwSetDeliveryOwner(lineObjectName(line));
        outcome = service->start();
        zrSfwSetDeliveryOwner(std::string());
    }
    return outcome;
}

// What makes two lines the same service: module and start arguments.
bool sameLine(const ZrHostServiceLine& a, const ZrHostServiceLine& b)
{
    return a.module == b.module && a.args == b.args;
}


}  // namespace

ZrHostOutcome ZrHostedServices::startAll(const std::vector<ZrHostServiceLine>& lines)
{
    for (const ZrHostServiceLine& line : lines) {
        std::unique_ptr<ZrHostedService> service;
        const ZrHostOutcome outcome = startService(line, m_countCalls, service);
        if (!outcome.failed() || outcome.status == kHostStartFailed)
            m_services.lock()->push_back(std::move(service));  // finished by finishAll, started or not
        if (outcome.failed())
            return outcome;
    }
    return ZrHostOutcome();
}

ZrHostReload ZrHostedServices::reload(const std::vector<ZrHostServiceLine>& lines)
{
    ZrHostReload done;
    const auto services = m_services.lock();  // held throughout: the control endpoint waits
    std::vector<std::unique_ptr<ZrHostedService>> before = std::move(*services);
    services->clear();
    // Step 1: each new line's match among the running services: the same
    // line (kept), or the same object name (its change).
    std::vector<int> kept(lines.size(), -1);
    std::vector<int> replaced(lines.size(), -1);
    std::vector<bool> stays(before.size(), false);
    for (std::size_t i = 0; i < lines.size(); ++i)
        for (std::size_t j = 0; j < before.size() && kept[i] < 0; ++j)
            if (!stays[j] && sameLine(before[j]->line(), lines[i])) {
                kept[i] = static_cast<int>(j);
                stays[j] = true;
            }
    std::vector<bool> changed(before.size(), false);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string name = lineObjectName(lines[i]);
        for (std::size_t j = 0; j < before.size() && kept[i] < 0 && replaced[i] < 0 && !name.empty(); ++j)
            if (!stays[j] && !changed[j] && lineObjectName(before[j]->line()) == name) {
                replaced[i] = static_cast<int>(j);
                changed[j] = true;
            }
    }
    // Step 2: finish what goes, the last started first; its line is kept
    // for a change that fails.
    std::vector<ZrHostServiceLine> beforeLines;
    for (const auto& service : before)
        beforeLines.push_back(service->line());
    for (std::size_t j = before.size(); j-- > 0;)
        if (!stays[j]) {
            before[j]->finish();
            if (!changed[j])
                ++done.finished;
        }
    // Step 3: the new list in file order, starting what is new.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (kept[i] >= 0) {
            services->push_back(std::move(before[static_cast<std::size_t>(kept[i])]));
            ++done.unchanged;
            continue;
        }
        std::unique_ptr<ZrHostedService> service;
        ZrHostOutcome outcome = startService(lines[i], m_countCalls, service);
        if (!outcome.failed()) {
            services->push_back(std::move(service));
            ++(replaced[i] >= 0 ? done.restarted : done.started);
            continue;
        }
        service->finish();
        QString failure = outcome.reason.isEmpty() ? lines[i].origin + QStringLiteral(": not started (see above)")
                                                   : outcome.reason;
        if (replaced[i] >= 0) {
            const ZrHostServiceLine& earlier = beforeLines[static_cast<std::size_t>(replaced[i])];
            std::unique_ptr<ZrHostedService> again;
            if (!startService(earlier, m_countCalls, again).failed()) {
                services->push_back(std::move(again));
                failure += QStringLiteral("; the service of the line it replaced runs again");
            } else {
                again->finish();
                failure += QStringLiteral("; the service of the line it replaced could not be started again either");
            }
        }
        done.failures << failure;
    }
    return done;
}

void ZrHostedServices::queryForShutdown(int signal)
{
    for (auto& service : *m_services.lock())
        service->queryForShutdown(signal);
}

void ZrHostedServices::finishAll()
{
    const auto services = m_services.lock();
    for (auto it = services->rbegin(); it != services->rend(); ++it)
        (*it)->finish();
    services->clear();
}

QStringList ZrHostedServices::classNames() const
{
    QStringList names;
    for (const auto& service : *m_services.lock())
        names << QString::fromLatin1(service->className());
    return names;
}
