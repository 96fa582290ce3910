// The memory a set of running processes holds together, each page frame
// counted once however many of them map it, and as a whole even when a
// process outside the set maps it too.
//
// The kernel's Pss (smaps_rollup) divides every page among all the
// processes of the machine that map it at the moment it is read, so a
// process's Pss of Qt Core falls while an unrelated program using Qt Core
// runs, and rises again when it ends. Counted over frames, a library's
// resident pages count once on either side of a comparison, whoever else
// runs: what the set would hold if it ran alone.
//
// The frames come from /proc/PID/pagemap, whose frame numbers only a
// privileged reader (CAP_SYS_ADMIN) sees; without them the kernel's Pss is
// summed instead, and the result says so. Frames of the kernel's own
// mappings ([vdso], [vvar], [vsyscall]) and the shared zero page are left
// out, as the kernel's Pss leaves them out (or nearly).
#ifndef ZRFOOTPRINT_H
#define ZRFOOTPRINT_H

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace zrbench {

struct Footprint {
    bool ok = false;          // false: a process could not be read
    bool fromFrames = false;  // true: page frames, each once; false: the kernel's Pss, summed
    long totalKb = 0;
    long fileKb = 0;  // pages of files (and shared memory)
    long anonKb = 0;  // private anonymous pages, copies of written file pages among them
    // With fromFrames: the KiB of each mapped file ("[heap]", "[stack]",
    // "[anon]" for the unnamed anonymous mappings), file and anonymous
    // pages together, largest first. A frame counts for the first process
    // and mapping found mapping it.
    std::vector<std::pair<std::string, long>> byMapping;
    // With fromFrames: the anonymous part of each entry of byMapping.
    std::vector<long> anonByMapping;
    std::string error;  // with !ok: what could not be read
};

// The footprint of `pids` together, from their page frames when they can be
// read, else from their Pss.
Footprint footprintOf(const std::vector<pid_t>& pids);

// The footprint of `pids` from the kernel's Pss alone (the sum of each
// process's smaps_rollup), for comparison.
Footprint kernelPssOf(const std::vector<pid_t>& pids);

}  // namespace zrbench

#endif
