// Trace settings changed while the processes run: a settings file shared by
// two hosts and a client shell turns the module's lines on and off again,
// without a restart.
#include "zrtestsample.h"

#include <gtest/gtest.h>
#include <zrtestnaming.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

using namespace zrtest;

const std::string kService = "corvelsampleadapter";
// How long a change of the file may take to show in a process.
const int kChangeMs = 2000;

// The number of the module's lines in the trace file `path`.
int moduleLines(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    int count = 0;
    while (std::getline(in, line))
        if (line.find("\tZrTlCorvelService\t0x") != std::string::npos)
            ++count;
    return count;
}

// Writes the settings file whole and renames it into place.
void writeSettings(const std::string& path, const std::string& text)
{
    { std::ofstream(path + ".new") << text; }
    ASSERT_EQ(0, std::rename((path + ".new").c_str(), path.c_str()));
}

TEST(RuntimeTraceTest, ASettingsFileChangeTurnsTheModuleLinesOnAndOffInRunningProcesses)
{
    zrtest::NamingServiceProcess names;
    TempDir dir;
    const std::string settings = dir.path() + "/trace.conf";
    const std::string off = "ZRTRC_MASK_ZrTlCorvelService=0\n";
    const std::string on = "# the module's lines on\nZRTRC_MASK_ZrTlCorvelService=0x7fffffff\n";
    writeSettings(settings, off);
    const auto env = [&](const std::string& log) {
        std::vector<std::string> e = testEnvironment();
        e.push_back("ZRTRC_CONFIG=" + settings);
        e.push_back("ZRTRC_FILE=" + dir.path() + "/" + log);
        return e;
    };
    // Host A is stopped while the lines are on, host B after they are off
    // again: their shutdown lines show the setting of the moment.
    auto hostA = startHost(hostCommand(names.initRef(), 0, {"-lib", "corvelsample", "-class", "SampleA"}),
                           env("hostA.log"));
    auto hostB = startHost(hostCommand(names.initRef(), 0, {"-lib", "corvelsample", "-class", "SampleB"}),
                           env("hostB.log"));
    ASSERT_FALSE(HasFailure());
    ClientShell shell(names.initRef(), env("client.log"));
    const std::string clientLog = dir.path() + "/client.log";
    const auto getAndRelease = [&] {
        EXPECT_EQ("get 0 CorvelSampleAdapter", shell.ask("get " + kService + " SampleA"));
        EXPECT_EQ("release 0", shell.ask("release " + kService));
    };
    getAndRelease();
    EXPECT_EQ(0, moduleLines(dir.path() + "/hostA.log")) << "trace off: no start lines";
    EXPECT_EQ(0, moduleLines(clientLog));

    // On: the client's get and release are traced within kChangeMs.
    writeSettings(settings, on);
    auto changed = std::chrono::steady_clock::now();
    const auto sinceChange = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - changed)
            .count();
    };
    while (moduleLines(clientLog) == 0 && sinceChange() < kChangeMs)
        getAndRelease();
    EXPECT_GT(moduleLines(clientLog), 0) << "no client lines " << kChangeMs << " ms after the change";
    std::this_thread::sleep_for(std::chrono::milliseconds(kChangeMs - std::min<long long>(kChangeMs, sinceChange())));
    hostA->signal(SIGTERM);
    ASSERT_TRUE(hostA->waitExit(kExitMs));
    EXPECT_EQ(0, hostA->exitCode()) << hostA->errors();
    const int hostALines = moduleLines(dir.path() + "/hostA.log");
    EXPECT_GT(hostALines, 0) << "host A wrote no shutdown lines with the trace on";

    // Off again: after kChangeMs nothing more comes.
    writeSettings(settings, off);
    changed = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(kChangeMs));
    const int clientLines = moduleLines(clientLog);
    getAndRelease();
    EXPECT_EQ(clientLines, moduleLines(clientLog)) << "the client still traces after the change back";
    hostB->signal(SIGTERM);
    ASSERT_TRUE(hostB->waitExit(kExitMs));
    EXPECT_EQ(0, hostB->exitCode()) << hostB->errors();
    EXPECT_EQ(0, moduleLines(dir.path() + "/hostB.log")) << "host B traced its shutdown with the trace off";
    EXPECT_EQ(0, shell.quit()) << shell.process().errors();
}

}  // namespace

namespace {

// A trace file on a full disk: the host tells it once on standard error and
// serves as before.
TEST(TraceOutputTest, AFullDiskIsToldOnceAndTheServiceGoesOn)
{
    zrtest::NamingServiceProcess names;
    std::vector<std::string> env = testEnvironment();
    env.push_back("ZRTRC_FILE=/dev/full");
    env.push_back("ZRTRC_MASK=0x7fffffff");
    auto host = startHost(hostCommand(names.initRef(), 0), env);
    ASSERT_FALSE(HasFailure());
    ClientShell shell(names.initRef());
    ASSERT_EQ("get 0 CorvelSampleAdapter", shell.ask("get " + kService + " CorvelSample"));
    EXPECT_EQ("call unharmed", shell.ask("call " + kService + " echo unharmed"));
    EXPECT_EQ(0, shell.quit());
    host->signal(SIGTERM);
    ASSERT_TRUE(host->waitExit(kExitMs));
    EXPECT_EQ(0, host->exitCode()) << host->errors();
    const std::string told = "zrtrc: cannot write to ZRTRC_FILE=\"/dev/full\" (No space left on device)";
    const std::string errors = host->errors();
    const std::size_t first = errors.find(told);
    EXPECT_NE(std::string::npos, first) << errors;
    EXPECT_EQ(std::string::npos, errors.find(told, first + 1)) << errors;
}

}  // namespace
