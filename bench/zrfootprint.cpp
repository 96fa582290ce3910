/*
 * Reads the proc files of a set of processes and turns them into one memory figure. footprintOf
 * first lets countFrames walk the mappings of each process and gather page frames in a table keyed
 * by frame number, which removes duplicates within and across processes. When frame numbers read
 * as zero, countFrames returns early with fromFrames still false, and footprintOf takes that as
 * the signal to sum the Pss through kernelPssOf. A failed read ends the measurement with ok false.
 */
#include "zrfootprint.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <sstream>
#include <unistd.h>
#include <unordered_map>

namespace zrbench {

namespace {

// /proc/PID/pagemap: one 64-bit entry per virtual page.
constexpr std::uint64_t kPresent = 1ULL << 63;
constexpr std::uint64_t kFilePage = 1ULL << 61;  // a file page, or shared anonymous memory
// Bits 0 to 54 hold the frame number, and only when the present bit is set; callers test kPresent
// first.
constexpr std::uint64_t kFrameMask = (1ULL << 55) - 1;
// /proc/kpageflags: one 64-bit set of flags per frame.
constexpr std::uint64_t kZeroPage = 1ULL << 24;

struct Mapping {
    std::uintptr_t start, end;
    std::string path;
};

// The mappings of `pid`; false when its maps cannot be read.
bool readMaps(pid_t pid, std::vector<Mapping>& maps)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
    if (!in)
        return false;
    std::string line;
    while (std::getline(in, line)) {
        // start-end perms offset dev inode [path]
        std::istringstream fields(line);
        std::string range, perms, offset, dev, inode, path;
        fields >> range >> perms >> offset >> dev >> inode;
        // Skipping the padding first and then taking the rest of the line keeps paths that contain
        // spaces whole. An unnamed mapping leaves path empty.
        std::getline(fields >> std::ws, path);
        const std::string::size_type dash = range.find('-');
        if (dash == std::string::npos)
            return false;
        Mapping m{std::stoull(range.substr(0, dash), nullptr, 16), std::stoull(range.substr(dash + 1), nullptr, 16),
                  path.empty() ? "[anon]" : path};
        maps.push_back(std::move(m));
    }
    // A maps file that opens but lists nothing counts as unreadable too.
    return !maps.empty();
}

// The kernel's own pages, mapped into every process.
bool kernelMapping(const std::string& path)
{
    // The prefix test also takes in longer names that begin with "[vvar".
    return path == "[vdso]" || path == "[vsyscall]" || path.rfind("[vvar", 0) == 0;
}

bool readRollup(pid_t pid, long& pss, long& file, long& anon)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    if (!in)
        return false;
    // Stays -1 unless a Pss line turns up, so the return below can tell a missing line from a Pss
    // of 0.
    pss = -1;
    file = anon = 0;
    std::string key;
    long kb = 0;
    while (in >> key) {
        if (key == "Pss:" || key == "Pss_Anon:" || key == "Pss_File:" || key == "Pss_Shmem:") {
            in >> kb;
            if (key == "Pss:")
                pss = kb;
            else if (key == "Pss_Anon:")
                anon = kb;
            else
                file += kb;
        }
        // Drops the unit after a number, or all of a line whose key is not wanted, so the next
        // read starts at a key.
        in.ignore(1 << 20, '\n');
    }
    return pss >= 0;
}

