// The sample adapter library's entry points called directly, the way the
// module calls them, to check who owns what they are given; and its
// listener called the way the ORB calls it.
#include "zrtestsample.h"
#include "zrtestrows.h"

#include <gtest/gtest.h>
#include <zrtlcorvelservice/zrtlcorvelentrypoints.h>

#include <corvelsample.hh>

#include <QLibrary>
#include <QMetaMethod>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QStringList>

#include <ostream>

namespace {

using zrtest::operator<<;  // rows print by their names

using namespace zrtest;

// A reference that counts the counts given back to it. omniORB marks a
// local (pseudo) reference with the object pointer 1; CORBA::release on one
// then ends in _remove_ref.
class CountingReference : public virtual CORBA::LocalObject {
public:
    CountingReference() { _PR_setobj(reinterpret_cast<omniObjRef*>(1)); }
    void _add_ref() override { ++m_nAdded; }
    void _remove_ref() override { ++m_nRemoved; }

    int m_nAdded = 0;
    int m_nRemoved = 0;
};

struct CallbackCase {
    const char* name;
    bool adapterAlive;  // the creation's adapter object still exists
};

class SampleCallbackReferenceTest : public ::testing::TestWithParam<CallbackCase> {};

// The module hands the callback's reference over and never releases it, so
// the library must give that count back whatever becomes of the reference,
// at the latest with its adapter object; here it is not subscribed (no
// service, or no adapter object any more).
TEST_P(SampleCallbackReferenceTest, TheLibraryReleasesTheReferenceItIsGiven)
{
    QLibrary lib(QString::fromLatin1(kLibDir) + QStringLiteral("/libcorvelsampleadapter.so"));
    auto getAdapterObject = reinterpret_cast<ZrTlGetAdapterObjectFn>(lib.resolve("getAdapterObject"));
    auto setCorbaObj = reinterpret_cast<ZrTlSetCorbaObjFn>(lib.resolve("setCorbaObj"));
    auto setCorbaCallbackObj = reinterpret_cast<ZrTlSetCorbaCallbackObjFn>(lib.resolve("setCorbaCallbackObj"));
    ASSERT_TRUE(getAdapterObject && setCorbaObj && setCorbaCallbackObj) << lib.errorString().toStdString();

    QObject* adapter = nullptr;
    getAdapterObject(&adapter);
    ASSERT_NE(nullptr, adapter);
    CORBA::Object* service = nullptr;
    setCorbaObj(&service);
    if (!GetParam().adapterAlive) {
        delete adapter;
        adapter = nullptr;
    }

    CountingReference callback;
    setCorbaCallbackObj(&callback);
    delete adapter;
    EXPECT_EQ(1, callback.m_nRemoved - callback.m_nAdded);
}

// The adapter tells of an event with its signal notified, on the thread of
// the listener's call; a slot there may ask the adapter for its events and
// their count while the call is under way, and finds the event among them.
TEST(SampleListenerTest, ASlotOfNotifiedMayReadTheEvents)
{
    QLibrary lib(QString::fromLatin1(kLibDir) + QStringLiteral("/libcorvelsampleadapter.so"));
    auto getAdapterObject = reinterpret_cast<ZrTlGetAdapterObjectFn>(lib.resolve("getAdapterObject"));
    auto getCallBackServant = reinterpret_cast<ZrTlGetCallBackServantFn>(lib.resolve("getCallBackServant"));
    ASSERT_TRUE(getAdapterObject && getCallBackServant) << lib.errorString().toStdString();
    QObject* adapter = nullptr;
    getAdapterObject(&adapter);
    ASSERT_NE(nullptr, adapter);
    TAO_ServantBase* servant = nullptr;
    getCallBackServant(&servant);
    auto* listener = dynamic_cast<POA_CorvelSample::Listener*>(servant);
    ASSERT_NE(nullptr, listener);

    const QMetaObject* meta = adapter->metaObject();
    const QMetaMethod notified = meta->method(meta->indexOfSignal("notified(QString)"));
    for (const char* reader : {"events()", "eventsDropped()"}) {
        const QMetaMethod method = meta->method(meta->indexOfMethod(reader));
        ASSERT_TRUE(QObject::connect(adapter, notified, adapter, method, Qt::DirectConnection)) << reader;
    }
    listener->notify("first");  // the call as the ORB makes it, here on the test's thread
    QStringList events;
    ASSERT_TRUE(QMetaObject::invokeMethod(adapter, "events", Qt::DirectConnection, Q_RETURN_ARG(QStringList, events)));
    EXPECT_EQ(QStringList{QStringLiteral("first")}, events);
    delete adapter;
}

INSTANTIATE_TEST_SUITE_P(Sample, SampleCallbackReferenceTest,
                         ::testing::Values(CallbackCase{"NoService", true}, CallbackCase{"NoAdapterObject", false}),
                         zrtest::RowName());

}  // namespace
