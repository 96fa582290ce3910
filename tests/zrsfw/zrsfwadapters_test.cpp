// The framework's adapter host and adapter manager with creators that behave
// like a module's (they finish and delete their adapter on the last or a
// forced release), the service and adapter bases, and the adapters' trace
// channel.
#include <zrsfw/zrsfwhmiservice.h>
#include <zrsfw/zrsfwhmiserviceadapter.h>
#include <zrsfw/zrsfworbmanager.h>
#include <zrsfw/zrsfwsvcadp.h>
#include <zrtrc/zrtrctesting.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

void setOrbArgs(std::vector<std::string> args)
{
    std::vector<char*> argv;
    for (std::string& t : args)
        argv.push_back(&t[0]);
    ZrSfwOrbManager::setProcessArguments(static_cast<int>(argv.size()), argv.data());
}

class TestAdapter : public ZrSfwHmiServiceAdapter {
public:
    using ZrSfwHmiServiceAdapter::fini;
    using ZrSfwHmiServiceAdapter::getOrbManager;
    using ZrSfwHmiServiceAdapter::init;

    int initWith(const std::string& service)
    {
        std::string object = "Object";
        std::string name = service;
        char* argv[] = {&object[0], &name[0], nullptr};
        return init(2, argv);
    }
};

class TestService : public ZrSfwHmiService {
public:
    using ZrSfwHmiService::fini;
    using ZrSfwHmiService::getOrbManager;
    using ZrSfwHmiService::init;
};

// Every call the framework made on a creator, in order.
struct CallLog {
    std::mutex lock;
    std::vector<std::string> calls;
    void add(const std::string& call)
    {
        std::lock_guard<std::mutex> guard(lock);
        calls.push_back(call);
    }
};

// A creator as a module has one: it owns one adapter, initialised under its
// name; the last or a forced release finishes the adapter (which tells the
// framework) and ends the creator. An ended creator keeps its memory here so
// that a call on it is seen as a failure instead of a crash.
class FakeCreator : public ZrSfwSvcAdpRefCount {
public:
    FakeCreator(CallLog& log, std::string name) : m_log(log), m_name(std::move(name))
    {
        m_adapter = std::make_unique<TestAdapter>();
        EXPECT_EQ(0, m_adapter->initWith(m_name));
    }

    long addRef() override { return alive("addRef()") ? ++m_count : -1; }
    long removeRef() override { return alive("removeRef()") ? --m_count : -1; }
    long release(bool force) override
    {
        if (!alive(force ? "release(true)" : "release(false)"))
            return -1;
        if (--m_count != 0 && !(force && !m_ignoreForce))
            return m_count;
        end();
        return 0;
    }
    long serviceCreated(const char*) override { return alive("serviceCreated()") ? 0 : -1; }
    long serviceRemoved(const char*) override { return alive("serviceRemoved()") ? 0 : -1; }
    long onAdapterShutdown() override
    {
        if (!alive("onAdapterShutdown()"))
            return -1;
        if (m_adapter)
            m_adapter->onAdapterShutdown();
        if (m_onShutdown)
            m_onShutdown();
        return 0;
    }
    long deleteAdapter() override
    {
        if (alive("deleteAdapter()"))
            end();
        return 0;
    }

    const std::string& name() const { return m_name; }
    bool ended() const { return m_ended; }
    // Plug-ins: run at onAdapterShutdown; make release(true) act as release(false).
    std::function<void()> m_onShutdown;
    bool m_ignoreForce = false;

private:
    bool alive(const std::string& call)
    {
        m_log.add(m_name + "." + call);
        if (m_ended)
            ADD_FAILURE() << call << " on the ended creator " << m_name;
        return !m_ended;
    }
    void end()
    {
        m_adapter->fini();
        m_adapter.reset();
        m_ended = true;
    }

    CallLog& m_log;
    std::string m_name;
    std::unique_ptr<TestAdapter> m_adapter;
    long m_count = 1;
    bool m_ended = false;
};

// The host and the manager remember and shut down alike.
template <typename T>
class CreatorListTest : public ::testing::Test {
protected:
    FakeCreator* announce(const std::string& name)
    {
        m_creators.push_back(std::make_unique<FakeCreator>(m_log, name));
        EXPECT_EQ(0, m_owner.onAdapterCreated(m_creators.back().get(), name.c_str()));
        return m_creators.back().get();
    }

    CallLog m_log;
    std::vector<std::unique_ptr<FakeCreator>> m_creators;  // outlive m_owner
    T m_owner;
};

using Owners = ::testing::Types<ZrSfwAdapterHost, ZrSfwAdapterManager>;
TYPED_TEST_SUITE(CreatorListTest, Owners);

