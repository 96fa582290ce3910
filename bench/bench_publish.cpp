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
// each, all running at once; once every service is published, the memory
// each side holds, counted from the page frames the hosts map, each frame
// once over that side's hosts (zrfootprint.h), with its files' and its
// anonymous parts. Resident sizes would count the shared libraries ten
// times; the kernel's Pss divides them also among every other process of
// the machine that maps them at that moment (omniNames, other programs
// with Qt Core), so it follows whatever else runs: it is printed beside,
// with no target. Without the privilege to see frame numbers, the figure
// falls back to the kernel's Pss and says so.
//
//   bench_publish [--runs=N] [--prefix=DIR]
//
// With --prefix, the host, the module and the sample come from the
// installation in DIR (cmake --install): the publication figures end in
// "-installed", and the panel is left out (its ten libraries are the
// build's).
//
// The naming service is ZRBENCH_NAMES, or a private omniNames.
#include "zrbench.h"
#include "zrfootprint.h"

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

// The panel's memory at one moment: the hosts together, counted from their
// page frames (each once over the hosts, whoever else maps it), and the
// kernel's Pss of the same hosts beside it.
struct PanelMemory {
    zrbench::Footprint frames, kernel;
};

// Starts the hosts `argvs` all at once, waits until each has said `started`
// as many times as it publishes services (`services` each), and measures
// their memory; false after a failure. Stops them.
bool runningMemory(const std::vector<std::vector<std::string>>& argvs, int services, PanelMemory& memory)
{
    std::vector<std::unique_ptr<zrtest::ChildProcess>> hosts;
    bool ok = true;
    try {
        for (const auto& argv : argvs)
            hosts.push_back(std::make_unique<zrtest::ChildProcess>(argv));
        for (auto& h : hosts) {
            for (int n = 0; n < services && ok; ++n) {
                if (!h->waitForLine("started ZrTlCorvelService", 30000)) {
                    std::fprintf(stderr, "bench_publish: a host did not start:\n%s\n", zrbench::outputOf(*h).c_str());
                    ok = false;
                }
            }
        }
        if (ok) {
            std::vector<pid_t> pids;
            for (auto& h : hosts)
                pids.push_back(h->pid());
            memory.frames = zrbench::footprintOf(pids);
            memory.kernel = zrbench::kernelPssOf(pids);
            for (const zrbench::Footprint* fp : {&memory.frames, &memory.kernel}) {
                if (!fp->ok) {
                    std::fprintf(stderr, "bench_publish: %s\n", fp->error.c_str());
                    ok = false;
                }
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_publish: %s\n", e.what());
        ok = false;
    }
    for (auto& h : hosts)
        if (!zrbench::stopHost(*h, "bench_publish"))
            ok = false;
    return ok;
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
    std::string runsText = "20";
    std::string prefix;  // empty: the build tree
    zrbench::takeOptions(argc, argv, {{"--runs", &runsText}, {"--prefix", &prefix}});
    int runs = 0;
    if (argc > 1) {
        std::fprintf(stderr, "bench_publish: unknown argument '%s'; usage: bench_publish [--runs=N] [--prefix=DIR]\n",
                     argv[1]);
        return 2;
    }
    if (!zrbench::wholeNumber("bench_publish", "--runs", runsText, 1, runs))
        return 2;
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
        std::vector<PanelMemory> ones, tens;
        for (int i = 0; i < panelRounds; ++i) {
            PanelMemory one, ten;
            if (!runningMemory({panel}, kServices, one) || !runningMemory(singles, 1, ten)) {
                unlink(configPath);
                return 1;
            }
            ones.push_back(one);
            tens.push_back(ten);
        }
        // One figure of every round: `part` of the frames' footprint, or of the kernel's Pss.
        auto figure = [](const std::vector<PanelMemory>& rounds, bool kernel, long zrbench::Footprint::*part) {
            std::vector<double> values;
            for (const PanelMemory& m : rounds)
                values.push_back(static_cast<double>((kernel ? m.kernel : m.frames).*part));
            return values;
        };

        std::printf("publication, median of %d runs each:\n", runs);
        std::printf("  zrsfwhost --once   %8.2f ms  %7ld KiB peak  (wall min %.2f, max %.2f)\n", median(hostWall),
                    median(hostRss), *std::min_element(hostWall.begin(), hostWall.end()),
                    *std::max_element(hostWall.begin(), hostWall.end()));
        std::printf("  plainpublish       %8.2f ms  %7ld KiB peak  (wall min %.2f, max %.2f)\n", median(plainWall),
                    median(plainRss), *std::min_element(plainWall.begin(), plainWall.end()),
                    *std::max_element(plainWall.begin(), plainWall.end()));
        std::printf("  zrsfwhost --info   %8.2f ms  %7ld KiB peak  (host and module loaded, no ORB)\n",
                    median(loadWall), median(loadRss));
        if (panelRounds > 0) {
            using F = zrbench::Footprint;
            const bool frames = ones[0].frames.fromFrames;
            std::printf("  panel, median of %d rounds, %s:\n", panelRounds,
                        frames ? "page frames of the hosts, each counted once over them"
                               : "the kernel's Pss (page frames hidden: not privileged)");
            std::printf("    one host, %d services   %7.0f KiB  (files %7.0f, anonymous %6.0f)\n", kServices,
                        median(figure(ones, false, &F::totalKb)), median(figure(ones, false, &F::fileKb)),
                        median(figure(ones, false, &F::anonKb)));
            std::printf("    %d hosts, one service each %6.0f KiB  (files %7.0f, anonymous %6.0f)\n", kServices,
                        median(figure(tens, false, &F::totalKb)), median(figure(tens, false, &F::fileKb)),
                        median(figure(tens, false, &F::anonKb)));
            std::printf("    (panel-kernel-pss below: the kernel's Pss of the same moments, which shares each"
                        " page among every process of the machine that maps it then)\n");
            if (frames) {
                std::printf("    the one host's largest mappings (last round), KiB (anonymous part):\n");
                const F& last = ones.back().frames;
                for (std::size_t i = 0; i < last.byMapping.size() && i < 8; ++i)
                    std::printf("      %6ld (%5ld)  %s\n", last.byMapping[i].second, last.anonByMapping[i],
                                last.byMapping[i].first.c_str());
            }
        }
        unlink(configPath);
        auto asDouble = [](const std::vector<long>& v) { return std::vector<double>(v.begin(), v.end()); };
        bool ok = zrbench::printRatio("publication-wall-time" + suffix, hostWall, plainWall, 1.1, "ms");
        ok = zrbench::printRatio("publication-peak-memory" + suffix, asDouble(hostRss), asDouble(plainRss), 1.1,
                                 "KiB") &&
             ok;
        if (panelRounds > 0) {
            using F = zrbench::Footprint;
            ok = zrbench::printRatio("panel-pss-one-host-vs-ten", figure(ones, false, &F::totalKb),
                                     figure(tens, false, &F::totalKb), 0.25, "KiB") &&
                 ok;
            zrbench::printRatio("panel-files-one-host-vs-ten", figure(ones, false, &F::fileKb),
                                figure(tens, false, &F::fileKb), 0, "KiB");
            zrbench::printRatio("panel-anonymous-one-host-vs-ten", figure(ones, false, &F::anonKb),
                                figure(tens, false, &F::anonKb), 0, "KiB");
            zrbench::printRatio("panel-kernel-pss-one-host-vs-ten", figure(ones, true, &F::totalKb),
                                figure(tens, true, &F::totalKb), 0, "KiB");
        }
        return ok ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_publish: %s\n", e.what());
        return 1;
    }
}
