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
// zrTlsFailureText reads these. It looks the SSL transport up at run time
// (the framework loads it, with its OpenSSL, into the global symbol scope
// only when TLS is on), so including this header adds no library.
#ifndef ZRORB_ZRTLSFAILURE_H
#define ZRORB_ZRTLSFAILURE_H

#include <omniORB4/CORBA.h>
#include <omniORB4/minorCode.h>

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
    const std::string checkOwn = "check that this process has a certificate (sslKeyFile) signed by the CA the service trusts";
    if (reason == "certificate verify failed")
        return "this process refused the TLS peer (" + reason +
               "): its certificate is not signed by the CA this process trusts (sslCAFile); it may be an impostor";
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
               "it does not trust: " + checkOwn;
    }
    if (!commFailure && ex.minor() == omni::TRANSIENT_NoUsableProfile)
        return "the service offers no address this process may use: with TLS on, other machines are reached over "
               "giop:ssl only; it may be an impostor on plain TCP";
    return std::string();
}

#endif
