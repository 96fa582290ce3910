// Several services in one host (--config) and the host under systemd
// (sd_notify): start in file order, stop in reverse order, a failing line
// finishes what started, errors of the file come before anything is loaded.
// The recorder module (zritrecorder) writes down what the host asks of it.
#include "zrtestsample.h"

#include <corvelsample.hh>
#include <gtest/gtest.h>
#include <zrtestnaming.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#ifndef ZRIT_RECORDER
#error "ZRIT_RECORDER must be defined by the build"
#endif

namespace {

using namespace zrtest;

std::string readAll(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The host's command line with the test's ORB options and `tail`.
std::vector<std::string> hostWith(const std::string& initRef, const std::vector<std::string>& tail)
{
    std::vector<std::string> command = hostCommand(initRef, 0, {});
    command.pop_back();  // the module: the configuration names the modules
    command.insert(command.end(), tail.begin(), tail.end());
    return command;
}

TEST(PanelHostTest, ServicesOfOneFileShareAHostAndStopInReverseOrderUnderSystemd)
{
    zrtest::NamingServiceProcess names;
    TempDir dir;
    const std::string record = dir.path() + "/record", config = dir.path() + "/panel.conf";
    std::ofstream(config) << "# two samples between two recorders\n"
                          << ZRIT_RECORDER << " -record " << record << " -name first\n\n"
                          << kModulePath << " -lib corvelsample -class Corvel#Sample\n"  // '#' inside a word
                          << "\t" << kModulePath << " -lib zritsecondsample -class \"Panel Two\"  # another library\n"
                          << ZRIT_RECORDER << " -record " << record << " -name last\n";
    NotifySocket notify(dir.path() + "/notify");
    std::vector<std::string> env = testEnvironment();
    env.push_back("NOTIFY_SOCKET=" + dir.path() + "/notify");
    ChildProcess host(hostWith(names.initRef(), {"--config", config}), env);

    // READY=1 comes after the last "started", with the services served.
    const std::string ready = notify.next(kStartMs);
    EXPECT_EQ(0u, ready.find("READY=1\n")) << ready << host.errors();
    EXPECT_NE(std::string::npos,
              ready.find("STATUS=serving 4 service(s): ZrItRecorderService, ZrTlCorvelService, ZrTlCorvelService, "
                         "ZrItRecorderService"))
        << ready;
    EXPECT_EQ("started ZrItRecorderService\nstarted ZrTlCorvelService\nstarted ZrTlCorvelService\n"
              "started ZrItRecorderService\n",
              host.output());

    // Both samples, called from this one client.
    for (const char* name : {"Corvel#Sample", "Panel Two"}) {
        CORBA::Object_var obj = resolveName(names.port(), name);
        ASSERT_FALSE(CORBA::is_nil(obj)) << name << " is not bound";
        CorvelSample::Service_var service = CorvelSample::Service::_narrow(obj);
        CORBA::ULongLong epoch = 0;
        CORBA::String_var answer = service->echo(name, epoch);
        EXPECT_STREQ(name, answer.in());
    }

    host.signal(SIGTERM);
    EXPECT_EQ(0u, notify.next(kExitMs).find("STOPPING=1")) << host.errors();
    ASSERT_TRUE(host.waitExit(kExitMs));
    EXPECT_EQ(0, host.exitCode()) << host.errors();
    EXPECT_EQ("init first\nstart first\ninit last\nstart last\nquery first\nquery last\nfini last\nfini first\n",
              readAll(record));
    for (const char* name : {"Corvel#Sample", "Panel Two"}) {
        CORBA::Object_var gone = resolveName(names.port(), name);
        EXPECT_TRUE(CORBA::is_nil(gone)) << name << " is still bound";
    }
}

// The services of a file named One (the sample) and Two (a second sample
// library), as configuration lines; Three names a library that is not there.
const std::string kOne = std::string(kModulePath) + " -lib corvelsample -class One\n";
const std::string kTwo = std::string(kModulePath) + " -lib zritsecondsample -class Two\n";
const std::string kThree = std::string(kModulePath) + " -lib nosuchlibrary -class Three\n";

// The echo count of the service bound to `name`, after one more echo when
// `echo`; -1 when it cannot be called.
int callsOf(int namingPort, const char* name, bool echo = false)
{
    try {
        CORBA::Object_var obj = resolveName(namingPort, name);
        CorvelSample::Service_var service = CorvelSample::Service::_narrow(obj);
        if (CORBA::is_nil(service))
            return -1;
        CORBA::ULongLong epoch = 0;
        if (echo)
            CORBA::String_var answer = service->echo(name, epoch);
        return service->calls(epoch);
    } catch (const CORBA::Exception&) {
        return -1;
    }
}

// SIGHUP makes a host read its file again: added, removed, changed and
// unchanged lines, a file with errors and services that fail to start. Each
// row checks the outcome line, which names are served, that an unchanged
// service was left alone (its count goes on), the causes on standard error
// and that systemd hears RELOADING=1, then READY=1.
TEST(PanelHostTest, SighupReloadsTheFileAndKeepsWhatRanWhenSomethingFails)
{
    struct Row {
        const char* name;
        std::string before, after;
        std::string outcome;            // the line "reloaded: ..."
        std::vector<const char*> served, gone;
        bool oneUntouched;              // One's count goes on
        std::string cause;              // on standard error, or empty
    };
    const Row rows[] = {
        {"added", kOne, kOne + kTwo, "reloaded: 1 started, 0 finished, 0 restarted, 1 unchanged, 0 failed",
         {"One", "Two"}, {}, true, ""},
        {"removed", kOne + kTwo, kOne, "reloaded: 0 started, 1 finished, 0 restarted, 1 unchanged, 0 failed",
         {"One"}, {"Two"}, true, ""},
        {"changed", kOne + kTwo, kOne + kModulePath + " -class Two -lib zritsecondsample\n",
         "reloaded: 0 started, 0 finished, 1 restarted, 1 unchanged, 0 failed", {"One", "Two"}, {}, true, ""},
        {"unchanged", kOne + kTwo, "# the same, in other blanks\n\n" + kOne + "\t" + kTwo,
         "reloaded: 0 started, 0 finished, 0 restarted, 2 unchanged, 0 failed", {"One", "Two"}, {}, true, ""},
        {"unparsable", kOne + kTwo, kOne + kModulePath + " -class \"unterminated\n",
         "reloaded: nothing changed, the configuration has errors", {"One", "Two"}, {}, true,
         ":2: unterminated double quote"},
        {"new service fails", kOne, kOne + kThree,
         "reloaded: 0 started, 0 finished, 0 restarted, 1 unchanged, 1 failed", {"One"}, {"Three"}, true,
         ":2: ZrTlCorvelService start failed (-1)"},
        {"changed service fails", kOne, std::string(kModulePath) + " -lib nosuchlibrary -class One\n",
         "reloaded: 0 started, 0 finished, 0 restarted, 0 unchanged, 1 failed", {"One"}, {}, false,
         "the service of the line it replaced runs again"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        zrtest::NamingServiceProcess names;
        TempDir dir;
        const std::string config = dir.path() + "/panel.conf";
        std::ofstream(config) << r.before;
        NotifySocket notify(dir.path() + "/notify");
        std::vector<std::string> env = testEnvironment();
        env.push_back("NOTIFY_SOCKET=" + dir.path() + "/notify");
        ChildProcess host(hostWith(names.initRef(), {"--config", config}), env);
        ASSERT_EQ(0u, notify.next(kStartMs).find("READY=1\n")) << host.errors();
        ASSERT_EQ(1, callsOf(names.port(), "One", true));

        std::ofstream(config, std::ios::trunc) << r.after;
        host.signal(SIGHUP);
        std::string line;
        ASSERT_TRUE(host.waitForLine("reloaded: ", kStartMs, &line)) << host.errors();
        EXPECT_EQ(r.outcome, line) << host.errors();
        EXPECT_EQ(0u, notify.next(kStartMs).find("RELOADING=1\n"));
        EXPECT_EQ(0u, notify.next(kStartMs).find("READY=1\n"));
        for (const char* name : r.served) {
            EXPECT_GE(callsOf(names.port(), name), 0) << name << " is not served";
        }
        for (const char* name : r.gone) {
            CORBA::Object_var gone = resolveName(names.port(), name);
            EXPECT_TRUE(CORBA::is_nil(gone)) << name << " is still bound";
        }
        EXPECT_EQ(r.oneUntouched ? 1 : 0, callsOf(names.port(), "One")) << "One was restarted, or not";
        if (!r.cause.empty()) {
            EXPECT_NE(std::string::npos, host.errors().find(r.cause)) << host.errors();
        }
        host.signal(SIGTERM);
        ASSERT_TRUE(host.waitExit(kExitMs));
        EXPECT_EQ(0, host.exitCode()) << host.errors();
    }
}

// SIGHUP without a file, SIGUSR1, SIGUSR2 and SIGPIPE leave a host serving,
// and the last three a client shell answering; SIGHUP reopens the trace
// file, which logrotate has renamed: a new one is made by its name and
// written to.
TEST(PanelHostTest, SignalsOtherThanStopLeaveTheHostServing)
{
    zrtest::NamingServiceProcess names;
    TempDir dir;
    const std::string trace = dir.path() + "/host.trace";
    std::vector<std::string> env = testEnvironment();
    env.push_back("ZRTRC_FILE=" + trace);
    env.push_back("ZRTRC_MASK=0xffffffff");
    auto host = startHost(hostCommand(names.initRef(), 0), env);
    ASSERT_FALSE(HasFailure());
    ClientShell shell(names.initRef());
    ASSERT_EQ("get 0 CorvelSampleAdapter", shell.ask("get corvelsampleadapter CorvelSample"));
    for (int signo : {SIGHUP, SIGUSR1, SIGUSR2, SIGPIPE}) {
        SCOPED_TRACE(strsignal(signo));
        if (signo == SIGHUP) {
            ASSERT_EQ(0, std::rename(trace.c_str(), (trace + ".1").c_str()));
        }
        host->signal(signo);
        if (signo == SIGHUP) {
            std::string line;
            EXPECT_TRUE(host->waitForLine("reloaded: ", kStartMs, &line)) << host->errors();
            EXPECT_EQ("reloaded: trace files reopened", line);
        }
        EXPECT_GE(callsOf(names.port(), "CorvelSample", true), 1) << host->errors();
        EXPECT_FALSE(host->waitExit(0)) << "ended by the signal: " << host->errors();
        if (signo != SIGHUP) {
            shell.process().signal(signo);
            EXPECT_EQ("call x", shell.ask("call corvelsampleadapter echo x")) << shell.process().errors();
        }
    }
    EXPECT_EQ(0, shell.quit()) << shell.process().errors();
    EXPECT_NE("", readAll(trace)) << "nothing written to the trace file made anew";
    host->signal(SIGTERM);
    ASSERT_TRUE(host->waitExit(kExitMs));
    EXPECT_EQ(0, host->exitCode()) << host->errors();
}

// Two plug-in pairs built from one source, whose classes have the same
// names, in one host and one client: each library keeps its own servant and
// its own adapter object, also when an adapter is given the other pair's
// object.
TEST(PanelHostTest, TwinPluginsFromOneSourceKeepTheirOwnServantsAndAdapters)
{
    zrtest::NamingServiceProcess names;
    TempDir dir;
    const std::string config = dir.path() + "/twins.conf";
    std::ofstream(config) << kModulePath << " -lib zrittwin1 -class Twin1\n"
                          << kModulePath << " -lib zrittwin2 -class Twin2\n";
    ChildProcess host(hostWith(names.initRef(), {"--config", config}), testEnvironment());
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(host.waitForLine("started ZrTlCorvelService", kStartMs)) << host.errors();

    ClientShell shell(names.initRef());
    struct Pairing {
        const char* adapter;
        const char* object;
        const char* answer;
    };
    const Pairing straight[] = {{"zrittwinadp1", "Twin1", "call adapter 1, servant 1"},
                                {"zrittwinadp2", "Twin2", "call adapter 2, servant 2"}};
    const Pairing crossed[] = {{"zrittwinadp1", "Twin2", "call adapter 1, servant 2"},
                               {"zrittwinadp2", "Twin1", "call adapter 2, servant 1"}};
    for (const auto& pairings : {straight, crossed}) {
        for (int i = 0; i < 2; ++i)
            ASSERT_EQ("get 0 ZrItTwinAdapter",
                      shell.ask(std::string("get ") + pairings[i].adapter + " " + pairings[i].object))
                << shell.process().errors();
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ(pairings[i].answer, shell.ask(std::string("call ") + pairings[i].adapter + " ask"))
                << pairings[i].adapter << " on " << pairings[i].object;
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ("release 0", shell.ask(std::string("release ") + pairings[i].adapter));
    }
    EXPECT_EQ(0, shell.quit());
    host.signal(SIGTERM);
    ASSERT_TRUE(host.waitExit(kExitMs));
    EXPECT_EQ(0, host.exitCode()) << host.errors();
}

TEST(PanelHostTest, AFailingLineFinishesWhatStartedInReverseOrderAndExitsWithItsStatus)
{
    struct Row {
        std::string third;  // the third line; RECORDER and RECORD stand for the recorder and its file
        int status;
        std::string message;
        std::string record;  // what the recorders wrote
    };
    const Row rows[] = {
        {kModulePath + std::string(" -lib nosuchlibrary -class Third"), 3, ":3: ZrTlCorvelService start failed (-1)",
         "init first\nstart first\nfini first\n"},
        {"RECORDER -record RECORD -name third -fail start", 3, ":3: ZrItRecorderService start failed (-1)",
         "init first\nstart first\ninit third\nstart third\nfini third\nfini first\n"},
        {"RECORDER -record RECORD -name third -fail init", 2, ":3: ZrItRecorderService init failed (-1)",
         "init first\nstart first\ninit third\nfini first\n"},
        {"/nonexistent/libnothing.so", 1, ":3: cannot load /nonexistent/libnothing.so",
         "init first\nstart first\nfini first\n"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.third);
        zrtest::NamingServiceProcess names;
        TempDir dir;
        const std::string record = dir.path() + "/record", config = dir.path() + "/panel.conf";
        std::string third = r.third;
        for (const auto& [from, to] : {std::pair<std::string, std::string>{"RECORDER", ZRIT_RECORDER},
                                       std::pair<std::string, std::string>{"RECORD ", record + " "}})
            if (third.find(from) != std::string::npos)
                third.replace(third.find(from), from.size(), to);
        std::ofstream(config) << ZRIT_RECORDER << " -record " << record << " -name first\n"
                              << kModulePath << " -lib corvelsample -class One\n"
                              << third << "\n"
                              << ZRIT_RECORDER << " -record " << record << " -name never\n";
        ChildProcess host(hostWith(names.initRef(), {"--config", config}));
        ASSERT_TRUE(host.waitExit(kStartMs)) << host.errors();
        EXPECT_EQ(r.status, host.exitCode()) << host.errors();
        EXPECT_NE(std::string::npos, host.errors().find("zrsfwhost: " + config + r.message)) << host.errors();
        EXPECT_EQ(r.record, readAll(record));
        CORBA::Object_var gone = resolveName(names.port(), "One");
        EXPECT_TRUE(CORBA::is_nil(gone)) << "One is still bound";
    }
}

TEST(PanelHostTest, ErrorsOfTheFileNameFileAndLineBeforeAnythingIsLoaded)
{
    TempDir dir;
    const std::string record = dir.path() + "/record", config = dir.path() + "/panel.conf";
    const std::string recorder = std::string(ZRIT_RECORDER) + " -record " + record + " -name first\n";
    struct Row {
        std::string text;     // the file; "-" for no file at all
        std::string message;  // after "zrsfwhost: " and the file name
    };
    const Row rows[] = {
        {"-", ": cannot read the configuration"},
        {recorder + kModulePath + " -class \"unterminated\n", ":2: unterminated double quote"},
        {recorder + "\n\"\" -class x\n", ":3: empty MODULE"},
        {"# nothing but a comment\n\n   \n", ": names no service"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        std::remove(config.c_str());
        if (r.text != "-")
            std::ofstream(config) << r.text;
        ChildProcess host(hostWith("NameService=corbaloc::127.0.0.1:1/NameService", {"--config", config}));
        ASSERT_TRUE(host.waitExit(kStartMs));
        EXPECT_EQ(1, host.exitCode());
        EXPECT_NE(std::string::npos, host.errors().find("zrsfwhost: " + config + r.message)) << host.errors();
        EXPECT_EQ("", host.output());
        EXPECT_EQ("", readAll(record)) << "a service was loaded";
    }

    // --info tells each module of the file; --config takes no MODULE besides.
    std::ofstream(config) << recorder << kModulePath << " -lib corvelsample -class One\n";
    ChildProcess info({kHostProgram, "--info", "--config", config});
    ASSERT_TRUE(info.waitExit(kStartMs));
    EXPECT_EQ(0, info.exitCode()) << info.errors();
    EXPECT_EQ(0u, info.output().find("file: " ZRIT_RECORDER "\nclass: ZrItRecorderService\nrecord: @(#) zritrecorder\n"
                                     "file: " + std::string(kModulePath) + "\nclass: ZrTlCorvelService\nid: @(#)"))
        << info.output();
    ChildProcess both({kHostProgram, "--config", config, kModulePath});
    ASSERT_TRUE(both.waitExit(kStartMs));
    EXPECT_EQ(2, both.exitCode());
    EXPECT_NE(std::string::npos, both.errors().find("--config and a MODULE given")) << both.errors();
}

}  // namespace
