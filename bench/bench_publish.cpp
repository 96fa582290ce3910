// Publication: a whole `zrsfwhost --once` run with the sample service against
// plainpublish, a plain omniORB program with Qt Core and ACE loaded (the
// libraries the module needs) that publishes and withdraws the same
// servant. Both run many times, alternately, against the same naming service
// and with the same ORB options; each run's wall time (fork to reaping) and
// peak resident memory (ru_maxrss of that child, as it was reaped) are taken, and
// the medians compared.
//
// A panel: one `zrsfwhost --once --config` with ten services (the module
// publishing ten copies of the sample library) against ten `zrsfwhost
// --once`, one service each; the peak of the one host against the sum of
// the ten peaks.
//
//   bench_publish [--runs N]
//
// The naming service is ZRBENCH_NAMES, or a private omniNames.
#include "zrbench.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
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
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr, "usage: bench_publish [--runs N]\n");
            return 1;
        }
    }

    try {
        zrbench::NamingService names;
        const std::string initRef = names.initRef();
        const std::string objectName = "ZrBenchPublished";
        const std::vector<std::string> host = {ZRBENCH_BINDIR "/zrsfwhost", "--once", "-ORBInitRef", initRef,
                                               "-ORBendPoint", "giop:tcp:127.0.0.1:",
                                               ZRBENCH_LIBDIR "/libzrtlcorvelservice.so", "-lib", "corvelsample",
                                               "-class", objectName};
        const std::vector<std::string> plain = {ZRBENCH_BINDIR "/plainpublish", "-ORBInitRef", initRef,
                                                "-ORBendPoint", "giop:tcp:127.0.0.1:",
                                                ZRBENCH_LIBDIR "/libcorvelsample.so", objectName};

        // The host and the module loaded with their libraries, without an ORB:
        // what the process costs before any publication.
        const std::vector<std::string> loadOnly = {ZRBENCH_BINDIR "/zrsfwhost", "--info",
                                                   ZRBENCH_LIBDIR "/libzrtlcorvelservice.so"};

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
                singles.push_back({ZRBENCH_BINDIR "/zrsfwhost", "--once", "-ORBInitRef", initRef, "-ORBendPoint",
                                   "giop:tcp:127.0.0.1:", ZRBENCH_LIBDIR "/libzrtlcorvelservice.so", "-lib", lib,
                                   "-class", name});
            }
        }
        const std::vector<std::string> panel = {ZRBENCH_BINDIR "/zrsfwhost", "--once", "-ORBInitRef", initRef,
                                                "-ORBendPoint", "giop:tcp:127.0.0.1:", "--config", configPath};

        std::vector<double> hostWall, plainWall, loadWall;
        std::vector<long> hostRss, plainRss, loadRss, panelRss, singlesRss;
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
            Sample one{};
            if (!runOnce(panel, one)) {
                std::fprintf(stderr, "bench_publish: failed: %s\n", joined(panel).c_str());
                return 1;
            }
            long tenHosts = 0;
            for (const auto& single : singles) {
                Sample s{};
                if (!runOnce(single, s)) {
                    std::fprintf(stderr, "bench_publish: failed: %s\n", joined(single).c_str());
                    return 1;
                }
                tenHosts += s.maxRssKb;
            }
            if (i < 0)
                continue;
            panelRss.push_back(one.maxRssKb);
            singlesRss.push_back(tenHosts);
            loadWall.push_back(l.wallMs);
            loadRss.push_back(l.maxRssKb);
            hostWall.push_back(h.wallMs);
            plainWall.push_back(p.wallMs);
            hostRss.push_back(h.maxRssKb);
            plainRss.push_back(p.maxRssKb);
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
        std::printf("  one host, %d services  %7ld KiB peak; %d hosts, one service each: %7ld KiB peaks together\n",
                    kServices, median(panelRss), kServices, median(singlesRss));
        unlink(configPath);
        bool ok = zrbench::printRatio("publication-wall-time", median(hostWall), median(plainWall), 1.2, "ms");
        ok = zrbench::printRatio("publication-peak-memory", static_cast<double>(median(hostRss)),
                                 static_cast<double>(median(plainRss)), 1.2, "KiB") &&
             ok;
        ok = zrbench::printRatio("panel-peak-memory-one-host-vs-ten", static_cast<double>(median(panelRss)),
                                 static_cast<double>(median(singlesRss)), 0.3, "KiB") &&
             ok;
        return ok ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_publish: %s\n", e.what());
        return 1;
    }
}
