// TLS causes, each in plain words where its owner looks: a certificate out
// of its time in the caller's lastError, a wrong key password and a key open
// to others as one error at the host's start, a service that speaks TLS only
// in the lastError of a caller without TLS.
#include "zrtestrows.h"
#include "zrtestsample.h"

#include <gtest/gtest.h>
#include <zrtestnaming.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

using zrtest::operator<<;  // rows print by their names
using namespace zrtest;

const std::string kService = "corvelsampleadapter";

// A throw-away CA with the certificates "host" and "client", "expired" out
// of its time, "young" not yet in it, made by scripts/make-test-certs.
class Certificates {
public:
    Certificates()
    {
        const std::string script = ZRIT_MAKE_CERTS;
        const std::string quiet = " >/dev/null 2>&1";
        m_ok = std::system((script + " " + m_dir.path() + " host client" + quiet).c_str()) == 0 &&
               std::system((script + " --expired " + m_dir.path() + " expired" + quiet).c_str()) == 0 &&
               std::system((script + " --not-yet-valid " + m_dir.path() + " young" + quiet).c_str()) == 0;
    }
    bool ok() const { return m_ok; }
    std::string file(const std::string& name) const { return m_dir.path() + "/" + name; }
    // The TLS options of a process showing `name`'s certificate, with the
    // key's password from `passwordFile` (by default its own).
    std::vector<std::string> options(const std::string& name, std::string passwordFile = std::string()) const
    {
        if (passwordFile.empty())
            passwordFile = file(name + ".password");
        return {"-ORBsslCAFile", file("ca.pem"), "-ORBsslKeyFile", file(name + ".pem"), "-ORBsslKeyPasswordFile",
                passwordFile};
    }

private:
    TempDir m_dir;
    bool m_ok = false;
};

// A host on the sample that listens on giop:ssl alone, with `tls` options.
std::vector<std::string> tlsHost(const std::string& initRef, const std::vector<std::string>& tls)
{
    std::vector<std::string> command = {kHostProgram, "-ORBInitRef", initRef, "-ORBendPoint", "giop:ssl:127.0.0.1:",
                                        "-ORBclientCallTimeOutPeriod", std::to_string(kCallTimeoutMs)};
    command.insert(command.end(), tls.begin(), tls.end());
    command.insert(command.end(), {kModulePath, "-lib", "corvelsample", "-class", "CorvelSample"});
    return command;
}

struct CallRow {
    const char* name;
    const char* hostCertificate;
    bool clientTls;
    const char* told;  // in the lastError of the echo
};

class TlsCallTest : public ::testing::TestWithParam<CallRow> {};

// The call fails, and says why.
TEST_P(TlsCallTest, TheFailedCallSaysWhy)
{
    const CallRow& row = GetParam();
    Certificates certs;
    ASSERT_TRUE(certs.ok()) << "make-test-certs failed";
    zrtest::NamingServiceProcess names;
    auto host = startHost(tlsHost(names.initRef(), certs.options(row.hostCertificate)));
    ASSERT_FALSE(HasFailure());
    std::vector<std::string> command = {kClientProgram, "-ORBInitRef", names.initRef(), "-ORBclientCallTimeOutPeriod",
                                        std::to_string(kCallTimeoutMs)};
    if (row.clientTls) {
        const std::vector<std::string> tls = certs.options("client");
        command.insert(command.end(), tls.begin(), tls.end());
    }
    command.push_back(kModulePath);
    ChildProcess shell(command, testEnvironment());
    ASSERT_EQ("get 0 CorvelSampleAdapter", shell.ask("get " + kService + " CorvelSample", kStartMs))
        << shell.errors();
    const std::string answer = shell.ask("call " + kService + " echo refused", kStartMs);
    EXPECT_EQ(0u, answer.rfind("call error echo failed: ", 0)) << answer;
    EXPECT_NE(std::string::npos, answer.find(row.told)) << answer;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, TlsCallTest,
    ::testing::Values(
        CallRow{"ExpiredHostCertificate", "expired", true,
                "this process refused the TLS peer's certificate: certificate has expired (/CN=expired, valid until "
                "Feb  1 00:00:00 2020 GMT)"},
        CallRow{"HostCertificateNotYetValid", "young", true,
                "this process refused the TLS peer's certificate: certificate is not yet valid (/CN=young, valid "
                "from Jan  1 00:00:00 2099 GMT)"},
        CallRow{"PlainClientToATlsOnlyHost", "host", false,
                "the service speaks TLS only (its address is giop:ssl): this process has TLS off"}),
    zrtest::RowName());

