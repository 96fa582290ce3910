// The registry and the exported adapter functions. The service name list
// lives as long as the process and never forgets a name, so every case here
// needs a process of its own, as ctest runs them; a case that finds the list
// already used by an earlier case of the same run skips itself.
#include "zrtladptestsupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <typeinfo>

using namespace zrtladptest;
using zrsfwdouble::Call;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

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
        counts[(*n)++] = refCount<T>();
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
    ZrTlCorvelSvcAdapterImpl* first = nullptr;
    ASSERT_EQ(getAdapterPointer(first, "CorvelObject", "corvel"), 0);
    EXPECT_EQ(instanceClassOf(first), 1);
    const std::vector<zrsfwdouble::CallRecord> inits = zrsfwdouble::calls(Call::AdapterInit);
    ASSERT_EQ(inits.size(), 1u);
    EXPECT_THAT(inits[0].argv, ElementsAre("CorvelObject", "corvel"));

    ZrTlCorvelSvcAdapterImpl* second = nullptr;
    ASSERT_EQ(getAdapterPointer(second, "OtherObject", "corvel"), 0);
    EXPECT_EQ(second, first);
    EXPECT_EQ(zrsfwdouble::count(Call::AdapterInit), 1u);
    EXPECT_EQ(refCount<ZrTlCorvelSvcAdapterInst1>(), 2);

    EXPECT_EQ(releaseAdapterPointer("corvel"), 0);
    EXPECT_EQ(refCount<ZrTlCorvelSvcAdapterInst1>(), 1);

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
    zrsfwdouble::clearCalls();
    m_trace.clear();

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
    EXPECT_THAT(zrsfwdouble::calls(), IsEmpty());
    EXPECT_EQ(counts(), std::vector<long>(10, 1));
}

// Names are compared in full: letter case counts, and so do characters
// outside Latin-1, although the texts the creator gets are the same.
TEST_F(RegistryTest, NamesAreComparedExactly)
{
    const QString names[] = {"corvel", "Corvel", QString::fromUtf8("a\xc4\x81"), QString::fromUtf8("a\xc4\x82"), ""};
    for (int i = 0; i < 5; ++i) {
        ZrTlCorvelSvcAdapterImpl* adapter = nullptr;
        ASSERT_EQ(getAdapterPointer(adapter, "obj", names[i]), 0) << i;
        EXPECT_EQ(instanceClassOf(adapter), i + 1) << i;
    }
    const std::vector<zrsfwdouble::CallRecord> inits = zrsfwdouble::calls(Call::AdapterInit);
    ASSERT_EQ(inits.size(), 5u);
    EXPECT_EQ(inits[2].argv.at(1), "a?");
    EXPECT_EQ(inits[3].argv.at(1), "a?");
    EXPECT_EQ(inits[4].argv.at(1), "");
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
    ASSERT_EQ(getAdapterPointer(adapter, "obj", "corvel"), 0);
    EXPECT_EQ(releaseAdapterPointer("corvel"), 0);
    EXPECT_EQ(ZrSfwHmiServiceAdapterCreator<ZrTlCorvelSvcAdapterInst1>::current(), nullptr);
    EXPECT_EQ(zrsfwdouble::count(Call::AdapterFini), 1u);
    EXPECT_EQ(releaseAdapterPointer("corvel"), 0);
    EXPECT_EQ(zrsfwdouble::count(Call::AdapterFini), 1u);

    ASSERT_EQ(getAdapterPointer(adapter, "newobj", "corvel"), 0);
    EXPECT_EQ(instanceClassOf(adapter), 1);
    const std::vector<zrsfwdouble::CallRecord> inits = zrsfwdouble::calls(Call::AdapterInit);
    ASSERT_EQ(inits.size(), 2u);
    EXPECT_THAT(inits[1].argv, ElementsAre("newobj", "corvel"));
}

// The texts the creator and the adapter get are Latin-1 as QString::toLatin1
// gives it, one byte for each UTF-16 code unit, for short names as for names
// too long for a buffer on the stack.
TEST_F(RegistryTest, CreationTextsAreLatin1OfEveryLength)
{
    zrsfwdouble::setHost(true);
    const QString tail = QString::fromUtf8("\xc3\xa9\xc4\x81\xf0\x9f\x98\x80");  // e-acute, a-macron, one surrogate pair
    const int lengths[] = {4, 8, 15, 127, 128, 129, 5000};
    std::vector<std::string> expected;
    for (int i = 0; i < 7; ++i) {
        const QString service = QString(lengths[i] - tail.size(), QLatin1Char('a' + i)) + tail;
        const QString object = tail + QString(lengths[i], QLatin1Char('o'));
        ZrTlCorvelSvcAdapterImpl* adapter = nullptr;
        ASSERT_EQ(getAdapterPointer(adapter, object, service), 0) << lengths[i];
        const std::vector<zrsfwdouble::CallRecord> inits = zrsfwdouble::calls(Call::AdapterInit);
        ASSERT_EQ(inits.size(), static_cast<std::size_t>(i + 1));
        EXPECT_THAT(inits[i].argv, ElementsAre(object.toLatin1().toStdString(), service.toLatin1().toStdString()))
            << lengths[i];
        expected.push_back(service.toLatin1().toStdString());
    }
    std::vector<std::string> announced;
    for (const zrsfwdouble::CallRecord& r : zrsfwdouble::calls(Call::HostOnAdapterCreated))
        announced.push_back(r.name);
    EXPECT_THAT(announced, ElementsAreArray(expected));
}

