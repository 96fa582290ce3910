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

// SIGHUP: trace files reopened, the configuration file read again.
void reload(ZrHostedServices& services, const QString& configPath)
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    zrHostNotify(QStringLiteral("RELOADING=1\nMONOTONIC_USEC=%1\nSTATUS=reloading")
                     .arg(static_cast<qulonglong>(now.tv_sec) * 1000000ull + static_cast<qulonglong>(now.tv_nsec) / 1000)
                     .toUtf8());
    zrTrcReopenFiles();
    if (configPath.isEmpty()) {
        std::printf("reloaded: trace files reopened\n");
    } else {
        std::vector<ZrHostServiceLine> lines;
        QStringList errors;
        if (!zrReadHostConfig(configPath, lines, errors)) {
            for (const QString& error : errors)
                std::fprintf(stderr, "zrsfwhost: reload: %s\n", error.toLocal8Bit().constData());
            std::fprintf(stderr, "zrsfwhost: reload: %s not used; the services run on as they were\n",
                         configPath.toLocal8Bit().constData());
            std::printf("reloaded: nothing changed, the configuration has errors\n");
        } else {
            const ZrHostReload done = services.reload(lines);
            for (const QString& failure : done.failures)
                std::fprintf(stderr, "zrsfwhost: reload: %s\n", failure.toLocal8Bit().constData());
            std::printf("reloaded: %d started, %d finished, %d restarted, %d unchanged, %d failed\n", done.started,
                        done.finished, done.restarted, done.unchanged, static_cast<int>(done.failures.size()));
        }
    }
    std::fflush(stdout);
    zrHostNotify(readyState(services));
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

void zrHostNotify(const QByteArray& state)
{
    if (const auto notify = systemd().notify)
        notify(0, state.constData());
}

int zrHostServe(ZrHostedServices& services, const QString& configPath)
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
            reload(services, configPath);
        } else if (signal == SIGUSR1 || signal == SIGUSR2) {
            zrSfwTrace(kSource, __LINE__,
                       signal == SIGUSR1 ? "zrsfwhost: SIGUSR1 ignored" : "zrsfwhost: SIGUSR2 ignored");
        }
    }
    zrHostNotify("STOPPING=1\nSTATUS=stopping");
    if (manager)
        manager->releaseObject(false);
    return signal;
}
