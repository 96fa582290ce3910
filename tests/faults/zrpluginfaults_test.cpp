// A plug-in author's usual mistakes, as the host, the client shell and the
// plug-in check meet them: each ends in an answer or exit status and the
// cause on standard error, never in an abort or a core; a library put right
// is loaded by the next attempt in the same process.
#include "zrfaultsupport.h"
#include "zrtestrows.h"

#include <corvelsample.hh>
#include <gtest/gtest.h>
#include <zrtestnaming.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#if !defined(ZRFAULT_PLUGIN_DIR) || !defined(ZRFAULT_CHECK)
#error "ZRFAULT_PLUGIN_DIR and ZRFAULT_CHECK must be defined by the build"
#endif

namespace {

using zrtest::operator<<;  // rows print by their names

using namespace zrtest;

const std::string kPluginDir = ZRFAULT_PLUGIN_DIR;

// At most `n` characters of `text`, for failure messages.
std::string clip(const std::string& text, std::size_t n = 4000)
{
    return text.size() <= n ? text : text.substr(0, n) + "... (" + std::to_string(text.size()) + " characters)";
}

void writeFile(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// The fixture adapter library of `variant`.
std::string adapterFixture(const std::string& variant)
{
    return kPluginDir + "/libzrpfadp_" + variant + ".so";
}

// The environment of a shell whose adapter libraries are found in `dirs`
// (searched in order), then in the build's lib/.
std::vector<std::string> shellEnvironment(const std::string& dirs)
{
    std::vector<std::string> env = testEnvironment();
    env.push_back("LD_LIBRARY_PATH=" + dirs + ":" + kLibDir);
    return env;
}

// ------------------------------------------------------- watchdog

// The number of messages starting with "WATCHDOG=1" that `notify` takes in
// `ms`.
int watchdogPings(NotifySocket& notify, int ms)
{
    int pings = 0;
    for (const auto begin = std::chrono::steady_clock::now();;) {
        const auto left = ms - std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now() - begin)
                                   .count();
        if (left <= 0)
            return pings;
        if (notify.next(static_cast<int>(left)).rfind("WATCHDOG=1", 0) == 0)
            ++pings;
    }
}

// Under a systemd watchdog of 1 s a healthy host sends WATCHDOG=1 every half
// second. A host whose ORB threads are all held by a servant (two of two in
// a pool) no longer answers its own self-check: WATCHDOG=1 stops within the
// bound (a period), and standard error says why, so that systemd restarts it.
TEST(WatchdogTest, PingsOnlyWhileTheHostsOwnOrbAnswers)
{
    zrtest::NamingServiceProcess names;
    TempDir dir;
    NotifySocket notify(dir.path() + "/notify");
    std::vector<std::string> command = hostCommand(names.initRef(), 0, {"-lib", "zrpfsvc_blocks", "-class", "Blocker"});
    command.insert(command.begin() + 1, {"-ORBthreadPerConnectionPolicy", "0", "-ORBmaxServerThreadPoolSize", "2"});
    std::vector<std::string> env = testEnvironment(kPluginDir);
    env.push_back("NOTIFY_SOCKET=" + dir.path() + "/notify");
    env.push_back("WATCHDOG_USEC=1000000");
    auto host = startHost(command, env);
    ASSERT_FALSE(HasFailure());
    EXPECT_GE(watchdogPings(notify, 2000), 3) << "a healthy host does not ping; it wrote:\n" << host->errors();

    CORBA::Object_var obj = resolveName(names.port(), "Blocker");
    CorvelSample::Listener_var blocker = CorvelSample::Listener::_narrow(obj);
    ASSERT_FALSE(CORBA::is_nil(blocker));
    std::vector<std::thread> callers;
    for (int k = 0; k < 2; ++k)
        callers.emplace_back([&blocker]() {
            try {
                blocker->notify("hold");
            } catch (const CORBA::Exception&) {
                // the call timeout; the host's thread stays held
            }
        });
    watchdogPings(notify, 1500);  // the calls arrive, the last pings drain
    EXPECT_EQ(0, watchdogPings(notify, 2000)) << "a host that answers nothing still pings";
    EXPECT_NE(std::string::npos, host->errors().find("self-check failed, no WATCHDOG=1: Blocker: no answer"))
        << host->errors();
    for (std::thread& caller : callers)
        caller.join();
    host->signal(SIGKILL);  // its threads are held for a while yet
}

// ------------------------------------------------------- tried again

struct RetryRow {
    const char* name;
    bool file;            // whether a file stands there at first
    const char* content;  // what it holds then
};

class ShellRetryTest : public ::testing::TestWithParam<RetryRow> {};

// An adapter library that could not be loaded is loaded by the next get of
// its service name, in the same process, once it has been installed.
TEST_P(ShellRetryTest, TheNextGetLoadsTheInstalledLibrary)
{
    const RetryRow& row = GetParam();
    zrtest::NamingServiceProcess names;
    TempDir dir;
    const std::string library = dir.path() + "/libzrpfretry.so";
    if (row.file)
        writeFile(library, row.content);
    ClientShell shell(names.initRef(), shellEnvironment(dir.path()));

    EXPECT_EQ("get 0 null", shell.ask("get zrpfretry Obj"));
    std::filesystem::remove(library);
    std::filesystem::copy_file(adapterFixture("object"), library);
    EXPECT_EQ("release 0", shell.ask("release zrpfretry"));
    EXPECT_EQ("get 0 ZrpfAdapter", shell.ask("get zrpfretry Obj"));
    EXPECT_EQ("release 0", shell.ask("release zrpfretry"));

    EXPECT_EQ(0, shell.quit()) << clip(shell.process().errors());
    EXPECT_EQ(0, shell.process().termSignal());
}

INSTANTIATE_TEST_SUITE_P(Rows, ShellRetryTest,
                         ::testing::Values(RetryRow{"Missing", false, ""}, RetryRow{"Empty", true, ""},
                                           RetryRow{"Text", true, "not a library\n"}),
                         zrtest::RowName());

// ------------------------------------------------------- kept apart

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::size_t countOf(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

// Two service names that differ only outside Latin-1 have two instance
// classes, and reach the framework as one text, "a?". The shell's adapter
// manager still finishes both at the end, also when one was released first.
TEST(ShellLatin1NamesTest, TheAdapterManagerFinishesBoth)
{
    for (const bool releaseFirst : {false, true}) {
        SCOPED_TRACE(releaseFirst ? "first released" : "both held");
        zrtest::NamingServiceProcess names;
        TempDir dir;
        const std::string trace = dir.path() + "/trace.log";
        std::vector<std::string> env = testEnvironment();
        env.push_back("ZRTRC_FILE=" + trace);
        env.push_back("ZRTRC_MASK_zrsfw=0xffffffff");  // the creator lines
        ClientShell shell(names.initRef(), env);
        EXPECT_EQ("get 0 null", shell.ask("get a\u0101 Obj"));
        EXPECT_EQ("get 0 null", shell.ask("get a\u0102 Obj"));
        if (releaseFirst) {
            EXPECT_EQ("release 0", shell.ask("release a\u0101"));
        }
        EXPECT_EQ(0, shell.quit()) << clip(shell.process().errors());
        const std::string lines = readFile(trace);
        EXPECT_EQ(2u, countOf(lines, "a?::release()[0] Call Adapter-fini() <<<<<")) << clip(lines);
        EXPECT_EQ(releaseFirst ? 1u : 2u, countOf(lines, "a?::onAdapterShutdown()")) << clip(lines);
    }
}

// ------------------------------------------------------- never a path

// A service name that holds a path never reaches the loader, though the
// library it names exists: the adapter comes without adapter object.
TEST(ShellPathNameTest, AServiceNameIsNeverAPath)
{
    zrtest::NamingServiceProcess names;
    TempDir dir;
    std::filesystem::copy_file(adapterFixture("object"), dir.path() + "/libevil.so");
    const std::string relative = std::filesystem::relative(dir.path()).string();
    ClientShell shell(names.initRef(), shellEnvironment(dir.path()));
    for (const std::string& name : std::vector<std::string>{dir.path() + "/evil", dir.path() + "/libevil.so", relative + "/evil",
                                    "./evil", "..\\evil"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ("get 0 null", shell.ask("get " + name + " Obj"));
        EXPECT_EQ("release 0", shell.ask("release " + name));
    }
    // By its bare name the same library is loaded.
    EXPECT_EQ("get 0 ZrpfAdapter", shell.ask("get evil Obj"));
    EXPECT_EQ(0, shell.quit()) << clip(shell.process().errors());
    EXPECT_EQ(0, shell.process().termSignal());
}

// ------------------------------------------------------- the host

struct HostRow {
    const char* name;
    std::vector<std::string> startArgs;  // after the module
    int exitCode;
    std::vector<std::string> inErrors;  // each expected in standard error
};

class HostPluginFaultTest : public ::testing::TestWithParam<HostRow> {};

// The host ends with the row's status, not by a signal, and tells the cause
// on standard error.
TEST_P(HostPluginFaultTest, TellsTheCause)
{
    const HostRow& row = GetParam();
    zrtest::NamingServiceProcess names;
    TempDir dir;
    writeFile(dir.path() + "/libzrpftext.so", "not a library\n");
    std::vector<std::string> command = hostCommand(names.initRef(), 0, row.startArgs);
    command.insert(command.begin() + 1, "--once");
    ChildProcess host(command, testEnvironment(kPluginDir + ":" + dir.path()));
    ASSERT_TRUE(host.waitExit(kStartMs + kCallTimeoutMs)) << "the host hangs; it wrote:\n" << clip(host.errors());
    EXPECT_EQ(0, host.termSignal()) << "the host died; it wrote:\n" << clip(host.errors());
    EXPECT_EQ(row.exitCode, host.exitCode()) << clip(host.output()) << clip(host.errors());
    for (const std::string& text : row.inErrors) {
        EXPECT_NE(std::string::npos, host.errors().find(text)) << text << "\nnot in:\n" << clip(host.errors());
    }
    if (row.exitCode == 0) {
        // Published; the exception in fini cut the withdrawal short.
        EXPECT_NE(std::string::npos, host.output().find("started ZrTlCorvelService")) << clip(host.output());
    } else {
        CORBA::Object_var bound = resolveName(names.port(), "Zrpf");
        EXPECT_TRUE(CORBA::is_nil(bound)) << "a failed start published the name";
    }
}

std::vector<std::string> startWith(const std::string& library)
{
    return {"-lib", library, "-class", "Zrpf"};
}

INSTANTIATE_TEST_SUITE_P(
    Rows, HostPluginFaultTest,
    ::testing::Values(
        HostRow{"MissingLibrary", startWith("zrpfnothere"), 3,
                {"zrpfnothere.dll not found in the area appl (ZRHMI_AREA_APPL): tried zrpfnothere.dll, "
                 "libzrpfnothere.so, zrpfnothere.so in " + kPluginDir,
                 "start failed (-1)"}},
        HostRow{"NotALibrary", startWith("zrpftext"), 3, {"Cannot load library ", "/libzrpftext.so"}},
        // Named demangled, with its mangled name and the hint for IDL stubs.
        HostRow{"UnresolvedStubSymbol", startWith("zrpfsvc_unresolved"), 3,
                {"libzrpfsvc_unresolved.so: undefined symbol: ", "CorvelSample::", " (_Z",
                 ") [part of the IDL stubs and skeletons, which the library lacks: add them to it with "
                 "zrsfw_add_idl(<target> <file>.idl)]"}},
        HostRow{"ConstructorCallsExit", startWith("zrpfsvc_ctorexits"), 70,
                {"zrtlcorvelservice: " + kPluginDir +
                 "/libzrpfsvc_ctorexits.so called exit while it was being loaded; the program ends with status 70"}},
        HostRow{"RecordOfAnotherKit", startWith("zrpfsvc_otherkit"), 3,
                {kPluginDir + "/libzrpfsvc_otherkit.so not used: its plug-in record says it was made with plug-in "
                              "kit 2.0, and this module takes plug-ins of kit 1.x; rebuild it against this kit"}},
        HostRow{"WrongExportName", startWith("zrpfsvc_wrongexport"), 3,
                {kPluginDir + "/libzrpfsvc_wrongexport.so has no entry point getInstOfService"}},
        HostRow{"NullServant", startWith("zrpfsvc_nullservant"), 3,
                {"getInstOfService of " + kPluginDir + "/libzrpfsvc_nullservant.so returned no servant"}},
        HostRow{"ThrowingEntryPoint", startWith("zrpfsvc_throws"), 3,
                {"zrsfwhost: start failed: servant refused by the fixture"}},
        HostRow{"ThrowingAtFini", startWith("zrpfsvc_finithrows"), 0,
                {"zrsfwhost: fini failed: closing refused by the fixture"}},
        HostRow{"NameWithSlash", startWith("../plugins/zrpfsvc_nullservant"), 3,
                {"../plugins/zrpfsvc_nullservant.dll not searched for: not a bare file name"}},
        HostRow{"NameDotDot", startWith(".."), 3, {"...dll not found in the area appl"}}),
    zrtest::RowName());

// ------------------------------------------------------- the shell

struct ShellRow {
    const char* name;
    std::string service;
    std::string answer;
    std::vector<std::string> inErrors;  // each expected in standard error
};

class ShellPluginFaultTest : public ::testing::TestWithParam<ShellRow> {};

// A get of the row's service answers as the row says, the cause goes to
// standard error (never among the answers), and the shell goes on.
TEST_P(ShellPluginFaultTest, TellsTheCauseAndGoesOn)
{
    const ShellRow& row = GetParam();
    zrtest::NamingServiceProcess names;
    TempDir dir;
    writeFile(dir.path() + "/libzrpftext.so", "not a library\n");
    const std::string fault = dir.path() + "/fault";
    writeFile(fault, "");
    std::vector<std::string> env = shellEnvironment(dir.path() + ":" + kPluginDir);
    env.push_back("ZRPF_FAULT_FILE=" + fault);
    ClientShell shell(names.initRef(), env);

    EXPECT_EQ(row.answer, shell.ask("get " + row.service + " Zrpf"));
    EXPECT_EQ("release -1", shell.ask("release sentinel"));
    EXPECT_EQ(0, shell.quit());
    EXPECT_EQ(0, shell.process().termSignal()) << "the shell died; it wrote:\n" << clip(shell.process().errors());
    for (const std::string& text : row.inErrors) {
        EXPECT_NE(std::string::npos, shell.process().errors().find(text))
            << text << "\nnot in:\n"
            << clip(shell.process().errors());
        EXPECT_EQ(std::string::npos, shell.process().output().find(text)) << "a cause among the answers";
    }
}

struct LoadRow {
    const char* name;
    const char* variant;     // the adapter library zrpfadp_<variant>
    int exitCode;            // of the shell, -1 when a signal ends it
    int termSignal;          // the signal that ends it, or 0
    std::string inErrors;    // in standard error, naming the library
    int times;               // how often (one per get)
};

void PrintTo(const LoadRow& row, std::ostream* os)
{
    *os << row.name;
}

class ShellLoadTest : public ::testing::TestWithParam<LoadRow> {};

// What a library's static constructors do while it is loaded: an exception
// gives the same failure on every get of it (the half-made library is never
// used); exit() and a crash end the shell with a failure and a line naming
// the library.
TEST_P(ShellLoadTest, ConstructorsOfALibraryAreContained)
{
    const LoadRow& row = GetParam();
    zrtest::NamingServiceProcess names;
    ClientShell shell(names.initRef(), shellEnvironment(kPluginDir));
    const std::string get = std::string("get zrpfadp_") + row.variant + " Zrpf";
    if (row.termSignal == 0 && row.exitCode == 0) {
        // Released in between, so that the second get makes its adapter,
        // and loads, afresh.
        EXPECT_EQ("get 0 null", shell.ask(get));
        EXPECT_EQ("release 0", shell.ask(std::string("release zrpfadp_") + row.variant));
        EXPECT_EQ("get 0 null", shell.ask(get)) << "the second get found the half-made library";
        EXPECT_EQ(0, shell.quit());
    } else {
        shell.process().writeLine(get);
        ASSERT_TRUE(shell.process().waitExit(kStartMs)) << "the shell goes on; it wrote:\n"
                                                         << clip(shell.process().errors());
        EXPECT_EQ(row.exitCode, shell.process().exitCode());
        EXPECT_EQ(row.termSignal, shell.process().termSignal());
    }
    const std::string errors = shell.process().errors();
    int found = 0;
    for (std::size_t at = errors.find(row.inErrors); at != std::string::npos; at = errors.find(row.inErrors, at + 1))
        ++found;
    EXPECT_EQ(row.times, found) << row.inErrors << "\nin:\n" << clip(errors);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ShellLoadTest,
    ::testing::Values(
        LoadRow{"ConstructorThrows", "ctorthrows", 0, 0,
                kPluginDir + "/libzrpfadp_ctorthrows.so not used: its static constructors threw while it was loaded "
                             "(constructor refused by the fixture); it cannot be loaded again in this process",
                2},
        LoadRow{"ConstructorCallsExit", "ctorexits", 70, 0,
                "zrtlcorvelservice: " + kPluginDir +
                    "/libzrpfadp_ctorexits.so called exit while it was being loaded; the program ends with status 70",
                1},
        LoadRow{"ConstructorCrashes", "crashes", -1, zrfault::kCrashEndSignal,
                "zrtlcorvelservice: " + kPluginDir +
                    "/libzrpfadp_crashes.so crashed the program while it was being loaded (signal 11)",
                1}),
    [](const ::testing::TestParamInfo<LoadRow>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Rows, ShellPluginFaultTest,
    ::testing::Values(
        ShellRow{"MissingLibrary", "zrpfnothere", "get 0 null",
                 {"zrsfwclient: get zrpfnothere: Cannot load library libzrpfnothere.so: (libzrpfnothere.so: cannot "
                  "open shared object file",
                  "names tried: libzrpfnothere.so, zrpfnothere; folders: LD_LIBRARY_PATH=",
                  "zrsfwclient: get zrpfnothere: the object name \"Zrpf\" could not be resolved"}},
        ShellRow{"NotALibrary", "zrpftext", "get 0 null", {"Cannot load library /", "/libzrpftext.so: (/", "/libzrpftext.so: file too short"}},
        ShellRow{"UnresolvedSymbol", "zrpfadp_unresolved", "get 0 null", {"undefined symbol: zrpfNotLinkedAnywhere"}},
        ShellRow{"WrongExportName", "zrpfadp_wrongexport", "get 0 null",
                 {"zrsfwclient: get zrpfadp_wrongexport: /", "/libzrpfadp_wrongexport.so has no entry point getAdapterObject"}},
        ShellRow{"NullAdapterObject", "zrpfadp_nullobject", "get 0 null",
                 {"getAdapterObject of /", "/libzrpfadp_nullobject.so stored no adapter object"}},
        ShellRow{"ThrowingEntryPoint", "zrpfadp_throws", "error exception adapter refused by the fixture", {}},
        ShellRow{"NameWithSlash", "../plugins/zrpfadp_object", "get 0 null",
                 {"Cannot load library ../plugins/zrpfadp_object: not a library name"}},
        ShellRow{"NameDotDot", "..", "get 0 null", {"Cannot load library ..: not a library name"}}),
    zrtest::RowName());

// What a throwing getAdapterObject leaves behind stays consistent: once the
// cause is gone, the next get of the same name yields the adapter object,
// whose throwing method is answered in turn, and the shell goes on.
TEST(ShellPluginFaultAfterwardsTest, TheNextGetWorksOnceTheCauseIsGone)
{
    zrtest::NamingServiceProcess names;
    TempDir dir;
    const std::string fault = dir.path() + "/fault";
    writeFile(fault, "");
    std::vector<std::string> env = shellEnvironment(kPluginDir);
    env.push_back("ZRPF_FAULT_FILE=" + fault);
    ClientShell shell(names.initRef(), env);

    EXPECT_EQ("error exception adapter refused by the fixture", shell.ask("get zrpfadp_throws Zrpf"));
    EXPECT_EQ("release 0", shell.ask("release zrpfadp_throws")) << "no adapter was left behind";
    EXPECT_EQ("error exception adapter refused by the fixture", shell.ask("get zrpfadp_throws Zrpf"));
    std::filesystem::remove(fault);
    EXPECT_EQ("get 0 ZrpfAdapter", shell.ask("get zrpfadp_throws Zrpf"));
    // An exception out of a call is its answer too.
    EXPECT_EQ("error exception call refused by the fixture", shell.ask("call zrpfadp_throws fail x"));
    EXPECT_EQ("release 0", shell.ask("release zrpfadp_throws"));
    EXPECT_EQ(0, shell.quit()) << clip(shell.process().errors());
    EXPECT_EQ(0, shell.process().termSignal());
}

// ------------------------------------------------------- the plug-in check

struct CheckRow {
    const char* name;
    std::string library;  // "@" stands for the scratch directory
    int exitCode;
    std::string inOutput;  // expected in standard output
    std::string inErrors;  // expected in standard error; empty: nothing there
};

class PluginCheckTest : public ::testing::TestWithParam<CheckRow> {};

// zrsfwcheck tells the kind and the entry points, or why the library is no
// complete plug-in, and survives what the library does while it is loaded.
TEST_P(PluginCheckTest, TellsWhatTheLibraryIs)
{
    const CheckRow& row = GetParam();
    TempDir dir;
    writeFile(dir.path() + "/libzrpftext.so", "not a library\n");
    std::ifstream module(kModulePath, std::ios::binary);
    writeFile(dir.path() + "/libzrpfcut.so",
              std::string(std::istreambuf_iterator<char>(module), std::istreambuf_iterator<char>()).substr(0, 3000));
    ::mkfifo((dir.path() + "/libzrpffifo.so").c_str(), 0600);
    std::string library = row.library;
    if (!library.empty() && library[0] == '@')
        library = dir.path() + library.substr(1);

    ChildProcess check({ZRFAULT_CHECK, library}, shellEnvironment(kPluginDir));
    ASSERT_TRUE(check.waitExit(kStartMs)) << "zrsfwcheck hangs";
    EXPECT_EQ(0, check.termSignal()) << "zrsfwcheck died; it wrote:\n" << clip(check.errors());
    EXPECT_EQ(row.exitCode, check.exitCode()) << clip(check.output()) << clip(check.errors());
    EXPECT_NE(std::string::npos, check.output().find(row.inOutput)) << clip(check.output());
    if (row.inErrors.empty()) {
        EXPECT_EQ("", check.errors());
    } else {
        EXPECT_NE(std::string::npos, check.errors().find("zrsfwcheck: " + library + ": " + row.inErrors))
            << clip(check.errors());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PluginCheckTest,
    ::testing::Values(
        CheckRow{"KitMadeServiceLibrary", std::string(kLibDir) + "/libcorvelsample.so", 0,
                 "service implementation library (" + std::string(kLibDir) +
                     "/libcorvelsample.so)\n  zrtl plug-in record: kit 1.0, service\n"
                     "  getInstOfService     found\n  closeServiceInst     found\n  deleteServiceInst    found\n",
                 ""},
        CheckRow{"KitMadeAdapterLibrary", std::string(kLibDir) + "/libcorvelsampleadapter.so", 0,
                 "adapter implementation library (" + std::string(kLibDir) +
                     "/libcorvelsampleadapter.so)\n  zrtl plug-in record: kit 1.0, adapter with callback\n"
                     "  getAdapterObject     found\n",
                 ""},
        CheckRow{"HandWrittenAdapterLibraryByName", "zrpfadp_object", 0,
                 "zrpfadp_object: adapter implementation library (" ZRFAULT_PLUGIN_DIR "/libzrpfadp_object.so)\n"
                 "  entry points not made by the kit: their signatures cannot be checked\n"
                 "  getAdapterObject     found\n  setCorbaObj          found\n"
                 "  getCallBackServant   missing (optional)\n  setCorbaCallbackObj  missing (optional)\n",
                 ""},
        CheckRow{"RecordOfAnotherKit", kPluginDir + "/libzrpfsvc_otherkit.so", 1,
                 "  zrtl plug-in record: kit 2.0, service\n",
                 "made with plug-in kit 2.0; the module takes plug-ins of kit 1.x: rebuild it against this kit"},
        CheckRow{"MissingLibrary", "zrpfnothere", 1, "zrpfnothere: cannot be loaded",
                 "Cannot load library libzrpfnothere.so: (libzrpfnothere.so: cannot open shared object file"},
        CheckRow{"NotALibrary", "@/libzrpftext.so", 1, "cannot be loaded", "Cannot load library "},
        CheckRow{"CutShort", "@/libzrpfcut.so", 1, "cannot be loaded", "not a complete shared library"},
        CheckRow{"AFifo", "@/libzrpffifo.so", 1, "cannot be loaded", "a FIFO, not a regular file: refused"},
        CheckRow{"UnresolvedSymbol", "zrpfadp_unresolved", 1, "cannot be loaded",
                 "Cannot load library " + kPluginDir + "/libzrpfadp_unresolved.so: (" + kPluginDir +
                     "/libzrpfadp_unresolved.so: undefined symbol: zrpfNotLinkedAnywhere)"},
        CheckRow{"WrongExportNameOfAService", kPluginDir + "/libzrpfsvc_wrongexport.so", 1, "no plug-in",
                 "none of the entry points getInstOfService, getAdapterObject, setCorbaObj"},
        CheckRow{"WrongExportNameOfAnAdapter", "zrpfadp_wrongexport", 1, "  getAdapterObject     missing\n",
                 "missing entry point getAdapterObject"},
        CheckRow{"CrashInAStaticConstructor", "zrpfadp_crashes", 1, "zrpfadp_crashes: cannot be loaded",
                 "loading it killed the child process with signal"},
        CheckRow{"StaticConstructorThatWaits", "zrpfadp_ctorwaits", 1, "zrpfadp_ctorwaits: cannot be loaded",
                 "loading it did not end within 5 s (a static constructor that waits?): the child process was killed"},
        CheckRow{"TheModuleItself", kModulePath, 1, "a service module", "it exports getServiceClassInfo"}),
    zrtest::RowName());

TEST(PluginCheckTest, HelpAndUsage)
{
    ChildProcess help({ZRFAULT_CHECK, "--help"});
    ASSERT_TRUE(help.waitExit(kStartMs));
    EXPECT_EQ(0, help.exitCode());
    EXPECT_EQ(0u, help.output().find("usage: zrsfwcheck LIBRARY\n"));
    ChildProcess none({ZRFAULT_CHECK});
    ASSERT_TRUE(none.waitExit(kStartMs));
    EXPECT_EQ(2, none.exitCode());
    EXPECT_NE(std::string::npos, none.errors().find("zrsfwcheck: give one LIBRARY"));
}

}  // namespace
