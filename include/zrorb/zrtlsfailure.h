// Why TLS failed a call, in plain words, for the lastError of an adapter.
//
// omniORB's SSL transport gives a TLS refusal no minor code of its own:
// - a peer that refuses this process's certificate (or its lack of one)
//   closes the connection after the handshake, and the call fails with
//   COMM_FAILURE (COMM_FAILURE_WaitingForReply, or
//   COMM_FAILURE_MarshalArguments when the close came first), as if the
//   peer had died;
//   the transport takes the peer's alert off OpenSSL's error queue itself
//   (it logs it at -ORBtraceLevel 10), so only this process's TLS settings
//   (sslContext) tell more;
// - a peer whose certificate this process refuses fails the connect, and the
//   call fails with TRANSIENT (TRANSIENT_ConnectFailed), as if nobody
//   listened; here OpenSSL's reason stays on the calling thread's queue;
// - a reference that offers only plain TCP fails with TRANSIENT
//   (TRANSIENT_NoUsableProfile), since with TLS on the framework lets its
//   ORB reach other machines over giop:ssl only.
// zrTlsFailureText reads these; a certificate this process refused for a
// reason other than its CA (expired, not yet valid) is named as the
// framework noted it while verifying (zrSfwTakeRefusedCertificate of
// libzrsfworb). It looks the SSL transport up at run time
// (the framework loads it, with its OpenSSL, into the global symbol scope
// only when TLS is on), so including this header adds no library.
#ifndef ZRORB_ZRTLSFAILURE_H
#define ZRORB_ZRTLSFAILURE_H

#include <omniORB4/CORBA.h>
#include <omniORB4/IIOP.h>
#include <omniORB4/minorCode.h>
#include <omniORB4/omniIOR.h>

#include <dlfcn.h>

#include <cstring>
#include <string>

// The plain cause of `ex`, which a call made on this thread has just failed
// with, when the process has TLS on and `ex` is a COMM_FAILURE or TRANSIENT
// that TLS explains; empty otherwise (always without TLS). Call it on the
// thread that made the call, once per failure: it takes OpenSSL's reasons
// off this thread's error queue, so that no later failure finds them.
inline std::string zrTlsFailureText(const CORBA::SystemException& ex)
{
    const bool commFailure = CORBA::COMM_FAILURE::_downcast(&ex) != nullptr;
    if (!commFailure && !CORBA::TRANSIENT::_downcast(&ex))
        return std::string();

    // Step 1: TLS is on when omniORB's SSL transport has its context
    // (sslContext::singleton, null until the ORB set the transport up).
    void* const* context = static_cast<void* const*>(::dlsym(RTLD_DEFAULT, "_ZN10sslContext9singletonE"));
    const char* const* keyFile = static_cast<const char* const*>(::dlsym(RTLD_DEFAULT, "_ZN10sslContext8key_fileE"));
    typedef unsigned long (*GetErrorFn)();
    typedef const char* (*ErrorStringFn)(unsigned long);
    const auto getError = reinterpret_cast<GetErrorFn>(::dlsym(RTLD_DEFAULT, "ERR_get_error"));
    const auto libName = reinterpret_cast<ErrorStringFn>(::dlsym(RTLD_DEFAULT, "ERR_lib_error_string"));
    const auto reasonName = reinterpret_cast<ErrorStringFn>(::dlsym(RTLD_DEFAULT, "ERR_reason_error_string"));
    if (!context || !*context || !keyFile || !getError || !libName || !reasonName)
        return std::string();

    // Step 2: OpenSSL's reason, when the connect left one: the last one of
    // its TLS routines is the cause, the others are layers it passed.
    std::string reason;
    for (unsigned long code = getError(); code != 0; code = getError()) {
        const char* lib = libName(code);
        const char* text = reasonName(code);
        if (lib && text && std::strcmp(lib, "SSL routines") == 0)
            reason = text;
    }
    const std::string checkOwn = "check that this process has a certificate (sslKeyFile) signed by the CA the service "
                                 "trusts, and that it is valid now";
    if (reason == "certificate verify failed") {
        // Why, as the framework noted it while this thread verified the peer.
        typedef int (*TakeFn)(char*, int);
        const auto take = reinterpret_cast<TakeFn>(::dlsym(RTLD_DEFAULT, "zrSfwTakeRefusedCertificate"));
        char refused[512];
        if (take && take(refused, sizeof refused) == 1 && std::strncmp(refused, "unable to get", 13) != 0 &&
            std::strncmp(refused, "certificate signature", 21) != 0 && std::strncmp(refused, "self", 4) != 0)
            return "this process refused the TLS peer's certificate: " + std::string(refused);
        return "this process refused the TLS peer (" + reason +
               "): its certificate is not signed by the CA this process trusts (sslCAFile); it may be an impostor";
    }
    if (reason.find("alert") != std::string::npos)  // sent by the peer
        return "the TLS peer refused the connection (" + reason + "): " + checkOwn;
    if (!reason.empty())
        return "the TLS connection failed (" + reason + ")";

    // Step 3: no reason left; what the minor code and the settings say.
    // The peer closed the connection before the request went out or before
    // its answer came.
    const bool closed = commFailure && (ex.minor() == omni::COMM_FAILURE_MarshalArguments ||
                                        ex.minor() == omni::COMM_FAILURE_WaitingForReply);
    if (closed) {
        if (!*keyFile || !**keyFile)
            return "the peer closed the connection without an answer, which is how a TLS peer refuses a client "
                   "without a certificate: this process has none (sslKeyFile is not set)";
        return "the peer closed the connection without an answer, which is how a TLS peer refuses a certificate "
               "it does not trust (another CA's, or one expired or not valid yet): " + checkOwn;
    }
    if (!commFailure && ex.minor() == omni::TRANSIENT_NoUsableProfile)
        return "the service offers no address this process may use: with TLS on, other machines are reached over "
               "giop:ssl only; it may be an impostor on plain TCP";
    return std::string();
}

