// The ORB manager against a real omniNames: publication, naming, transient
// objects, the error rule (-1 against exceptions), the ORB's lifetime.
#include "zrsfwtestservant.h"

#include <zrhmiutilitieslib/zrhmiloadcauses.h>
#include <zrsfw/zrsfworbmanager.h>
#include <zrtestnaming.h>

#include <gtest/gtest.h>

#include <omniORB4/Naming.hh>

#include <QStringList>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

void setOrbArgs(const std::vector<std::string>& args)
{
    std::vector<std::string> texts = args;
    std::vector<char*> argv;
    for (std::string& t : texts)
        argv.push_back(&t[0]);
    ZrSfwOrbManager::setProcessArguments(static_cast<int>(argv.size()), argv.data());
}

// The name of the system exception `f` throws, "none", or "other".
std::string systemExceptionOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const CORBA::SystemException& e) {
        return e._name();
    } catch (...) {
        return "other";
    }
    return "none";
}

std::string echoThrough(CORBA::Object_ptr obj, const char* text)
{
    ZrSfwTest::Echo_var echo = ZrSfwTest::Echo::_narrow(obj);
    if (CORBA::is_nil(echo))
        return "<not an Echo>";
    CORBA::String_var answer = echo->say(text);
    return answer.in();
}

// Waits until `counter` reaches `value` (the POA may give its count back on
// one of its own threads); true when it did.
bool waitForCount(const std::atomic<int>& counter, int value)
{
    for (int i = 0; i < 500 && counter.load() != value; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return counter.load() == value;
}

class OrbManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_names = std::make_unique<zrtest::NamingServiceProcess>();
        createOrb({});
    }

    void TearDown() override
    {
        if (m_mgr) {
            EXPECT_EQ(0, m_mgr->releaseObject(true));
        }
        m_mgr = nullptr;
    }

    // A fresh ORB on the private naming service, with a short call timeout.
    void createOrb(const std::vector<std::string>& extra)
    {
        std::vector<std::string> args = m_names->orbArgs();
        args.insert(args.end(), {"-ORBclientCallTimeOutPeriod", "2000"});
        args.insert(args.end(), extra.begin(), extra.end());
        setOrbArgs(args);
        ASSERT_EQ(0, ZrSfwOrbManager::getObject(m_mgr));
        ASSERT_NE(nullptr, m_mgr);
    }

    void destroyOrb()
    {
        ASSERT_EQ(0, m_mgr->releaseObject(true));
        m_mgr = nullptr;
    }

    // A servant whose creator's count ends with the test.
    EchoServant* servant(const std::string& id)
    {
        EchoServant* s = new EchoServant(id, &m_destroyed);
        m_servants.emplace_back(s);
        return s;
    }

    std::unique_ptr<zrtest::NamingServiceProcess> m_names;
    ZrSfwOrbManager* m_mgr = nullptr;
    std::atomic<int> m_destroyed{0};
    std::vector<PortableServer::ServantBase_var> m_servants;  // after m_mgr: released before omniNames goes
};

TEST_F(OrbManagerTest, PublishesResolvesAndWithdrawsAPersistentObject)
{
    EchoServant* s = servant("published");
    CORBA::Object_ptr raw = nullptr;
    ASSERT_EQ(0, m_mgr->activatePersistentObject(s, "ZrSfwTest.Echo", raw));
    CORBA::Object_var obj = raw;
    ASSERT_FALSE(CORBA::is_nil(obj));
    ASSERT_EQ(0, m_mgr->bindObjectToName(obj, "ZrSfwTest.Echo"));

    CORBA::Object_ptr found = nullptr;
    ASSERT_EQ(0, m_mgr->resolveObjectByName("ZrSfwTest.Echo", found));
    CORBA::Object_var resolved = found;
    EXPECT_TRUE(resolved->_is_equivalent(obj));
    EXPECT_EQ("published:hi", echoThrough(resolved, "hi"));

    // Another ORB's view: the binding is in the naming service itself.
    CORBA::Object_var byName = m_mgr->orb()->string_to_object(m_names->corbaname("ZrSfwTest.Echo").c_str());
    EXPECT_EQ("published:again", echoThrough(byName, "again"));

    EXPECT_EQ(0, m_mgr->unbindObject("ZrSfwTest.Echo"));
    found = reinterpret_cast<CORBA::Object_ptr>(0x1);
    EXPECT_EQ(-1, m_mgr->resolveObjectByName("ZrSfwTest.Echo", found));
    EXPECT_EQ(nullptr, found);

    EXPECT_EQ(0, m_mgr->deactivatePersistentObject(obj));
    EXPECT_EQ("OBJECT_NOT_EXIST", systemExceptionOf([&] { echoThrough(obj, "gone"); }));
}