TYPED_TEST(CreatorListTest, ForgetsACreatorWhenItsAdapterIsFinished)
{
    FakeCreator* a = this->announce("svcA");
    this->announce("svcB");
    this->announce("svcC");
    EXPECT_EQ(3u, this->m_owner.adapterCount());
    EXPECT_EQ(-1, this->m_owner.onAdapterCreated(nullptr, "svcN"));

    // svcA's last reference goes: its adapter is finished, the creator ends.
    EXPECT_EQ(0, a->release(false));
    EXPECT_EQ(2u, this->m_owner.adapterCount());

    this->m_log.calls.clear();
    this->m_owner.shutdownAdapters();
    EXPECT_EQ((std::vector<std::string>{"svcB.onAdapterShutdown()", "svcB.release(true)",
                                        "svcC.onAdapterShutdown()", "svcC.release(true)"}),
              this->m_log.calls);
    EXPECT_EQ(0u, this->m_owner.adapterCount());

    this->m_log.calls.clear();
    this->m_owner.shutdownAdapters();
    EXPECT_TRUE(this->m_log.calls.empty());
}

// Service names that differ only outside Latin-1 reach the framework as one
// text: their creators are two adapters all the same, each forgotten only
// when its own adapter is finished.
TYPED_TEST(CreatorListTest, CreatorsUnderOneNameAreKeptApart)
{
    FakeCreator* first = this->announce("a?");
    this->announce("a?");
    this->announce("a?");
    EXPECT_EQ(3u, this->m_owner.adapterCount());

    EXPECT_EQ(0, first->release(false));
    EXPECT_EQ(2u, this->m_owner.adapterCount());

    this->m_log.calls.clear();
    this->m_owner.shutdownAdapters();
    EXPECT_EQ((std::vector<std::string>{"a?.onAdapterShutdown()", "a?.release(true)", "a?.onAdapterShutdown()",
                                        "a?.release(true)"}),
              this->m_log.calls);
    EXPECT_EQ(0u, this->m_owner.adapterCount());
    for (const auto& creator : this->m_creators)
        EXPECT_TRUE(creator->ended());
}

// A creator announced again (the same object, as after a second start of
// the same name) is listed once: counted once and shut down once.
TYPED_TEST(CreatorListTest, ACreatorAnnouncedTwiceIsListedOnce)
{
    FakeCreator* twice = this->announce("svcA");
    this->announce("svcB");
    EXPECT_EQ(0, this->m_owner.onAdapterCreated(twice, "svcA"));
    EXPECT_EQ(2u, this->m_owner.adapterCount());

    this->m_log.calls.clear();
    this->m_owner.shutdownAdapters();
    EXPECT_EQ((std::vector<std::string>{"svcB.onAdapterShutdown()", "svcB.release(true)",
                                        "svcA.onAdapterShutdown()", "svcA.release(true)"}),
              this->m_log.calls);
    EXPECT_EQ(0u, this->m_owner.adapterCount());
}

TYPED_TEST(CreatorListTest, ShutdownSkipsACreatorEndedDuringTheShutdown)
{
    FakeCreator* a = this->announce("svcA");
    FakeCreator* b = this->announce("svcB");
    this->announce("svcC");
    // Shutting svcA down ends svcB on the same thread.
    a->m_onShutdown = [b] { b->release(true); };

    this->m_owner.shutdownAdapters();
    EXPECT_EQ((std::vector<std::string>{"svcA.onAdapterShutdown()", "svcB.release(true)", "svcA.release(true)",
                                        "svcC.onAdapterShutdown()", "svcC.release(true)"}),
              this->m_log.calls);
    EXPECT_EQ(0u, this->m_owner.adapterCount());
}

// A creator that ends itself from inside onAdapterShutdown gets no
// release(true) after it.
TYPED_TEST(CreatorListTest, ACreatorEndingItselfInItsShutdownIsNotCalledAgain)
{
    FakeCreator* a = this->announce("svcA");
    this->announce("svcB");
    a->m_onShutdown = [a] { a->release(true); };

    this->m_owner.shutdownAdapters();
    EXPECT_EQ((std::vector<std::string>{"svcA.onAdapterShutdown()", "svcA.release(true)",
                                        "svcB.onAdapterShutdown()", "svcB.release(true)"}),
              this->m_log.calls);
    EXPECT_TRUE(a->ended());
    EXPECT_EQ(0u, this->m_owner.adapterCount());
}

// Whether `owner` is the host or manager installed now (getHost,
// getZrSfwAdapterManager).
bool isInstalled(ZrSfwAdapterHost* owner)
{
    return ZrSfwOrbManager::getHost() == owner;
}
bool isInstalled(ZrSfwAdapterManager* owner)
{
    return ZrSfwOrbManager::getZrSfwAdapterManager() == owner;
}

