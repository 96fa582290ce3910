// Inside the framework library only: the ORB settings the framework adds to
// those the process gives, so that an ORB is closed to the network unless
// the process opens it, reaches its own machine's servers over a Unix
// socket, keeps enough connections for many calling threads, and, with TLS
// on, talks to other machines over omniORB's SSL transport only.
#ifndef ZRSFW_ZRSFWORBSETTINGS_H
#define ZRSFW_ZRSFWORBSETTINGS_H

#include <zrsfw/zrsfwexport.h>
#include <cstddef>
#include <sys/types.h>
#include <stdexcept>
#include <string>
#include <vector>

// Exported: the host reads the settings too.
ZRSFW_EXPORTS_BEGIN

namespace zrsfw_detail {

// The framework's own ORB option, which omniORB does not know: the file
// whose first line is the password of the key file (sslKeyFile). Given as
// -ORBsslKeyPasswordFile FILE or in the environment variable of that name.
extern const char* const kKeyPasswordFileKey;  // "sslKeyPasswordFile"

// The connections a client keeps open to one server (omniORB's own default
// is 5), so that that many threads of one process call it at once.
extern const char* const kConnectionsPerServer;  // "32"

// Idle connections: how often they are looked at (scanGranularity), and how
// long an outgoing (outConScanPeriod) and an incoming one (inConScanPeriod)
// may stay idle before it is closed, in seconds. A connection whose peer
// went away is idle too, and goes with them.
extern const char* const kScanGranularitySeconds;  // "1"
extern const char* const kOutgoingIdleSeconds;     // "10"
extern const char* const kIncomingIdleSeconds;     // "30"

// The char code set every ORB declares as its own (nativeCharCodeSet):
// the framework's programs and plug-ins put UTF-8 into IDL strings, and
// omniORB converts it for a peer of another code set, failing a call with
// DATA_CONVERSION when the peer's code set cannot carry the text.
extern const char* const kNativeCharCodeSet;  // "UTF-8"

// How long a client call waits for its answer, the connect included
// (clientCallTimeOutPeriod), in milliseconds; the calls to the naming
// service too. A call that runs into it fails with TIMEOUT or TRANSIENT.
extern const char* const kCallTimeoutMs;  // "10000"

// A setting the process gave cannot be used (a TLS file that cannot be
// read, no SSL transport). what() names the setting and the cause.
class ZRSFW_EXPORT SettingsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Where omniORB takes its settings from, lowest precedence first: the
// configuration file (OMNIORB_CONFIG, else /etc/omniORB.cfg), the ORB*
// environment variables, the -ORB options of the process.
class ZRSFW_EXPORT OrbSettings {
public:
    // `args`: the process's -ORB options, name and value in turn. Reads the
    // environment and the configuration file now.
    explicit OrbSettings(const std::vector<std::string>& args);
    // Reads nothing: the settings are exactly `args`, `env` ("NAME=value")
    // and the configuration file text `config`. For tests.
    OrbSettings(const std::vector<std::string>& args, const std::vector<std::string>& env,
                const std::string& config);

    // True when some source gives a setting whose key (without -ORB or
    // ORB) starts with `keyPrefix`, compared without regard to case.
    bool hasPrefix(const std::string& keyPrefix) const;
    bool has(const std::string& key) const;
    // The values of `key`, lowest precedence first (the last one counts for
    // a single-valued setting).
    std::vector<std::string> values(const std::string& key) const;

    // The -ORB options of the process, those of the framework left out.
    std::vector<std::string> orbArgs() const;

private:
    void read(const std::vector<std::string>& args, const std::vector<std::string>& env,
              const std::string& config);

