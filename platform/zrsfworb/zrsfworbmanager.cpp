// The ORB manager: one omniORB ORB per process, its POAs and the naming
// service, shared by every service and adapter of the process. The adapter
// host and manager that getHost and getZrSfwAdapterManager hand out are
// libzrsfw's (zrsfwsvcadp.cpp), whichever ORB manager a program links.
#include <zrsfw/zrsfworbmanager.h>
#include <zrsfw/zrsfworbargs.h>

#include "zrsfworbsettings.h"

#include <zrhmiutilitieslib/zrhmiloadcauses.h>
#include <zrsfw/zrsfwobjectstate.h>
#include <zrsfw/zrsfwtrace.h>

#include <omniORB4/Naming.hh>
#include <omniORB4/minorCode.h>
#include <omniORB4/omniURI.h>

#include <QString>

#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Name of the POA of the published (persistent) objects. Part of every
// persistent object key: it must not change between releases.
const char* const kPersistentPoaName = "ZrSfwPersistent";

// Program name handed to ORB_init in front of the saved options.
const char* const kOrbProgramName = "zrsfw";

// How long binding waits for the answer of the object a name is bound to
// before it takes an unanswered name over, in milliseconds.
const int kOwnerProbeMs = 3000;

const char* const kTraceSource = "platform/zrsfworb/zrsfworbmanager";

// Tells the program that asked why a call failed (zrHmiNoteLoadCause).
void noteCause(const std::string& cause)
{
    zrHmiNoteLoadCause(QString::fromStdString(cause));
}

// "NAME" or "NAME_minor" of a system exception, as omniORB names it.
std::string exceptionName(const CORBA::SystemException& e)
{
    std::string text = e._name();
    if (const char* minor = e.NP_minorString())
        text += std::string(" (") + minor + ")";
    return text;
}

// The state every manager call shares. Never destroyed: services and adapters
// may give the manager back from static destructors at exit.
struct Shared {
    std::mutex lock;                // guards every field below
    std::condition_variable idle;   // signalled when a destroy has ended
    std::vector<std::string> orbArgs;  // saved -ORB options, name and value
    ZrSfwOrbManager* manager = nullptr;  // the one manager, made on first use
};

const char* const kNoNamingService =
    "no naming service configured (give -ORBInitRef NameService=corbaloc::HOST:PORT/NameService)";

Shared& shared()
{
    static Shared* s = new Shared;
    return *s;
}

// What one call needs of the ORB, duplicated under the lock so that the
// call itself runs without it.
struct Refs {
    CORBA::ORB_var orb;
    PortableServer::POA_var root;
    PortableServer::POA_var persistent;
};

CORBA::Object* toCaller(CORBA::Object_ptr obj)
{
    return CORBA::is_nil(obj) ? nullptr : obj;
}

// Runs call, one or more POA operations returning 0 or -1. The POA's user
// exceptions (the caller handed in a servant or reference the POA cannot act
// on) become -1; system exceptions pass up.
template <typename Call>
long poaCall(Call&& call)
{
    try {
        return call();
    } catch (const PortableServer::POA::ObjectAlreadyActive&) {
    } catch (const PortableServer::POA::ServantAlreadyActive&) {
    } catch (const PortableServer::POA::ObjectNotActive&) {
    } catch (const PortableServer::POA::WrongAdapter&) {
    } catch (const PortableServer::POA::WrongPolicy&) {
    }
    return -1;
}

// Sets obj to the reference of the object active under oid in poa (null when
// there is none) and returns 0, or -1 when it is null. Throws what
// id_to_reference throws.
long referenceOf(PortableServer::POA_ptr poa, const PortableServer::ObjectId& oid,
                 CORBA::Object*& obj)
{
    obj = toCaller(poa->id_to_reference(oid));
    return obj ? 0 : -1;
}

}  // namespace