// An older host or manager that ends while a newer one lives leaves the
// newer one installed, and the newer one still forgets finished adapters.
TYPED_TEST(CreatorListTest, AnOlderOneEndingLeavesTheNewerInstalled)
{
    auto older = std::make_unique<TypeParam>();
    auto newer = std::make_unique<TypeParam>();
    ASSERT_TRUE(isInstalled(newer.get()));
    older.reset();
    EXPECT_TRUE(isInstalled(newer.get()));

    FakeCreator creator(this->m_log, "svcN");
    EXPECT_EQ(0, newer->onAdapterCreated(&creator, "svcN"));
    EXPECT_EQ(1u, newer->adapterCount());
    EXPECT_EQ(0, creator.release(false));
    EXPECT_EQ(0u, newer->adapterCount());
}

TYPED_TEST(CreatorListTest, ACreatorThatOutlivesItsForcedReleaseIsNotCalledAgain)
{
    FakeCreator* a = this->announce("svcA");
    a->addRef();
    a->m_ignoreForce = true;

    this->m_owner.shutdownAdapters();
    EXPECT_FALSE(a->ended());
    EXPECT_EQ(0u, this->m_owner.adapterCount());
    this->m_log.calls.clear();
    this->m_owner.shutdownAdapters();
    EXPECT_TRUE(this->m_log.calls.empty());
    a->release(false);  // its own end still works
    EXPECT_TRUE(a->ended());
}

TEST(AdapterHostAndManagerTest, InstalledWhileTheyLive)
{
    EXPECT_EQ(nullptr, ZrSfwOrbManager::getHost());
    EXPECT_EQ(nullptr, ZrSfwOrbManager::getZrSfwAdapterManager());
    {
        ZrSfwAdapterHost host;
        EXPECT_EQ(&host, ZrSfwOrbManager::getHost());
        EXPECT_EQ(nullptr, ZrSfwOrbManager::getZrSfwAdapterManager());
        {
            ZrSfwAdapterManager manager;
            EXPECT_EQ(&host, ZrSfwOrbManager::getHost());
            EXPECT_EQ(&manager, ZrSfwOrbManager::getZrSfwAdapterManager());
        }
        EXPECT_EQ(nullptr, ZrSfwOrbManager::getZrSfwAdapterManager());
    }
    EXPECT_EQ(nullptr, ZrSfwOrbManager::getHost());
}

TEST(AdapterHostAndManagerTest, AFinishedAdapterIsForgottenByHostAndManager)
{
    CallLog log;
    ZrSfwAdapterHost host;
    ZrSfwAdapterManager manager;
    FakeCreator creator(log, "both");
    host.onAdapterCreated(&creator, "both");
    manager.onAdapterCreated(&creator, "both");
    creator.release(false);
    EXPECT_EQ(0u, host.adapterCount());
    EXPECT_EQ(0u, manager.adapterCount());
}

TEST(AdapterHostAndManagerTest, TheAdapterDestructorForgetsOnlyWhatFiniDidNot)
{
    ZrSfwAdapterManager manager;
    CallLog log;
    FakeCreator stand(log, "stand");  // a live creator to announce as "svc"

    // Destroyed without fini: forgotten all the same.
    auto unfinished = std::make_unique<TestAdapter>();
    ASSERT_EQ(0, unfinished->initWith("svc"));
    manager.onAdapterCreated(&stand, "svc");
    unfinished.reset();
    EXPECT_EQ(0u, manager.adapterCount());

    // Finished, then a new creator of the same name is announced: destroying
    // the old adapter must not forget the new one.
    auto old = std::make_unique<TestAdapter>();
    ASSERT_EQ(0, old->initWith("svc"));
    EXPECT_EQ(0, old->fini());
    manager.onAdapterCreated(&stand, "svc");
    old.reset();
    EXPECT_EQ(1u, manager.adapterCount());
}

// The service and adapter bases hold the manager from init to fini.
struct BaseRow {
    const char* what;
    std::function<int()> init;
    std::function<int()> fini;
    std::function<ZrSfwOrbManager*()> manager;
};

class BasesTest : public ::testing::Test {
protected:
    // The manager's count as the others hold it.
    static long usersBesidesUs()
    {
        ZrSfwOrbManager* mgr = nullptr;
        if (ZrSfwOrbManager::getObject(mgr) != 0)
            return -1;
        return mgr->releaseObject(false);
    }

