// Serving: signals, reload, names kept published, the systemd watchdog.
#include "zrsfwhostserve.h"

#include "zrsfwhostconfig.h"
#include "zrsfwhoststop.h"
#include "zrtool.h"

#include <zrsfw/zrsfworbmanager.h>
#include <zrsfw/zrsfwtrace.h>
#include <zrtrc/zrtrc.h>

#include <QStringList>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dlfcn.h>
#include <mutex>
#include <string>
#include <thread>
#include <systemd/sd-daemon.h>  // the declarations; the library is loaded on demand
#include <unistd.h>

namespace {

const char* const kSource = "tools/zrsfwhost/zrsfwhostserve";
typedef std::chrono::steady_clock Clock;

// libsystemd's sd_notify and sd_watchdog_enabled, loaded when systemd
// started the host (NOTIFY_SOCKET set), so that a host started by hand
// does not pay for loading it; null otherwise.
struct Systemd {
    decltype(&sd_notify) notify = nullptr;
    decltype(&sd_watchdog_enabled) watchdogEnabled = nullptr;
};

const Systemd& systemd()
{
    static const Systemd loaded = []() {
        Systemd s;
        if (!std::getenv("NOTIFY_SOCKET"))
            return s;
        void* const lib = dlopen("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL);  // never closed
        if (!lib) {
            std::fprintf(stderr, "zrsfwhost: cannot tell systemd: %s\n", dlerror());
            return s;
        }
        s.notify = reinterpret_cast<decltype(&sd_notify)>(dlsym(lib, "sd_notify"));
        s.watchdogEnabled = reinterpret_cast<decltype(&sd_watchdog_enabled)>(dlsym(lib, "sd_watchdog_enabled"));
        return s;
    }();
    return loaded;
}

QByteArray readyState(const ZrHostedServices& services)
{
    const QStringList names = services.classNames();
    return QStringLiteral("READY=1\nSTATUS=serving %1 service(s): %2")
        .arg(names.size())
        .arg(names.join(QStringLiteral(", ")))
        .toUtf8();
}

// SIGHUP: trace files reopened, the configuration file read again. The
// outcome: what its "reloaded: ..." line tells, or a failure with it and
// the reasons.
ZrHostOutcome reload(ZrHostedServices& services, const QString& configPath)
{
    ZrHostOutcome outcome;
    QStringList problems;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    zrHostNotify(QStringLiteral("RELOADING=1\nMONOTONIC_USEC=%1\nSTATUS=reloading")
                     .arg(static_cast<qulonglong>(now.tv_sec) * 1000000ull + static_cast<qulonglong>(now.tv_nsec) / 1000)
                     .toUtf8());
    zrTrcReopenFiles();
    QString line;
    if (configPath.isEmpty()) {
        line = QStringLiteral("trace files reopened");
    } else {
        std::vector<ZrHostServiceLine> lines;
        QStringList errors;
        if (!zrReadHostConfig(configPath, lines, errors)) {
            for (const QString& error : errors)
                std::fprintf(stderr, "zrsfwhost: reload: %s\n", error.toLocal8Bit().constData());
            std::fprintf(stderr, "zrsfwhost: reload: %s not used; the services run on as they were\n",
                         configPath.toLocal8Bit().constData());
            line = QStringLiteral("nothing changed, the configuration has errors");
            problems = errors;
        } else {
            const ZrHostReload done = services.reload(lines);
            for (const QString& failure : done.failures)
                std::fprintf(stderr, "zrsfwhost: reload: %s\n", failure.toLocal8Bit().constData());
            line = QStringLiteral("%1 started, %2 finished, %3 restarted, %4 unchanged, %5 failed")
                       .arg(done.started)
                       .arg(done.finished)
                       .arg(done.restarted)
                       .arg(done.unchanged)
                       .arg(done.failures.size());
            problems = done.failures;
        }
    }
    std::fprintf(zrToolResults(), "reloaded: %s\n", line.toLocal8Bit().constData());
    std::fflush(zrToolResults());
    zrToolNoteOutput();
    zrHostNotify(readyState(services));
    outcome.reason = problems.isEmpty() ? line : line + QStringLiteral(": ") + problems.join(QStringLiteral("; "));
    outcome.status = problems.isEmpty() ? kHostOk : kHostLoadFailed;
    return outcome;
}

// The watchdog period systemd asked for, 0 without one.
std::chrono::microseconds watchdogPeriod()
{
    uint64_t usec = 0;
    const Systemd& s = systemd();
    if (s.watchdogEnabled && s.watchdogEnabled(0, &usec) > 0)
        return std::chrono::microseconds(usec);
    return std::chrono::microseconds(0);
}

// The systemd watchdog, on a thread of its own, so that a naming service
// that hangs or a long reload on the serving thread does not hold the
// pings back: every half period, WATCHDOG=1 when the host's objects answer
// its own ORB (ZrSfwOrbManager::checkOwnObjects), each within a quarter of
// the period and at most kSelfCheckMs. A change of the outcome is told on
// standard error. Nothing without a period.
class Watchdog {
public:
    Watchdog(ZrSfwOrbManager* manager, std::chrono::microseconds period) : m_pManager(manager), m_period(period)
    {
        if (period.count() > 0)
            m_thread = std::thread([this] { run(); });
    }
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_bStop = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    void run()
    {
        const auto every = std::chrono::duration_cast<Clock::duration>(m_period / 2);
        const int checkMs = std::max(1, std::min<int>(kSelfCheckMs, static_cast<int>(m_period.count() / 4000)));
        bool failing = false;
        std::unique_lock<std::mutex> guard(m_lock);
        while (!m_bStop) {
            guard.unlock();
            const Clock::time_point next = Clock::now() + every;
            std::string why;
            const bool healthy = !m_pManager || m_pManager->checkOwnObjects(checkMs, why) == 0;
            if (healthy)
                zrHostNotify("WATCHDOG=1");
            if (healthy == failing) {
                std::fprintf(stderr, healthy ? "zrsfwhost: self-check passes again\n"
                                             : "zrsfwhost: self-check failed, no WATCHDOG=1: %s\n",
                             why.c_str());
                failing = !healthy;
            }
            guard.lock();
            m_wake.wait_until(guard, next, [this] { return m_bStop; });
        }
    }

    ZrSfwOrbManager* const m_pManager;  // null: no checks, the pings only
    const std::chrono::microseconds m_period;
    std::mutex m_lock;                  // guards m_bStop
    std::condition_variable m_wake;     // signalled when m_bStop is set
    bool m_bStop = false;
    std::thread m_thread;               // the pinging thread, when there is a period
};

}  // namespace

ZrHostOutcome ZrHostReloads::ask()
{
    std::unique_lock<std::mutex> lock(m_lock);
    const unsigned long long mine = ++m_asked;
    ::kill(::getpid(), SIGHUP);
    if (!m_changed.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return m_done >= mine || m_stopped; }))
        return ZrHostOutcome{kHostLoadFailed, QStringLiteral("no reload within %1 ms").arg(kWaitMs)};
    if (m_done < mine)
        return ZrHostOutcome{kHostLoadFailed, QStringLiteral("the host is stopping")};
    return m_last;
}

