// The service host with the real framework, the module and the sample
// service: publication, withdrawal, restart, and the ways a start fails.
#include "zrtestsample.h"
#include "zrtestrows.h"

#include <corvelsample.hh>
#include <gtest/gtest.h>
#include <zrtestnaming.h>

#include <omniORB4/Naming.hh>

#include <chrono>
#include <csignal>
#include <fstream>
#include <iterator>
#include <memory>

namespace {

using zrtest::operator<<;  // rows print by their names

using namespace zrtest;

// Reads the whole file in one go with its newlines kept. A file that cannot be opened gives an
// empty string rather than an error, so a check that some text is absent needs another check that
// the file was really read.
std::string fileText(const std::string& path)
{
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Asks the naming service at this port for CorvelSample and narrows the answer. The caller owns
// the returned reference and holds it in a _var. Nil means that the name is not bound, or that the
// bound object is of another type.
CorvelSample::Service_ptr resolveService(int namingPort)
{
    CORBA::Object_var obj = resolveName(namingPort, "CorvelSample");
    if (CORBA::is_nil(obj))
        return CorvelSample::Service::_nil();
    return CorvelSample::Service::_narrow(obj);
}

TEST(HostTest, PublishesTheSampleAndWithdrawsItOnSigterm)
{
    PublishedSample sample;
    // A fatal assertion inside a constructor or helper leaves only that function, so the test has
    // to look for the failure itself before it uses the host.
    ASSERT_FALSE(HasFailure());

    CorvelSample::Service_var service = resolveService(sample.names.port());
    ASSERT_FALSE(CORBA::is_nil(service)) << "CorvelSample is not bound";
    CORBA::ULongLong epoch = 0;
    CORBA::String_var answer = service->echo("hello, corvel", epoch);
    EXPECT_STREQ("hello, corvel", answer.in());
    // An empty string is a legal CORBA value, unlike a null one, and must come back as empty.
    // Assigning to the String_var frees the first answer.
    answer = service->echo("", epoch);
    EXPECT_STREQ("", answer.in());
    // The two echoes above are the count, the empty one included; asking for the count does not
    // add to it.
    EXPECT_EQ(2, service->calls(epoch));

    sample.expectHostEndsCleanly();
    // The naming service belongs to the sample and outlives the host, so a nil answer here means
    // that the host withdrew its name.
    CORBA::Object_var gone = resolveName(sample.names.port(), "CorvelSample");
    EXPECT_TRUE(CORBA::is_nil(gone)) << "the name is still bound after the host ended";
}

TEST(HostTest, SigintStopsTheHostLikeSigterm)
{
    PublishedSample sample;
    ASSERT_FALSE(HasFailure());
    sample.host->signal(SIGINT);
    ASSERT_TRUE(sample.host->waitExit(kExitMs)) << sample.host->errors();
    EXPECT_EQ(0, sample.host->exitCode()) << sample.host->errors();
    CORBA::Object_var gone = resolveName(sample.names.port(), "CorvelSample");
    EXPECT_TRUE(CORBA::is_nil(gone));
}

// The reference is resolved once, during the first life, and used again in the second without
// asking the naming service. This works only if both hosts listen on the same port and the new
// servant answers to the same object key.
TEST(HostTest, RestartOnTheSameEndpointServesAReferenceFromBefore)
{
    zrtest::NamingServiceProcess names;
    const int endpoint = zrtest::freeLoopbackPort();
    // Declared outside the block below, so that the reference outlives the first host.
    CorvelSample::Service_var before;
    CORBA::ULongLong firstEpoch = 0;
    {
        auto host = startHost(hostCommand(names.initRef(), endpoint));
        ASSERT_FALSE(HasFailure());
        before = resolveService(names.port());
        ASSERT_FALSE(CORBA::is_nil(before));
        CORBA::String_var answer = before->echo("first life", firstEpoch);
        EXPECT_STREQ("first life", answer.in());
        host->signal(SIGTERM);
        // The first process must have ended before the second starts, since both listen on the
        // same port.
        ASSERT_TRUE(host->waitExit(kExitMs));
        ASSERT_EQ(0, host->exitCode()) << host->errors();
    }
    // Nobody serves the reference between the two lives.
    CORBA::ULongLong epoch = 0;
    // The base class is expected, so the test does not depend on which system exception the ORB
    // raises for an endpoint where nobody listens.
    EXPECT_THROW(before->echo("nobody home", epoch), CORBA::SystemException);

    auto host = startHost(hostCommand(names.initRef(), endpoint));
    ASSERT_FALSE(HasFailure());
    CORBA::String_var answer = before->echo("second life", epoch);
    EXPECT_STREQ("second life", answer.in());
    EXPECT_NE(firstEpoch, epoch) << "the new servant knows no listener but tells the old epoch";
    // Only the echo of the second life is counted: the one from the first life went with its
    // servant, and the one in between reached nobody.
    EXPECT_EQ(1, before->calls(epoch)) << "a new servant counts from the start";
    host->signal(SIGTERM);
    ASSERT_TRUE(host->waitExit(kExitMs));
    EXPECT_EQ(0, host->exitCode()) << host->errors();
}

// What the host finds where it looks for the naming service: the real one, a port nobody listens
// on, a listener that never answers, or no NameService reference at all.
enum class Naming { Running, Closed, Silent, None };

// One way for a start to fail: the arguments and surroundings that bring it about, and the cause
// the host must name.
struct StartFailure {
    const char* name;
    std::vector<std::string> startArgs;
    bool libInArea;  // the file area "appl" is the build's lib/, else an empty directory
    Naming naming;
    const char* cause;  // on standard error, before "start failed"
};

class HostStartFailureTest : public ::testing::TestWithParam<StartFailure> {};

// Every failed start ends the host with 3, without a crash, within the ORB's
// call timeout (plus the time to start a process), names its cause on
// standard error, writes nothing to standard output, and leaves no name
// bound.
TEST_P(HostStartFailureTest, ExitsWithThree)
{
    const StartFailure& row = GetParam();
    zrtest::NamingServiceProcess names;
    std::unique_ptr<SilentListener> silent;
    std::string initRef = names.initRef();
    if (row.naming == Naming::Closed) {
        initRef = "NameService=corbaloc::127.0.0.1:" + std::to_string(zrtest::freeLoopbackPort()) + "/NameService";
    } else if (row.naming == Naming::Silent) {
        silent = std::make_unique<SilentListener>();
        initRef = "NameService=corbaloc::127.0.0.1:" + std::to_string(silent->port()) + "/NameService";
    } else if (row.naming == Naming::None) {
        initRef = "Other=" + names.corbaloc();
    }
    TempDir emptyArea;

    const auto begin = std::chrono::steady_clock::now();
    ChildProcess host(hostCommand(initRef, 0, row.startArgs),
                      testEnvironment(row.libInArea ? std::string(kLibDir) : emptyArea.path()));
    ASSERT_TRUE(host.waitExit(kCallTimeoutMs + kStartMs)) << "the host hangs; it wrote:\n" << host.errors();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);

    EXPECT_EQ(0, host.termSignal()) << host.errors();
    EXPECT_EQ(3, host.exitCode()) << host.output() << host.errors();
    EXPECT_EQ(std::string::npos, host.output().find("started")) << host.output();
    EXPECT_EQ("", host.output());
    const std::size_t failed = host.errors().find("ZrTlCorvelService start failed");
    EXPECT_NE(std::string::npos, failed) << host.errors();
    EXPECT_LT(host.errors().find(row.cause), failed) << host.errors();
    if (row.naming == Naming::Silent) {
        EXPECT_GE(took.count(), kCallTimeoutMs / 2) << "the silent naming service was not waited for";
    }
    CORBA::Object_var bound = resolveName(names.port(), "CorvelSample");
    EXPECT_TRUE(CORBA::is_nil(bound));
}

// The first four rows fail with the naming service running, the last three because of it. Those
// three share the start of their message, and its end tells an unreachable service from one that
// is not configured. The expected address stops before the port, which differs from run to run.
INSTANTIATE_TEST_SUITE_P(
    Rows, HostStartFailureTest,
    ::testing::Values(
        StartFailure{"LibraryNotInArea", {"-lib", "corvelsample", "-class", "CorvelSample"}, false, Naming::Running,
                     "corvelsample.dll not found in the area appl"},
        StartFailure{"LibraryWithoutGetInstOfService", {"-lib", "zritnoinst", "-class", "CorvelSample"}, true,
                     Naming::Running, "has no entry point getInstOfService"},
        StartFailure{"NoObjectName", {"-lib", "corvelsample"}, true, Naming::Running,
                     "no -class NAME given: the name to publish the service under"},
        StartFailure{"NoLibraryName", {"-class", "CorvelSample"}, true, Naming::Running,
                     "no -lib NAME given: the service implementation library to publish"},
        StartFailure{"NamingServiceNotRunning", {"-lib", "corvelsample", "-class", "CorvelSample"}, true,
                     Naming::Closed,
                     "the name CorvelSample could not be bound: the naming service is unreachable at "
                     "giop:tcp:127.0.0.1:"},
        StartFailure{"NamingServiceSilent", {"-lib", "corvelsample", "-class", "CorvelSample"}, true,
                     Naming::Silent,
                     "the name CorvelSample could not be bound: the naming service is unreachable at "
                     "giop:tcp:127.0.0.1:"},
        StartFailure{"NoNamingServiceConfigured", {"-lib", "corvelsample", "-class", "CorvelSample"}, true,
                     Naming::None, "the name CorvelSample could not be bound: no naming service configured"}),
    zrtest::RowName());

// Two hosts, one name: the second is refused while the first answers, and
// the first stays reachable after the second has gone.
TEST(HostNameTest, ASecondHostOfALiveNameExitsThreeAndTheFirstKeepsIt)
{
    zrtest::NamingServiceProcess names;
    auto first = startHost(hostCommand(names.initRef(), 0));
    ASSERT_FALSE(HasFailure());
    ChildProcess second(hostCommand(names.initRef(), 0), testEnvironment());
    // No signal is sent: the second host has to end by itself once it finds the name in use, so it
    // gets the time allowed for a start.
    ASSERT_TRUE(second.waitExit(kStartMs)) << second.errors();
    EXPECT_EQ(3, second.exitCode()) << second.errors();
    EXPECT_NE(std::string::npos,
              second.errors().find("zrsfwhost: name CorvelSample is served by a live object at giop:tcp:127.0.0.1:"))
        << second.errors();
    // A host refused because of the name must not report a failed fini as well.
    EXPECT_EQ(std::string::npos, second.errors().find("fini failed")) << second.errors();

    CorvelSample::Service_var service = resolveService(names.port());
    ASSERT_FALSE(CORBA::is_nil(service)) << "the second host took the name away";
    CORBA::ULongLong epoch = 0;
    // The second host has already exited, so an answer can only come from the first.
    CORBA::String_var answer = service->echo("still here", epoch);
    EXPECT_STREQ("still here", answer.in());
    first->signal(SIGTERM);
    ASSERT_TRUE(first->waitExit(kExitMs));
    EXPECT_EQ(0, first->exitCode()) << first->errors();
}

// A killed host leaves its name bound; its successor takes it over, and says
// so in the trace.
TEST(HostNameTest, TheSuccessorOfAKilledHostTakesItsNameOver)
{
    zrtest::NamingServiceProcess names;
    auto killed = startHost(hostCommand(names.initRef(), 0));
    ASSERT_FALSE(HasFailure());
    // SIGKILL cannot be caught, so no fini runs and the name stays bound to an endpoint that is
    // gone. The wait that follows makes sure nobody listens there when the successor looks.
    killed->signal(SIGKILL);
    ASSERT_TRUE(killed->waitExit(kExitMs));
    TempDir dir;
    std::vector<std::string> env = testEnvironment();
    // Only the successor gets this trace file, so what is read from it later cannot come from the
    // killed host.
    env.push_back("ZRTRC_FILE=" + dir.path() + "/trace");
    auto successor = startHost(hostCommand(names.initRef(), 0), env);
    ASSERT_FALSE(HasFailure());
    CorvelSample::Service_var service = resolveService(names.port());
    ASSERT_FALSE(CORBA::is_nil(service));
    CORBA::ULongLong epoch = 0;
    EXPECT_EQ(0, service->calls(epoch)) << "not the successor's servant";
    // Read while the successor is still running, so the takeover line has to be in the file by the
    // time the host has started.
    const std::string trace = fileText(dir.path() + "/trace");
    EXPECT_NE(std::string::npos,
              trace.find("zrsfw: name CorvelSample taken over: it was bound to an object at giop:tcp:127.0.0.1:"))
        << trace;
    successor->signal(SIGTERM);
    ASSERT_TRUE(successor->waitExit(kExitMs));
    EXPECT_EQ(0, successor->exitCode()) << successor->errors();
}

// A host whose name was rebound to another object leaves that binding at its
// fini, says why in the trace, and ends cleanly.
TEST(HostNameTest, FiniLeavesANameReboundToAnotherObject)
{
    zrtest::NamingServiceProcess names;
    TempDir dir;
    std::vector<std::string> env = testEnvironment();
    env.push_back("ZRTRC_FILE=" + dir.path() + "/trace");
    auto host = startHost(hostCommand(names.initRef(), 0), env);
    ASSERT_FALSE(HasFailure());
    CORBA::Object_var root = orb()->string_to_object(names.corbaloc().c_str());
    // The extended context is needed for to_name, which turns the plain string into the name
    // structure that rebind takes.
    CosNaming::NamingContextExt_var ctx = CosNaming::NamingContextExt::_narrow(root);
    CosNaming::Name_var name = ctx->to_name("CorvelSample");
    // A plain bind would throw AlreadyBound here, because the host holds the name; rebind replaces
    // its binding without the host being told.
    ctx->rebind(name, root);  // any other object: the root context itself

    host->signal(SIGTERM);
    ASSERT_TRUE(host->waitExit(kExitMs));
    // Leaving a foreign binding alone counts as success, so the exit code is 0 and no failed fini
    // is reported.
    EXPECT_EQ(0, host->exitCode()) << host->errors();
    EXPECT_EQ(std::string::npos, host->errors().find("fini failed")) << host->errors();
    CORBA::Object_var bound = resolveName(names.port(), "CorvelSample");
    ASSERT_FALSE(CORBA::is_nil(bound)) << "the other object's binding was taken away";
    // The name being bound is not enough: it must still lead to the object put there by the test,
    // not to the host's servant again.
    EXPECT_TRUE(bound->_is_equivalent(root));
    const std::string trace = fileText(dir.path() + "/trace");
    EXPECT_NE(std::string::npos, trace.find("zrsfw: name CorvelSample left as it is: it is bound to another object"))
        << trace;
}

// The same service implementation library on two lines of a configuration
// file: its one servant is published already, and the second start says so.
TEST(HostNameTest, TheSameLibraryTwiceIsRefusedWithItsCause)
{
    zrtest::NamingServiceProcess names;
    TempDir dir;
    const std::string config = dir.path() + "/panel.conf";
    std::ofstream(config) << kModulePath << " -lib corvelsample -class First\n"
                          << kModulePath << " -lib corvelsample -class Second\n";
    // The command is put together here because the configuration file names the modules, so none
    // is given on the command line.
    ChildProcess host({kHostProgram, "-ORBInitRef", names.initRef(), "--config", config}, testEnvironment());
    ASSERT_TRUE(host.waitExit(kStartMs)) << host.errors();
    // One refused service ends the whole host with 3, although the line before it in the file,
    // First, had nothing wrong with it.
    EXPECT_EQ(3, host.exitCode()) << host.errors();
    EXPECT_NE(std::string::npos, host.errors().find("zrsfwhost: the servant for Second is already published in this "
                                                    "process: a service implementation library gives one servant"))
        << host.errors();
}

// One command line with the exit code and text it must give. A null text means that this stream is
// not checked.
struct CommandLine {
    const char* name;
    std::vector<std::string> args;  // after the program
    int exitCode;
    const char* inOutput;  // expected in standard output, or null
    const char* inErrors;  // expected in standard error, or null
};

class HostCommandLineTest : public ::testing::TestWithParam<CommandLine> {};

// What the host does before it creates a service object.
TEST_P(HostCommandLineTest, ExitsAsDocumented)
{
    const CommandLine& row = GetParam();
    std::vector<std::string> command = {kHostProgram};
    // MODULE and SAMPLE in a row stand for paths that come from the build. The row {"SAMPLE"}, for
    // example, runs the host with libcorvelsample.so from the library folder; other words pass
    // unchanged.
    for (const std::string& a : row.args)
        command.push_back(a == "MODULE" ? std::string(kModulePath)
                          : a == "SAMPLE" ? std::string(kLibDir) + "/libcorvelsample.so"
                                          : a);
    ChildProcess host(command, testEnvironment());
    ASSERT_TRUE(host.waitExit(kExitMs)) << host.errors();
    EXPECT_EQ(row.exitCode, host.exitCode()) << host.output() << host.errors();
    // The null test is needed, since find must not be given a null pointer.
    if (row.inOutput) {
        EXPECT_NE(std::string::npos, host.output().find(row.inOutput)) << host.output();
    }
    if (row.inErrors) {
        EXPECT_NE(std::string::npos, host.errors().find(row.inErrors)) << host.errors();
    }
}

// The codes follow a pattern: 0 when help or information was asked for, 1 when the module cannot
// be loaded or lacks its entry point, 2 for wrong arguments and for ORB options that are unknown
// or do not work. SAMPLE is a real library that loads but is no module, so it gets past the point
// where ModuleMissing fails. Info is checked in two rows because the version text between the two
// parts is not fixed.
INSTANTIATE_TEST_SUITE_P(
    Rows, HostCommandLineTest,
    ::testing::Values(
        CommandLine{"Help", {"--help"}, 0, "usage: zrsfwhost [--info] [--once]", nullptr},
        CommandLine{"NoModule", {"--once"}, 2, nullptr, "no MODULE"},
        CommandLine{"UnknownOption", {"--frobnicate", "MODULE"}, 2, nullptr, "unknown option --frobnicate"},
        CommandLine{"OrbOptionWithoutValue", {"-ORBendPoint"}, 2, nullptr, "-ORBendPoint needs a value"},
        CommandLine{"ModuleMissing", {"/nonexistent/libnothing.so"}, 1, nullptr, "cannot load"},
        CommandLine{"ModuleWithoutExports", {"SAMPLE"}, 1, nullptr, "has no getServiceClassInfo"},
        CommandLine{"UnknownOrbOption",
                    {"-ORBfrobnicate", "1", "MODULE", "-lib", "corvelsample", "-class", "CorvelSample"},
                    2,
                    nullptr,
                    "unknown ORB option -ORBfrobnicate"},
        CommandLine{"OrbThatCannotStart",
                    {"-ORBendPoint", "giop:tcp:no:such:endpoint", "MODULE", "-lib", "corvelsample", "-class",
                     "CorvelSample"},
                    2,
                    nullptr,
                    "ZrTlCorvelService init failed"},
        CommandLine{"Info",
                    {"--info", "MODULE"},
                    0,
                    "\nclass: ZrTlCorvelService\nid: @(#) $program_version_id:\nversion: ",
                    nullptr},
        CommandLine{"InfoEndsWithTheModuleName", {"--info", "MODULE"}, 0,
                    "\nreserved: \nproduct: Trevan Corvel\nname: zrtlcorvelservice\n", nullptr}),
    zrtest::RowName());

// --once: start, then fini and destruction at once; the name is withdrawn.
TEST(HostTest, OnceFinishesRightAfterStart)
{
    zrtest::NamingServiceProcess names;
    std::vector<std::string> command = hostCommand(names.initRef(), 0);
    // Goes in right after the program name, ahead of the ORB options and the module.
    command.insert(command.begin() + 1, "--once");
    ChildProcess host(command, testEnvironment());
    ASSERT_TRUE(host.waitExit(kStartMs)) << host.errors();
    EXPECT_EQ(0, host.exitCode()) << host.errors();
    // Compared whole, so anything more on standard output fails the test.
    EXPECT_EQ("started ZrTlCorvelService\n", host.output());
    CORBA::Object_var gone = resolveName(names.port(), "CorvelSample");
    EXPECT_TRUE(CORBA::is_nil(gone));
}

// The libraries of an option are mapped only when it is given: a host
// without TLS maps no OpenSSL, one without --metrics no civetweb (the
// TLS and metrics tests show them loaded when asked for).
TEST(HostTest, MapsNoLibraryOfAnOptionNotGiven)
{
    PublishedSample sample;
    ASSERT_FALSE(HasFailure());
    // The kernel lists here every file mapped into the process, including libraries loaded after
    // its start.
    const std::string mapped = fileText("/proc/" + std::to_string(sample.host->pid()) + "/maps");
    // Proves that the list was read and belongs to a working host. Without it, an empty text would
    // pass the loop below.
    ASSERT_NE(std::string::npos, mapped.find("libomniORB4.so")) << mapped;
    for (const char* library : {"libcrypto.so", "libssl.so", "libcivetweb.so"}) {
        EXPECT_EQ(std::string::npos, mapped.find(library)) << library << " is mapped";
    }
    sample.expectHostEndsCleanly();
}

// The host ends the adapters of its process before the service's fini, so
// that a service never finishes while an adapter it made still works.
TEST(HostTest, AdaptersEndBeforeTheServicesFini)
{
    ChildProcess host({kHostProgram, "--once", "-ORBendPoint", "giop:tcp:127.0.0.1:", ZRIT_ADAPTER_MODULE},
                      testEnvironment());
    ASSERT_TRUE(host.waitExit(kStartMs)) << host.errors();
    EXPECT_EQ(0, host.exitCode()) << host.errors();
    // The module prints on standard output, which the host sends to
    // standard error: its own lines stay alone on standard output.
    EXPECT_EQ("started ZrItAdapterService\n", host.output());
    const std::string errors = host.errors();
    const std::size_t shutdown = errors.find("adapter shutdown\n");
    const std::size_t released = errors.find("adapter released\n");
    const std::size_t ended = errors.find("fini: adapter ended\n");
    ASSERT_NE(std::string::npos, shutdown) << errors;
    ASSERT_NE(std::string::npos, released) << errors;
    ASSERT_NE(std::string::npos, ended) << errors;
    EXPECT_LT(shutdown, released) << errors;
    EXPECT_LT(released, ended) << errors;
}

}  // namespace
