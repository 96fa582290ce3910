// The registry and the exported adapter functions. The service name list
// lives as long as the process and never forgets a name, so every case here
// needs a process of its own, as ctest runs them; a case that finds the list
// already used by an earlier case of the same run skips itself.
#include "zrtladptestsupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <typeinfo>

using namespace zrtladptest;
using ::testing::_;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::Invoke;
using ::testing::IsEmpty;
using ::testing::Return;
using ::testing::StrEq;

namespace {

struct ClassOf {
    const ZrTlCorvelSvcAdapterImpl* adapter;
    int* found;
    int* n;
    template <class T>
    void operator()() const
    {
        ++*n;
        if (adapter && typeid(*adapter) == typeid(T))
            *found = *n;
    }
};

// The instance class of an adapter, 1 to 10, or 0 for none.
int instanceClassOf(const ZrTlCorvelSvcAdapterImpl* adapter)
{
    int found = 0;
    int n = 0;
    forEachInstanceClass(ClassOf{adapter, &found, &n});
    return found;
}

struct CountOf {
    long* counts;
    int* n;
    template <class T>
    void operator()() const
    {
        counts[(*n)++] = ZrTlCreatorProbe<T>::refCount();
    }
};

// The current count of each of the ten classes, -100 where there is none.
std::vector<long> counts()
{
    std::vector<long> out(10);
    int n = 0;
    forEachInstanceClass(CountOf{out.data(), &n});
    return out;
}

ModuleTrace::Line registryLine(const std::string& text)
{
    return ModuleTrace::Line{text, 0x20020002, ZRTL_SRC_SVCADAPTER};
}

ZrTlCorvelSvcAdapterImpl* const kUntouched = reinterpret_cast<ZrTlCorvelSvcAdapterImpl*>(0x10);

// The names the host was told, in order, in a list of its own.
struct AnnouncedNames {
    std::mutex lock;
    std::vector<std::string> names;  // guarded by lock
    void noteIn(TestAdapterHost& host)
    {
        ON_CALL(host, onAdapterCreated).WillByDefault(Invoke([this, &host](ZrSfwSvcAdpRefCount* c, const char* n) {
            {
                std::lock_guard<std::mutex> guard(lock);
                names.push_back(n ? n : "(null)");
            }
            return host.accept(c, n);
        }));
    }
};

class RegistryTest : public AdapterSideTest {
protected:
    void SetUp() override
    {
        static bool s_listUsed = false;
        if (s_listUsed)
            GTEST_SKIP() << "needs a fresh service name list: run each case in a process of its own";
        s_listUsed = true;
        AdapterSideTest::SetUp();
    }
};

TEST_F(RegistryTest, FirstRequestAddsTheNameLaterOnesShare)
{
    TestAdapterHost host;
    EXPECT_CALL(m_orb, resolveObjectByName(StrEq("CorvelObject"), _)).Times(1);
    EXPECT_CALL(m_orb, resolveObjectByName(StrEq("OtherObject"), _)).Times(0);
    EXPECT_CALL(host, onAdapterCreated(_, StrEq("corvel"))).Times(1);
    ZrTlCorvelSvcAdapterImpl* first = nullptr;
    ASSERT_EQ(getAdapterPointer(first, "CorvelObject", "corvel"), 0);
    EXPECT_EQ(instanceClassOf(first), 1);

    ZrTlCorvelSvcAdapterImpl* second = nullptr;
    ASSERT_EQ(getAdapterPointer(second, "OtherObject", "corvel"), 0);
    EXPECT_EQ(second, first);
    EXPECT_EQ(ZrTlCreatorProbe<ZrTlCorvelSvcAdapterInst1>::refCount(), 2);

    EXPECT_EQ(releaseAdapterPointer("corvel"), 0);
    EXPECT_EQ(ZrTlCreatorProbe<ZrTlCorvelSvcAdapterInst1>::refCount(), 1);

    // The adapter-side lines of the module trace (the library "corvel" does
    // not exist) are left out.
    std::vector<ModuleTrace::Line> registryLines;
    for (const ModuleTrace::Line& l : m_trace.lines()) {
        if (l.file == ZRTL_SRC_SVCADAPTER)
            registryLines.push_back(l);
    }
    EXPECT_THAT(registryLines,
                ElementsAre(registryLine("getAdapterPointer corvel"), registryLine("Add corvel for CorvelObject"),
                            registryLine("getAdapterPointer corvel"), registryLine("releaseAdapterPointer corvel")));
}

// Positions in the order of first request select the classes; the eleventh
// name is listed but never gets one, and nothing uses a missing adapter.
TEST_F(RegistryTest, EleventhNameHasNoInstanceClass)
{
    for (int i = 0; i < 10; ++i) {
        ZrTlCorvelSvcAdapterImpl* adapter = nullptr;
        ASSERT_EQ(getAdapterPointer(adapter, "obj", QString("name%1").arg(i)), 0);
        EXPECT_EQ(instanceClassOf(adapter), i + 1);
    }
    EXPECT_EQ(counts(), std::vector<long>(10, 1));
    m_trace.clear();
    // Nothing reaches the framework.
    EXPECT_CALL(m_orb, getObject()).Times(0);
    EXPECT_CALL(m_orb, releaseObject(_)).Times(0);
    EXPECT_CALL(m_orb, resolveObjectByName(_, _)).Times(0);
    EXPECT_CALL(m_orb, activateTransientObject(_, _)).Times(0);
    EXPECT_CALL(m_orb, deactivateTransientObject(_)).Times(0);

    ZrTlCorvelSvcAdapterImpl* adapter = kUntouched;
    EXPECT_EQ(getAdapterPointer(adapter, "obj", "eleventh"), -1);
    EXPECT_EQ(adapter, kUntouched);
    EXPECT_EQ(getAdapterPointer(adapter, "obj", "eleventh"), -1);
    QObject* adapterObject = reinterpret_cast<QObject*>(0x10);
    EXPECT_EQ(getAdapterObject(adapterObject, "obj", "eleventh"), -1);
    EXPECT_EQ(adapterObject, nullptr);
    EXPECT_EQ(releaseAdapterPointer("eleventh"), -1);
    EXPECT_EQ(releaseAdapterObject("eleventh"), -1);
    CORBA::Object_ptr obj = nullptr;
    EXPECT_EQ(activateTransientObject(nullptr, obj, "eleventh"), -1);
    EXPECT_EQ(deactivateTransientObject(obj, "eleventh"), -1);

    EXPECT_THAT(m_trace.lines(),
                ElementsAre(registryLine("getAdapterPointer eleventh"), registryLine("Add eleventh for obj"),
                            registryLine("getAdapterPointer eleventh"), registryLine("getAdapterPointer eleventh"),
                            registryLine("releaseAdapterPointer eleventh"),
                            registryLine("releaseAdapterPointer eleventh"), registryLine("getAdapterPointer eleventh"),
                            registryLine("getAdapterPointer eleventh")));
    EXPECT_EQ(counts(), std::vector<long>(10, 1));
    m_orb.restoreDefaults();  // the teardown ends the ten
}

// Names are compared in full: letter case counts, and so do characters
// outside Latin-1, although the texts the creator gets are the same, and a
// name that begins or ends another. Equal texts are one name, whatever
// strings carry them: a copy of its own, and the null string for "".
TEST_F(RegistryTest, NamesAreComparedExactly)
{
    TestAdapterHost host;
    AnnouncedNames announced;
    announced.noteIn(host);
    const QString names[] = {"corvel", "Corvel", "corve", "corvelx", QString::fromUtf8("a\xc4\x81"),
                             QString::fromUtf8("a\xc4\x82"), ""};
    const int n = static_cast<int>(sizeof names / sizeof names[0]);
    for (int i = 0; i < n; ++i) {
        ZrTlCorvelSvcAdapterImpl* adapter = nullptr;
        ASSERT_EQ(getAdapterPointer(adapter, "obj", names[i]), 0) << i;
        EXPECT_EQ(instanceClassOf(adapter), i + 1) << i;
    }
    EXPECT_THAT(announced.names, ElementsAre("corvel", "Corvel", "corve", "corvelx", "a?", "a?", ""));

    for (int i = 0; i < n; ++i) {
        const QString copy = i == n - 1 ? QString() : QString(names[i].constData(), names[i].size());
        ZrTlCorvelSvcAdapterImpl* adapter = nullptr;
        ASSERT_EQ(getAdapterPointer(adapter, "obj", copy), 0) << i;
        EXPECT_EQ(instanceClassOf(adapter), i + 1) << i;
    }
    EXPECT_EQ(counts(), std::vector<long>({2, 2, 2, 2, 2, 2, 2, -100, -100, -100}));
    EXPECT_EQ(announced.names.size(), static_cast<std::size_t>(n));
}

// At the edge of Latin-1: U+00FF is the one byte 0xff in both texts, U+0100
// the first character that becomes '?'.
TEST_F(RegistryTest, TextsKeepU00FFAndReplaceU0100)
{
    TestAdapterHost host;
    AnnouncedNames announced;
    announced.noteIn(host);
    EXPECT_CALL(m_orb, resolveObjectByName(StrEq("o\xff"), _)).Times(1);
    EXPECT_CALL(m_orb, resolveObjectByName(StrEq("o?"), _)).Times(1);
    ZrTlCorvelSvcAdapterImpl* adapter = nullptr;
    ASSERT_EQ(getAdapterPointer(adapter, QString::fromUtf8("o\xc3\xbf"), QString::fromUtf8("s\xc3\xbf")), 0);
    ASSERT_EQ(getAdapterPointer(adapter, QString::fromUtf8("o\xc4\x80"), QString::fromUtf8("s\xc4\x80")), 0);
    EXPECT_THAT(announced.names, ElementsAre("s\xff", "s?"));
}

TEST_F(RegistryTest, ReleaseOfAnUnknownNameChangesNothing)
{
    EXPECT_EQ(releaseAdapterPointer("never"), -1);
    EXPECT_THAT(m_trace.lines(), ElementsAre(registryLine("releaseAdapterPointer never")));
    ZrTlCorvelSvcAdapterImpl* adapter = nullptr;
    ASSERT_EQ(getAdapterPointer(adapter, "obj", "first"), 0);
    EXPECT_EQ(instanceClassOf(adapter), 1);
}

TEST_F(RegistryTest, LastReleaseEndsTheAdapterTheNextRequestMakesANewOne)
{
    ZrTlCorvelSvcAdapterImpl* adapter = nullptr;
    TestAdapterManager manager;
    ASSERT_EQ(getAdapterPointer(adapter, "obj", "corvel"), 0);
    ASSERT_EQ(manager.adapterCount(), 1u);
    EXPECT_EQ(releaseAdapterPointer("corvel"), 0);
    EXPECT_EQ(ZrTlCreatorProbe<ZrTlCorvelSvcAdapterInst1>::current(), nullptr);
    EXPECT_EQ(manager.adapterCount(), 0u) << "the adapter's fini told the manager";
    EXPECT_CALL(m_orb, releaseObject(_)).Times(0);
    EXPECT_EQ(releaseAdapterPointer("corvel"), 0);
    ::testing::Mock::VerifyAndClearExpectations(&m_orb);

    EXPECT_CALL(m_orb, resolveObjectByName(StrEq("newobj"), _)).Times(1);
    EXPECT_CALL(manager, onAdapterCreated(_, StrEq("corvel"))).Times(1);
    ASSERT_EQ(getAdapterPointer(adapter, "newobj", "corvel"), 0);
    EXPECT_EQ(instanceClassOf(adapter), 1);
}

// The texts the creator and the adapter get are Latin-1 as QString::toLatin1
// gives it, one byte for each UTF-16 code unit, for short names as for names
// too long for a buffer on the stack.
TEST_F(RegistryTest, CreationTextsAreLatin1OfEveryLength)
{
    TestAdapterHost host;
    AnnouncedNames announced;
    announced.noteIn(host);
    const QString tail = QString::fromUtf8("\xc3\xa9\xc4\x81\xf0\x9f\x98\x80");  // e-acute, a-macron, one surrogate pair
    const int lengths[] = {4, 8, 15, 127, 128, 129, 5000};
    std::vector<std::string> expected;
    for (int i = 0; i < 7; ++i) {
        const QString service = QString(lengths[i] - tail.size(), QLatin1Char('a' + i)) + tail;
        const QString object = tail + QString(lengths[i], QLatin1Char('o'));
        ZrTlCorvelSvcAdapterImpl* adapter = nullptr;
        EXPECT_CALL(m_orb, resolveObjectByName(StrEq(object.toLatin1().toStdString()), _)).Times(1);
        ASSERT_EQ(getAdapterPointer(adapter, object, service), 0) << lengths[i];
        expected.push_back(service.toLatin1().toStdString());
    }
    EXPECT_THAT(announced.names, ElementsAreArray(expected));
}

// A failed creation is passed on, and the name keeps its position.
TEST_F(RegistryTest, FailedCreationIsPassedOn)
{
    TestAdapterHost host;
    ON_CALL(host, onAdapterCreated).WillByDefault(Return(-1));
    EXPECT_CALL(m_orb, activateTransientObject(_, _)).Times(0);
    QObject* adapterObject = reinterpret_cast<QObject*>(0x10);
    EXPECT_EQ(getAdapterObject(adapterObject, "obj", "corvel"), kRefused);
    EXPECT_EQ(adapterObject, nullptr);
    CORBA::Object_ptr obj = nullptr;
    EXPECT_EQ(activateTransientObject(nullptr, obj, "corvel"), kRefused);

    ::testing::Mock::VerifyAndClear(&host);
    ON_CALL(host, onAdapterCreated).WillByDefault(Invoke(&host, &TestAdapterHost::accept));
    ZrTlCorvelSvcAdapterImpl* adapter = nullptr;
    ASSERT_EQ(getAdapterPointer(adapter, "obj", "corvel"), 0);
    EXPECT_EQ(instanceClassOf(adapter), 1);
}

// The library named by the service name supplies the adapter object, which
// lives until the last release.
TEST_F(RegistryTest, GetAdapterObjectHandsOutTheLibrarysObject)
{
    const QString service = QString::fromStdString(fixtureName("full"));
    ZrTlAdpFixtureState& state = fixture("full");
    QObject* adapterObject = nullptr;
    ASSERT_EQ(getAdapterObject(adapterObject, "CorvelObject", service), 0);
    ASSERT_NE(adapterObject, nullptr);
    EXPECT_EQ(state.adapterObjectsAlive, 1);
    QObject* again = nullptr;
    ASSERT_EQ(getAdapterObject(again, "CorvelObject", service), 0);
    EXPECT_EQ(again, adapterObject);

    EXPECT_EQ(releaseAdapterObject(service), 0);
    EXPECT_EQ(state.adapterObjectsAlive, 1);
    EXPECT_EQ(releaseAdapterObject(service), 0);
    EXPECT_EQ(state.adapterObjectsAlive, 0);
}

// With an adapter in place the transient operations leave its count alone.
TEST_F(RegistryTest, TransientOperationsThroughAnExistingAdapter)
{
    ZrTlCorvelSvcAdapterImpl* adapter = nullptr;
    ASSERT_EQ(getAdapterPointer(adapter, "obj", "corvel"), 0);

    struct Servant : PortableServer::ServantBase {};
    Servant* servant = new Servant;
    CORBA::Object_ptr obj = nullptr;
    CORBA::Object_ptr made = zrsfwmockorb::newReference();
    EXPECT_CALL(m_orb, getObject()).Times(0);
    EXPECT_CALL(m_orb, resolveObjectByName(_, _)).Times(0);
    {
        ::testing::InSequence order;
        EXPECT_CALL(m_orb, activateTransientObject(servant, _))
            .WillOnce(::testing::DoAll(::testing::SetArgReferee<1>(made), Return(0)));
        EXPECT_CALL(m_orb, deactivateTransientObject(made)).WillOnce(Return(0));
        // A failed deactivation does not show in the result.
        EXPECT_CALL(m_orb, deactivateTransientObject(made)).WillOnce(Return(-1));
    }
    EXPECT_EQ(activateTransientObject(servant, obj, "corvel"), 0);
    EXPECT_EQ(obj, made);
    EXPECT_EQ(deactivateTransientObject(obj, "corvel"), 0);
    EXPECT_EQ(ZrTlCreatorProbe<ZrTlCorvelSvcAdapterInst1>::refCount(), 1);
    EXPECT_EQ(deactivateTransientObject(obj, "corvel"), 0);
    CORBA::release(obj);
    servant->_remove_ref();
}

// Without an adapter the operation makes one with an empty object name for
// the call and ends it again.
TEST_F(RegistryTest, TransientOperationWithoutAdapterMakesOneForTheCall)
{
    TestAdapterManager manager;
    CORBA::Object_ptr obj = CORBA::Object::_nil();
    {
        ::testing::InSequence order;
        EXPECT_CALL(m_orb, resolveObjectByName(StrEq(""), _));
        EXPECT_CALL(manager, onAdapterCreated(_, StrEq("corvel")));
        EXPECT_CALL(m_orb, deactivateTransientObject(_));
    }
    EXPECT_EQ(deactivateTransientObject(obj, "corvel"), 0);
    EXPECT_EQ(manager.adapterCount(), 0u) << "the adapter was finished";
    EXPECT_EQ(ZrTlCreatorProbe<ZrTlCorvelSvcAdapterInst1>::current(), nullptr);
}

// In manager mode the registry's variables, which end with each call, are
// not recorded: the teardown has none to clear.
TEST_F(RegistryTest, ManagerModeRecordsNoRegistryVariable)
{
    TestAdapterManager manager;
    QObject* adapterObject = nullptr;
    ASSERT_EQ(getAdapterObject(adapterObject, "obj", "corvel"), 0);
    ASSERT_EQ(getAdapterObject(adapterObject, "obj", "corvel"), 0);
    CORBA::Object_ptr obj = nullptr;
    activateTransientObject(nullptr, obj, "corvel");
    EXPECT_EQ(ZrTlCreatorProbe<ZrTlCorvelSvcAdapterInst1>::handOutCount(), 0u);
    EXPECT_EQ(manager.adapterCount(), 1u);
    manager.shutdownAdapters();
    EXPECT_EQ(manager.adapterCount(), 0u);
    EXPECT_EQ(ZrTlCreatorProbe<ZrTlCorvelSvcAdapterInst1>::current(), nullptr);
    for (const std::string& l : m_trace.frameworkTexts())
        EXPECT_EQ(l.find("Freed the gecachet Adapter:"), std::string::npos) << l;
    CORBA::release(obj);
}

}  // namespace
