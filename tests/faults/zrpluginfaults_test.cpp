// A plug-in author's usual mistakes, as the host, the client shell and the
// plug-in check meet them: each ends in an answer or exit status and the
// cause on standard error, never in an abort or a core; a library put right
// is loaded by the next attempt in the same process.
#include "zrfaultsupport.h"

#include <gtest/gtest.h>
#include <zrtestnaming.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#ifndef ZRFAULT_PLUGIN_DIR
#error "ZRFAULT_PLUGIN_DIR must be defined by the build"
#endif

namespace {

using namespace zrit;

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

// ------------------------------------------------------- tried again

struct RetryRow {
    const char* name;
    bool file;            // whether a file stands there at first
    const char* content;  // what it holds then
};

void PrintTo(const RetryRow& row, std::ostream* os)
{
    *os << row.name;
}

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
    EXPECT_EQ("get 0 QObject", shell.ask("get zrpfretry Obj"));
    EXPECT_EQ("release 0", shell.ask("release zrpfretry"));

    EXPECT_EQ(0, shell.quit()) << clip(shell.process().errors());
    EXPECT_EQ(0, shell.process().termSignal());
}

INSTANTIATE_TEST_SUITE_P(Rows, ShellRetryTest,
                         ::testing::Values(RetryRow{"Missing", false, ""}, RetryRow{"Empty", true, ""},
                                           RetryRow{"Text", true, "not a library\n"}),
                         [](const ::testing::TestParamInfo<RetryRow>& info) { return std::string(info.param.name); });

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
    EXPECT_EQ("get 0 QObject", shell.ask("get evil Obj"));
    EXPECT_EQ(0, shell.quit()) << clip(shell.process().errors());
    EXPECT_EQ(0, shell.process().termSignal());
}

}  // namespace
