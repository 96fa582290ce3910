// The footprint of a set of processes: each page frame counts once over the
// set, whole even when a process outside the set maps it too, and written
// private copies count as anonymous memory. Children forked here map one
// test file in the ways of each case; only that file's entry is compared.
#include "zrfootprint.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/capability.h>
#include <string>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kPages = 64;

struct Case {
    const char* name;
    int children;
    bool ownFiles;      // each child maps a file of its own, not the one shared file
    int mapsPerChild;   // mappings of its file each child makes
    bool writes;        // private mappings, every page written
    bool outsiderMaps;  // this process maps the shared file too (outside the set)
    long fileKb, anonKb;
};

class TempDir {
public:
    TempDir()
    {
        const char* base = std::getenv("TMPDIR");
        m_path = std::string(base && *base ? base : "/tmp") + "/zrfootprint-XXXXXX";
        if (!::mkdtemp(m_path.data()))
            m_path.clear();
    }
    ~TempDir()
    {
        if (!m_path.empty())
            std::system(("rm -rf '" + m_path + "'").c_str());
    }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

std::string makeFile(const std::string& dir, int n)
{
    const std::string path = dir + "/file" + std::to_string(n);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        return {};
    std::vector<char> bytes(static_cast<std::size_t>(kPages) * ::sysconf(_SC_PAGESIZE), 'z');
    const bool written = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    ::close(fd);
    return written ? path : std::string();
}

// Maps `path` `times` times and touches every page (reads it, or with
// `writes` writes it in a private mapping). False when it could not.
bool mapAndTouch(const std::string& path, int times, bool writes, std::vector<void*>* kept = nullptr)
{
    const long page = ::sysconf(_SC_PAGESIZE);
    const std::size_t len = static_cast<std::size_t>(kPages) * page;
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return false;
    for (int t = 0; t < times; ++t) {
        void* p = ::mmap(nullptr, len, PROT_READ | (writes ? PROT_WRITE : 0), writes ? MAP_PRIVATE : MAP_SHARED, fd, 0);
        if (p == MAP_FAILED) {
            ::close(fd);
            return false;
        }
        if (kept)
            kept->push_back(p);
        auto* bytes = static_cast<volatile char*>(p);
        for (std::size_t off = 0; off < len; off += static_cast<std::size_t>(page)) {
            if (writes)
                bytes[off] = 'w';
            else
                (void)bytes[off];
        }
    }
    ::close(fd);
    return true;
}

long kbUnder(const zrbench::Footprint& fp, const std::string& dir, bool anonOnly)
{
    long kb = 0;
    for (std::size_t i = 0; i < fp.byMapping.size(); ++i)
        if (fp.byMapping[i].first.rfind(dir + "/", 0) == 0)
            kb += anonOnly ? fp.anonByMapping[i] : fp.byMapping[i].second - fp.anonByMapping[i];
    return kb;
}

class FootprintTest : public ::testing::TestWithParam<Case> {};

TEST_P(FootprintTest, CountsEachFrameOnceOverTheSet)
{
    const Case& c = GetParam();
    TempDir dir;
    ASSERT_FALSE(dir.path().empty()) << std::strerror(errno);
    std::vector<std::string> files;
    for (int n = 0; n < (c.ownFiles ? c.children : 1); ++n) {
        files.push_back(makeFile(dir.path(), n));
        ASSERT_FALSE(files.back().empty()) << std::strerror(errno);
    }
    std::vector<void*> outsider;
    if (c.outsiderMaps) {
        ASSERT_TRUE(mapAndTouch(files[0], 1, false, &outsider));
    }

    int ready[2], stop[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(stop), 0);
    std::vector<pid_t> children;
    for (int n = 0; n < c.children; ++n) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0) << std::strerror(errno);
        if (pid == 0) {
            ::close(stop[1]);
            ::close(ready[0]);
            const bool mapped = mapAndTouch(files[c.ownFiles ? n : 0], c.mapsPerChild, c.writes);
            if (!mapped || ::write(ready[1], "r", 1) != 1)
                ::_exit(1);
            char byte;
            while (::read(stop[0], &byte, 1) > 0) {
            }
            ::_exit(0);
        }
        children.push_back(pid);
    }
    ::close(ready[1]);
    ::close(stop[0]);
    int readyCount = 0;
    char byte;
    while (readyCount < c.children && ::read(ready[0], &byte, 1) == 1)
        ++readyCount;
    ::close(ready[0]);

    const zrbench::Footprint fp = zrbench::footprintOf(children);
    ::close(stop[1]);
    for (void* p : outsider)
        ::munmap(p, static_cast<std::size_t>(kPages) * ::sysconf(_SC_PAGESIZE));
    for (const pid_t pid : children) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a child could not map its file";
    }
    ASSERT_EQ(readyCount, c.children);
    ASSERT_TRUE(fp.ok) << fp.error;
    if (!fp.fromFrames)
        GTEST_SKIP() << "page frame numbers are hidden from this process (they need CAP_SYS_ADMIN)";
    EXPECT_EQ(kbUnder(fp, dir.path(), false), c.fileKb);
    EXPECT_EQ(kbUnder(fp, dir.path(), true), c.anonKb);
    EXPECT_EQ(fp.totalKb, fp.fileKb + fp.anonKb);
}

