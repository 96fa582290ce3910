// Test support: a private omniNames for a test, and free loopback ports.
//
// Link the CMake target `zr_test_support` (static; no ORB of its own, no
// GoogleTest). Everything listens on 127.0.0.1 only.
//
//   zrtest::NamingServiceProcess names;          // started, answering
//   std::vector<std::string> args = names.orbArgs();  // -ORBInitRef NameService=...
//   ... ZrSfwOrbManager::setProcessArguments(...) with args ...
//   names.stop();      // the naming service is gone (calls fail TRANSIENT)
//   names.restart();   // back on the same port with the same bindings
//   // destruction kills omniNames and removes its data directory
//
// The child omniNames is a ChildProcess (zrtestprocess.h), so it dies with
// the thread that started it: start it from a thread that outlives the object
// (the test's main thread).
#ifndef ZRTESTNAMING_H
#define ZRTESTNAMING_H

#include "zrtestprocess.h"

#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace zrtest {

// A TCP port on 127.0.0.1 that was free a moment ago (the kernel's choice of
// an ephemeral port; another process may take it before it is used). Throws
// std::runtime_error when no socket can be bound.
int freeLoopbackPort();

// One omniNames process with its own fresh data directory, on a loopback port.
// Not copyable. All operations throw std::runtime_error on failure, with
// omniNames' own output in the message.
class NamingServiceProcess {
public:
    // Starts omniNames on a free port (a few ports are tried) and waits until
    // it answers a GIOP LocateRequest for "NameService", at most
    // `startTimeoutMs` per attempt.
    explicit NamingServiceProcess(int startTimeoutMs = 10000);
    // Kills omniNames (if running) and removes the data directory.
    ~NamingServiceProcess();
    NamingServiceProcess(const NamingServiceProcess&) = delete;
    NamingServiceProcess& operator=(const NamingServiceProcess&) = delete;

    // Ends omniNames (SIGTERM, SIGKILL after 5 s) and waits for it; the port
    // and the data directory (the bindings) are kept. Nothing when stopped.
    void stop();
    // Starts omniNames again on the same port from the same data directory and
    // waits until it answers; stops it first when it runs. With `forgetting`
    // the data directory is emptied first: a naming service that lost its
    // bindings.
    void restart(bool forgetting = false);
    bool isRunning() const;

    int port() const { return m_port; }
    pid_t pid() const;  // 0 when stopped
    const std::string& dataDir() const { return m_dataDir; }

    // "corbaloc::127.0.0.1:PORT/NameService": the root context's reference.
    std::string corbaloc() const;
    // "NameService=corbaloc::127.0.0.1:PORT/NameService": the value of
    // -ORBInitRef.
    std::string initRef() const;
    // "corbaname::127.0.0.1:PORT#<name>" (without '#' when name is empty):
    // a name resolved through this naming service, for string_to_object.
    std::string corbaname(const std::string& name = std::string()) const;
    // {"-ORBInitRef", initRef()}: ORB options that make this the NameService.
    std::vector<std::string> orbArgs() const;

    // True when something on `port` of 127.0.0.1 answers a GIOP 1.0
    // LocateRequest for the object key "NameService" with OBJECT_HERE, within
    // `timeoutMs`. Needs no ORB.
    static bool answersLocate(int port, int timeoutMs);

private:
    // Spawns omniNames (with -start the first time) and waits for it; false
    // when it did not come up in time (it is then killed).
    bool launch(bool first, int timeoutMs);
    // What omniNames wrote so far (what the last one wrote when stopped).
    std::string output();

    int m_port = 0;
    std::unique_ptr<ChildProcess> m_process;  // null when stopped
    bool m_started = false;  // the data directory holds omniNames' files
    std::string m_dataDir;
    std::string m_lastOutput;  // what the last omniNames wrote before it ended
    int m_timeoutMs;
};

}  // namespace zrtest

#endif
