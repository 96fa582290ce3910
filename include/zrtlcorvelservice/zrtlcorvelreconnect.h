// The kit's reconnecting service reference, for adapter objects: the
// published object's reference together with its object name, so that a
// call that finds the service gone looks the name up again and goes to the
// service where it serves now (a host restarted on a new port, a service
// moved to another host).
//
// An adapter class keeps a ZrTlKit::ServiceReference<Stub> in place of a
// Stub_var, declares
//   void setCorbaObjName(const char* name);
// (the kit's entry point setCorbaObjName calls it before setCorbaObj; hand
// the name to ServiceReference::setName) and makes each call of the service
// through ServiceReference::call. An adapter with a callback subscribes it
// again in the hook given to onReconnected.
#ifndef ZRTLCORVELSERVICE_ZRTLCORVELRECONNECT_H
#define ZRTLCORVELSERVICE_ZRTLCORVELRECONNECT_H

#include <zrorb/zrtao.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <functional>
#include <string>
#include <thread>
#include <utility>

namespace ZrTlKit {

// How long one call may spend looking the service up again, on the thread
// that made the call, beyond the call itself; and the first and the longest
// pause between two look-ups (the pause doubles).
constexpr int kReconnectWindowMs = 2000;
constexpr int kReconnectFirstPauseMs = 25;
constexpr int kReconnectLongestPauseMs = 400;

// True when `ex` says that the object is not where the reference points any
// more (TRANSIENT: nothing listens there; OBJECT_NOT_EXIST: the process
// there does not serve it; COMM_FAILURE: the connection broke), so that the
// name may lead to it again.
inline bool isReconnectable(const CORBA::SystemException& ex)
{
    return CORBA::TRANSIENT::_downcast(&ex) || CORBA::OBJECT_NOT_EXIST::_downcast(&ex) ||
           CORBA::COMM_FAILURE::_downcast(&ex);
}

// The stringified CosNaming name `text` ("a/b", "id.kind", '\' escaping the
// next character) as a CosNaming::Name; false for an empty name or an empty
// component.
inline bool parseStringName(const std::string& text, CosNaming::Name& name)
{
    std::string id, kind;
    std::string* part = &id;
    bool dotSeen = false;
    CORBA::ULong count = 0;
    auto closeComponent = [&]() {
        if (id.empty() && kind.empty() && !dotSeen)
            return false;
        name.length(count + 1);
        name[count].id = id.c_str();
        name[count].kind = kind.c_str();
        ++count;
        id.clear();
        kind.clear();
        part = &id;
        dotSeen = false;
        return true;
    };
    for (std::size_t k = 0; k < text.size(); ++k) {
        const char c = text[k];
        if (c == '\\' && k + 1 < text.size()) {
            *part += text[++k];
        } else if (c == '/') {
            if (!closeComponent())
                return false;
        } else if (c == '.' && !dotSeen) {
            dotSeen = true;
            part = &kind;
        } else {
            *part += c;
        }
    }
    return closeComponent();
}

// The reference to a published service of stub type `Stub` (as
// CorvelSample::Service) and the name it was published under. Used by one
// thread at a time, like the adapter object that keeps it.
template <class Stub>
class ServiceReference {
public:
    typedef typename Stub::_ptr_type Ptr;
    typedef typename Stub::_var_type Var;

    // The object name to look up again (Latin-1, as the module resolved it);
    // null or empty: none, calls are never reconnected.
    void setName(const char* name) { m_sName = name ? name : ""; }
    const std::string& name() const { return m_sName; }

    // Takes over `ref` (nil: none yet).
    void reset(Ptr ref) { m_ref = ref; }
    // The reference, nil when there is none; the caller does not own it.
    Ptr get() const { return m_ref.in(); }
    // The reference, for calls written as on a Stub_var.
    Ptr operator->() const { return m_ref.in(); }

    // Called on the calling thread after a look-up found a reference other
    // than the one that failed, before the call is made again, with the new
    // reference: for example to subscribe again. A CORBA::Exception out of
    // it counts as a failed look-up.
    void onReconnected(std::function<void(Ptr)> hook) { m_onReconnected = std::move(hook); }

    // True when there is a reference; without one, and with a name, looks
    // the name up first (once, within the reconnect window), so that an
    // adapter made while its service was down finds it later.
    bool ready()
    {
        if (CORBA::is_nil(m_ref) && !m_sName.empty())
            lookUp(Clock::now() + std::chrono::milliseconds(kReconnectWindowMs));
        return !CORBA::is_nil(m_ref);
    }

