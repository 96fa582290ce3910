// Bad input to the host and the client shell: files that are no module or no
// service library, modules without their exports, huge arguments and
// argument vectors, and shell input that is no command, huge or endless.
// Every case must end in a message or an answer; an exit by signal is a
// failure.
#include "zrfaultsupport.h"
#include "zrtestrows.h"

#include <gtest/gtest.h>
#include <zrtestnaming.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#ifndef ZRFAULT_MODULE_DIR
#error "ZRFAULT_MODULE_DIR must be defined by the build"
#endif

namespace {

using zrtest::operator<<;  // rows print by their names

using namespace zrtest;

const std::string kService = "corvelsampleadapter";
const std::size_t kHuge = 100000;  // characters of one huge argument or name
const int kMany = 10000;           // arguments, or distinct names

// At most `n` characters of `text`, for failure messages about huge output.
std::string clip(const std::string& text, std::size_t n = 2000)
{
    return text.size() <= n ? text : text.substr(0, n) + "... (" + std::to_string(text.size()) + " characters)";
}

void writeFile(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary);
    out << content;
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::size_t countOf(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

// What one host run is given, built in a scratch directory of its own.
struct HostRun {
    TempDir scratch;    // for files the row makes; also the file area "appl" when `ownArea`
    bool ownArea = false;
    std::vector<std::string> options;  // before MODULE
    std::string module = kModulePath;
    std::vector<std::string> startArgs;
};

struct HostRow {
    const char* name;
    std::function<void(HostRun&)> prepare;
    int exitCode;
    std::string inErrors;  // expected in standard error; empty: not looked at
    std::string inTrace;   // expected in the module trace; empty: not looked at
    std::string inOutput;  // expected in standard output; empty: not looked at
};

std::vector<std::string> sampleArgs()
{
    return {"-lib", "corvelsample", "-class", "CorvelSample"};
}

std::string faultModule(const char* variant)
{
    return std::string(ZRFAULT_MODULE_DIR) + "/libzrfaultmod_" + variant + ".so";
}

// Runs the host as `row` says: it ends with its documented status and a
// reason, never by a signal; the service's own failures show as its trace
// line.
void runHost(const HostRow& row)
{
    zrtest::NamingServiceProcess names;
    HostRun run;
    run.startArgs = sampleArgs();
    row.prepare(run);

    std::vector<std::string> command = hostCommand(names.initRef(), 0, {});
    command.pop_back();  // the module; the row decides
    command.insert(command.begin() + 1, "--once");
    command.insert(command.begin() + 1, run.options.begin(), run.options.end());
    command.push_back(run.module);
    command.insert(command.end(), run.startArgs.begin(), run.startArgs.end());
    const std::string trace = run.scratch.path() + "/trace.log";
    std::vector<std::string> env = testEnvironment(run.ownArea ? run.scratch.path() : std::string(kLibDir));
    env.push_back("ZRTRC_FILE=" + trace);
    env.push_back("ZRTRC_MASK=0xffffffff");

    ChildProcess host(command, env);
    ASSERT_TRUE(host.waitExit(kStartMs + kCallTimeoutMs)) << "the host hangs; it wrote:\n" << clip(host.errors());
    EXPECT_EQ(0, host.termSignal()) << "the host crashed; it wrote:\n" << clip(host.errors());
    EXPECT_EQ(row.exitCode, host.exitCode()) << clip(host.output()) << clip(host.errors());
    if (!row.inErrors.empty()) {
        EXPECT_NE(std::string::npos, host.errors().find(row.inErrors)) << clip(host.errors());
    }
    if (!row.inOutput.empty()) {
        EXPECT_NE(std::string::npos, host.output().find(row.inOutput)) << clip(host.output());
    }
    if (!row.inTrace.empty()) {
        const std::string lines = readFile(trace);
        EXPECT_NE(std::string::npos, lines.find(row.inTrace)) << clip(lines, 20000);
    }
    CORBA::Object_var bound = resolveName(names.port(), "CorvelSample");
    EXPECT_TRUE(CORBA::is_nil(bound)) << "the name outlived the host";
}

class HostBadInputTest : public ::testing::TestWithParam<HostRow> {};

TEST_P(HostBadInputTest, EndsWithAReason)
{
    runHost(GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, HostBadInputTest,
    ::testing::Values(
        HostRow{"ModuleIsText",
                [](HostRun& r) {
                    r.module = r.scratch.path() + "/libtext.so";
                    writeFile(r.module, "this is not a shared library\n");
                },
                1, "cannot load", "", ""},
        HostRow{"ModuleIsEmpty",
                [](HostRun& r) {
                    r.module = r.scratch.path() + "/libempty.so";
                    writeFile(r.module, "");
                },
                1, "cannot load", "", ""},
        HostRow{"ModuleIsElfHeaderAndNoise",
                [](HostRun& r) {
                    r.module = r.scratch.path() + "/libnoise.so";
                    std::string bytes = readFile(kModulePath).substr(0, 64);
                    for (int i = 0; i < 65536; ++i)
                        bytes.push_back(static_cast<char>((i * 7919 + 13) & 0xff));
                    writeFile(r.module, bytes);
                },
                1, "cannot load", "", ""},
        HostRow{"ModuleIsADirectory", [](HostRun& r) { r.module = r.scratch.path(); }, 1, "cannot load", "",
                ""},
        HostRow{"ModuleIsAFifo",
                [](HostRun& r) {
                    r.module = r.scratch.path() + "/libfifo.so";
                    ::mkfifo(r.module.c_str(), 0600);
                },
                1, "/libfifo.so: a FIFO, not a regular file: refused", "", ""},
        HostRow{"ModuleWithoutVersionRecord", [](HostRun& r) { r.module = faultModule("classinfoonly"); }, 1,
                "has no zrVerGetVersion", "", ""},
        HostRow{"ModuleWithoutFactory", [](HostRun& r) { r.module = faultModule("nomake"); }, 1,
                "has no _make_ZrFaultService", "", ""},
        HostRow{"ModuleWithoutClassName", [](HostRun& r) { r.module = faultModule("noclassname"); }, 1,
                "names no service class", "", ""},
        HostRow{"FactoryCreatesNothing", [](HostRun& r) { r.module = faultModule("nullobject"); }, 1,
                "created no service object", "", ""},
        HostRow{"ServiceLibraryIsText",
                [](HostRun& r) {
                    r.ownArea = true;
                    writeFile(r.scratch.path() + "/libgarbage.so", "not a library either\n");
                    r.startArgs = {"-lib", "garbage", "-class", "CorvelSample"};
                },
                3, "start failed", "Service ZrTlCorvelService::start() ERROR: m_pServiceImpl==0", ""},
        HostRow{"ServiceLibraryIsEmpty",
                [](HostRun& r) {
                    r.ownArea = true;
                    writeFile(r.scratch.path() + "/libgarbage.so", "");
                    r.startArgs = {"-lib", "garbage", "-class", "CorvelSample"};
                },
                3, "start failed", "Service ZrTlCorvelService::start() ERROR: m_pServiceImpl==0", ""},
        HostRow{"ServiceLibraryIsADirectory",
                [](HostRun& r) {
                    r.ownArea = true;
                    ::mkdir((r.scratch.path() + "/libgarbage.so").c_str(), 0755);
                    r.startArgs = {"-lib", "garbage", "-class", "CorvelSample"};
                },
                3, "start failed", "Service ZrTlCorvelService::start() Library not found", ""},
        HostRow{"HugeModulePath", [](HostRun& r) { r.module = "/tmp/" + std::string(kHuge, 'm') + ".so"; }, 1,
                "cannot load", "", ""},
        HostRow{"HugeLibraryName", [](HostRun& r) { r.startArgs[1] = std::string(kHuge, 'l'); }, 3,
                "start failed", "Service ZrTlCorvelService::start() Library not found", ""},
        // Only 40 characters of an element reach its trace line.
        HostRow{"HugeUnknownArgument",
                [](HostRun& r) { r.startArgs.push_back(std::string(kHuge, 'u')); },
                0, "", "Service  --> " + std::string(40, 'u') + "\n", "started ZrTlCorvelService"},
        HostRow{"HugeObjectName", [](HostRun& r) { r.startArgs[3] = std::string(kHuge, 'c'); }, 0, "",
                "Service  --> " + std::string(40, 'c') + "\n", "started ZrTlCorvelService"},
        HostRow{"HugeOrbOptionValue",
                [](HostRun& r) { r.options = {"-ORBendPoint", "giop:tcp:" + std::string(kHuge, 'e')}; }, 2,
                "init failed", "", ""},
        HostRow{"TenThousandArgumentsAfterTheOptions",
                [](HostRun& r) {
                    for (int i = 0; i < kMany; ++i)
                        r.startArgs.push_back("arg" + std::to_string(i));
                },
                0, "", "Service  --> arg9999\n", "started ZrTlCorvelService"},
        HostRow{"TenThousandArgumentsWithoutOptions",
                [](HostRun& r) {
                    r.startArgs.clear();
                    for (int i = 0; i < kMany; ++i)
                        r.startArgs.push_back(i % 2 ? "-LIB" : "-Class");
                },
                3, "start failed", "Service ZrTlCorvelService::start() no vaild parameters", ""}),
    zrtest::RowName());

// The first `size` bytes of the module: an ELF file whose segments reach past
// its end.
std::string truncatedElf(std::size_t size)
{
    return readFile(kModulePath).substr(0, size);
}

// A shared library cut short, as module and as service library.
TEST(HostBadInputTest, TruncatedSharedLibraries)
{
    runHost(HostRow{"ModuleCutShort",
                    [](HostRun& r) {
                        r.module = r.scratch.path() + "/libcut.so";
                        writeFile(r.module, truncatedElf(3000));
                    },
                    1, "cannot load", "", ""});
    runHost(HostRow{"ServiceLibraryCutShort",
                    [](HostRun& r) {
                        r.ownArea = true;
                        writeFile(r.scratch.path() + "/libcut.so", truncatedElf(3000));
                        r.startArgs = {"-lib", "cut", "-class", "CorvelSample"};
                    },
                    3, "start failed", "Service ZrTlCorvelService::start() ERROR: m_pServiceImpl==0", ""});
}

// The client shell given a module cut short refuses it before loading it
// (loading it would kill the shell) and ends with status 1 and a reason.
TEST(ShellStartBadInputTest, TruncatedModule)
{
    TempDir scratch;
    const std::string cut = scratch.path() + "/libcut.so";
    writeFile(cut, truncatedElf(3000));
    ChildProcess shell({kClientProgram, "-ORBendPoint", "giop:tcp:127.0.0.1:", cut}, testEnvironment());
    ASSERT_TRUE(shell.waitExit(kStartMs)) << "the shell hangs; it wrote:\n" << clip(shell.errors());
    EXPECT_EQ(0, shell.termSignal()) << "the shell crashed; it wrote:\n" << clip(shell.errors());
    EXPECT_EQ(1, shell.exitCode()) << clip(shell.errors());
    EXPECT_NE(std::string::npos, shell.errors().find("cannot load " + cut + ": not a complete shared library"))
        << clip(shell.errors());
    EXPECT_EQ("", shell.output());
}

// Every element of a long vector is visited and traced once, in order.
TEST(HostBadInputTest, TenThousandArgumentsAreEachTracedOnce)
{
    zrtest::NamingServiceProcess names;
    TempDir scratch;
    std::vector<std::string> args = sampleArgs();
    for (int i = 0; i < kMany; ++i)
        args.push_back("a" + std::to_string(i));
    std::vector<std::string> command = hostCommand(names.initRef(), 0, args);
    command.insert(command.begin() + 1, "--once");
    std::vector<std::string> env = testEnvironment();
    const std::string trace = scratch.path() + "/trace.log";
    env.push_back("ZRTRC_FILE=" + trace);
    env.push_back("ZRTRC_MASK=0xffffffff");
    ChildProcess host(command, env);
    ASSERT_TRUE(host.waitExit(kStartMs)) << clip(host.errors());
    EXPECT_EQ(0, host.exitCode()) << clip(host.errors());
    const std::string lines = readFile(trace);
    EXPECT_EQ(static_cast<std::size_t>(kMany + 4), countOf(lines, "Service  --> "));
    EXPECT_LT(lines.find("Service  --> a0\n"), lines.find("Service  --> a9999\n"));
}

// ---------------------------------------------------------------- the shell

// The shell's memory, as the kernel sees it.
struct Memory {
    long residentKb;
    long peakKb;
};

Memory memoryOf(ClientShell& shell)
{
    return Memory{zrfault::residentKb(shell.process().pid()), zrfault::peakResidentKb(shell.process().pid())};
}

// Generous bounds: several times what the shell needs, far below what a
// leak per line would cost over thousands of lines.
const long kShellPeakBoundKb = 512 * 1024;
const long kRepeatGrowthBoundKb = 16 * 1024;

class ShellBadInputTest : public ::testing::Test {
protected:
    ShellBadInputTest() : m_shell(m_names.initRef(), shellEnvironment()) {}
    // Adapter libraries by name come from the build's lib/ and the broken
    // modules' directory.
    static std::vector<std::string> shellEnvironment()
    {
        std::vector<std::string> env = testEnvironment();
        env.push_back(std::string("LD_LIBRARY_PATH=") + kLibDir + ":" + ZRFAULT_MODULE_DIR);
        return env;
    }
    void TearDown() override
    {
        EXPECT_EQ(0, m_shell.quit()) << clip(m_shell.process().errors());
        EXPECT_EQ(0, m_shell.process().termSignal());
    }
    // Asks every line of `commands` and expects `answers` for them, one each.
    void expectAnswers(const std::vector<std::string>& commands, const std::vector<std::string>& answers)
    {
        const std::vector<std::string> got = zrfault::askAll(m_shell, commands);
        ASSERT_EQ(answers.size(), got.size()) << "the shell stopped answering; it wrote:\n"
                                              << clip(m_shell.process().errors());
        for (std::size_t i = 0; i < got.size(); ++i) {
            if (got[i] != answers[i]) {
                ADD_FAILURE() << "line " << i << " (" << clip(commands[i], 80) << "): " << clip(got[i], 200)
                              << " instead of " << clip(answers[i], 200);
                return;
            }
        }
    }

    zrtest::NamingServiceProcess m_names;
    ClientShell m_shell;
};

// Ten thousand distinct service names: the first ten get instance classes
// (no adapter object: there are no such libraries), all others -1. Asking for
// all of them again adds nothing to the shell's memory.
TEST_F(ShellBadInputTest, TenThousandDistinctServiceNames)
{
    std::vector<std::string> gets, releases, gotAnswers, releaseAnswers;
    for (int i = 0; i < kMany; ++i) {
        const std::string name = "svc" + std::to_string(i) + "-" + std::string(64, 'n');
        gets.push_back("get " + name + " Obj" + std::to_string(i));
        releases.push_back("release " + name);
        gotAnswers.push_back(i < 10 ? "get 0 null" : "get -1 null");
        releaseAnswers.push_back(i < 10 ? "release 0" : "release -1");
    }
    expectAnswers(gets, gotAnswers);
    expectAnswers(releases, releaseAnswers);
    const Memory first = memoryOf(m_shell);
    expectAnswers(gets, gotAnswers);
    expectAnswers(releases, releaseAnswers);
    const Memory again = memoryOf(m_shell);
    EXPECT_LT(again.peakKb, kShellPeakBoundKb);
    if (zrfault::kGrowthIsMeaningful) {
        EXPECT_LT(again.residentKb - first.residentKb, kRepeatGrowthBoundKb)
            << "repeated names grow the shell: " << first.residentKb << " KiB, then " << again.residentKb << " KiB";
    }
    // The sample still gets the eleventh or later position's answer: no class.
    expectAnswers({"get " + kService + " CorvelSample"}, {"get -1 null"});
}

// Names of 100,000 characters, as service and as object names. A name with an
// instance class is created and torn down again and again without growth.
TEST_F(ShellBadInputTest, HugeNames)
{
    const std::string service(kHuge, 's');
    const std::string object(kHuge, 'o');
    expectAnswers({"get " + kService + " " + object, "call " + kService + " echo x", "release " + kService},
                  {"get 0 CorvelSampleAdapter", "call error echo failed: no service reference", "release 0"});
    expectAnswers({"get " + service + " " + object, "call " + service + " echo x", "release " + service},
                  {"get 0 null", "call error no adapter object for " + std::string(80, 's'), "release 0"});

    std::vector<std::string> cycles, cycleAnswers;
    for (int i = 0; i < 100; ++i) {
        cycles.insert(cycles.end(), {"get " + service + " " + object, "release " + service});
        cycleAnswers.insert(cycleAnswers.end(), {"get 0 null", "release 0"});
    }
    expectAnswers(cycles, cycleAnswers);
    const Memory first = memoryOf(m_shell);
    expectAnswers(cycles, cycleAnswers);
    expectAnswers(cycles, cycleAnswers);
    const Memory again = memoryOf(m_shell);
    if (zrfault::kGrowthIsMeaningful) {
        EXPECT_LT(again.residentKb - first.residentKb, kRepeatGrowthBoundKb)
            << "re-creating an adapter grows the shell: " << first.residentKb << " KiB, then " << again.residentKb
            << " KiB";
    }

    // Distinct huge names are kept by the list (100 x 100,000 characters),
    // and the shell stays within its bound.
    std::vector<std::string> distinct, distinctAnswers;
    for (int i = 0; i < 100; ++i) {
        distinct.push_back("get " + std::to_string(i) + service);
        distinctAnswers.push_back(i < 8 ? "get 0 null" : "get -1 null");
    }
    expectAnswers(distinct, distinctAnswers);
    EXPECT_LT(memoryOf(m_shell).peakKb, kShellPeakBoundKb);
}

// Lines that are no command get an answer each, and the shell goes on. Blank
// lines are no command at all and get none.
TEST_F(ShellBadInputTest, LinesThatAreNoCommand)
{
    const std::string sentinel = "release sentinel";
    const std::string sentinelAnswer = "release -1";
    struct Line {
        std::string text;
        std::string answer;  // empty: no answer expected
    };
    const std::vector<Line> lines = {
        {"", ""},
        {" \t  \t", ""},
        {std::string(kHuge, ' '), ""},
        {"GET " + kService, "error unknown command GET"},
        {"\x01\x02\x03\x7f", "error unknown command \x01\x02\x03\x7f"},
        {"\xff\xfe\xfd get", "error unknown command \xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
        {"get " + kService + " CorvelSample extra words", "error usage: get SERVICE [OBJECT]"},
        {"release", "error usage: release SERVICE"},
        {"call", "error usage: call SERVICE METHOD [ARG]..."},
        {"quit\r", "error unknown command quit\r"},
        {std::string(kHuge, 'w'), "error unknown command " + std::string(80, 'w')},
    };
    std::vector<std::string> commands, answers;
    for (const Line& l : lines) {
        commands.push_back(l.text);
        if (!l.answer.empty())
            answers.push_back(l.answer);
        commands.push_back(sentinel);
        answers.push_back(sentinelAnswer);
    }
    std::string text;
    for (const std::string& c : commands)
        text += c + "\n";
    ASSERT_TRUE(m_shell.process().write(text, kStartMs));
    std::string got;
    for (std::size_t i = 0; i < answers.size(); ++i) {
        ASSERT_TRUE(m_shell.process().readLine(got, kStartMs)) << "no answer " << i << " (" << clip(answers[i], 80)
                                                               << ")";
        EXPECT_EQ(answers[i], got) << "answer " << i;
    }
    // Commands of ten thousand words each.
    std::string words = "call " + kService + " echo";
    for (int i = 0; i < kMany; ++i)
        words += " w";
    expectAnswers(std::vector<std::string>(100, words),
                  std::vector<std::string>(100, "call error no adapter object for " + kService));
}

// A NUL byte inside a line ends neither the line nor the shell: the line
// still gets one answer, and the next line its own.
TEST_F(ShellBadInputTest, NulByteInALine)
{
    ASSERT_TRUE(m_shell.process().write(std::string("frob\0nicate\nrelease sentinel\n", 29), kStartMs));
    std::string first, second;
    ASSERT_TRUE(m_shell.process().readLine(first, kStartMs));
    EXPECT_EQ(0u, first.find("error unknown command frob")) << first;
    ASSERT_TRUE(m_shell.process().readLine(second, 5000)) << "the line after the NUL byte got no answer of its own";
    EXPECT_EQ("release -1", second);
}

// An adapter implementation library named by path and cut short is not
// loaded (a service name is never a path, and loading it would kill the
// shell): the get is answered without an adapter object, and the shell goes
// on.
TEST_F(ShellBadInputTest, TruncatedAdapterLibrary)
{
    TempDir scratch;
    const std::string cut = scratch.path() + "/libcutadapter.so";
    writeFile(cut, truncatedElf(3000));
    EXPECT_EQ("get 0 null", m_shell.ask("get " + cut + " CorvelSample"));
    EXPECT_EQ("release 0", m_shell.ask("release " + cut));
    EXPECT_EQ("release -1", m_shell.ask("release sentinel"));
}

// An exception the adapter's init catches is printed on the process's
// standard output by design; the shell keeps such prints out of its answers
// and they show on standard error instead.
TEST_F(ShellBadInputTest, PrintedExceptionsStayOutOfTheAnswers)
{
    // 0x80000808: the system exception's code.
    EXPECT_EQ("get -2147481592 null", m_shell.ask("get zrfaultadp_throws Nothing"));
    EXPECT_EQ("release -1", m_shell.ask("release sentinel"));
    EXPECT_EQ(std::string::npos, m_shell.process().output().find("EXCEPTION")) << clip(m_shell.process().output());
    EXPECT_NE(std::string::npos, m_shell.process().errors().find("SYSTEM EXCEPTION"))
        << clip(m_shell.process().errors());
}

}  // namespace