TEST_F(OrbManagerTest, CompoundNamesCreateTheirContexts)
{
    CORBA::Object_ptr raw = nullptr;
    ASSERT_EQ(0, m_mgr->activatePersistentObject(servant("deep"), "deep", raw));
    CORBA::Object_var obj = raw;

    ASSERT_EQ(0, m_mgr->bindObjectToName(obj, "zr.ctx/panel/Echo"));
    // A second name under an existing context reuses it.
    ASSERT_EQ(0, m_mgr->bindObjectToName(obj, "zr.ctx/Other"));

    CORBA::Object_ptr found = nullptr;
    ASSERT_EQ(0, m_mgr->resolveObjectByName("zr.ctx/panel/Echo", found));
    CORBA::Object_var resolved = found;
    EXPECT_EQ("deep:x", echoThrough(resolved, "x"));

    ASSERT_EQ(0, m_mgr->resolveObjectByName("zr.ctx/panel", found));
    CORBA::Object_var ctxObj = found;
    CosNaming::NamingContext_var ctx = CosNaming::NamingContext::_narrow(ctxObj);
    EXPECT_FALSE(CORBA::is_nil(ctx)) << "the intermediate binding is a naming context";

    EXPECT_EQ(0, m_mgr->unbindObject("zr.ctx/panel/Echo"));
    EXPECT_EQ(-1, m_mgr->resolveObjectByName("zr.ctx/panel/Echo", found));
    EXPECT_EQ(0, m_mgr->resolveObjectByName("zr.ctx/Other", found));
    CORBA::release(found);
    EXPECT_EQ(0, m_mgr->deactivatePersistentObject(obj));
}

