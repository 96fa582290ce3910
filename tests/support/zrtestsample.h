// Test support for tests of whole processes: the programs under test, the
// test process's own ORB, a service host, a client shell, and the published
// sample (naming service, host and shell together). Part of `zr_test_sample`
// (GoogleTest: a failed start fails the calling test).
#ifndef ZRTESTSAMPLE_H
#define ZRTESTSAMPLE_H

#include "zrtestnaming.h"

#include "zrtestprocess.h"

#include <omniORB4/CORBA.h>

#include <memory>
#include <string>
#include <vector>

namespace zrtest {

// The host, the client shell, the module and the build's lib/ directory.
extern const char* const kHostProgram;
extern const char* const kClientProgram;
extern const char* const kModulePath;
extern const char* const kLibDir;

// Bounds of the waits, generous for a loaded machine; a passing test never
// waits them out.
const int kStartMs = 30000;  // until a host has started or a shell answered
const int kExitMs = 20000;   // until a stopped process has ended
// The ORB call timeout every process of the tests runs with.
const int kCallTimeoutMs = 3000;

// The test process's ORB: a client only, created on first use, destroyed
// when the test program ends. Calls time out after kCallTimeoutMs.
CORBA::ORB_ptr orb();

// The object bound to `name` in the naming service on `namingPort`, or nil
// when the name is not bound. The caller owns the reference. Other failures
// pass up as CORBA exceptions.
CORBA::Object_ptr resolveName(int namingPort, const std::string& name);

// The command line of a service host with the module and the sample service
// under the object name "CorvelSample": ORB options for the naming service
// `initRef` (see zrtest::NamingServiceProcess::initRef), a fixed endpoint on
// `endpointPort` (0: the ORB picks one; kDefaultTransport: no endpoint
// option, the host's defaults), the call timeout, then the module
// and `startArgs` (by default -lib corvelsample -class CorvelSample).
const int kDefaultTransport = -1;
std::vector<std::string> hostCommand(const std::string& initRef, int endpointPort,
                                     const std::vector<std::string>& startArgs = {"-lib", "corvelsample", "-class",
                                                                                  "CorvelSample"});

// The environment of a host or shell of the tests: the file area "appl" is
// `area` (the build's lib/ by default), libraries by name come from the
// build's lib/, and the trace facility writes nowhere it could disturb.
std::vector<std::string> testEnvironment(const std::string& area = kLibDir);

// Starts a host with `command` and waits for "started ZrTlCorvelService".
// Fails the calling test (and returns the process anyway) when it does not
// come; the message holds what the host wrote.
std::unique_ptr<ChildProcess> startHost(const std::vector<std::string>& command,
                                        const std::vector<std::string>& env = testEnvironment());

// A client shell on the module, talking to the naming service `initRef`,
// with the environment `env`.
class ClientShell {
public:
    explicit ClientShell(const std::string& initRef, const std::vector<std::string>& env = testEnvironment());
    // ChildProcess::ask and askUntil, each answer awaited kStartMs.
    std::string ask(const std::string& command);
    std::string askUntil(const std::string& command, const std::string& expected, int timeoutMs = 10000);
    // Sends quit and waits for the end; the exit status, -1 on timeout or
    // on an abnormal end.
    int quit();
    ChildProcess& process() { return *m_process; }

private:
    std::unique_ptr<ChildProcess> m_process;
};

// The service name of the sample adapter library.
const char* const kSampleService = "corvelsampleadapter";

// The published sample: a private naming service and a host that published
// the sample service under "CorvelSample" (hostCommand's defaults, the call
// timeout of the tests), started in the constructor. A host that does not
// start fails the calling test: go on only when !HasFailure().
struct PublishedSample {
    explicit PublishedSample(const std::vector<std::string>& hostEnv = testEnvironment());

    // A new client shell with the sample adapter got for "CorvelSample"; a
    // get that fails fails the calling test.
    std::unique_ptr<ClientShell> shellWithAdapter(const std::vector<std::string>& env = testEnvironment());
    // SIGTERM to the host; expects it to end within kExitMs with status 0.
    void expectHostEndsCleanly();

    NamingServiceProcess names;
    std::unique_ptr<ChildProcess> host;
};

}  // namespace zrtest

#endif
