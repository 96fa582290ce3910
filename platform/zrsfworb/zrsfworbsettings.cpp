#include "zrsfworbsettings.h"

#include <omniORB4/CORBA.h>
#include <omniORB4/internal/orbOptions.h>
#include <zrsfw/zrsfworbargs.h>

#include <algorithm>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <openssl/bio.h>  // the declarations; libcrypto is loaded on demand
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/opensslv.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <dlfcn.h>
#include <fstream>
#include <malloc.h>
#include <mutex>
#include <sstream>
#include <strings.h>
#include <csignal>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

extern char** environ;

namespace zrsfw_detail {

const char* const kKeyPasswordFileKey = "sslKeyPasswordFile";
const char* const kConnectionsPerServer = "32";
const char* const kScanGranularitySeconds = "1";
const char* const kOutgoingIdleSeconds = "10";
const char* const kIncomingIdleSeconds = "30";
const char* const kNativeCharCodeSet = "UTF-8";
const char* const kCallTimeoutMs = "10000";
const std::size_t kHeapMappedFromBytes = 8u << 20;
const std::size_t kHeapKeptBytes = 8u << 20;
const std::size_t kHostHeapKeptBytes = 4u << 20;

namespace {

// The file omniORB reads when OMNIORB_CONFIG is unset.
const char* const kDefaultConfigFile = "/etc/omniORB.cfg";
// omniORB's SSL transport; it registers itself with the ORB when loaded.
const char* const kSslTransportLibrary = "libomnisslTP4.so.2";

#define ZR_TEXT_OF(x) #x
#define ZR_TEXT(x) ZR_TEXT_OF(x)
// OpenSSL's libcrypto, of the version of the headers.
const char* const kCryptoLibrary = "libcrypto.so." ZR_TEXT(OPENSSL_SHLIB_VERSION);

// The OpenSSL functions of the TLS checks, by their own names.
#define ZR_CRYPTO_FUNCTIONS(X)                                                                                  \
    X(BIO_new_file) X(BIO_new) X(BIO_s_mem) X(BIO_ctrl) X(BIO_free) X(ERR_clear_error) X(ERR_peek_last_error) \
    X(ERR_reason_error_string) X(PEM_read_bio_PrivateKey) X(EVP_PKEY_free) X(ASN1_TIME_print)                 \
    X(X509_STORE_CTX_get_error) X(X509_STORE_CTX_get_current_cert) X(X509_verify_cert_error_string)          \
    X(X509_NAME_oneline) X(X509_get_subject_name) X(X509_get0_notAfter) X(X509_get0_notBefore)

// libcrypto, loaded when TLS is first asked for (omniORB's SSL transport
// needs it then anyway), so that a process without TLS maps none of it: it
// costs 1.5 MiB resident and 2 ms of relocations at start.
struct Crypto {
#define ZR_CRYPTO_MEMBER(name) decltype(&::name) name = nullptr;
    ZR_CRYPTO_FUNCTIONS(ZR_CRYPTO_MEMBER)
#undef ZR_CRYPTO_MEMBER
};

// The functions, loaded on the first call and kept (the library is never
// unloaded). Throws SettingsError, every time, when the library or one of
// them cannot be loaded.
const Crypto& crypto()
{
    static std::once_flag once;
    static Crypto loaded;   // set once, under `once`
    static std::string error;  // likewise
    std::call_once(once, [] {
        void* const lib = ::dlopen(kCryptoLibrary, RTLD_NOW | RTLD_LOCAL);
        if (!lib) {
            const char* why = ::dlerror();
            error = std::string("TLS: cannot load OpenSSL: ") + (why ? why : kCryptoLibrary);
            return;
        }
#define ZR_CRYPTO_LOAD(name)                                                                        \
    loaded.name = reinterpret_cast<decltype(&::name)>(::dlsym(lib, #name));                         \
    if (!loaded.name && error.empty())                                                              \
        error = std::string("TLS: cannot load OpenSSL: ") + kCryptoLibrary + " has no " + #name;
        ZR_CRYPTO_FUNCTIONS(ZR_CRYPTO_LOAD)
#undef ZR_CRYPTO_LOAD
    });
    if (!error.empty())
        throw SettingsError(error);
    return loaded;
}

bool startsWithNoCase(const std::string& text, const std::string& prefix)
{
    return text.size() >= prefix.size() && ::strncasecmp(text.c_str(), prefix.c_str(), prefix.size()) == 0;
}

bool equalNoCase(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && startsWithNoCase(a, b);
}

std::string trimmed(const std::string& text)
{
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return std::string();
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

std::string fileText(const std::string& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> environmentEntries()
{
    std::vector<std::string> entries;
    for (char** e = environ; e && *e; ++e)
        entries.push_back(*e);
    return entries;
}

// Throws SettingsError unless `path` can be opened for reading.
void checkReadable(const std::string& what, const std::string& path)
{
    std::ifstream in(path);
    if (!in)
        throw SettingsError("TLS: cannot read the " + what + " '" + path + "': " + std::strerror(errno));
}

// Throws SettingsError when `path` may be read or written by others than its
// owner: a private key, or its password, in such a file is no secret.
void checkPrivate(const std::string& what, const std::string& path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && (st.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        throw SettingsError("TLS: the " + what + " '" + path + "' is open to others (mode " + mode +
                            "): refused; make it mode 0600 (chmod 600 " + path + ")");
    }
}

// The first line of the key password file, without its line break.
std::string keyPassword(const std::string& path)
{
    std::ifstream in(path);
    if (!in)
        throw SettingsError("TLS: cannot read the key password file '" + path + "': " + std::strerror(errno));
    std::string line;
    std::getline(in, line);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

// The naming service's hosts, from NameService=<url> InitRefs and the
// DefaultInitRef.
std::vector<std::string> namingHosts(const OrbSettings& settings)
{
    std::vector<std::string> hosts;
    for (const std::string& ref : settings.values("InitRef")) {
        const std::size_t eq = ref.find('=');
        if (eq != std::string::npos && trimmed(ref.substr(0, eq)) == "NameService") {
            for (const std::string& h : urlHosts(trimmed(ref.substr(eq + 1))))
                hosts.push_back(h);
        }
    }
    for (const std::string& ref : settings.values("DefaultInitRef")) {
        for (const std::string& h : urlHosts(trimmed(ref)))
            hosts.push_back(h);
    }
    return hosts;
}

void add(std::vector<std::string>& options, const std::string& key, const std::string& value)
{
    options.push_back("-ORB" + key);
    options.push_back(value);
}

}  // namespace

OrbSettings::OrbSettings(const std::vector<std::string>& args)
{
    const char* configPath = std::getenv("OMNIORB_CONFIG");
    read(args, environmentEntries(), fileText(configPath && *configPath ? configPath : kDefaultConfigFile));
}

OrbSettings::OrbSettings(const std::vector<std::string>& args, const std::vector<std::string>& env,
                         const std::string& config)
{
    read(args, env, config);
}

void OrbSettings::read(const std::vector<std::string>& args, const std::vector<std::string>& env,
                       const std::string& config)
{
    // 1. The configuration file: "key = value" lines, '#' to the end of a
    //    line a comment.
    std::istringstream lines(config);
    std::string line;
    while (std::getline(lines, line)) {
        line = trimmed(line.substr(0, line.find('#')));
        const std::size_t end = line.find_first_of(" \t=");
        if (line.empty() || end == std::string::npos)
            continue;
        std::string value = trimmed(line.substr(end));
        if (!value.empty() && value[0] == '=')
            value = trimmed(value.substr(1));
        m_settings.push_back({line.substr(0, end), value, false});
    }
    // 2. ORB<key>=<value> environment variables.
    for (const std::string& entry : env) {
        const std::size_t eq = entry.find('=');
        if (eq != std::string::npos && eq > 3 && entry.compare(0, 3, "ORB") == 0)
            m_settings.push_back({entry.substr(3, eq - 3), entry.substr(eq + 1), false});
    }
    // 3. -ORB<key> <value> options.
    for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
        if (const char* name = zrSfwOrbOptionName(args[i].c_str()))
            m_settings.push_back({name, args[i + 1], true});
    }
}

bool OrbSettings::hasPrefix(const std::string& keyPrefix) const
{
    for (const Setting& s : m_settings) {
        if (startsWithNoCase(s.key, keyPrefix))
            return true;
    }
    return false;
}

bool OrbSettings::has(const std::string& key) const
{
    for (const Setting& s : m_settings) {
        if (equalNoCase(s.key, key))
            return true;
    }
    return false;
}

std::vector<std::string> OrbSettings::values(const std::string& key) const
{
    std::vector<std::string> found;
    for (const Setting& s : m_settings) {
        if (equalNoCase(s.key, key))
            found.push_back(s.value);
    }
    return found;
}

std::vector<std::string> OrbSettings::orbArgs() const
{
    std::vector<std::string> args;
    for (const Setting& s : m_settings) {
        if (s.fromArgs && !equalNoCase(s.key, kKeyPasswordFileKey))
            add(args, s.key, s.value);
    }
    return args;
}

std::vector<std::string> urlHosts(const std::string& url)
{
    std::string rest;
    for (const char* scheme : {"corbaloc:", "corbaname:"}) {
        if (startsWithNoCase(url, scheme))
            rest = url.substr(std::strlen(scheme));
    }
    std::vector<std::string> hosts;
    if (rest.empty())
        return hosts;
    rest = rest.substr(0, rest.find_first_of("/#"));
    std::istringstream addresses(rest);
    std::string address;
    while (std::getline(addresses, address, ',')) {
        // [iiop|ssliop]:[major.minor@]host[:port]
        const std::size_t colon = address.find(':');
        if (colon == std::string::npos)
            continue;
        std::string hostPort = address.substr(colon + 1);
        const std::size_t at = hostPort.find('@');
        if (at != std::string::npos)
            hostPort = hostPort.substr(at + 1);
        std::string host;
        if (!hostPort.empty() && hostPort[0] == '[')
            host = hostPort.substr(1, hostPort.find(']') - 1);
        else
            host = hostPort.substr(0, hostPort.find(':'));
        if (!host.empty())
            hosts.push_back(host);
    }
    return hosts;
}

std::vector<std::string> orbInitOptions(const OrbSettings& settings, const std::string& privateDir, bool& tlsOn)
{
    std::vector<std::string> options = settings.orbArgs();
    tlsOn = settings.has("sslCAFile") || settings.has("sslKeyFile");

    // 1. Unix sockets in the private folder, unless the process names its
    //    own: also those of a giop:unix endpoint the process gives itself.
    if (!privateDir.empty() && !settings.has("unixTransportDirectory"))
        add(options, "unixTransportDirectory", privateDir);
    // 2. Endpoints: loopback and a Unix socket, unless the process chose its
    //    own.
    if (!settings.hasPrefix("endPoint")) {
        add(options, "endPoint", tlsOn ? "giop:ssl:127.0.0.1:" : "giop:tcp:127.0.0.1:");
        if (!privateDir.empty() || settings.has("unixTransportDirectory"))
            add(options, "endPoint", "giop:unix:");
    }
    // 3. Plain defaults: enough connections per server for many calling
    //    threads, and idle connections closed soon. omniORB's own idle times
    //    (two and three minutes) let every client that went away leave its
    //    connections open in a server for minutes, and a stranger's idle
    //    connections stay for as long, until the process has no file left.
    //    Outgoing ones are closed first, so that a server does not close a
    //    connection its client is about to use. Text is UTF-8, as the
    //    programs and plug-ins write it. No call waits for ever: omniORB's
    //    own default has none, and a hung servant would freeze its client.
    const struct {
        const char* key;
        const char* value;
    } plainDefaults[] = {
        {"maxGIOPConnectionPerServer", kConnectionsPerServer},
        {"scanGranularity", kScanGranularitySeconds},
        {"outConScanPeriod", kOutgoingIdleSeconds},
        {"inConScanPeriod", kIncomingIdleSeconds},
        {"nativeCharCodeSet", kNativeCharCodeSet},
        {"clientCallTimeOutPeriod", kCallTimeoutMs},
    };
    for (const auto& d : plainDefaults) {
        if (!settings.has(d.key))
            add(options, d.key, d.value);
    }
    if (!tlsOn)
        return options;

    // 4. TLS: the files that count (the last value of each setting) must be
    //    readable; the peer is verified and must show a certificate; other
    //    machines are reached over giop:ssl only.
    const struct {
        const char* key;
        const char* what;
    } files[] = {{"sslCAFile", "CA file (sslCAFile)"}, {"sslKeyFile", "certificate and key file (sslKeyFile)"}};
    for (const auto& f : files) {
        const std::vector<std::string> given = settings.values(f.key);
        if (!given.empty())
            checkReadable(f.what, given.back());
    }
    const std::vector<std::string> keyFiles = settings.values("sslKeyFile");
    if (!keyFiles.empty())
        checkPrivate("certificate and key file (sslKeyFile)", keyFiles.back());
    const std::vector<std::string> passwordFiles = settings.values(kKeyPasswordFileKey);
    if (!passwordFiles.empty())
        checkPrivate("key password file (sslKeyPasswordFile)", passwordFiles.back());
    if (!settings.has("sslVerifyMode"))
        add(options, "sslVerifyMode", "peer,fail");
    if (!settings.has("clientTransportRule")) {
        for (const std::string& host : namingHosts(settings))
            add(options, "clientTransportRule", host + " unix,ssl,tcp");
        add(options, "clientTransportRule", "* unix,ssl");
    }
    if (!passwordFiles.empty())
        add(options, "sslKeyPassword", keyPassword(passwordFiles.back()));
    return options;
}

void checkKey(const OrbSettings& settings, const std::vector<std::string>& options)
{
    // The last value of each, as omniORB takes them.
    const std::vector<std::string> keyFiles = settings.values("sslKeyFile");
    if (keyFiles.empty() || keyFiles.back().empty())
        return;
    const std::string& keyFile = keyFiles.back();
    const std::vector<std::string> passwords = settings.values("sslKeyPassword");
    bool hasPassword = !passwords.empty();
    std::string password = hasPassword ? passwords.back() : std::string();
    for (std::size_t i = 0; i + 1 < options.size(); i += 2) {
        if (equalNoCase(options[i], "-ORBsslKeyPassword")) {
            password = options[i + 1];
            hasPassword = true;
        }
    }
    const Crypto& c = crypto();
    BIO* in = c.BIO_new_file(keyFile.c_str(), "r");
    if (!in)
        throw SettingsError("TLS: cannot read the certificate and key file (sslKeyFile) '" + keyFile + "'");
    struct Given {
        const std::string* password;
        bool has;
    } given{&password, hasPassword};
    // Never asks on the terminal: without a password an encrypted key fails.
    auto passwordOf = [](char* buf, int size, int, void* data) -> int {
        const Given* g = static_cast<const Given*>(data);
        if (!g->has)
            return 0;
        const int n = static_cast<int>(std::min<std::size_t>(g->password->size(), static_cast<std::size_t>(size)));
        std::memcpy(buf, g->password->data(), static_cast<std::size_t>(n));
        return n;
    };
    c.ERR_clear_error();
    EVP_PKEY* key = c.PEM_read_bio_PrivateKey(in, nullptr, passwordOf, &given);
    c.BIO_free(in);
    if (key) {
        c.EVP_PKEY_free(key);
        return;
    }
    const unsigned long code = c.ERR_peek_last_error();
    const char* reason = code ? c.ERR_reason_error_string(code) : nullptr;
    c.ERR_clear_error();
    throw SettingsError("TLS: the private key in the certificate and key file (sslKeyFile) '" + keyFile +
                        "' cannot be read " +
                        (hasPassword ? std::string("with the password given (sslKeyPasswordFile or sslKeyPassword)")
                                     : std::string("without a password (give sslKeyPasswordFile)")) +
                        ": " + (reason ? reason : "no private key in it") + "; a wrong password?");
}

std::string privateSocketDir(std::string& why)
{
    const uid_t uid = ::getuid();
    auto ownFolder = [uid](const std::string& path, bool privateOnly) {
        struct stat st;
        return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid &&
               (!privateOnly || (st.st_mode & 077) == 0);
    };
    std::string dir;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/' && ownFolder(runtime, false))
        dir = std::string(runtime) + "/zrsfw";
    else
        dir = "/tmp/zrsfw-" + std::to_string(uid);
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        why = "cannot make " + dir + ": " + std::strerror(errno);
        return std::string();
    }
    if (!ownFolder(dir, true)) {
        why = dir + " is no folder of this user's alone";
        return std::string();
    }
    return dir;
}

std::string unknownOrbOption(const std::vector<std::string>& options)
{
    // omniORB's list of what it takes on the command line, a line per
    // option: "-ORB<name> <value description>".
    std::vector<std::string> known;
    CORBA::StringSeq_var usage = omni::orbOptions::singleton().usageArgv();
    for (CORBA::ULong i = 0; i < usage->length(); ++i) {
        const std::string line(usage[i]);
        known.push_back(line.substr(0, line.find(' ')));
    }
    for (std::size_t i = 0; i < options.size(); i += 2) {
        const std::string& option = options[i];
        if (zrSfwOrbOptionName(option.c_str()) && std::find(known.begin(), known.end(), option) == known.end())
            return option;
    }
    return std::string();
}

pid_t orbSocketOwner(const char* name)
{
    int digits = 0;
    pid_t pid = 0;
    for (; name[digits] >= '0' && name[digits] <= '9'; ++digits)
        pid = pid * 10 + (name[digits] - '0');
    if (digits != 9 || name[digits] != '-' || !name[digits + 1])
        return 0;
    for (const char* p = name + digits + 1; *p; ++p) {
        if (*p < '0' || *p > '9')
            return 0;
    }
    return pid;
}

namespace {

// True when something accepts connections on the Unix socket `path`.
bool listening(const std::string& path)
{
    sockaddr_un addr{};
    if (path.size() >= sizeof addr.sun_path)
        return true;  // cannot tell: keep it
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return true;
    const bool refused = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 &&
                         (errno == ECONNREFUSED || errno == ENOENT);
    ::close(fd);
    return !refused;
}

// The socket files of process `pid` in `dir`, or of dead processes when
// `pid` is 0, by the names `ownerOf` knows.
std::vector<std::string> socketFiles(const std::string& dir, pid_t pid, SocketOwner ownerOf = orbSocketOwner)
{
    std::vector<std::string> found;
    DIR* d = ::opendir(dir.c_str());
    if (!d)
        return found;
    while (const dirent* e = ::readdir(d)) {
        const pid_t owner = ownerOf(e->d_name);
        if (owner == 0 || (pid != 0 && owner != pid))
            continue;
        if (pid == 0 && (::kill(owner, 0) == 0 || errno != ESRCH))
            continue;  // alive, or not ours to ask
        const std::string path = dir + "/" + e->d_name;
        struct stat st;
        if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == ::getuid())
            found.push_back(path);
    }
    ::closedir(d);
    return found;
}

std::mutex s_exitLock;                 // guards s_exitFolders
std::vector<std::string>* s_exitFolders = nullptr;  // never destroyed: read at exit

void removeOwnSockets()
{
    std::lock_guard<std::mutex> guard(s_exitLock);
    for (const std::string& dir : *s_exitFolders) {
        for (const std::string& path : socketFiles(dir, ::getpid()))
            ::unlink(path.c_str());
    }
}

}  // namespace

int removeStaleSockets(const std::string& dir, SocketOwner ownerOf)
{
    int removed = 0;
    for (const std::string& path : socketFiles(dir, 0, ownerOf)) {
        if (!listening(path) && ::unlink(path.c_str()) == 0)
            ++removed;
    }
    return removed;
}

void removeOwnSocketsAtExit(const std::string& dir)
{
    std::lock_guard<std::mutex> guard(s_exitLock);
    if (!s_exitFolders) {
        s_exitFolders = new std::vector<std::string>;
        std::atexit(removeOwnSockets);
    }
    for (const std::string& known : *s_exitFolders) {
        if (known == dir)
            return;
    }
    s_exitFolders->push_back(dir);
}

namespace {

typedef int (*VerifyCallback)(int, X509_STORE_CTX*);
VerifyCallback s_chainedVerify = nullptr;  // set once, before any ORB exists
const Crypto* s_crypto = nullptr;          // likewise, with noteVerify

// The last certificate this thread refused, in words; empty when none.
thread_local std::string t_refusedCertificate;

std::string timeText(const Crypto& c, const ASN1_TIME* time)
{
    std::string text;
    BIO* out = c.BIO_new(c.BIO_s_mem());
    if (out && time && c.ASN1_TIME_print(out, time) == 1) {
        char* data = nullptr;
        const long n = c.BIO_ctrl(out, BIO_CTRL_INFO, 0, &data);  // BIO_get_mem_data
        text.assign(data, static_cast<std::size_t>(n));
    }
    c.BIO_free(out);
    return text;
}

// Notes why a certificate was refused, for zrSfwTakeRefusedCertificate;
// the decision stays OpenSSL's (and that of a callback set before).
int noteVerify(int ok, X509_STORE_CTX* ctx)
{
    if (!ok) {
        const Crypto& c = *s_crypto;
        const int error = c.X509_STORE_CTX_get_error(ctx);
        std::string text = c.X509_verify_cert_error_string(error);
        if (X509* cert = c.X509_STORE_CTX_get_current_cert(ctx)) {
            char subject[256] = "";
            c.X509_NAME_oneline(c.X509_get_subject_name(cert), subject, sizeof subject);
            text += std::string(" (") + subject;
            if (error == X509_V_ERR_CERT_HAS_EXPIRED)
                text += ", valid until " + timeText(c, c.X509_get0_notAfter(cert));
            else if (error == X509_V_ERR_CERT_NOT_YET_VALID)
                text += ", valid from " + timeText(c, c.X509_get0_notBefore(cert));
            text += ")";
        }
        t_refusedCertificate = text;
    }
    return s_chainedVerify ? s_chainedVerify(ok, ctx) : ok;
}

}  // namespace

void loadSslTransport()
{
    static std::once_flag once;
    static std::string error;  // set once, under `once`
    std::call_once(once, [] {
        if (!::dlopen(kSslTransportLibrary, RTLD_NOW | RTLD_GLOBAL)) {
            const char* why = ::dlerror();
            error = std::string("TLS: cannot load omniORB's SSL transport: ") + (why ? why : kSslTransportLibrary);
            return;
        }
        try {
            s_crypto = &crypto();
        } catch (const SettingsError& e) {
            error = e.what();
            return;
        }
        // omniORB's verify callback (sslContext::verify_callback), which
        // its contexts pass to SSL_CTX_set_verify.
        auto* callback = static_cast<VerifyCallback*>(::dlsym(RTLD_DEFAULT, "_ZN10sslContext15verify_callbackE"));
        if (callback) {
            s_chainedVerify = *callback;
            *callback = noteVerify;
        }
    });
    if (!error.empty())
        throw SettingsError(error);
}

HeapSettingsLeft heapSettingsLeft(const std::vector<std::string>& env)
{
    HeapSettingsLeft left;
    for (const std::string& e : env) {
        if (e.rfind("MALLOC_MMAP_THRESHOLD_=", 0) == 0)
            left.mappedFrom = false;
        else if (e.rfind("MALLOC_TRIM_THRESHOLD_=", 0) == 0)
            left.kept = false;
        else if (e.rfind("GLIBC_TUNABLES=", 0) == 0) {
            // name=value pairs, separated by ':'.
            std::istringstream tunables(e.substr(std::strlen("GLIBC_TUNABLES=")));
            for (std::string t; std::getline(tunables, t, ':');) {
                if (t.rfind("glibc.malloc.mmap_threshold=", 0) == 0)
                    left.mappedFrom = false;
                else if (t.rfind("glibc.malloc.trim_threshold=", 0) == 0)
                    left.kept = false;
            }
        }
    }
    return left;
}

void tuneHeap(std::size_t keptBytes)
{
    static std::once_flag once;
    std::call_once(once, [keptBytes] {
        const HeapSettingsLeft left = heapSettingsLeft(environmentEntries());
        // A threshold set by hand stays put: the library no longer moves it.
        if (left.mappedFrom)
            ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kHeapMappedFromBytes));
        if (left.kept)
            ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(keptBytes));
    });
}

}  // namespace zrsfw_detail

extern "C" __attribute__((visibility("default"))) int zrSfwTakeRefusedCertificate(char* text, int size)
{
    std::string& refused = zrsfw_detail::t_refusedCertificate;
    if (refused.empty() || !text || size <= 0)
        return 0;
    std::snprintf(text, static_cast<std::size_t>(size), "%s", refused.c_str());
    refused.clear();
    return 1;
}