    struct Setting {
        std::string key;
        std::string value;
        bool fromArgs;
    };
    std::vector<Setting> m_settings;  // lowest precedence first
};

// The ORB_init options for an ORB with the process's `settings` and the
// framework's defaults for what the process left unset (the ORB rows of
// the settings table, doc/settings.md):
//   - unixTransportDirectory `privateDir` (unless it is empty);
//   - no endpoint (no endPoint... setting at all): TCP on 127.0.0.1 only
//     (giop:ssl with TLS on, giop:tcp without) plus a Unix socket (none
//     when there is no folder for it);
//   - maxGIOPConnectionPerServer kConnectionsPerServer;
//   - scanGranularity, outConScanPeriod and inConScanPeriod as above;
//   - nativeCharCodeSet kNativeCharCodeSet, clientCallTimeOutPeriod
//     kCallTimeoutMs;
//   - with TLS on (sslCAFile or sslKeyFile set): sslVerifyMode peer,fail,
//     a client transport rule that reaches other machines over giop:ssl
//     only, plain TCP being left to the naming service's hosts (from the
//     NameService InitRef or DefaultInitRef), and the key password read
//     from the sslKeyPasswordFile.
// `tlsOn` tells whether TLS is on. Throws SettingsError when a TLS file
// cannot be read, or when the key file or the key password file can be read
// by others than its owner (as ssh refuses such a key).
std::vector<std::string> orbInitOptions(const OrbSettings& settings, const std::string& privateDir, bool& tlsOn);

// With TLS on: throws SettingsError unless the private key of the key file
// (sslKeyFile of `settings`) can be read with the password, the
// sslKeyPassword of `options` (as orbInitOptions made them from
// sslKeyPasswordFile) or else of `settings`, so that a wrong password is one
// clear error before the ORB starts. Nothing without a key file.
void checkKey(const OrbSettings& settings, const std::vector<std::string>& options);

// The hosts of the corbaloc or corbaname URL `url` ("corbaloc::h1:p,iiop:h2/Key",
// "corbaname::[::1]:2809#a/b"); none for anything else.
std::vector<std::string> urlHosts(const std::string& url);

// The process's private folder for its Unix sockets: $XDG_RUNTIME_DIR/zrsfw
// when XDG_RUNTIME_DIR names a folder of this user's, else
// /tmp/zrsfw-<uid>; made with mode 0700 when missing. Empty, with the
// reason in `why`, when the folder exists but is no folder of this user's
// alone (a link, another owner, open to others) or cannot be made.
std::string privateSocketDir(std::string& why);

// The first "-ORB<name>" of `options` (ORB_init's arguments, name and value
// in turn) that omniORB takes no option <name> for, among those of the
// transports loaded so far; empty when it knows them all. For the message
// when ORB_init refuses its arguments.
std::string unknownOrbOption(const std::vector<std::string>& options);

// The process id in the name of a Unix socket file omniORB makes,
// "<process id, 9 digits>-<number>"; 0 for any other name.
pid_t orbSocketOwner(const char* name);

// The process id a socket file name tells, 0 when the name is none of the
// form it knows.
typedef pid_t (*SocketOwner)(const char* name);

// The Unix socket files in `dir` of the names `ownerOf` knows (by default
// those omniORB makes): removes those of processes that no longer exist and
// at which nothing listens any more (never a live process's), and returns
// how many it removed. Files of other names are left alone.
int removeStaleSockets(const std::string& dir, SocketOwner ownerOf = orbSocketOwner);

// Removes, when the process ends normally (exit, or the end of main), the
// Unix socket files of this process in `dir`; an ORB left undestroyed at the
// end leaves them behind otherwise. Once per folder.
void removeOwnSocketsAtExit(const std::string& dir);

// Loads omniORB's SSL transport (libomnisslTP4), once, and has it note on
// the verifying thread why it refused a peer's certificate (expired, not yet
// valid, ...), which the exported C function
//   int zrSfwTakeRefusedCertificate(char* text, int size)
// hands out (1, the text cut to `size`, and forgotten; 0 when none), for
// zrTlsFailureText. Throws SettingsError when it cannot be loaded.
void loadSslTransport();

// The C library's heap (glibc's mallopt), set once per process by its first
// ORB, or earlier by the host, so that a large text of a call (a few MiB)
// comes from heap memory the process keeps. Left as the library takes it, a
// block of 128 KiB and more was mapped on its own and unmapped when freed,
// and the heap's top given back at every call: each call of 1 MiB touched
// its new pages afresh, a page fault every 4 KiB, which took two thirds of
// the call. Blocks of kHeapMappedFromBytes and more are still mapped alone;
// free memory at the top of a heap is given back above `keptBytes`.
extern const std::size_t kHeapMappedFromBytes;  // 8 MiB (M_MMAP_THRESHOLD)
// What a client keeps: a call of 1 MiB of text through an adapter frees
// about 6 MiB at once (the UTF-8 text Qt makes, with room for three bytes a
// character, the answer and its UTF-16 copy), so calls of up to about
// 1 MiB of text keep their memory from call to call.
extern const std::size_t kHeapKeptBytes;  // 8 MiB (M_TRIM_THRESHOLD)
// What a service host keeps per heap: its many request and delivery threads
// each have a heap, and with 8 MiB a host holding events of 1 MiB for
// listeners that never answer grew by up to 74 MiB where its queues held
// 16 MiB (by 26 MiB with 4 MiB, 22 MiB with every such block mapped).
extern const std::size_t kHostHeapKeptBytes;  // 4 MiB

// Which of the two heap settings the environment `env` ("NAME=value") leaves
// to the framework: the C library's own MALLOC_MMAP_THRESHOLD_ and
// MALLOC_TRIM_THRESHOLD_, and glibc.malloc.mmap_threshold and
// glibc.malloc.trim_threshold in GLIBC_TUNABLES, take precedence.
struct HeapSettingsLeft {
    bool mappedFrom = true;
    bool kept = true;
};
HeapSettingsLeft heapSettingsLeft(const std::vector<std::string>& env);

// Sets the heap as above, with `keptBytes` kept, for what the process's
// environment leaves; only the first call of a process sets anything.
void tuneHeap(std::size_t keptBytes);

}  // namespace zrsfw_detail

ZRSFW_EXPORTS_END

#endif