long kb(int pages)
{
    return pages * ::sysconf(_SC_PAGESIZE) / 1024;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FootprintTest,
    ::testing::Values(Case{"OneProcess", 1, false, 1, false, false, kb(kPages), 0},
                      Case{"TwoProcessesOneFile", 2, false, 1, false, false, kb(kPages), 0},
                      Case{"AlsoMappedOutsideTheSet", 2, false, 1, false, true, kb(kPages), 0},
                      Case{"TwoProcessesTwoFiles", 2, true, 1, false, false, kb(2 * kPages), 0},
                      Case{"MappedTwiceInOneProcess", 1, false, 2, false, false, kb(kPages), 0},
                      Case{"WrittenPrivateCopies", 2, false, 1, true, false, 0, kb(2 * kPages)}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(Footprint, NamesTheProcessItCannotRead)
{
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0)
        ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    const zrbench::Footprint fp = zrbench::footprintOf({pid});
    EXPECT_FALSE(fp.ok);
    EXPECT_NE(fp.error.find(std::to_string(pid)), std::string::npos) << fp.error;
}

}  // namespace

namespace {

// Clears CAP_SYS_ADMIN from this process's effective capabilities.
bool dropSysAdmin()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    data[0].effective &= ~(1u << CAP_SYS_ADMIN);
    return ::syscall(SYS_capset, &header, data) == 0;
}

}  // namespace

TEST(Footprint, WithoutFrameNumbersItSaysItFellBackOnTheKernelsPss)
{
    // A child without CAP_SYS_ADMIN measures this process: pagemap then
    // shows every frame as 0, which must not be taken for one frame.
    int result[2];
    ASSERT_EQ(::pipe(result), 0);
    const pid_t self = ::getpid();
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(result[0]);
        long answer[3] = {-1, -1, -1};
        if (dropSysAdmin()) {
            const zrbench::Footprint fp = zrbench::footprintOf({self});
            answer[0] = fp.ok;
            answer[1] = fp.fromFrames;
            answer[2] = fp.totalKb;
        }
        const bool sent = ::write(result[1], answer, sizeof answer) == static_cast<ssize_t>(sizeof answer);
        ::_exit(sent ? 0 : 1);
    }
    ::close(result[1]);
    long answer[3] = {-1, -1, -1};
    const bool got = ::read(result[0], answer, sizeof answer) == static_cast<ssize_t>(sizeof answer);
    ::close(result[0]);
    ::waitpid(pid, nullptr, 0);
    ASSERT_TRUE(got);
    ASSERT_NE(answer[0], -1) << "the child could not drop CAP_SYS_ADMIN";
    EXPECT_EQ(answer[0], 1) << "no footprint without the frame numbers";
    EXPECT_EQ(answer[1], 0) << "frame numbers claimed where none were shown";
    const zrbench::Footprint kernel = zrbench::kernelPssOf({self});
    ASSERT_TRUE(kernel.ok) << kernel.error;
    // The kernel's Pss of this process, which changes a little between the two readings.
    EXPECT_GT(answer[2], kernel.totalKb / 2);
    EXPECT_LT(answer[2], kernel.totalKb * 2);
}
