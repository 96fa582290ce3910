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

// A datagram socket where a host started under it sends its sd_notify
// messages, as systemd's NOTIFY_SOCKET.
class NotifySocket {
public:
    explicit NotifySocket(const std::string& path) : m_path(path)
    {
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        if (m_fd < 0 || path.size() >= sizeof addr.sun_path)
            throw std::runtime_error("no notify socket");
        std::copy(path.begin(), path.end(), addr.sun_path);
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            throw std::runtime_error("cannot bind the notify socket");
    }
    ~NotifySocket()
    {
        ::close(m_fd);
        ::unlink(m_path.c_str());
    }
    // The next message; empty when none came within `timeoutMs`.
    std::string next(int timeoutMs)
    {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) != 1)
            return std::string();
        char buffer[4096];
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
    }

private:
    std::string m_path;
    int m_fd = -1;
};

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