// A name is taken over only from an object that does not answer: one that
// answers keeps it (-1, and the cause says where it is served); a withdrawn
// one gives it up, and the takeover is traced.
TEST_F(OrbManagerTest, BindingTakesOverOnlyANameWhoseObjectDoesNotAnswer)
{
    CORBA::Object_ptr raw = nullptr;
    ASSERT_EQ(0, m_mgr->activatePersistentObject(servant("old"), "old", raw));
    CORBA::Object_var oldObj = raw;
    ASSERT_EQ(0, m_mgr->activatePersistentObject(servant("new"), "new", raw));
    CORBA::Object_var newObj = raw;

    for (const char* name : {"Replace", "nested/Replace"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(0, m_mgr->bindObjectToName(oldObj, name));
        EXPECT_EQ(0, m_mgr->bindObjectToName(oldObj, name)) << "binding its own object again";
        zrHmiTakeLoadCauses();
        EXPECT_EQ(-1, m_mgr->bindObjectToName(newObj, name)) << "a live object's name was taken over";
        const QStringList causes = zrHmiTakeLoadCauses();
        ASSERT_EQ(1, causes.size());
        EXPECT_TRUE(causes[0].startsWith(QStringLiteral("name %1 is served by a live object at giop:tcp:127.0.0.1:")
                                             .arg(QLatin1String(name))))
            << causes[0].toStdString();
        CORBA::Object_ptr found = nullptr;
        ASSERT_EQ(0, m_mgr->resolveObjectByName(name, found));
        CORBA::Object_var resolved = found;
        EXPECT_EQ("old:y", echoThrough(resolved, "y"));
    }
    // The old object is withdrawn: its bindings are stale now.
    ASSERT_EQ(0, m_mgr->deactivatePersistentObject(oldObj));
    for (const char* name : {"Replace", "nested/Replace"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(0, m_mgr->bindObjectToName(newObj, name));
        CORBA::Object_ptr found = nullptr;
        ASSERT_EQ(0, m_mgr->resolveObjectByName(name, found));
        CORBA::Object_var resolved = found;
        EXPECT_EQ("new:y", echoThrough(resolved, "y"));
    }
    EXPECT_EQ(0, m_mgr->deactivatePersistentObject(newObj));
}

// Unbinding a name this process bound takes it away only while it is still
// bound to this process's object: rebound elsewhere, or gone, it is left as
// it is, and the withdrawal counts as done.
TEST_F(OrbManagerTest, UnbindingLeavesANameReboundElsewhere)
{
    CORBA::Object_ptr raw = nullptr;
    ASSERT_EQ(0, m_mgr->activatePersistentObject(servant("mine"), "mine", raw));
    CORBA::Object_var mine = raw;
    ASSERT_EQ(0, m_mgr->activatePersistentObject(servant("theirs"), "theirs", raw));
    CORBA::Object_var theirs = raw;
    ASSERT_EQ(0, m_mgr->bindObjectToName(mine, "Owned"));
    ASSERT_EQ(0, m_mgr->bindObjectToName(mine, "Gone"));

    // Someone else rebinds one and unbinds the other, behind the manager.
    CORBA::Object_var root = m_mgr->orb()->string_to_object(m_names->corbaloc().c_str());
    CosNaming::NamingContextExt_var ctx = CosNaming::NamingContextExt::_narrow(root);
    CosNaming::Name_var owned = ctx->to_name("Owned");
    ctx->rebind(owned, theirs);
    CosNaming::Name_var gone = ctx->to_name("Gone");
    ctx->unbind(gone);

    EXPECT_EQ(0, m_mgr->unbindObject("Owned"));
    EXPECT_EQ(0, m_mgr->unbindObject("Gone"));
    CORBA::Object_var still = ctx->resolve(owned);
    EXPECT_TRUE(still->_is_equivalent(theirs)) << "another object's binding was taken away";

    // A name it never bound is unbound as it stands.
    EXPECT_EQ(0, m_mgr->unbindObject("Owned"));
    EXPECT_THROW(ctx->resolve(owned), CosNaming::NamingContext::NotFound);
    EXPECT_EQ(0, m_mgr->deactivatePersistentObject(mine));
    EXPECT_EQ(0, m_mgr->deactivatePersistentObject(theirs));
}

TEST_F(OrbManagerTest, TransientObjectsLiveInTheRootPoa)
{
    EchoServant* s = servant("transient");
    CORBA::Object_ptr raw = nullptr;
    ASSERT_EQ(0, m_mgr->activateTransientObject(s, raw));
    CORBA::Object_var obj = raw;
    EXPECT_EQ("transient:t", echoThrough(obj, "t"));

    // A transient object can be published under a name like any other.
    ASSERT_EQ(0, m_mgr->bindObjectToName(obj, "Transient"));
    CORBA::Object_ptr found = nullptr;
    ASSERT_EQ(0, m_mgr->resolveObjectByName("Transient", found));
    CORBA::Object_var resolved = found;
    EXPECT_EQ("transient:n", echoThrough(resolved, "n"));

    EXPECT_EQ(0, m_mgr->deactivateTransientObject(obj));
    EXPECT_EQ("OBJECT_NOT_EXIST", systemExceptionOf([&] { echoThrough(obj, "gone"); }));

    // The POA gave its count back; the creator's count is still there.
    m_servants.clear();
    EXPECT_TRUE(waitForCount(m_destroyed, 1)) << "destroyed " << m_destroyed.load();
}

TEST_F(OrbManagerTest, OutcomesACallerCanActOnAreMinusOne)
{
    EchoServant* a = servant("a");
    EchoServant* b = servant("b");
    EchoServant* t = servant("t");
    CORBA::Object_ptr raw = nullptr;
    ASSERT_EQ(0, m_mgr->activatePersistentObject(a, "a", raw));
    CORBA::Object_var persistent = raw;
    ASSERT_EQ(0, m_mgr->activateTransientObject(t, raw));
    CORBA::Object_var transient = raw;
    ASSERT_EQ(0, m_mgr->bindObjectToName(persistent, "leaf"));

    CORBA::Object_ptr out = nullptr;
    struct Row {
        const char* what;
        std::function<long()> call;
        bool clearsOut;  // the call's `obj` must come back null
    };
    const Row rows[] = {
        {"persistent: null servant", [&] { return m_mgr->activatePersistentObject(nullptr, "x", out); }, true},
        {"persistent: null name", [&] { return m_mgr->activatePersistentObject(b, nullptr, out); }, true},
        {"persistent: empty name", [&] { return m_mgr->activatePersistentObject(b, "", out); }, true},
        {"persistent: id already active", [&] { return m_mgr->activatePersistentObject(b, "a", out); }, true},
        {"persistent: servant already active", [&] { return m_mgr->activatePersistentObject(a, "a2", out); }, true},
        {"persistent deactivate: null", [&] { return m_mgr->deactivatePersistentObject(nullptr); }, false},
        {"persistent deactivate: transient ref", [&] { return m_mgr->deactivatePersistentObject(transient); }, false},
        {"transient: null servant", [&] { return m_mgr->activateTransientObject(nullptr, out); }, true},
        {"transient: servant already active", [&] { return m_mgr->activateTransientObject(t, out); }, true},
        {"transient deactivate: null", [&] { return m_mgr->deactivateTransientObject(nullptr); }, false},
        {"transient deactivate: persistent ref", [&] { return m_mgr->deactivateTransientObject(persistent); }, false},
        {"bind: null object", [&] { return m_mgr->bindObjectToName(nullptr, "x"); }, false},
        {"bind: nil object", [&] { return m_mgr->bindObjectToName(CORBA::Object::_nil(), "x"); }, false},
        {"bind: null name", [&] { return m_mgr->bindObjectToName(persistent, nullptr); }, false},
        {"bind: empty name", [&] { return m_mgr->bindObjectToName(persistent, ""); }, false},
        {"bind: empty component", [&] { return m_mgr->bindObjectToName(persistent, "a//b"); }, false},
        {"bind: below an object", [&] { return m_mgr->bindObjectToName(persistent, "leaf/child"); }, false},
        {"unbind: null name", [&] { return m_mgr->unbindObject(nullptr); }, false},
        {"unbind: empty name", [&] { return m_mgr->unbindObject(""); }, false},
        {"unbind: unbound", [&] { return m_mgr->unbindObject("nobody"); }, false},
        {"unbind: missing context", [&] { return m_mgr->unbindObject("no/such"); }, false},
        {"resolve: null name", [&] { return m_mgr->resolveObjectByName(nullptr, out); }, true},
        {"resolve: empty name", [&] { return m_mgr->resolveObjectByName("", out); }, true},
        {"resolve: unbound", [&] { return m_mgr->resolveObjectByName("nobody", out); }, true},
        {"resolve: missing context", [&] { return m_mgr->resolveObjectByName("no/such", out); }, true},
        {"resolve: below an object", [&] { return m_mgr->resolveObjectByName("leaf/child", out); }, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        out = reinterpret_cast<CORBA::Object_ptr>(0x1);
        long result = 0;
        EXPECT_EQ("none", systemExceptionOf([&] { result = row.call(); }));
        EXPECT_EQ(-1, result);
        if (row.clearsOut) {
            EXPECT_EQ(nullptr, out);
        }
    }

    // Deactivating twice: the second finds nothing active.
    EXPECT_EQ(0, m_mgr->deactivatePersistentObject(persistent));
    EXPECT_EQ(-1, m_mgr->deactivatePersistentObject(persistent));
    EXPECT_EQ(0, m_mgr->deactivateTransientObject(transient));
    EXPECT_EQ(-1, m_mgr->deactivateTransientObject(transient));
    // Nothing above took a servant count that it kept.
    EXPECT_EQ(0, m_destroyed.load());
}

// A naming service that is down: binding and unbinding pass the ORB's
// system exception up, resolving is a failed resolution (-1, null).
TEST_F(OrbManagerTest, NamingServiceDownFailsBindingAndResolution)
{
    CORBA::Object_ptr raw = nullptr;
    ASSERT_EQ(0, m_mgr->activatePersistentObject(servant("kept"), "kept", raw));
    CORBA::Object_var obj = raw;
    const auto isCommFailure = [](const std::string& name) {
        return name == "TRANSIENT" || name == "COMM_FAILURE" || name == "TIMEOUT";
    };
    const std::vector<std::pair<const char*, std::function<void()>>> throwing = {
        {"bind", [&] { m_mgr->bindObjectToName(obj, "other"); }},
        {"unbind", [&] { m_mgr->unbindObject("kept"); }},
    };
    const auto checkDown = [&] {
        for (const auto& [what, call] : throwing) {
            SCOPED_TRACE(what);
            EXPECT_PRED1(isCommFailure, systemExceptionOf(call));
        }
        CORBA::Object_ptr out = reinterpret_cast<CORBA::Object_ptr>(0x1);
        long result = 0;
        EXPECT_EQ("none", systemExceptionOf([&] { result = m_mgr->resolveObjectByName("kept", out); }));
        EXPECT_EQ(-1, result);
        EXPECT_EQ(nullptr, out);
    };

    {
        SCOPED_TRACE("down before the naming context was ever used");
        m_names->stop();
        checkDown();
    }

    m_names->restart();
    ASSERT_EQ(0, m_mgr->bindObjectToName(obj, "kept"));

    {
        SCOPED_TRACE("down after the context was resolved and its connection opened");
        m_names->stop();
        checkDown();
    }

    // Back on the same port with its data: the binding made before is there.
    m_names->restart();
    CORBA::Object_ptr found = nullptr;
    ASSERT_EQ(0, m_mgr->resolveObjectByName("kept", found));
    CORBA::Object_var resolved = found;
    EXPECT_EQ("kept:back", echoThrough(resolved, "back"));
}

// The naming service ends (SIGTERM or SIGKILL) and comes back on its port and
// data while the manager holds a connection to it: the first naming call
// afterwards, whichever it is, is made on a new connection and succeeds.
TEST_F(OrbManagerTest, FirstNamingCallAfterARestartSucceeds)
{
    CORBA::Object_ptr raw = nullptr;
    ASSERT_EQ(0, m_mgr->activatePersistentObject(servant("kept"), "kept", raw));
    CORBA::Object_var obj = raw;

    struct Row {
        const char* what;
        std::function<long()> call;
        std::function<void()> check;  // the call's effect, seen afterwards
    };
    CORBA::Object_var resolved;
    const Row rows[] = {
        {"resolve",
         [&] {
             CORBA::Object_ptr out = nullptr;
             const long result = m_mgr->resolveObjectByName("kept", out);
             resolved = out;
             return result;
         },
         [&] { EXPECT_EQ("kept:fresh", echoThrough(resolved, "fresh")); }},
        {"bind", [&] { return m_mgr->bindObjectToName(obj, "zr.ctx/again"); },
         [&] {
             CORBA::Object_ptr out = nullptr;
             ASSERT_EQ(0, m_mgr->resolveObjectByName("zr.ctx/again", out));
             CORBA::release(out);
         }},
        {"unbind", [&] { return m_mgr->unbindObject("kept"); },
         [&] {
             CORBA::Object_ptr out = nullptr;
             EXPECT_EQ(-1, m_mgr->resolveObjectByName("kept", out));
         }},
    };
    for (const bool killed : {false, true}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.what) + (killed ? " after SIGKILL" : " after SIGTERM"));
            // A connection to the naming service is open and in use.
            ASSERT_EQ(0, m_mgr->bindObjectToName(obj, "kept"));
            if (killed)
                ::kill(m_names->pid(), SIGKILL);
            m_names->restart();
            long result = 0;
            EXPECT_EQ("none", systemExceptionOf([&] { result = row.call(); }));
            EXPECT_EQ(0, result);
            row.check();
        }
    }
}

