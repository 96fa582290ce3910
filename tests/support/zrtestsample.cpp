// The programs under test, the test ORB, host, shell and the published
// sample; see zrtestsample.h.
#include "zrtestsample.h"

#include <gtest/gtest.h>
#include <omniORB4/Naming.hh>

#include <csignal>

#ifndef ZRTEST_HOST
#error "ZRTEST_HOST, ZRTEST_CLIENT, ZRTEST_MODULE and ZRTEST_LIBDIR must be defined by the build"
#endif

namespace zrtest {

// Builds the command lines and environments of the processes under test, starts them as
// ChildProcess objects and lets the test process reach them through one shared ORB. A naming
// service reference ties them together: hostCommand puts it into the host's arguments, ClientShell
// into the shell's. Start problems seen here are recorded as GoogleTest expectations, so callers
// still receive an object.
const char* const kHostProgram = ZRTEST_HOST;
const char* const kClientProgram = ZRTEST_CLIENT;
const char* const kModulePath = ZRTEST_MODULE;
const char* const kLibDir = ZRTEST_LIBDIR;

namespace {

// Guarded by nothing: the tests run on the main thread only.
CORBA::ORB_ptr s_orb = CORBA::ORB::_nil();

// Destroys the test process's ORB after the last test.
class OrbEnvironment : public ::testing::Environment {
public:
    // s_orb is nil when no test called orb(). A CORBA exception from destroy() is swallowed so
    // that the reference is still released, and the reset to nil makes a later orb() call create a
    // new ORB instead of returning the destroyed one.
    void TearDown() override
    {
        if (!CORBA::is_nil(s_orb)) {
            try {
                s_orb->destroy();
            } catch (const CORBA::Exception&) {
            }
            CORBA::release(s_orb);
            s_orb = CORBA::ORB::_nil();
        }
    }
};
::testing::Environment* const s_orbEnvironment = ::testing::AddGlobalTestEnvironment(new OrbEnvironment);

}  // namespace

CORBA::ORB_ptr orb()
{
    if (CORBA::is_nil(s_orb)) {
        const std::string timeout = std::to_string(kCallTimeoutMs);
        // The table holds a pointer into `timeout`, which must therefore live until ORB_init
        // returns; the null pair ends the table. The endpoint names no port, so the ORB picks one
        // on the loopback address.
        const char* options[][2] = {{"clientCallTimeOutPeriod", timeout.c_str()},
                                    {"endPoint", "giop:tcp:127.0.0.1:"},
                                    {nullptr, nullptr}};
        int argc = 0;
        s_orb = CORBA::ORB_init(argc, nullptr, "omniORB4", options);
    }
    return s_orb;
}

CORBA::Object_ptr resolveName(int namingPort, const std::string& name)
{
    const std::string root = "corbaloc::127.0.0.1:" + std::to_string(namingPort) + "/NameService";
    CORBA::Object_var obj = orb()->string_to_object(root.c_str());
    CosNaming::NamingContext_var context = CosNaming::NamingContext::_narrow(obj);
    CosNaming::Name n;
    n.length(1);
    // The name component takes over the duplicated string and frees it with `n`.
    n[0].id = CORBA::string_dup(name.c_str());
    n[0].kind = CORBA::string_dup("");
    try {
        return context->resolve(n);
    } catch (const CosNaming::NamingContext::NotFound&) {
        return CORBA::Object::_nil();
    }
}

std::vector<std::string> hostCommand(const std::string& initRef, int endpointPort,
                                     const std::vector<std::string>& startArgs)
{
    std::vector<std::string> command = {kHostProgram, "-ORBInitRef", initRef};
    if (endpointPort != kDefaultTransport)
        command.insert(command.end(), {"-ORBendPoint", "giop:tcp:127.0.0.1:" +
                                                           (endpointPort ? std::to_string(endpointPort) : "")});
    command.insert(command.end(), {"-ORBclientCallTimeOutPeriod", std::to_string(kCallTimeoutMs), kModulePath});
    command.insert(command.end(), startArgs.begin(), startArgs.end());
    return command;
}

std::vector<std::string> testEnvironment(const std::string& area)
{
    return {"ZRHMI_AREA_APPL=" + area, std::string("LD_LIBRARY_PATH=") + kLibDir, "ZRTRC_FILE=/dev/null"};
}

std::unique_ptr<ChildProcess> startHost(const std::vector<std::string>& command, const std::vector<std::string>& env)
{
    auto host = std::make_unique<ChildProcess>(command, env);
    std::string line;
    // Waits for the prefix only: a host that reports another service fails at once in the
    // comparison below, not after the full kStartMs.
    const bool started = host->waitForLine("started ", kStartMs, &line);
    EXPECT_TRUE(started) << "the host did not start; it wrote:\n" << host->output() << host->errors();
    if (started) {
        EXPECT_EQ("started ZrTlCorvelService", line);
    }
    return host;
}

// Does not wait for the shell to come up; the first ask() covers the start-up time within its
// kStartMs.
ClientShell::ClientShell(const std::string& initRef, const std::vector<std::string>& env)
    : m_process(std::make_unique<ChildProcess>(
          std::vector<std::string>{kClientProgram, "-ORBInitRef", initRef, "-ORBclientCallTimeOutPeriod",
                                   std::to_string(kCallTimeoutMs), "-ORBendPoint", "giop:tcp:127.0.0.1:",
                                   kModulePath},
          env))
{
}

std::string ClientShell::ask(const std::string& command)
{
    return m_process->ask(command, kStartMs);
}

std::string ClientShell::askUntil(const std::string& command, const std::string& expected, int timeoutMs)
{
    return m_process->askUntil(command, expected, kStartMs, timeoutMs);
}

int ClientShell::quit()
{
    // A failed write is ignored, since a shell that is already gone is still reaped by waitExit.
    // After a timeout the process keeps running until the ChildProcess is destroyed.
    m_process->writeLine("quit");
    m_process->closeInput();
    if (!m_process->waitExit(kExitMs))
        return -1;
    return m_process->exitCode();
}

// Relies on `names` being declared before `host`: the naming service exists when initRef() is
// called, and on destruction the host goes first.
PublishedSample::PublishedSample(const std::vector<std::string>& hostEnv)
    : host(startHost(hostCommand(names.initRef(), 0), hostEnv))
{
}

std::unique_ptr<ClientShell> PublishedSample::shellWithAdapter(const std::vector<std::string>& env)
{
    auto shell = std::make_unique<ClientShell>(names.initRef(), env);
    EXPECT_EQ("get 0 CorvelSampleAdapter", shell->ask(std::string("get ") + kSampleService + " CorvelSample"))
        << shell->process().errors();
    return shell;
}

void PublishedSample::expectHostEndsCleanly()
{
    // The host must handle SIGTERM and exit by itself: if the signal killed it, exitCode() would
    // be -1 and the last check would fail.
    host->signal(SIGTERM);
    EXPECT_TRUE(host->waitExit(kExitMs)) << "the host did not end; it wrote:\n" << host->errors();
    EXPECT_EQ(0, host->exitCode()) << host->errors();
}

}  // namespace zrtest
