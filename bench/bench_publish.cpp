// Publication: a whole `zrsfwhost --once` run with the sample service against
// plainpublish, a plain omniORB program with Qt Core and ACE loaded (the
// libraries the module needs) that publishes and withdraws the same
// servant. Both run many times, alternately, against the same naming service
// and with the same ORB options; each run's wall time (fork to reaping) and
// peak resident memory (ru_maxrss of that child, as it was reaped) are taken, and
// the medians compared.
//
// A panel: one `zrsfwhost --config` with ten services (the module publishing
// ten copies of the sample library) against ten `zrsfwhost`, one service
// each, all running at once; once every service is published, the
// proportional set size (Pss of /proc/PID/smaps_rollup: private pages, and
// shared ones divided among the processes that map them) of the one host
// against the sum of the ten hosts'. Resident sizes would count the shared
// libraries ten times.
//
//   bench_publish [--runs N] [--prefix DIR]
//
// With --prefix, the host, the module and the sample come from the
// installation in DIR (cmake --install): the publication figures end in
// "-installed", and the panel is left out (its ten libraries are the
// build's).
//
// The naming service is ZRBENCH_NAMES, or a private omniNames.
#include "zrbench.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct Sample {
    double wallMs;
    long maxRssKb;
};

// Runs `argv` once to its end. False when it could not be started or did
// not exit with status 0.
bool runOnce(const std::vector<std::string>& argv, Sample& sample)
{
    const double start = zrbench::nowMs();
    try {
        zrtest::ChildProcess child(argv);
        child.closeInput();
        if (!child.waitExit(60000))
            return false;
        sample.wallMs = zrbench::nowMs() - start;
        sample.maxRssKb = child.usage().ru_maxrss;
        return child.exitCode() == 0;
    } catch (const std::exception&) {
        return false;
    }
}

// The proportional set size of the running process `pid`, in KiB; -1 when
// it cannot be read.
long pssKb(pid_t pid)
{
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string key;
    long kb = -1;
    while (rollup >> key) {
        if (key == "Pss:") {
            rollup >> kb;
            return kb;
        }
        rollup.ignore(1 << 20, '\n');
    }
    return -1;
}