TEST_F(OrbManagerTest, OneManagerCountedByItsUsers)
{
    ZrSfwOrbManager* second = nullptr;
    ASSERT_EQ(0, ZrSfwOrbManager::getObject(second));
    EXPECT_EQ(m_mgr, second);
    CORBA::ORB_ptr first = m_mgr->orb();

    // Giving back without destroy keeps the ORB even at count 0.
    EXPECT_EQ(1, second->releaseObject(true));
    EXPECT_EQ(0, m_mgr->releaseObject(false));
    EXPECT_EQ(-1, m_mgr->releaseObject(false)) << "no user left";
    EXPECT_EQ(first, m_mgr->orb());
    ASSERT_EQ(0, ZrSfwOrbManager::getObject(second));
    EXPECT_EQ(first, m_mgr->orb());

    // The last one out with destroy ends the ORB; a kept pointer finds none.
    EXPECT_EQ(0, second->releaseObject(true));
    EXPECT_TRUE(CORBA::is_nil(m_mgr->orb()));
    CORBA::Object_ptr out = nullptr;
    EXPECT_EQ(-1, m_mgr->activateTransientObject(servant("late"), out));
    EXPECT_EQ(-1, m_mgr->resolveObjectByName("x", out));
    EXPECT_EQ(-1, m_mgr->releaseObject(true));

    // A later getObject makes a new ORB that works.
    m_mgr = nullptr;
    createOrb({});
    ASSERT_EQ(0, m_mgr->activateTransientObject(servant("renewed"), out));
    CORBA::Object_var obj = out;
    ASSERT_EQ(0, m_mgr->bindObjectToName(obj, "Renewed"));
    ASSERT_EQ(0, m_mgr->resolveObjectByName("Renewed", out));
    CORBA::Object_var resolved = out;
    EXPECT_EQ("renewed:r", echoThrough(resolved, "r"));
}