// True when `target` offers TLS only: each of its IIOP profiles has port 0
// and a TLS address (TAG_SSL_SEC_TRANS), as the references of a host that
// has giop:ssl endpoints alone. Asks nobody.
inline bool zrTlsOnlyReference(CORBA::Object_ptr target)
{
    if (CORBA::is_nil(target))
        return false;
    omniIOR* ior = target->_PR_getobj()->_getIOR();  // a count of our own, released below
    bool iiop = false, plain = false;
    const IOP::TaggedProfileList& profiles = ior->iopProfiles();
    for (CORBA::ULong i = 0; i < profiles.length(); ++i) {
        if (profiles[i].tag != IOP::TAG_INTERNET_IOP)
            continue;
        try {
            IIOP::ProfileBody body;
            IIOP::unmarshalProfile(profiles[i], body);
            bool tls = false;
            for (CORBA::ULong c = 0; c < body.components.length(); ++c)
                tls = tls || body.components[c].tag == IOP::TAG_SSL_SEC_TRANS;
            iiop = true;
            plain = plain || body.address.port != 0 || !tls;
        } catch (const CORBA::SystemException&) {
            plain = true;  // cannot tell
        }
    }
    ior->release();
    return iiop && !plain;
}

// zrTlsFailureText, and for a process with TLS off whose call on `target`
// failed with TRANSIENT because `target` speaks TLS only, that cause.
inline std::string zrTlsFailureText(const CORBA::SystemException& ex, CORBA::Object_ptr target)
{
    std::string text = zrTlsFailureText(ex);
    if (text.empty() && CORBA::TRANSIENT::_downcast(&ex) && zrTlsOnlyReference(target))
        text = "the service speaks TLS only (its address is giop:ssl): this process has TLS off; give it "
               "-ORBsslCAFile and -ORBsslKeyFile";
    return text;
}

#endif
