// The framework test double scripts and records what module tests rely on:
// results, thrown exceptions, references written, hooks, host and manager
// answers with re-entrant callbacks, and a log that stays whole under threads.
#include <zrsfwdouble.h>

#include <zrsfw/zrsfwhmiservice.h>
#include <zrsfw/zrsfwhmiserviceadapter.h>
#include <zrsfw/zrsfworbmanager.h>
#include <zrsfw/zrsfwsvcadp.h>

#include <omniORB4/Naming.hh>

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace zrsfwdouble;

namespace {

struct Service : ZrSfwHmiService {
    using ZrSfwHmiService::fini;
    using ZrSfwHmiService::getOrbManager;
    using ZrSfwHmiService::init;
};

struct Adapter : ZrSfwHmiServiceAdapter {
    using ZrSfwHmiServiceAdapter::fini;
    using ZrSfwHmiServiceAdapter::getOrbManager;
    using ZrSfwHmiServiceAdapter::init;
};

// A creator that only counts what the framework does to it.
struct Creator : ZrSfwSvcAdpRefCount {
    long refs = 1;
    int shutdowns = 0;
    int forced = 0;
    long addRef() override { return ++refs; }
    long release(bool force) override { forced += force; return --refs; }
    long removeRef() override { return --refs; }
    long serviceCreated(const char*) override { return 0; }
    long serviceRemoved(const char*) override { return 0; }
    long onAdapterShutdown() override { ++shutdowns; return 0; }
    long deleteAdapter() override { return 0; }
};

TEST(ZrSfwDouble, ScriptsResultsExceptionsReferencesAndHooks)
{
    reset();
    ZrSfwOrbManager* m = nullptr;
    ASSERT_EQ(ZrSfwOrbManager::getObject(m), 0);
    ASSERT_EQ(m, orbManager());
    EXPECT_EQ(orbUsers(), 1);

    // Each successful activation or resolution writes a new, distinct
    // reference and logs it; a negative result writes nil and logs none.
    int token = 0;
    auto* servant = reinterpret_cast<TAO_ServantBase*>(&token);
    CORBA::Object_ptr a = nullptr, b = nullptr, c = nullptr;
    EXPECT_EQ(m->activatePersistentObject(servant, "Obj", a), 0);
    EXPECT_EQ(m->resolveObjectByName("Obj", b), 0);
    ASSERT_FALSE(CORBA::is_nil(a));
    ASSERT_FALSE(CORBA::is_nil(b));
    EXPECT_NE(a, b);
    EXPECT_EQ(lastReference(), b);
    setResult(Call::ResolveObjectByName, -1);
    c = a;
    EXPECT_EQ(m->resolveObjectByName("Other", c), -1);
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(calls(Call::ResolveObjectByName).back().object, nullptr);
    setThrow(Call::ResolveObjectByName, Throw::Transient);
    c = a;
    EXPECT_THROW(m->resolveObjectByName("Other", c), CORBA::TRANSIENT);
    EXPECT_EQ(c, nullptr);
    setThrow(Call::ResolveObjectByName, Throw::Nothing);
    auto act = calls(Call::ActivatePersistentObject);
    ASSERT_EQ(act.size(), 1u);
    EXPECT_EQ(act[0].servant, servant);
    EXPECT_EQ(act[0].object, a);
    EXPECT_EQ(act[0].self, m);
    EXPECT_EQ(names(Call::ResolveObjectByName), (std::vector<std::string>{"Obj", "Other", "Other"}));
    EXPECT_EQ(calls(Call::ResolveObjectByName)[1].result, -1);
    CORBA::release(a);
    CORBA::release(b);

    // Exceptions: system with minor code, user, and not CORBA at all.
    setThrow(Call::BindObjectToName, Throw::Transient, 7);
    try {
        m->bindObjectToName(nullptr, "Obj");
        ADD_FAILURE() << "no exception";
    } catch (const CORBA::TRANSIENT& ex) {
        EXPECT_EQ(ex.minor(), 7u);
    }
    EXPECT_TRUE(calls(Call::BindObjectToName).back().threw);
    EXPECT_TRUE(calls(Call::BindObjectToName).back().hasName);
    setThrow(Call::UnbindObject, Throw::NotFound);
    EXPECT_THROW(m->unbindObject("Obj"), CosNaming::NamingContext::NotFound);
    setThrow(Call::UnbindObject, Throw::StdRuntimeError);
    EXPECT_THROW(m->unbindObject("Obj"), std::runtime_error);

    // A hook sees the record and may change the script of the current call:
    // here the second deactivation fails.
    int seen = 0;
    setHook(Call::DeactivateTransientObject, [&seen](const CallRecord& r) {
        EXPECT_EQ(r.call, Call::DeactivateTransientObject);
        if (++seen == 2)
            setResult(Call::DeactivateTransientObject, -1);
    });
    EXPECT_EQ(m->deactivateTransientObject(nullptr), 0);
    EXPECT_EQ(m->deactivateTransientObject(nullptr), -1);

    // Bases: argv copied, manager after init, scripted away for the adapter.
    Service svc;
    char a0[] = "-lib", a1[] = "x";
    char* argv[] = {a0, a1, nullptr};
    EXPECT_EQ(svc.init(2, argv), 0);
    EXPECT_EQ(svc.getOrbManager(), m);
    EXPECT_EQ(calls(Call::ServiceInit)[0].argv, (std::vector<std::string>{"-lib", "x"}));
    Adapter adp;
    setResult(Call::AdapterInit, -2);
    EXPECT_EQ(adp.init(2, argv), -2);
    EXPECT_EQ(adp.getOrbManager(), m);
    setAdapterOrbManager(false);
    EXPECT_EQ(adp.getOrbManager(), nullptr);
    adp.setTrace("line 1");
    EXPECT_EQ(traceLines(), std::vector<std::string>{"line 1"});
    EXPECT_EQ(m->releaseObject(false), 0);
    EXPECT_EQ(orbUsers(), 0);

    // reset() restores the defaults.
    reset();
    EXPECT_TRUE(calls().empty());
    EXPECT_TRUE(CORBA::is_nil(lastReference()));
    EXPECT_EQ(ZrSfwOrbManager::getHost(), nullptr);
    EXPECT_EQ(ZrSfwOrbManager::getZrSfwAdapterManager(), nullptr);
    EXPECT_EQ(m->deactivateTransientObject(nullptr), 0);
}

TEST(ZrSfwDouble, HostAndManagerAnswerRememberAndShutDownUnderThreads)
{
    reset();
    // The callback runs outside the double's lock: it may call back into the
    // creator and into the double on the same thread.
    Creator one;
    setHost(true, 0, [](ZrSfwSvcAdpRefCount* c, const char* name) {
        EXPECT_STREQ(name, "svc1");
        c->addRef();
        EXPECT_EQ(count(Call::HostOnAdapterCreated), 1u);
    });
    ZrSfwSvcAdpHost* h = ZrSfwOrbManager::getHost();
    ASSERT_EQ(h, host());
    EXPECT_EQ(h->onAdapterCreated(&one, "svc1"), 0);
    EXPECT_EQ(one.refs, 2);

    Creator refused, two;
    setAdapterManager(true, -1);
    ZrSfwAdapterManager* am = ZrSfwOrbManager::getZrSfwAdapterManager();
    ASSERT_EQ(am, adapterManager());
    EXPECT_EQ(am->onAdapterCreated(&refused, "svc2"), -1);
    setAdapterManager(true, 0);
    EXPECT_EQ(am->onAdapterCreated(&two, "svc2"), 0);
    ASSERT_EQ(acceptedCreators().size(), 2u);
    EXPECT_EQ(am->adapterCount(), 1u);

    // An adapter's fini forgets the creator accepted under its name.
    Adapter adp;
    char a0[] = "Obj", a1[] = "svc1";
    char* argv[] = {a0, a1, nullptr};
    adp.init(2, argv);
    adp.fini();
    ASSERT_EQ(acceptedCreators().size(), 1u);
    EXPECT_EQ(acceptedCreators()[0].creator, &two);
    EXPECT_EQ(shutdownAdapters(), 1u);
    EXPECT_EQ(two.shutdowns, 1);
    EXPECT_EQ(two.forced, 1);
    EXPECT_EQ(one.shutdowns, 0);
    EXPECT_TRUE(acceptedCreators().empty());

    // Eight threads: every call lands in the log, references stay distinct,
    // the user count balances.
    reset();
    const int kThreads = 8, kRounds = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < kRounds; ++i) {
                ZrSfwOrbManager* m = nullptr;
                ZrSfwOrbManager::getObject(m);
                CORBA::Object_ptr ref = nullptr;
                m->resolveObjectByName("Obj", ref);
                CORBA::release(ref);
                m->releaseObject(false);
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(calls().size(), 3u * kThreads * kRounds);
    EXPECT_EQ(orbUsers(), 0);
    auto refs = references();
    std::sort(refs.begin(), refs.end());
    EXPECT_EQ(std::unique(refs.begin(), refs.end()) - refs.begin(), kThreads * kRounds);
    reset();
}

}  // namespace