// Starts the hosts `argvs` all at once, waits until each has said `started`
// as many times as it publishes services (`services` each), and returns the
// sum of their proportional set sizes in KiB; -1 after a failure. Stops them.
long runningPssKb(const std::vector<std::vector<std::string>>& argvs, int services)
{
    std::vector<std::unique_ptr<zrtest::ChildProcess>> hosts;
    long total = 0;
    try {
        for (const auto& argv : argvs)
            hosts.push_back(std::make_unique<zrtest::ChildProcess>(argv));
        for (auto& h : hosts) {
            for (int n = 0; n < services; ++n) {
                if (!h->waitForLine("started ZrTlCorvelService", 30000)) {
                    std::fprintf(stderr, "bench_publish: a host did not start:\n%s\n", zrbench::outputOf(*h).c_str());
                    total = -1;
                }
            }
        }
        for (auto& h : hosts) {
            const long kb = total < 0 ? -1 : pssKb(h->pid());
            total = kb < 0 ? -1 : total + kb;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_publish: %s\n", e.what());
        total = -1;
    }
    for (auto& h : hosts)
        if (!zrbench::stopHost(*h, "bench_publish"))
            total = -1;
    return total;
}

template <typename T>
T median(std::vector<T> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string joined(const std::vector<std::string>& argv)
{
    std::string text;
    for (const std::string& a : argv)
        text += (text.empty() ? "" : " ") + a;
    return text;
}

}  // namespace

int main(int argc, char** argv)
{
    int runs = 20;
    std::string prefix;  // empty: the build tree
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--prefix") == 0 && i + 1 < argc) {
            prefix = argv[++i];
        } else {
            std::fprintf(stderr, "usage: bench_publish [--runs N] [--prefix DIR]\n");
            return 1;
        }
    }
    const std::string bin = prefix.empty() ? std::string(ZRBENCH_BINDIR) : prefix + "/bin";
    // The runtime installs the module under its versioned name only.
    const std::string module = prefix.empty() ? std::string(ZRBENCH_LIBDIR "/libzrtlcorvelservice.so")
                                              : prefix + "/lib/libzrtlcorvelservice.so.1";
    const std::string sample =
        (prefix.empty() ? std::string(ZRBENCH_LIBDIR) : prefix + "/lib/" ZRBENCH_PLUGIN_SUBDIR) + "/libcorvelsample.so";
    const std::string suffix = prefix.empty() ? "" : "-installed";

    try {
        zrbench::NamingService names;
        const std::string initRef = names.initRef();
        const std::string objectName = "ZrBenchPublished";
        const std::vector<std::string> host = {bin + "/zrsfwhost", "--once", "-ORBInitRef", initRef,
                                               "-ORBendPoint", "giop:tcp:127.0.0.1:", module, "-lib", "corvelsample",
                                               "-class", objectName};
        const std::vector<std::string> plain = {ZRBENCH_BINDIR "/plainpublish", "-ORBInitRef", initRef,
                                                "-ORBendPoint", "giop:tcp:127.0.0.1:", sample, objectName};

        // The host and the module loaded with their libraries, without an ORB:
        // what the process costs before any publication.
        const std::vector<std::string> loadOnly = {bin + "/zrsfwhost", "--info", module};

        // The panel: ten services in one host, and the same ten in ten hosts.
        const int kServices = 10;
        char configPath[] = "/tmp/zrbench-panel-XXXXXX";
        const int configFd = mkstemp(configPath);
        if (configFd < 0)
            throw std::runtime_error("cannot make the panel's configuration file");
        close(configFd);
        std::vector<std::vector<std::string>> singles;
        {
            std::ofstream config(configPath);
            for (int n = 1; n <= kServices; ++n) {
                const std::string lib = "zrbenchsample" + std::to_string(n), name = "ZrBenchPanel" + std::to_string(n);
                config << ZRBENCH_LIBDIR "/libzrtlcorvelservice.so -lib " << lib << " -class " << name << "\n";
                singles.push_back({ZRBENCH_BINDIR "/zrsfwhost", "-ORBInitRef", initRef, "-ORBendPoint",
                                   "giop:tcp:127.0.0.1:", ZRBENCH_LIBDIR "/libzrtlcorvelservice.so", "-lib", lib,
                                   "-class", name});
            }
        }
        const std::vector<std::string> panel = {ZRBENCH_BINDIR "/zrsfwhost", "-ORBInitRef", initRef,
                                                "-ORBendPoint", "giop:tcp:127.0.0.1:", "--config", configPath};

        std::vector<double> hostWall, plainWall, loadWall;
        std::vector<long> hostRss, plainRss, loadRss;
        // One run each first, not counted: it fills the page cache.
        for (int i = -1; i < runs; ++i) {
            Sample h{}, p{}, l{};
            if (!runOnce(host, h)) {
                std::fprintf(stderr, "bench_publish: failed: %s\n", joined(host).c_str());
                return 1;
            }
            if (!runOnce(plain, p)) {
                std::fprintf(stderr, "bench_publish: failed: %s\n", joined(plain).c_str());
                return 1;
            }
            if (!runOnce(loadOnly, l)) {
                std::fprintf(stderr, "bench_publish: failed: %s\n", joined(loadOnly).c_str());
                return 1;
            }
            if (i < 0)
                continue;
            loadWall.push_back(l.wallMs);
            loadRss.push_back(l.maxRssKb);
            hostWall.push_back(h.wallMs);
            plainWall.push_back(p.wallMs);
            hostRss.push_back(h.maxRssKb);
            plainRss.push_back(p.maxRssKb);
        }

        // The panel: fewer rounds, each starts eleven hosts.
        const int panelRounds = prefix.empty() ? std::min(runs, 5) : 0;
        std::vector<double> panelPss, singlesPss;
        for (int i = 0; i < panelRounds; ++i) {
            const long one = runningPssKb({panel}, kServices);
            const long ten = runningPssKb(singles, 1);
            if (one < 0 || ten < 0) {
                unlink(configPath);
                return 1;
            }
            panelPss.push_back(static_cast<double>(one));
            singlesPss.push_back(static_cast<double>(ten));
        }

        std::printf("publication, median of %d runs each:\n", runs);
        std::printf("  zrsfwhost --once   %8.2f ms  %7ld KiB peak  (wall min %.2f, max %.2f)\n", median(hostWall),
                    median(hostRss), *std::min_element(hostWall.begin(), hostWall.end()),
                    *std::max_element(hostWall.begin(), hostWall.end()));
        std::printf("  plainpublish       %8.2f ms  %7ld KiB peak  (wall min %.2f, max %.2f)\n", median(plainWall),
                    median(plainRss), *std::min_element(plainWall.begin(), plainWall.end()),
                    *std::max_element(plainWall.begin(), plainWall.end()));
        std::printf("  zrsfwhost --info   %8.2f ms  %7ld KiB peak  (host and module loaded, no ORB)\n",
                    median(loadWall), median(loadRss));
        if (panelRounds > 0)
            std::printf("  one host, %d services  %7.0f KiB PSS; %d hosts, one service each: %7.0f KiB PSS together"
                    " (median of %d rounds)\n",
                    kServices, median(panelPss), kServices, median(singlesPss), panelRounds);
        unlink(configPath);
        auto asDouble = [](const std::vector<long>& v) { return std::vector<double>(v.begin(), v.end()); };
        bool ok = zrbench::printRatio("publication-wall-time" + suffix, hostWall, plainWall, 1.1, "ms");
        ok = zrbench::printRatio("publication-peak-memory" + suffix, asDouble(hostRss), asDouble(plainRss), 1.1,
                                 "KiB") &&
             ok;
        if (panelRounds > 0)
            ok = zrbench::printRatio("panel-pss-one-host-vs-ten", panelPss, singlesPss, 0.25, "KiB") && ok;
        return ok ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_publish: %s\n", e.what());
        return 1;
    }
}