// Owns one read-only descriptor for a scope; fd is -1 when the open failed, and errno then tells
// why.
struct Fd {
    int fd;
    explicit Fd(const std::string& path) : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// Fills the whole buffer or fails: short reads are continued, interrupted ones repeated, and end
// of file before `len` bytes is a failure.
bool readAll(int fd, void* buf, std::size_t len, off_t at)
{
    char* p = static_cast<char*>(buf);
    while (len > 0) {
        const ssize_t n = ::pread(fd, p, len, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        at += n;
        len -= static_cast<std::size_t>(n);
    }
    return true;
}

struct Frame {
    std::uint32_t mapping;  // index into the names
    bool file;
};

// Counts the frames of `pids`. False (with `error`) when a process cannot be
// read; true with `fromFrames` false when the frame numbers are hidden.
bool countFrames(const std::vector<pid_t>& pids, Footprint& fp)
{
    const long page = ::sysconf(_SC_PAGESIZE);
    std::unordered_map<std::uint64_t, Frame> frames;
    std::vector<std::string> names;
    std::map<std::string, std::uint32_t> nameIndex;
    std::vector<std::uint64_t> entries;
    for (const pid_t pid : pids) {
        std::vector<Mapping> maps;
        if (!readMaps(pid, maps)) {
            fp.error = "cannot read /proc/" + std::to_string(pid) + "/maps: " + std::strerror(errno);
            return false;
        }
        const Fd pagemap("/proc/" + std::to_string(pid) + "/pagemap");
        if (pagemap.fd < 0) {
            fp.error = "cannot open /proc/" + std::to_string(pid) + "/pagemap: " + std::strerror(errno);
            return false;
        }
        for (const Mapping& m : maps) {
            if (kernelMapping(m.path))
                continue;
            const auto it = nameIndex.emplace(m.path, static_cast<std::uint32_t>(names.size())).first;
            // Equal only when the emplace just added this path, so each path gets one index across
            // all processes.
            if (it->second == names.size())
                names.push_back(m.path);
            const std::size_t pages = (m.end - m.start) / static_cast<std::uintptr_t>(page);
            entries.resize(pages);
            if (pages == 0)
                continue;
            // The entry of a page lies at its page number times 8. With 4096-byte pages, a mapping
            // 0x10000-0x13000 has 3 pages from number 16, so 24 bytes are read at offset 128.
            if (!readAll(pagemap.fd, entries.data(), pages * sizeof(std::uint64_t),
                         static_cast<off_t>(m.start / static_cast<std::uintptr_t>(page) * sizeof(std::uint64_t)))) {
                fp.error = "cannot read /proc/" + std::to_string(pid) + "/pagemap: " + std::strerror(errno);
                return false;
            }
            for (const std::uint64_t e : entries) {
                if (!(e & kPresent))
                    continue;
                const std::uint64_t pfn = e & kFrameMask;
                if (pfn == 0)
                    return true;  // frame numbers hidden: not privileged
                // emplace leaves an existing frame alone, so the first mapping found keeps it. Two
                // processes sharing 64 resident file pages add 64 entries, not 128.
                frames.emplace(pfn, Frame{it->second, (e & kFilePage) != 0});
            }
        }
    }

    // The shared zero page stands for pages never written; the kernel does
    // not count it.
    {
        const Fd flags("/proc/kpageflags");
        // Without access to the flags the zero page simply stays in the count as an anonymous
        // frame.
        if (flags.fd >= 0) {
            for (auto it = frames.begin(); it != frames.end();) {
                std::uint64_t f = 0;
                if (!it->second.file &&
                    readAll(flags.fd, &f, sizeof f, static_cast<off_t>(it->first * sizeof f)) && (f & kZeroPage))
                    it = frames.erase(it);
                else
                    ++it;
            }
        }
    }

    std::vector<long> pagesOf(names.size()), anonOf(names.size());
    long filePages = 0, anonPages = 0;
    for (const auto& [pfn, f] : frames) {
        (void)pfn;
        ++pagesOf[f.mapping];
        if (f.file) {
            ++filePages;
        } else {
            ++anonPages;
            ++anonOf[f.mapping];
        }
    }
    const long kbPerPage = page / 1024;
    // Set only once every process has been walked.
    fp.fromFrames = true;
    fp.fileKb = filePages * kbPerPage;
    fp.anonKb = anonPages * kbPerPage;
    fp.totalKb = fp.fileKb + fp.anonKb;
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < names.size(); ++i)
        if (pagesOf[i] > 0)
            order.push_back(i);
    // Equal page counts fall back on the name, which keeps the order repeatable.
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return pagesOf[a] != pagesOf[b] ? pagesOf[a] > pagesOf[b] : names[a] < names[b];
    });
    // Both lists are filled in step, so an index means the same mapping in each.
    for (const std::size_t i : order) {
        fp.byMapping.emplace_back(names[i], pagesOf[i] * kbPerPage);
        fp.anonByMapping.push_back(anonOf[i] * kbPerPage);
    }
    return true;
}

}  // namespace

Footprint kernelPssOf(const std::vector<pid_t>& pids)
{
    Footprint fp;
    for (const pid_t pid : pids) {
        long pss = 0, file = 0, anon = 0;
        if (!readRollup(pid, pss, file, anon)) {
            fp.error = "cannot read /proc/" + std::to_string(pid) + "/smaps_rollup: " + std::strerror(errno);
            return fp;
        }
        // A page mapped by two listed processes and no other adds half from each, so it counts
        // about once in the sum.
        fp.totalKb += pss;
        fp.fileKb += file;
        fp.anonKb += anon;
    }
    // An empty set gives ok false without an error text; footprintOf catches that case earlier.
    fp.ok = !pids.empty();
    return fp;
}

Footprint footprintOf(const std::vector<pid_t>& pids)
{
    Footprint fp;
    if (pids.empty()) {
        fp.error = "no process to measure";
        return fp;
    }
    if (!countFrames(pids, fp))
        return fp;
    if (fp.fromFrames) {
        fp.ok = true;
        return fp;
    }
    return kernelPssOf(pids);
}

}  // namespace zrbench