    // Returns call(reference). When it fails with a reconnectable system
    // exception and there is a name: looks the name up again, with pauses
    // (kReconnectFirstPauseMs doubling up to kReconnectLongestPauseMs), and
    // makes the call again on what it finds, until it works or
    // kReconnectWindowMs have passed; then the last failure passes up. While
    // the service stays lost after such a window, a failing call looks the
    // name up once, without a pause, and fails at once, so that a client
    // calling a stopped service is not held up at every call. A call that
    // may have been carried out (completed MAYBE or YES) is not made again:
    // the reference is renewed, and the failure passes up. Call only when
    // ready().
    template <class Call>
    auto call(Call&& call) -> decltype(call(std::declval<Ptr>()))
    {
        Clock::time_point deadline{};
        auto pause = std::chrono::milliseconds(kReconnectFirstPauseMs);
        for (;;) {
            try {
                const Found found{m_bLost};
                return call(m_ref.in());
            } catch (const CORBA::SystemException& ex) {
                if (!isReconnectable(ex) || m_sName.empty())
                    throw;
                const Clock::time_point now = Clock::now();
                if (deadline == Clock::time_point{}) {
                    if (m_bLost) {
                        // Lost already: one look-up, and one more try on
                        // a renewed reference.
                        deadline = now;
                        if (lookUp(now + std::chrono::milliseconds(kReconnectWindowMs)) &&
                            ex.completed() == CORBA::COMPLETED_NO)
                            continue;
                        throw;
                    }
                    deadline = now + std::chrono::milliseconds(kReconnectWindowMs);
                }
                const bool again = ex.completed() == CORBA::COMPLETED_NO;
                if (!again) {
                    lookUp(deadline);
                    throw;
                }
                if (now >= deadline) {
                    m_bLost = true;
                    throw;
                }
                std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
                pause = std::min(pause * 2, std::chrono::milliseconds(kReconnectLongestPauseMs));
                lookUp(deadline);
            }
        }
    }

private:
    typedef std::chrono::steady_clock Clock;

    // Clears `lost` when the call it lives through returns, not when it
    // throws.
    struct Found {
        explicit Found(bool& lost) : m_lost(lost) {}
        ~Found()
        {
            if (std::uncaught_exceptions() == m_nExceptions)
                m_lost = false;
        }
        bool& m_lost;
        const int m_nExceptions = std::uncaught_exceptions();
    };

    // Looks the name up in the ORB's NameService (once more when the first
    // call meets a lost connection), each naming call bounded by what is
    // left until `deadline`; takes what it found when it is
    // another object than the current one and the hook accepted it. True
    // when the reference was renewed.
    bool lookUp(Clock::time_point deadline)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        try {
            CosNaming::Name name;
            if (!parseStringName(m_sName, name))
                return false;
            int argc = 0;
            CORBA::ORB_var orb = CORBA::ORB_init(argc, nullptr);  // the process's ORB
            CORBA::Object_var root = orb->resolve_initial_references("NameService");
            CosNaming::NamingContext_var context = CosNaming::NamingContext::_unchecked_narrow(root);
            omniORB::setClientCallTimeout(context, static_cast<CORBA::ULong>(left));
            CORBA::Object_var found;
            try {
                found = context->resolve(name);
            } catch (const CORBA::SystemException& ex) {
                // A restarted naming service: the connection to the old one
                // fails first, the next call opens one to the new one.
                if (!isReconnectable(ex))
                    throw;
                found = context->resolve(name);
            }
            if (CORBA::is_nil(found))
                return false;
            if (!CORBA::is_nil(m_ref) && found->_is_equivalent(m_ref))
                return false;
            Var candidate = Stub::_unchecked_narrow(found);
            if (m_onReconnected)
                m_onReconnected(candidate.in());
            m_ref = candidate._retn();
            return true;
        } catch (const CORBA::Exception&) {
            // Not bound (yet), naming service unreachable, or the hook's
            // call failed: the next look-up tries again.
            return false;
        }
    }

    std::string m_sName;                  // empty: no reconnection
    bool m_bLost = false;                 // a reconnect window ran out, no call has worked since
    Var m_ref;                            // nil when there is none
    std::function<void(Ptr)> m_onReconnected;
};

}  // namespace ZrTlKit

#endif
