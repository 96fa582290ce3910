// The ORB options the framework hands to ORB_init: what the process gives,
// and the framework's defaults for what it leaves unset, whichever of
// omniORB's sources (options, ORB* environment variables, configuration
// file) it uses.
#include "../../platform/zrsfworb/zrsfworbsettings.h"

#include "zrtestprocess.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using zrsfw_detail::OrbSettings;
using zrsfw_detail::orbInitOptions;
using Options = std::vector<std::string>;

// Only the text of this path matters: the option tests hand it in as the private folder and expect
// it back after -ORBunixTransportDirectory, and they never create it.
const std::string kDir = "/run/user/1000/zrsfw";

// A file with `text` in the temporary directory, removed with the object.
struct TextFile {
    explicit TextFile(const std::string& text)
    {
        // mkstemp writes the chosen name over the six X characters, so this has to be a writable
        // array, and path can be taken from it only after the call.
        char name[] = "/tmp/zrsfwsettingsXXXXXX";
        const int fd = ::mkstemp(name);
        path = name;
        ::close(fd);
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // it, so the text is in the file before the constructor returns.
        std::ofstream(path) << text;
    }
    ~TextFile() { std::remove(path.c_str()); }
    std::string path;
};

// Each row describes one process by its options, environment and configuration text. The lists are
// compared as whole vectors, so a default that is missing, added twice or in another place fails
// the row.
TEST(OrbSettingsTest, DefaultsOnlyForWhatTheProcessLeavesUnset)
{
    const TextFile ca("CA\n");
    // The second line is there to be ignored: the last row expects the password "secret words",
    // which is the first line with its inner space but without the line end.
    const TextFile password("secret words\nsecond line\n");
    // Expected when the process names its own endpoint by any source: the socket folder is still
    // passed on, but neither default endpoint is added.
    const Options folder = {"-ORBunixTransportDirectory", kDir};
    const Options loopback = {"-ORBunixTransportDirectory", kDir, "-ORBendPoint", "giop:tcp:127.0.0.1:",
                              "-ORBendPoint", "giop:unix:"};
    // The defaults that do not depend on endpoints or TLS, in the order they are expected. A row
    // that sets one of them itself cannot use this list and spells out the remaining pairs.
    const Options connections = {"-ORBmaxGIOPConnectionPerServer", "32", "-ORBscanGranularity", "1",
                                 "-ORBoutConScanPeriod", "10", "-ORBinConScanPeriod", "30",
                                 "-ORBnativeCharCodeSet", "UTF-8", "-ORBclientCallTimeOutPeriod", "10000"};
    auto join = [](std::initializer_list<Options> parts) {
        Options all;
        for (const Options& p : parts)
            all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    struct Row {
        const char* what;
        Options args;
        std::vector<std::string> env;
        // The text of the configuration file, not its path. The rows use both "name = value" and
        // "name value", and a line starting with # must not count as a setting.
        std::string config;
        // When empty, there is no private folder, and the row then expects neither
        // -ORBunixTransportDirectory nor the giop:unix: endpoint.
        std::string dir;
        // The process's own options come first, then the defaults. A setting from a variable or
        // the configuration file is not repeated here, it only suppresses its default: with
        // ORBclientCallTimeOutPeriod=3000 the pair ending in 10000 is absent and no 3000 appears.
        Options expected;
        bool tls;
    };
    const Row rows[] = {
        {"nothing set", {}, {}, "", kDir, join({loopback, connections}), false},
        {"no private folder", {}, {}, "", "", join({{"-ORBendPoint", "giop:tcp:127.0.0.1:"}, connections}), false},
        {"an endpoint option",
         {"-ORBendPoint", "giop:tcp:192.0.2.20:2810"},
         {},
         "",
         kDir,
         join({{"-ORBendPoint", "giop:tcp:192.0.2.20:2810"}, folder, connections}),
         false},
        {"a publish-only option",
         {"-ORBendPointPublish", "giop:tcp:host.example.org:2810"},
         {},
         "",
         kDir,
         join({{"-ORBendPointPublish", "giop:tcp:host.example.org:2810"}, folder, connections}),
         false},
        {"an endpoint variable", {}, {"ORBendPoint=giop:tcp::2810", "PATH=/bin"}, "", kDir,
         join({folder, connections}), false},
        {"an endpoint in the configuration file", {}, {}, "traceLevel = 1\nendPoint = giop:tcp::\n", kDir,
         join({folder, connections}), false},
        {"a commented-out endpoint", {}, {}, "# endPoint = giop:tcp::\n", kDir, join({loopback, connections}),
         false},
        {"an own Unix folder",
         {"-ORBunixTransportDirectory", "/srv/sockets"},
         {},
         "",
         kDir,
         join({{"-ORBunixTransportDirectory", "/srv/sockets", "-ORBendPoint", "giop:tcp:127.0.0.1:", "-ORBendPoint",
                "giop:unix:"},
               connections}),
         false},
        {"an own connection count",
         {},
         {},
         "maxGIOPConnectionPerServer 8\n",
         kDir,
         join({loopback,
               {"-ORBscanGranularity", "1", "-ORBoutConScanPeriod", "10", "-ORBinConScanPeriod", "30",
                "-ORBnativeCharCodeSet", "UTF-8", "-ORBclientCallTimeOutPeriod", "10000"}}),
         false},
        {"an own code set and call timeout",
         {"-ORBnativeCharCodeSet", "ISO-8859-1"},
         {"ORBclientCallTimeOutPeriod=3000"},
         "",
         kDir,
         join({{"-ORBnativeCharCodeSet", "ISO-8859-1"},
               loopback,
               {"-ORBmaxGIOPConnectionPerServer", "32", "-ORBscanGranularity", "1", "-ORBoutConScanPeriod", "10",
                "-ORBinConScanPeriod", "30"}}),
         false},
        {"own idle times by option, variable and configuration file",
         {"-ORBoutConScanPeriod", "120"},
         {"ORBinConScanPeriod=180"},
         "scanGranularity = 5\n",
         kDir,
         join({{"-ORBoutConScanPeriod", "120"},
               loopback,
               {"-ORBmaxGIOPConnectionPerServer", "32", "-ORBnativeCharCodeSet", "UTF-8",
                "-ORBclientCallTimeOutPeriod", "10000"}}),
         false},
        {"TLS by option",
         {"-ORBsslCAFile", ca.path, "-ORBInitRef", "NameService=corbaloc::192.0.2.10:2809/NameService"},
         {},
         "",
         kDir,
         join({{"-ORBsslCAFile", ca.path, "-ORBInitRef", "NameService=corbaloc::192.0.2.10:2809/NameService",
                "-ORBunixTransportDirectory", kDir, "-ORBendPoint", "giop:ssl:127.0.0.1:", "-ORBendPoint",
                "giop:unix:"},
               connections,
               {"-ORBsslVerifyMode", "peer,fail", "-ORBclientTransportRule", "192.0.2.10 unix,ssl,tcp",
                "-ORBclientTransportRule", "* unix,ssl"}}),
         true},
        {"a TLS file of the configuration file replaced by an option",
         {"-ORBsslCAFile", ca.path, "-ORBendPoint", "giop:ssl:192.0.2.20:2810"},
         {},
         "sslCAFile = /nonexistent/ca.pem\n",
         kDir,
         join({{"-ORBsslCAFile", ca.path, "-ORBendPoint", "giop:ssl:192.0.2.20:2810"},
               folder,
               connections,
               {"-ORBsslVerifyMode", "peer,fail", "-ORBclientTransportRule", "* unix,ssl"}}),
         true},
        {"TLS by variable, own verify mode and rule, a key password file",
         {"-ORBendPoint", "giop:ssl:192.0.2.20:2810", "-ORBsslKeyPasswordFile", password.path},
         {"ORBsslKeyFile=" + ca.path, "ORBsslVerifyMode=none", "ORBclientTransportRule=* ssl"},
         "",
         kDir,
         join({{"-ORBendPoint", "giop:ssl:192.0.2.20:2810"},
               folder,
               connections,
               {"-ORBsslKeyPassword", "secret words"}}),
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Starts as the opposite of the expected value, so the check below fails if orbInitOptions
        // leaves the flag untouched.
        bool tls = !row.tls;
        EXPECT_EQ(row.expected, orbInitOptions(OrbSettings(row.args, row.env, row.config), row.dir, tls));
        EXPECT_EQ(row.tls, tls);
    }
}

TEST(OrbSettingsTest, UnreadableTlsFilesAreRefusedByName)
{
    // The unreadable file is the last argument of each row, because the loop uses args.back() as
    // the text the error must contain. /dev/null can be opened, so in the second and third rows
    // the refusal has to come from the key or password file and not from the CA file.
    const Options rows[] = {
        {"-ORBsslCAFile", "/nonexistent/ca.pem"},
        {"-ORBsslCAFile", "/dev/null", "-ORBsslKeyFile", "/nonexistent/key.pem"},
        {"-ORBsslCAFile", "/dev/null", "-ORBsslKeyPasswordFile", "/nonexistent/password"},
    };
    for (const Options& args : rows) {
        SCOPED_TRACE(args.back());
        bool tls = false;
        try {
            orbInitOptions(OrbSettings(args, {}, ""), kDir, tls);
            ADD_FAILURE() << "accepted";
        } catch (const zrsfw_detail::SettingsError& e) {
            EXPECT_NE(std::string::npos, std::string(e.what()).find(args.back())) << e.what();
        }
    }
}

TEST(OrbSettingsTest, HostsOfNamingServiceUrls)
{
    // Ports, object keys and the "1.2@" version prefix are dropped, and a comma-separated list
    // yields its hosts in order. An IPv6 address loses its brackets but keeps its inner colons, so
    // ":2809" is cut only after the closing bracket. An IOR yields no host.
    const std::pair<std::string, std::vector<std::string>> rows[] = {
        {"corbaloc::192.0.2.10:2809/NameService", {"192.0.2.10"}},
        {"corbaname::names.example.org", {"names.example.org"}},
        {"corbaloc:iiop:1.2@a:1,iiop:b:2/NameService", {"a", "b"}},
        {"corbaname::[2001:db8::1]:2809#panel/svc", {"2001:db8::1"}},
        {"IOR:000000000000", {}},
    };
    for (const auto& row : rows)
        EXPECT_EQ(row.second, zrsfw_detail::urlHosts(row.first)) << row.first;
}

// The heap settings a process's environment gives by the C library's names
// stay its own; the framework sets only the others.
TEST(HeapSettingsTest, TheEnvironmentsThresholdsAreKept)
{
    struct Row {
        Options env;
        // True when the environment does not set the mmap threshold, so the framework may;
        // keptLeft says the same of the trim threshold.
        bool mappedFromLeft;
        bool keptLeft;
    };
    // A setting counts by its presence, whatever its value: a trim threshold of 0 is still the
    // process's own. Names must match in full, both as variables and inside the colon-separated
    // GLIBC_TUNABLES list, so trim_threshold_x and XMALLOC_MMAP_THRESHOLD_ leave both settings to
    // the framework.
    const Row rows[] = {
        {{"HOME=/root", "MALLOC_ARENA_MAX=2"}, true, true},
        {{"MALLOC_MMAP_THRESHOLD_=131072"}, false, true},
        {{"MALLOC_TRIM_THRESHOLD_=0"}, true, false},
        {{"GLIBC_TUNABLES=glibc.malloc.trim_threshold=1:glibc.malloc.mmap_threshold=2"}, false, false},
        {{"GLIBC_TUNABLES=glibc.malloc.arena_max=2:glibc.malloc.mmap_threshold=2"}, false, true},
        {{"GLIBC_TUNABLES=glibc.malloc.trim_threshold_x=1", "XMALLOC_MMAP_THRESHOLD_=1"}, true, true},
    };
    for (const Row& row : rows) {
        const zrsfw_detail::HeapSettingsLeft left = zrsfw_detail::heapSettingsLeft(row.env);
        // The first entry labels a failure, so every row needs at least one environment string.
        EXPECT_EQ(row.mappedFromLeft, left.mappedFrom) << row.env[0];
        EXPECT_EQ(row.keptLeft, left.kept) << row.env[0];
    }
}

}  // namespace

namespace {

// Builds a file name from the process id, padded with zeros to nine digits, and a suffix: 4321
// with the default suffix gives 000004321-1766000000. That is 20 characters, well within the
// buffer.
std::string socketName(pid_t pid, const char* rest = "-1766000000")
{
    char name[32];
    std::snprintf(name, sizeof name, "%09d%s", static_cast<int>(pid), rest);
    return name;
}

}  // namespace

// Only the socket files of processes that are gone, and at which nothing
// listens, are removed from the private folder.
TEST(PrivateSocketsTest, OnlyStaleFilesOfEndedProcessesAreRemoved)
{
    zrtest::TempDir folder;
    const std::string dir = folder.path();
    // The child ends at once through _exit, which skips the exit handlers and stream buffers it
    // inherited from the test program.
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ASSERT_GT(child, 0);
    // Without this wait the child would stay a zombie, whose process id still exists, and its
    // files would not count as left behind.
    ASSERT_EQ(child, ::waitpid(child, nullptr, 0));  // `child` names a process that is gone

    // Each of the other four files differs from this one in a single respect that must save it: a
    // listener, a living process, not being a socket, or a name without a process id.
    const std::string stale = dir + "/" + socketName(child);
    const std::string listened = dir + "/" + socketName(child, "-2");
    const std::string own = dir + "/" + socketName(::getpid());
    const std::string plain = dir + "/" + socketName(child, "-3");
    const std::string other = dir + "/" + "omni-socket";
    ::close(zrtest::unixSocketFile(stale, false));
    // This descriptor stays open until the checks are done, since closing it would end the
    // listening. The name carries the ended child's id, so the listener alone protects the file.
    const int listener = zrtest::unixSocketFile(listened, true);
    ::close(zrtest::unixSocketFile(own, false));
    { std::ofstream(plain) << "not a socket"; }
    ::close(zrtest::unixSocketFile(other, false));

    // The result is the number of files removed, which is one here although five lie in the
    // folder.
    EXPECT_EQ(1, zrsfw_detail::removeStaleSockets(dir));
    EXPECT_NE(0, ::access(stale.c_str(), F_OK)) << "the stale file stayed";
    for (const std::string& kept : {listened, own, plain, other}) {
        EXPECT_EQ(0, ::access(kept.c_str(), F_OK)) << kept << " was removed";
    }
    ::close(listener);
}

// The private folder of the Unix sockets, $XDG_RUNTIME_DIR/zrsfw, is used
// only when it is a folder of this user's that nobody else may enter: made
// with mode 0700 when missing, refused with a reason when it is open to the
// group or to others, or a link (even to a private folder of this user's).
TEST(PrivateSocketDirTest, OnlyAFolderOfThisUsersAloneIsUsed)
{
    struct Row {
        const char* name;
        // Runs before privateSocketDir and sets up what it will find at `dir`; `elsewhere` is a
        // second path beside it, used as the target of the link.
        std::function<void(const std::string& dir, const std::string& elsewhere)> prepare;
        bool used;
    };
    // The rows for open folders call chmod after mkdir because mkdir's mode is reduced by the
    // umask: 0770 under a umask of 022 would become 0750. chmod sets the bits exactly.
    const Row rows[] = {
        {"Missing", [](const std::string&, const std::string&) {}, true},
        {"Private", [](const std::string& dir, const std::string&) { ::mkdir(dir.c_str(), 0700); }, true},
        {"OpenToOthers",
         [](const std::string& dir, const std::string&) {
             ::mkdir(dir.c_str(), 0700);
             ::chmod(dir.c_str(), 0705);
         },
         false},
        {"OpenToTheGroup",
         [](const std::string& dir, const std::string&) {
             ::mkdir(dir.c_str(), 0700);
             ::chmod(dir.c_str(), 0770);
         },
         false},
        {"LinkToAPrivateFolder",
         [](const std::string& dir, const std::string& elsewhere) {
             ::mkdir(elsewhere.c_str(), 0700);
             ::symlink(elsewhere.c_str(), dir.c_str());
         },
         false},
        {"AFile", [](const std::string& dir, const std::string&) { std::ofstream(dir) << "x"; }, false},
    };
    const char* const before = std::getenv("XDG_RUNTIME_DIR");
    // The value is copied because a later setenv may invalidate the pointer from getenv.
    // Afterwards `before` only tells whether the variable was set, so that a variable set to
    // nothing is told apart from an unset one.
    const std::string saved = before ? before : "";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Made anew for each row, so no row meets the folder, link or file that an earlier one
        // left.
        zrtest::TempDir runtime;
        ::chmod(runtime.path().c_str(), 0700);
        const std::string dir = runtime.path() + "/zrsfw";
        row.prepare(dir, runtime.path() + "/elsewhere");
        ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
        std::string why;
        const std::string got = zrsfw_detail::privateSocketDir(why);
        if (row.used) {
            EXPECT_EQ(dir, got) << why;
            struct stat st;
            // lstat does not follow links, so a link to a folder would fail the directory check
            // that follows.
            ASSERT_EQ(0, ::lstat(dir.c_str(), &st));
            EXPECT_TRUE(S_ISDIR(st.st_mode));
            // The mask drops the file type bits. For the "Missing" row this checks the mode that
            // privateSocketDir gave the folder it made.
            EXPECT_EQ(0700u, st.st_mode & 0777u);
        } else {
            EXPECT_EQ("", got) << "the folder was used";
            // A refusal is an empty result together with a reason, and the reason must contain the
            // full path of the refused folder.
            EXPECT_NE(std::string::npos, why.find(dir)) << why;
        }
    }
    if (before)
        ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    else
        ::unsetenv("XDG_RUNTIME_DIR");
}