TEST_F(OrbManagerTest, AnOrbThatCannotBeInitialisedIsMinusOne)
{
    destroyOrb();
    setOrbArgs({"-ORBnoSuchOptionAtAll", "1"});
    ZrSfwOrbManager* mgr = reinterpret_cast<ZrSfwOrbManager*>(0x1);
    EXPECT_EQ(-1, ZrSfwOrbManager::getObject(mgr));
    EXPECT_EQ(nullptr, mgr);

    // The failure leaves nothing behind: good options work again.
    createOrb({});
    CORBA::Object_ptr out = nullptr;
    EXPECT_EQ(-1, m_mgr->resolveObjectByName("nobody", out));
}

TEST_F(OrbManagerTest, NoNameServiceIsMinusOne)
{
    destroyOrb();
    // Nothing but the command line may name a NameService here.
    setenv("OMNIORB_CONFIG", "/dev/null", 1);
    unsetenv("ORBInitRef");
    unsetenv("ORBDefaultInitRef");
    setOrbArgs({"-ORBInitRef", "SomethingElse=" + m_names->corbaloc()});
    ASSERT_EQ(0, ZrSfwOrbManager::getObject(m_mgr));

    CORBA::Object_ptr raw = nullptr;
    ASSERT_EQ(0, m_mgr->activateTransientObject(servant("lonely"), raw));
    CORBA::Object_var obj = raw;
    CORBA::Object_ptr out = nullptr;
    EXPECT_EQ(-1, m_mgr->bindObjectToName(obj, "x"));
    EXPECT_EQ(-1, m_mgr->unbindObject("x"));
    EXPECT_EQ(-1, m_mgr->resolveObjectByName("x", out));
    EXPECT_EQ(nullptr, out);
}