struct ZrSfwOrbManager::Private {
    // All guarded by shared().lock.
    long users = 0;             // getObject calls not yet given back
    bool destroying = false;    // an ORB destroy runs outside the lock
    CORBA::ORB_var orb;         // nil when there is no ORB
    PortableServer::POA_var root;
    PortableServer::POA_var persistent;
    CosNaming::NamingContextExt_var naming;  // resolved on first use, per ORB
    // The names this manager bound, with the object bound, per ORB: unbinding
    // takes away only a binding that is still this process's own.
    std::map<std::string, CORBA::Object_var> ownBindings;

    // Creates the ORB and its POAs from the process's -ORB options `args`
    // and the framework's defaults (orbInitOptions). Called with the lock
    // held; throws what omniORB throws, or zrsfw_detail::SettingsError,
    // leaving no ORB behind.
    void createOrb(const std::vector<std::string>& args);
    // Copies the references a call needs; false when there is no ORB.
    bool refs(Refs& r);
    // The naming context, resolved and narrowed on first use. Null when the
    // ORB has no (or no usable) NameService, with the reason in `why`;
    // system exceptions pass up.
    CosNaming::NamingContextExt_ptr namingContext(std::string& why);
    // Where the naming service is, as its reference tells ("giop:tcp:HOST:PORT",
    // "-" when it has no TCP address, "none" when none is configured).
    std::string namingAddress();
    // "the naming service is unreachable at ADDRESS (EXCEPTION)".
    std::string unreachable(const CORBA::SystemException& e);
    // Forgets the cached naming context if it is still `used`, so that the
    // next namingContext resolves it afresh; one that another call cached in
    // the meantime is kept.
    void dropNamingContext(CosNaming::NamingContextExt_ptr used);
    // Deactivates obj in the POA that poa names in Refs: 0, or -1 when obj is
    // nil, there is no ORB or the POA does not serve obj. System exceptions
    // pass up.
    long deactivate(PortableServer::POA_var Refs::*poa, CORBA::Object* obj);
    // Runs call(ctx, n, retried) with the naming context and text parsed into
    // a name. A COMM_FAILURE or TRANSIENT drops the cached context and the
    // whole call is made once more, with retried true, on a context resolved
    // afresh: after a restart of the naming service the first call fails on
    // the connection to the old process. -1 when text is null, there is no
    // naming service or it throws one of its user exceptions, with the
    // naming service's answer in `why` ("not found in the naming service at
    // ADDRESS", ...); else what call returns. Other system exceptions, and
    // those of the second attempt, pass up.
    template <typename Call>
    long onName(const char* text, std::string& why, Call&& call);
    // One attempt of onName; system exceptions pass up.
    template <typename Call>
    long onNameOnce(const char* text, std::string& why, Call& call, bool retried);
};