// A failed creation is passed on, and the name keeps its position.
TEST_F(RegistryTest, FailedCreationIsPassedOn)
{
    zrsfwdouble::setHost(true, -1);
    QObject* adapterObject = reinterpret_cast<QObject*>(0x10);
    EXPECT_EQ(getAdapterObject(adapterObject, "obj", "corvel"), kRefused);
    EXPECT_EQ(adapterObject, nullptr);
    CORBA::Object_ptr obj = nullptr;
    EXPECT_EQ(activateTransientObject(nullptr, obj, "corvel"), kRefused);
    EXPECT_EQ(zrsfwdouble::count(Call::ActivateTransientObject), 0u);

    zrsfwdouble::setHost(true, 0);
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
    zrsfwdouble::clearCalls();

    struct Servant : PortableServer::ServantBase {};
    Servant* servant = new Servant;
    CORBA::Object_ptr obj = nullptr;
    EXPECT_EQ(activateTransientObject(servant, obj, "corvel"), 0);
    ASSERT_NE(obj, nullptr);
    EXPECT_EQ(deactivateTransientObject(obj, "corvel"), 0);
    EXPECT_EQ(refCount<ZrTlCorvelSvcAdapterInst1>(), 1);
    EXPECT_EQ(zrsfwdouble::count(Call::AdapterInit), 0u);

    const std::vector<zrsfwdouble::CallRecord> activations = zrsfwdouble::calls(Call::ActivateTransientObject);
    ASSERT_EQ(activations.size(), 1u);
    EXPECT_EQ(activations[0].servant, servant);
    EXPECT_EQ(activations[0].object, obj);
    const std::vector<zrsfwdouble::CallRecord> deactivations = zrsfwdouble::calls(Call::DeactivateTransientObject);
    ASSERT_EQ(deactivations.size(), 1u);
    EXPECT_EQ(deactivations[0].object, obj);

    // A failed activation does not show in the result.
    zrsfwdouble::setResult(Call::DeactivateTransientObject, -1);
    EXPECT_EQ(deactivateTransientObject(obj, "corvel"), 0);
    CORBA::release(obj);
    servant->_remove_ref();
}

// Without an adapter the operation makes one with an empty object name for
// the call and ends it again.
TEST_F(RegistryTest, TransientOperationWithoutAdapterMakesOneForTheCall)
{
    CORBA::Object_ptr obj = CORBA::Object::_nil();
    EXPECT_EQ(deactivateTransientObject(obj, "corvel"), 0);
    const std::vector<zrsfwdouble::CallRecord> inits = zrsfwdouble::calls(Call::AdapterInit);
    ASSERT_EQ(inits.size(), 1u);
    EXPECT_THAT(inits[0].argv, ElementsAre("", "corvel"));
    EXPECT_EQ(zrsfwdouble::count(Call::DeactivateTransientObject), 1u);
    EXPECT_EQ(zrsfwdouble::count(Call::AdapterFini), 1u);
    EXPECT_EQ(ZrSfwHmiServiceAdapterCreator<ZrTlCorvelSvcAdapterInst1>::current(), nullptr);
}

// In manager mode the registry's variables, which end with each call, are
// not recorded: the teardown has none to clear.
TEST_F(RegistryTest, ManagerModeRecordsNoRegistryVariable)
{
    zrsfwdouble::setAdapterManager(true);
    QObject* adapterObject = nullptr;
    ASSERT_EQ(getAdapterObject(adapterObject, "obj", "corvel"), 0);
    ASSERT_EQ(getAdapterObject(adapterObject, "obj", "corvel"), 0);
    CORBA::Object_ptr obj = nullptr;
    activateTransientObject(nullptr, obj, "corvel");
    EXPECT_EQ(ZrSfwHmiServiceAdapterCreator<ZrTlCorvelSvcAdapterInst1>::handOutCount(), 0u);
    EXPECT_EQ(zrsfwdouble::shutdownAdapters(), 1u);
    EXPECT_EQ(ZrSfwHmiServiceAdapterCreator<ZrTlCorvelSvcAdapterInst1>::current(), nullptr);
    for (const std::string& l : zrsfwdouble::traceLines())
        EXPECT_EQ(l.find("Freed the gecachet Adapter:"), std::string::npos) << l;
    CORBA::release(obj);
}

}  // namespace