struct StartRow {
    const char* name;
    enum { WrongPassword, OpenKeyFile, OpenPasswordFile } fault;
    const char* told;  // on standard error
};

class TlsStartTest : public ::testing::TestWithParam<StartRow> {};

// A TLS setting that cannot work is one error at the start: exit status 2
// (the ORB, and so init, fails), with the cause.
TEST_P(TlsStartTest, IsOneErrorAtTheStart)
{
    const StartRow& row = GetParam();
    Certificates certs;
    ASSERT_TRUE(certs.ok()) << "make-test-certs failed";
    zrtest::NamingServiceProcess names;
    std::vector<std::string> tls = certs.options("host");
    if (row.fault == StartRow::WrongPassword) {
        std::ofstream(certs.file("wrong.password")) << "not the password\n";
        ASSERT_EQ(0, ::chmod(certs.file("wrong.password").c_str(), 0600));
        tls = certs.options("host", certs.file("wrong.password"));
    } else if (row.fault == StartRow::OpenKeyFile) {
        ASSERT_EQ(0, ::chmod(certs.file("host.pem").c_str(), 0644));
    } else {
        ASSERT_EQ(0, ::chmod(certs.file("host.password").c_str(), 0640));
    }
    ChildProcess host(tlsHost(names.initRef(), tls), testEnvironment());
    ASSERT_TRUE(host.waitExit(kStartMs)) << host.errors();
    EXPECT_EQ(2, host.exitCode()) << host.errors();
    EXPECT_NE(std::string::npos, host.errors().find(row.told)) << host.errors();
    EXPECT_EQ(std::string::npos, host.output().find("started")) << host.output();
}

INSTANTIATE_TEST_SUITE_P(
    Rows, TlsStartTest,
    ::testing::Values(
        StartRow{"WrongKeyPassword", StartRow::WrongPassword,
                 "cannot be read with the password given (sslKeyPasswordFile or sslKeyPassword)"},
        StartRow{"KeyFileOpenToOthers", StartRow::OpenKeyFile, "is open to others (mode 0644): refused"},
        StartRow{"PasswordFileOpenToOthers", StartRow::OpenPasswordFile,
                 "the key password file (sslKeyPasswordFile) '"}),
    zrtest::RowName());

// The shell with a key its password does not open: one error at its start,
// before any command, instead of a failed get at every one.
TEST(TlsShellStartTest, AWrongKeyPasswordIsOneErrorAtTheStart)
{
    Certificates certs;
    ASSERT_TRUE(certs.ok()) << "make-test-certs failed";
    std::ofstream(certs.file("wrong.password")) << "not the password\n";
    ASSERT_EQ(0, ::chmod(certs.file("wrong.password").c_str(), 0600));
    std::vector<std::string> command = {kClientProgram};
    const std::vector<std::string> tls = certs.options("client", certs.file("wrong.password"));
    command.insert(command.end(), tls.begin(), tls.end());
    command.push_back(kModulePath);
    ChildProcess shell(command, testEnvironment());
    ASSERT_TRUE(shell.waitExit(kStartMs)) << shell.errors();
    EXPECT_EQ(1, shell.exitCode()) << shell.errors();
    EXPECT_EQ("", shell.output());
    const std::string errors = shell.errors();
    const std::string cause = "cannot be read with the password given (sslKeyPasswordFile or sslKeyPassword)";
    EXPECT_NE(std::string::npos, errors.find(cause)) << errors;
    EXPECT_EQ(errors.find(cause), errors.rfind(cause)) << "told more than once:\n" << errors;
    EXPECT_NE(std::string::npos, errors.find("zrsfwclient: error: no ORB with the settings given")) << errors;
}

}  // namespace