TEST_F(OrbManagerTest, PersistentReferencesSurviveARestartOnAFixedEndpoint)
{
    const std::string endPoint = "giop:tcp:127.0.0.1:" + std::to_string(zrtest::freeLoopbackPort());
    destroyOrb();
    createOrb({"-ORBendPoint", endPoint});

    CORBA::Object_ptr raw = nullptr;
    ASSERT_EQ(0, m_mgr->activatePersistentObject(servant("first"), "Survivor", raw));
    CORBA::Object_var persistent = raw;
    ASSERT_EQ(0, m_mgr->activateTransientObject(servant("short"), raw));
    CORBA::Object_var transient = raw;
    CORBA::String_var persistentIor = m_mgr->orb()->object_to_string(persistent);
    CORBA::String_var transientIor = m_mgr->orb()->object_to_string(transient);
    persistent = CORBA::Object::_nil();
    transient = CORBA::Object::_nil();

    // The "server" restarts: a new ORB on the same endpoint publishes again.
    destroyOrb();
    createOrb({"-ORBendPoint", endPoint});
    ASSERT_EQ(0, m_mgr->activatePersistentObject(servant("second"), "Survivor", raw));
    CORBA::release(raw);

    CORBA::Object_var oldPersistent = m_mgr->orb()->string_to_object(persistentIor);
    EXPECT_EQ("second:still", echoThrough(oldPersistent, "still"));
    CORBA::Object_var oldTransient = m_mgr->orb()->string_to_object(transientIor);
    EXPECT_EQ("OBJECT_NOT_EXIST", systemExceptionOf([&] { echoThrough(oldTransient, "gone"); }));
}

