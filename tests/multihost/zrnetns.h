// Network namespaces as stand-ins for separate machines, for the several-host
// test. Needs root and the ip tool (iproute2).
#ifndef ZRNETNS_H
#define ZRNETNS_H

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace zrmh {

// Namespaces cannot be made here; what() tells why.
class Unavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// How a program run to its end ended.
struct RunResult {
    bool ended = false;  // false: killed after the timeout
    int exitCode = -1;   // -1 when it did not exit normally
    std::string output;  // standard output and error
};

// Runs `argv` (argv[0] a path) and waits at most `timeoutMs` for its end.
// Throws std::runtime_error when it cannot be started.
RunResult run(const std::vector<std::string>& argv, int timeoutMs = 10000);

// One subnet of machines on this machine. Every node gets a network
// namespace of its own with the loopback and one interface, eth0, with the
// node's address (/24) and no route beyond that subnet; the eth0s are joined
// by a bridge in one more namespace, so the machine's own network neither
// sees nor routes any of it. Namespace names carry this process's id; those
// that earlier runs left behind (their process gone) are removed first.
// Not copyable.
class Network {
public:
    // `nodes`: node name (letters only, short) and its IPv4 address. Throws
    // Unavailable when the namespaces, the bridge or the links cannot be
    // made; whatever was made by then is removed.
    explicit Network(const std::vector<std::pair<std::string, std::string>>& nodes);
    // Removes every namespace this object made; the links and the bridge go
    // with them. Processes still running inside keep them alive until they
    // end: end them first.
    ~Network();
    Network(const Network&) = delete;
    Network& operator=(const Network&) = delete;

    // The namespace of `node`.
    std::string ns(const std::string& node) const;
    // `argv` as a command line that runs it inside the namespace of `node`.
    std::vector<std::string> inside(const std::string& node, const std::vector<std::string>& argv) const;
    // True when, from inside the namespace of `node`, something at
    // addr:port answers a GIOP 1.0 LocateRequest for `objectKey` with
    // OBJECT_HERE within `timeoutMs`.
    bool answersLocate(const std::string& node, const std::string& addr, int port, const std::string& objectKey,
                       int timeoutMs) const;

private:
    // Runs `ip` with `args`; throws Unavailable with `what` and ip's output
    // when it fails.
    void ip(const std::vector<std::string>& args, const std::string& what);
    void removeAll();

    std::string m_ip;                   // path of the ip tool
    std::string m_prefix;               // "zrmh<pid>-"
    std::vector<std::string> m_made;    // namespaces made, in order
};

}  // namespace zrmh

#endif