    std::vector<BaseRow> rows()
    {
        return {
            {"service", [this] { return m_service.init(0, nullptr); }, [this] { return m_service.fini(); },
             [this] { return m_service.getOrbManager(); }},
            {"adapter", [this] { return m_adapter.initWith("base"); }, [this] { return m_adapter.fini(); },
             [this] { return m_adapter.getOrbManager(); }},
        };
    }

    TestService m_service;
    TestAdapter m_adapter;
};

TEST_F(BasesTest, HoldTheManagerFromInitToFini)
{
    for (const BaseRow& row : rows()) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(-1, row.fini()) << "fini before init";
        const long before = usersBesidesUs();
        ASSERT_EQ(0, row.init());
        ZrSfwOrbManager* mgr = nullptr;
        ASSERT_EQ(0, ZrSfwOrbManager::getObject(mgr));
        EXPECT_EQ(mgr, row.manager());
        mgr->releaseObject(false);
        EXPECT_EQ(0, row.init()) << "a second init";
        EXPECT_EQ(before + 1, usersBesidesUs()) << "one count, however often init ran";
        EXPECT_EQ(0, row.fini());
        EXPECT_EQ(nullptr, row.manager());
        EXPECT_EQ(before, usersBesidesUs());
        EXPECT_EQ(-1, row.fini()) << "fini twice";
    }
}

TEST_F(BasesTest, InitIsMinusOneWithoutAnOrb)
{
    ZrSfwOrbManager* mgr = nullptr;
    ASSERT_EQ(0, ZrSfwOrbManager::getObject(mgr));
    ASSERT_EQ(0, mgr->releaseObject(true)) << "nobody else may hold the ORB here";
    setOrbArgs({"-ORBnoSuchOptionAtAll", "1"});
    for (const BaseRow& row : rows()) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(-1, row.init());
        EXPECT_EQ(nullptr, row.manager());
        EXPECT_EQ(-1, row.fini());
    }
    setOrbArgs({});
}

TEST(AdapterNotificationsTest, AreKeptAsState)
{
    TestAdapter adapter;
    EXPECT_TRUE(adapter.isServiceAvailable());
    EXPECT_FALSE(adapter.isShutdownRequested());
    adapter.serviceRemoved("x");
    EXPECT_FALSE(adapter.isServiceAvailable());
    adapter.serviceCreated("x");
    EXPECT_TRUE(adapter.isServiceAvailable());
    adapter.onAdapterShutdown();
    EXPECT_TRUE(adapter.isShutdownRequested());
}

TEST(AdapterTraceTest, WritesThroughTheFacilityUnderZrsfw)
{
    std::vector<zrtrc::Line> lines;
    zrtrc::setSink([&](const zrtrc::Line& l) { lines.push_back(l); });
    TestAdapter adapter;
    adapter.isTraceOn();  // registers "zrsfw"

    const auto regs = zrtrc::registrations();
    auto reg = std::find_if(regs.begin(), regs.end(), [](const zrtrc::Registration& r) { return r.module == "zrsfw"; });
    ASSERT_NE(regs.end(), reg);
    ASSERT_EQ(28u, reg->names.size());
    EXPECT_EQ("Framework", reg->names[0]);
    EXPECT_EQ("Adapter", reg->names[1]);
    EXPECT_EQ("Calls", reg->names[2]);
    for (std::size_t i = 3; i < 28; ++i) {
        EXPECT_EQ("?", reg->names[i]) << i;
        EXPECT_EQ("", reg->descriptions[i]) << i;
    }
    EXPECT_EQ(0x3fffffffu, reg->defaultMask);
    EXPECT_EQ(0x3fffffffu, reg->defaultLevelMask);

    struct Row {
        unsigned int mask;
        unsigned int flags;
        bool written;
    };
    const Row rows[] = {
        {0x3fffffffu, 0, true},   {0x20000002u, 0, true},  {0x1fffffffu, 0, false},  // level 1 < 2
        {0x3ffffffdu, 0, false},  // "Adapter" off
        {0x7fffffffu, 1, false},  // module off
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << row.mask << " flags " << row.flags);
        ASSERT_TRUE(zrtrc::setModuleMask("zrsfw", row.mask));
        ASSERT_TRUE(zrtrc::setModuleFlags("zrsfw", row.flags));
        lines.clear();
        EXPECT_EQ(row.written, adapter.isTraceOn());
        adapter.setTrace("creator::op[1]   >>>>> ");
        adapter.setTrace(nullptr);
        ASSERT_EQ(row.written ? 1u : 0u, lines.size());
        if (row.written) {
            EXPECT_EQ("zrsfw", lines[0].module);
            EXPECT_EQ(0x20000002u, lines[0].mask);
            EXPECT_EQ("creator::op[1]   >>>>> ", lines[0].text);
        }
    }
    zrtrc::setSink({});
}

}  // namespace