// A servant whose destructor waits until the test lets it go: the ORB's
// destroy, which ends the servants the POAs still hold, waits for it.
class SlowToEndServant : public EchoServant {
public:
    SlowToEndServant(std::shared_future<void> go, std::promise<void>& ending)
        : EchoServant("slow"), m_go(std::move(go)), m_ending(ending)
    {
    }
    ~SlowToEndServant() override
    {
        m_ending.set_value();
        m_go.wait();
    }

private:
    std::shared_future<void> m_go;
    std::promise<void>& m_ending;
};

// getObject while the last user's destroy still runs waits for its end and
// then makes a new ORB: it never hands out the ORB being destroyed, nor makes
// a second one beside it.
TEST_F(OrbManagerTest, GetObjectWaitsForARunningDestroy)
{
    std::promise<void> go, ending;
    CORBA::Object_ptr raw = nullptr;
    auto* slow = new SlowToEndServant(go.get_future().share(), ending);
    ASSERT_EQ(0, m_mgr->activateTransientObject(slow, raw));
    CORBA::release(raw);
    slow->_remove_ref();  // the root POA holds the last count

    std::future<long> destroyed = std::async(std::launch::async, [this] { return m_mgr->releaseObject(true); });
    ASSERT_EQ(std::future_status::ready, ending.get_future().wait_for(std::chrono::seconds(20)))
        << "the destroy did not reach the servant";
    ZrSfwOrbManager* again = nullptr;
    std::future<long> got = std::async(std::launch::async, [&] { return ZrSfwOrbManager::getObject(again); });
    // While the destroy runs, getObject waits.
    EXPECT_EQ(std::future_status::timeout, got.wait_for(std::chrono::milliseconds(300)))
        << "getObject returned during the destroy";
    go.set_value();
    ASSERT_EQ(std::future_status::ready, destroyed.wait_for(std::chrono::seconds(20)));
    EXPECT_EQ(0, destroyed.get());
    ASSERT_EQ(std::future_status::ready, got.wait_for(std::chrono::seconds(20)));
    EXPECT_EQ(0, got.get());
    m_mgr = again;  // the new ORB, given back by TearDown
    ASSERT_NE(nullptr, m_mgr);
    CORBA::Object_ptr out = nullptr;
    ASSERT_EQ(0, m_mgr->activateTransientObject(servant("after"), out));
    CORBA::Object_var after = out;
    EXPECT_EQ("after:x", echoThrough(after, "x"));
    EXPECT_EQ(0, m_mgr->deactivateTransientObject(after));
}

TEST_F(OrbManagerTest, ConcurrentCallersShareTheManager)
{
    constexpr int kThreads = 8;
    constexpr int kRounds = 40;
    CORBA::Object_ptr raw = nullptr;
    ASSERT_EQ(0, m_mgr->activatePersistentObject(servant("shared"), "Shared", raw));
    CORBA::Object_var shared = raw;
    ASSERT_EQ(0, m_mgr->bindObjectToName(shared, "Shared"));

    std::vector<EchoServant*> mine;
    for (int i = 0; i < kThreads; ++i)
        mine.push_back(servant("t" + std::to_string(i)));
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            try {
                for (int round = 0; round < kRounds; ++round) {
                    ZrSfwOrbManager* mgr = nullptr;
                    if (ZrSfwOrbManager::getObject(mgr) != 0) {
                        ++failures;
                        continue;
                    }
                    CORBA::Object_ptr out = nullptr;
                    if (mgr->activateTransientObject(mine[i], out) != 0) {
                        ++failures;
                    } else {
                        CORBA::Object_var obj = out;
                        if (echoThrough(obj, "c") != "t" + std::to_string(i) + ":c")
                            ++failures;
                        if (mgr->deactivateTransientObject(obj) != 0)
                            ++failures;
                    }
                    if (round % 8 == 0) {
                        if (mgr->resolveObjectByName("Shared", out) != 0)
                            ++failures;
                        CORBA::release(out);
                    }
                    mgr->releaseObject(false);
                }
            } catch (const CORBA::Exception& e) {
                ADD_FAILURE() << "thread " << i << ": " << e._name();
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(0, failures.load());
    EXPECT_EQ(0, m_destroyed.load());
}

}  // namespace