void ZrHostReloads::done(const ZrHostOutcome& outcome)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_last = outcome;
    m_done = m_begun;
    m_changed.notify_all();
}

void ZrHostReloads::stop()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_stopped = true;
    m_changed.notify_all();
}

void zrHostNotify(const QByteArray& state)
{
    if (const auto notify = systemd().notify)
        notify(0, state.constData());
}

namespace {

// The names kept published when `nextKeep` has come (then set anew), and
// the next signal, waited for until then; 0 when none came.
int nextSignalKeepingNames(ZrSfwOrbManager* manager, Clock::time_point& nextKeep)
{
    if (manager && Clock::now() >= nextKeep) {
        manager->keepBindings();
        nextKeep = Clock::now() + std::chrono::milliseconds(kKeepPublishedMs);
    }
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(nextKeep - Clock::now()).count();
    return zrhost::nextSignal(static_cast<int>(std::max<long long>(0, wait)));
}

}  // namespace

int zrHostServe(ZrHostedServices& services, const QString& configPath, ZrHostReloads& reloads)
{
    zrhost::serving();
    ZrSfwOrbManager* manager = nullptr;
    ZrSfwOrbManager::getObject(manager);  // a count for the checks; null: no checks
    zrHostNotify(readyState(services));
    int signal = 0;
    {
        const Watchdog watchdog(manager, watchdogPeriod());
        Clock::time_point nextKeep = Clock::now() + std::chrono::milliseconds(kKeepPublishedMs);
        while (signal != SIGINT && signal != SIGTERM) {
            signal = nextSignalKeepingNames(manager, nextKeep);
            if (signal == SIGHUP) {
                {
                    std::lock_guard<std::mutex> lock(reloads.m_lock);
                    reloads.m_begun = reloads.m_asked;  // the asks so far are served by this reload
                }
                reloads.done(reload(services, configPath));
            } else if (signal == SIGUSR1 || signal == SIGUSR2) {
                zrSfwTrace(kSource, __LINE__,
                           signal == SIGUSR1 ? "zrsfwhost: SIGUSR1 ignored" : "zrsfwhost: SIGUSR2 ignored");
            }
        }
    }
    reloads.stop();
    zrHostNotify("STOPPING=1\nSTATUS=stopping");
    if (manager)
        manager->releaseObject(false);
    return signal;
}