void ZrSfwOrbManager::Private::createOrb(const std::vector<std::string>& args)
{
    zrsfw_detail::tuneHeap(zrsfw_detail::kHeapKeptBytes);
    std::string why;
    const std::string socketDir = zrsfw_detail::privateSocketDir(why);
    if (socketDir.empty()) {
        std::fprintf(stderr, "zrsfw: no Unix socket for this process's ORB: %s\n", why.c_str());
    } else {
        // The files of processes that ended without removing theirs go; this
        // process's own go when it ends.
        zrsfw_detail::removeStaleSockets(socketDir);
        zrsfw_detail::removeOwnSocketsAtExit(socketDir);
    }
    bool tlsOn = false;
    const zrsfw_detail::OrbSettings settings(args);
    const std::vector<std::string> options = zrsfw_detail::orbInitOptions(settings, socketDir, tlsOn);
    if (tlsOn) {
        zrsfw_detail::checkKey(settings, options);
        zrsfw_detail::loadSslTransport();
    }

    std::vector<std::string> texts;
    texts.reserve(options.size() + 1);
    texts.push_back(kOrbProgramName);
    texts.insert(texts.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (std::string& t : texts)
        argv.push_back(&t[0]);
    argv.push_back(nullptr);
    int argc = static_cast<int>(texts.size());

    CORBA::ORB_var newOrb;
    try {
        newOrb = CORBA::ORB_init(argc, argv.data());
    } catch (const CORBA::INITIALIZE&) {
        const std::string unknown = zrsfw_detail::unknownOrbOption(options);
        throw zrsfw_detail::SettingsError(unknown.empty() ? "ORB_init refused the ORB options (omniORB's line above "
                                                            "says why)"
                                                          : "unknown ORB option " + unknown);
    }
    try {
        CORBA::Object_var obj = newOrb->resolve_initial_references("RootPOA");
        PortableServer::POA_var newRoot = PortableServer::POA::_narrow(obj);
        PortableServer::POAManager_var poaManager = newRoot->the_POAManager();

        CORBA::PolicyList policies;
        policies.length(2);
        policies[0] = newRoot->create_lifespan_policy(PortableServer::PERSISTENT);
        policies[1] = newRoot->create_id_assignment_policy(PortableServer::USER_ID);
        PortableServer::POA_var newPersistent =
            newRoot->create_POA(kPersistentPoaName, poaManager, policies);
        for (CORBA::ULong i = 0; i < policies.length(); ++i)
            policies[i]->destroy();

        // From here on omniORB's own threads serve requests.
        poaManager->activate();

        orb = newOrb._retn();
        root = newRoot._retn();
        persistent = newPersistent._retn();
        naming = CosNaming::NamingContextExt::_nil();
        ownBindings.clear();
    } catch (...) {
        try {
            newOrb->destroy();
        } catch (...) {
        }
        throw;
    }
}

bool ZrSfwOrbManager::Private::refs(Refs& r)
{
    std::lock_guard<std::mutex> guard(shared().lock);
    if (destroying || CORBA::is_nil(orb))
        return false;
    r.orb = CORBA::ORB::_duplicate(orb);
    r.root = PortableServer::POA::_duplicate(root);
    r.persistent = PortableServer::POA::_duplicate(persistent);
    return true;
}

CosNaming::NamingContextExt_ptr ZrSfwOrbManager::Private::namingContext(std::string& why)
{
    Refs r;
    if (!refs(r)) {
        why = "no ORB";
        return nullptr;
    }
    {
        std::lock_guard<std::mutex> guard(shared().lock);
        if (!CORBA::is_nil(naming))
            return CosNaming::NamingContextExt::_duplicate(naming);
    }
    const char* const none = kNoNamingService;
    CORBA::Object_var obj;
    try {
        obj = r.orb->resolve_initial_references("NameService");
    } catch (const CORBA::ORB::InvalidName&) {
        why = none;
        return nullptr;
    } catch (const CORBA::NO_RESOURCES& e) {
        // omniORB's way of saying that no NameService is configured.
        if (e.minor() == omni::NO_RESOURCES_InitialRefNotFound) {
            why = none;
            return nullptr;
        }
        throw;
    }
    // Narrowing asks the naming service: a dead one throws here.
    CosNaming::NamingContextExt_var ctx = CosNaming::NamingContextExt::_narrow(obj);
    if (CORBA::is_nil(ctx)) {
        why = "the NameService at " + zrSfwObjectEndpoint(obj) + " is no naming context";
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(shared().lock);
    // Keep it only for the ORB it was made on.
    if (orb.in() == r.orb.in() && CORBA::is_nil(naming))
        naming = CosNaming::NamingContextExt::_duplicate(ctx);
    return ctx._retn();
}

std::string ZrSfwOrbManager::Private::namingAddress()
{
    Refs r;
    if (!refs(r))
        return "none";
    try {
        CORBA::Object_var obj = r.orb->resolve_initial_references("NameService");
        return zrSfwObjectEndpoint(obj);
    } catch (...) {
        return "none";
    }
}

std::string ZrSfwOrbManager::Private::unreachable(const CORBA::SystemException& e)
{
    return "the naming service is unreachable at " + namingAddress() + " (" + exceptionName(e) + ")";
}

long ZrSfwOrbManager::Private::deactivate(PortableServer::POA_var Refs::*poa,
                                          CORBA::Object* obj)
{
    if (CORBA::is_nil(obj))
        return -1;
    Refs r;
    if (!refs(r))
        return -1;
    PortableServer::POA_ptr p = (r.*poa).in();
    return poaCall([&] {
        PortableServer::ObjectId_var oid = p->reference_to_id(obj);
        p->deactivate_object(oid.in());
        return 0L;
    });
}

void ZrSfwOrbManager::Private::dropNamingContext(CosNaming::NamingContextExt_ptr used)
{
    CosNaming::NamingContextExt_var dropped;  // released after the lock
    std::lock_guard<std::mutex> guard(shared().lock);
    if (!CORBA::is_nil(naming) && naming.in() == used)
        dropped = naming._retn();
}

template <typename Call>
long ZrSfwOrbManager::Private::onNameOnce(const char* text, std::string& why, Call& call, bool retried)
{
    CosNaming::NamingContextExt_var ctx = namingContext(why);
    if (CORBA::is_nil(ctx))
        return -1;
    try {
        // Parsed here, as the naming service would (to_name), without a
        // call to it.
        CosNaming::Name_var n = omni::omniURI::stringToName(text);
        return call(ctx.in(), n.in(), retried);
    } catch (const CosNaming::NamingContext::NotFound&) {
        why = "not found in the naming service at " + namingAddress();
    } catch (const CosNaming::NamingContext::CannotProceed&) {
        why = "the naming service at " + namingAddress() + " cannot proceed with it";
    } catch (const CosNaming::NamingContext::InvalidName&) {
        why = "not a valid name";
    } catch (const CosNaming::NamingContext::AlreadyBound&) {
        why = "already bound";
    } catch (const CORBA::COMM_FAILURE&) {
        dropNamingContext(ctx);
        throw;
    } catch (const CORBA::TRANSIENT&) {
        dropNamingContext(ctx);
        throw;
    }
    return -1;
}

template <typename Call>
long ZrSfwOrbManager::Private::onName(const char* text, std::string& why, Call&& call)
{
    if (!text) {
        why = "no name";
        return -1;
    }
    // One retry only: each attempt is bounded by the ORB's call timeout, and
    // a naming service that is really gone fails the second one at once.
    try {
        return onNameOnce(text, why, call, false);
    } catch (const CORBA::COMM_FAILURE&) {
    } catch (const CORBA::TRANSIENT&) {
    }
    return onNameOnce(text, why, call, true);
}

ZrSfwOrbManager::ZrSfwOrbManager() : d(new Private) {}

// Never called: the manager lives for the process.
ZrSfwOrbManager::~ZrSfwOrbManager()
{
    delete d;
}

long ZrSfwOrbManager::getObject(ZrSfwOrbManager*& manager)
{
    manager = nullptr;
    Shared& s = shared();
    std::unique_lock<std::mutex> lock(s.lock);
    if (!s.manager)
        s.manager = new ZrSfwOrbManager;
    Private* d = s.manager->d;
    s.idle.wait(lock, [d] { return !d->destroying; });
    if (CORBA::is_nil(d->orb)) {
        try {
            d->createOrb(s.orbArgs);
        } catch (const CORBA::Exception&) {
            return -1;
        } catch (const zrsfw_detail::SettingsError& e) {
            // Told once: every later getObject meets the same settings.
            static std::string told;  // guarded by s.lock
            if (told != e.what()) {
                told = e.what();
                std::fprintf(stderr, "zrsfw: no ORB: %s\n", e.what());
            }
            return -1;
        }
    }
    ++d->users;
    manager = s.manager;
    return 0;
}

long ZrSfwOrbManager::releaseObject(bool destroyWhenLast)
{
    Shared& s = shared();
    std::unique_lock<std::mutex> lock(s.lock);
    if (d->users <= 0)
        return -1;
    const long left = --d->users;
    if (left > 0 || !destroyWhenLast || CORBA::is_nil(d->orb))
        return left;

    // Destroy outside the lock: destroy waits for running requests, and their
    // servants may call the manager.
    CORBA::ORB_var orb = d->orb._retn();
    PortableServer::POA_var root = d->root._retn();
    PortableServer::POA_var persistent = d->persistent._retn();
    CosNaming::NamingContextExt_var naming = d->naming._retn();
    d->destroying = true;
    lock.unlock();
    try {
        orb->destroy();
    } catch (...) {
        // For instance BAD_INV_ORDER from inside a request: the ORB lives on.
        lock.lock();
        d->orb = orb._retn();
        d->root = root._retn();
        d->persistent = persistent._retn();
        d->naming = naming._retn();
        d->destroying = false;
        s.idle.notify_all();
        throw;
    }
    lock.lock();
    d->destroying = false;
    s.idle.notify_all();
    return left;
}

void ZrSfwOrbManager::setProcessArguments(int argc, char** argv)
{
    std::vector<std::string> options;
    for (int i = 0; argv && i < argc; ++i) {
        if (zrSfwOrbOptionWords(argc, argv, i) == 2) {
            options.push_back(argv[i]);
            options.push_back(argv[i + 1]);
            ++i;
        }
    }
    Shared& s = shared();
    std::lock_guard<std::mutex> guard(s.lock);
    s.orbArgs.swap(options);
}

long ZrSfwOrbManager::activatePersistentObject(TAO_ServantBase* servant, const char* name,
                                               CORBA::Object*& obj)
{
    obj = nullptr;
    if (!servant || !name || !*name)
        return -1;
    Refs r;
    if (!d->refs(r))
        return -1;
    PortableServer::ObjectId_var oid = PortableServer::string_to_ObjectId(name);
    return poaCall([&] {
        try {
            r.persistent->activate_object_with_id(oid.in(), servant);
        } catch (const PortableServer::POA::ServantAlreadyActive&) {
            noteCause(std::string("the servant for ") + name +
                      " is already published in this process: a service implementation library gives one "
                      "servant, so each service needs a library of its own");
            throw;
        } catch (const PortableServer::POA::ObjectAlreadyActive&) {
            noteCause(std::string("an object is already published under the name ") + name + " in this process");
            throw;
        }
        return referenceOf(r.persistent, oid.in(), obj);
    });
}

long ZrSfwOrbManager::deactivatePersistentObject(CORBA::Object* obj)
{
    return d->deactivate(&Refs::persistent, obj);
}

long ZrSfwOrbManager::bindObjectToName(CORBA::Object* obj, const char* name)
{
    if (CORBA::is_nil(obj))
        return -1;
    // bind, not rebind: a name that is bound already is taken over only when
    // the object bound does not answer (its host is gone or hangs). Another
    // attempt after a lost connection finds its own binding and keeps it.
    std::string why;
    bool refused = false;
    auto bindOnce = [&](CosNaming::NamingContextExt_ptr ctx, const CosNaming::Name& n, bool) {
        // Step 1: bind, creating the missing contexts, outermost first;
        // existing ones stay.
        try {
            ctx->bind(n, obj);
            return 0L;
        } catch (const CosNaming::NamingContext::NotFound& nf) {
            if (nf.why != CosNaming::NamingContext::missing_node || n.length() < 2)
                throw;
            for (CORBA::ULong len = 1; len < n.length(); ++len) {
                CosNaming::Name prefix;
                prefix.length(len);
                for (CORBA::ULong i = 0; i < len; ++i)
                    prefix[i] = n[i];
                try {
                    CosNaming::NamingContext_var created = ctx->bind_new_context(prefix);
                } catch (const CosNaming::NamingContext::AlreadyBound&) {
                }
            }
            try {
                ctx->bind(n, obj);
                return 0L;
            } catch (const CosNaming::NamingContext::AlreadyBound&) {
            }
        } catch (const CosNaming::NamingContext::AlreadyBound&) {
        }
        // Step 2: bound already. This object, or one that does not answer
        // within kOwnerProbeMs, gives way; one that answers keeps the name.
        CORBA::Object_var current = ctx->resolve(n);
        if (CORBA::is_nil(current) || !current->_is_equivalent(obj)) {
            const ZrSfwObjectState state = zrSfwObjectState(current, kOwnerProbeMs);
            const std::string endpoint = zrSfwObjectEndpoint(current);
            if (state == ZrSfwObjectState::Alive) {
                refused = true;
                why = std::string("name ") + name + " is served by a live object at " + endpoint;
                return -1L;
            }
            zrSfwTrace(kTraceSource, __LINE__,
                       (std::string("zrsfw: name ") + name + " taken over: it was bound to an object at " + endpoint +
                        " that is " + zrSfwObjectStateName(state))
                           .c_str());
        }
        ctx->rebind(n, obj);
        return 0L;
    };
    long result = -1;
    try {
        result = d->onName(name, why, bindOnce);
    } catch (const CORBA::SystemException& e) {
        noteCause(std::string("the name ") + name + " could not be bound: " + d->unreachable(e));
        throw;
    }
    if (result == 0) {
        std::lock_guard<std::mutex> guard(shared().lock);
        d->ownBindings[name] = CORBA::Object::_duplicate(obj);
    } else if (refused) {
        noteCause(why);
    } else {
        noteCause(std::string("the name ") + (name ? name : "") + " could not be bound: " + why);
    }
    return result;
}

long ZrSfwOrbManager::unbindObject(const char* name)
{
    // A name of this process's (one it bound, or the id of one of its
    // persistent objects) is unbound only while it is still bound to this
    // process's object; otherwise it is left as it is, and the trace tells
    // why. Any other name is unbound as it stands.
    CORBA::Object_var own;
    if (name) {
        std::lock_guard<std::mutex> guard(shared().lock);
        auto it = d->ownBindings.find(name);
        if (it != d->ownBindings.end())
            own = CORBA::Object::_duplicate(it->second);
    }
    Refs r;
    if (name && *name && CORBA::is_nil(own) && d->refs(r)) {
        try {
            PortableServer::ObjectId_var oid = PortableServer::string_to_ObjectId(name);
            own = r.persistent->id_to_reference(oid.in());
        } catch (const PortableServer::POA::ObjectNotActive&) {
        } catch (const PortableServer::POA::WrongPolicy&) {
        }
    }
    std::string why;
    auto unbindOnce = [&](CosNaming::NamingContextExt_ptr ctx, const CosNaming::Name& n, bool retried) {
        if (!CORBA::is_nil(own)) {
            CORBA::Object_var current;
            try {
                current = ctx->resolve(n);
            } catch (const CosNaming::NamingContext::NotFound&) {
                // The lost first attempt may have unbound it already.
                if (!retried)
                    zrSfwTrace(kTraceSource, __LINE__,
                               (std::string("zrsfw: name ") + name + " not unbound: it is no longer bound").c_str());
                return 0L;
            }
            if (CORBA::is_nil(current) || !current->_is_equivalent(own)) {
                zrSfwTrace(kTraceSource, __LINE__,
                           (std::string("zrsfw: name ") + name + " left as it is: it is bound to another object, at " +
                            zrSfwObjectEndpoint(current) + ", not to this process's")
                               .c_str());
                return 0L;
            }
        }
        try {
            ctx->unbind(n);
        } catch (const CosNaming::NamingContext::NotFound&) {
            // The lost first attempt may have unbound it already.
            if (!retried)
                throw;
        }
        return 0L;
    };
    long result = -1;
    try {
        result = d->onName(name, why, unbindOnce);
    } catch (const CORBA::SystemException& e) {
        noteCause(std::string("the name ") + name + " could not be unbound: " + d->unreachable(e));
        throw;
    }
    if (result == 0 && name) {
        std::lock_guard<std::mutex> guard(shared().lock);
        d->ownBindings.erase(name);
    } else if (result != 0) {
        noteCause(std::string("the name ") + (name ? name : "") + " could not be unbound: " + why);
    }
    return result;
}

long ZrSfwOrbManager::resolveObjectByName(const char* name, CORBA::Object*& obj)
{
    obj = nullptr;
    std::string why;
    long result = -1;
    try {
        result = d->onName(name, why, [&obj, &why](CosNaming::NamingContextExt_ptr ctx,
                                                   const CosNaming::Name& n, bool) {
            obj = toCaller(ctx->resolve(n));
            if (!obj)
                why = "bound to a nil reference";
            return obj ? 0L : -1L;
        });
    } catch (const CORBA::SystemException& e) {
        // A name the naming service cannot be asked for is not found, so a
        // client started while the naming service is down is an ordinary
        // failed resolution. obj is only written after resolve returned.
        why = d->unreachable(e);
        result = -1;
    }
    if (result != 0)
        noteCause(std::string("the object name \"") + (name ? name : "") + "\" could not be resolved: " + why);
    return result;
}

long ZrSfwOrbManager::namingAnswers(int timeoutMs, std::string& why)
{
    Refs r;
    if (!d->refs(r)) {
        why = "no ORB";
        return -1;
    }
    try {
        CORBA::Object_var obj = r.orb->resolve_initial_references("NameService");
        omniORB::setClientCallTimeout(obj, static_cast<CORBA::ULong>(timeoutMs));
        if (obj->_non_existent()) {
            why = "the NameService at " + zrSfwObjectEndpoint(obj) + " does not exist";
            return -1;
        }
        return 0;
    } catch (const CORBA::ORB::InvalidName&) {
    } catch (const CORBA::NO_RESOURCES& e) {
        if (e.minor() != omni::NO_RESOURCES_InitialRefNotFound) {
            why = d->unreachable(e);
            return -1;
        }
    } catch (const CORBA::SystemException& e) {
        why = d->unreachable(e);
        return -1;
    }
    why = kNoNamingService;
    return -1;
}

long ZrSfwOrbManager::keepBindings()
{
    std::map<std::string, CORBA::Object_var> own;
    {
        std::lock_guard<std::mutex> guard(shared().lock);
        for (const auto& binding : d->ownBindings)
            own[binding.first] = CORBA::Object::_duplicate(binding.second);
    }
    long rebound = 0;
    for (const auto& binding : own) {
        std::string why;
        bool lost = false;
        try {
            d->onName(binding.first.c_str(), why,
                      [&lost](CosNaming::NamingContextExt_ptr ctx, const CosNaming::Name& n, bool) {
                          try {
                              CORBA::Object_var current = ctx->resolve(n);
                          } catch (const CosNaming::NamingContext::NotFound&) {
                              lost = true;
                          }
                          return 0L;
                      });
            if (lost && bindObjectToName(binding.second, binding.first.c_str()) == 0) {
                ++rebound;
                zrSfwTrace(kTraceSource, __LINE__,
                           ("zrsfw: name " + binding.first + " bound again: the naming service had lost it").c_str());
            } else if (lost) {
                return -1;
            }
        } catch (const CORBA::SystemException& e) {
            zrSfwTrace(kTraceSource, __LINE__,
                       ("zrsfw: name " + binding.first + " not checked: " + d->unreachable(e)).c_str());
            return -1;
        }
    }
    return rebound;
}

long ZrSfwOrbManager::checkOwnObjects(int timeoutMs, std::string& why)
{
    std::map<std::string, CORBA::Object_var> own;
    {
        std::lock_guard<std::mutex> guard(shared().lock);
        for (const auto& binding : d->ownBindings)
            own[binding.first] = CORBA::Object::_duplicate(binding.second);
    }
    for (const auto& binding : own) {
        std::string reason;
        if (!zrSfwAnswersLocate(binding.second, timeoutMs, reason)) {
            why = binding.first + ": " + reason;
            return -1;
        }
    }
    return 0;
}

long ZrSfwOrbManager::activateTransientObject(TAO_ServantBase* servant, CORBA::Object*& obj)
{
    obj = nullptr;
    if (!servant)
        return -1;
    Refs r;
    if (!d->refs(r))
        return -1;
    return poaCall([&] {
        PortableServer::ObjectId_var oid = r.root->activate_object(servant);
        return referenceOf(r.root, oid.in(), obj);
    });
}

long ZrSfwOrbManager::deactivateTransientObject(CORBA::Object* obj)
{
    return d->deactivate(&Refs::root, obj);
}

CORBA::ORB_ptr ZrSfwOrbManager::orb() const
{
    std::lock_guard<std::mutex> guard(shared().lock);
    return d->orb.in();
}
