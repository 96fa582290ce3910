// Serving: signals, reload, names kept published, the systemd watchdog.
#include "zrsfwhostserve.h"

#include "zrsfwhostconfig.h"
#include "zrsfwhoststop.h"

#include <zrsfw/zrsfworbmanager.h>
#include <zrsfw/zrsfwtrace.h>
#include <zrtrc/zrtrc.h>

#include <QStringList>

#include <algorithm>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dlfcn.h>
#include <string>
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
    std::printf("reloaded: %s\n", line.toLocal8Bit().constData());
    std::fflush(stdout);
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

int zrHostServe(ZrHostedServices& services, const QString& configPath, ZrHostReloads& reloads)
{
    zrhost::serving();
    ZrSfwOrbManager* manager = nullptr;
    ZrSfwOrbManager::getObject(manager);  // a count for the checks; null: no checks
    const std::chrono::microseconds period = watchdogPeriod();
    const auto watchdogEvery = std::chrono::duration_cast<Clock::duration>(period / 2);
    const int checkMs = period.count() > 0
                            ? std::max(1, std::min<int>(kSelfCheckMs, static_cast<int>(period.count() / 4000)))
                            : kSelfCheckMs;
    zrHostNotify(readyState(services));

    Clock::time_point nextKeep = Clock::now() + std::chrono::milliseconds(kKeepPublishedMs);
    Clock::time_point nextWatchdog = Clock::now();
    bool checkFailing = false;
    int signal = 0;
    while (signal != SIGINT && signal != SIGTERM) {
        // Step 1: the next duty, with the watchdog's first.
        const Clock::time_point now = Clock::now();
        if (period.count() > 0 && now >= nextWatchdog) {
            std::string why;
            const bool healthy = !manager || manager->checkOwnObjects(checkMs, why) == 0;
            if (healthy)
                zrHostNotify("WATCHDOG=1");
            if (healthy == checkFailing) {
                std::fprintf(stderr, healthy ? "zrsfwhost: self-check passes again\n"
                                             : "zrsfwhost: self-check failed, no WATCHDOG=1: %s\n",
                             why.c_str());
                checkFailing = !healthy;
            }
            nextWatchdog = now + watchdogEvery;
        }
        if (manager && now >= nextKeep) {
            manager->keepBindings();
            nextKeep = Clock::now() + std::chrono::milliseconds(kKeepPublishedMs);
        }
        // Step 2: wait for a signal until the next duty.
        Clock::time_point until = nextKeep;
        if (period.count() > 0)
            until = std::min(until, nextWatchdog);
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        signal = zrhost::nextSignal(static_cast<int>(std::max<long long>(0, wait)));
        // Step 3: what the signal asks for.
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
    reloads.stop();
    zrHostNotify("STOPPING=1\nSTATUS=stopping");
    if (manager)
        manager->releaseObject(false);
    return signal;
}
