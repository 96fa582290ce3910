// The GoogleMock face of libzrsfwmockorb: a mock of the ORB manager that
// installs itself for its lifetime. Every call does what DefaultCalls does
// until a test says otherwise with ON_CALL or EXPECT_CALL, for example
//
//     ::testing::NiceMock<zrsfwmockorb::MockOrbManager> orb;
//     EXPECT_CALL(orb, bindObjectToName(_, StrEq("Name"))).WillOnce(Return(-1));
//     EXPECT_CALL(orb, resolveObjectByName(_, _)).WillOnce(Throw(CORBA::TRANSIENT()));
//
// For tests only (GoogleMock is linked into the test program, not into the
// library). The mock is thread-safe as GoogleMock mocks are: expectations
// are set before the calls that meet them.
#ifndef ZRSFWMOCKORB_ZRSFWMOCKORBGMOCK_H
#define ZRSFWMOCKORB_ZRSFWMOCKORBGMOCK_H

#include "zrsfwmockorb.h"

#include <gmock/gmock.h>

namespace zrsfwmockorb {

class MockOrbManager : public OrbManagerCalls {
public:
    MockOrbManager()
    {
        restoreDefaults();
        install(this);
    }
    ~MockOrbManager() override { install(nullptr); }

    MOCK_METHOD(long, getObject, (), (override));
    MOCK_METHOD(long, releaseObject, (bool destroyWhenLast), (override));
    MOCK_METHOD(void, setProcessArguments, (int argc, char** argv), (override));
    MOCK_METHOD(long, activatePersistentObject, (TAO_ServantBase * servant, const char* name, CORBA::Object*& obj),
                (override));
    MOCK_METHOD(long, deactivatePersistentObject, (CORBA::Object * obj), (override));
    MOCK_METHOD(long, bindObjectToName, (CORBA::Object * obj, const char* name), (override));
    MOCK_METHOD(long, unbindObject, (const char* name), (override));
    MOCK_METHOD(long, resolveObjectByName, (const char* name, CORBA::Object*& obj), (override));
    MOCK_METHOD(long, activateTransientObject, (TAO_ServantBase * servant, CORBA::Object*& obj), (override));
    MOCK_METHOD(long, deactivateTransientObject, (CORBA::Object * obj), (override));

    // What the calls do by default.
    DefaultCalls& defaults() { return m_default; }

    // Verifies and forgets every expectation and ON_CALL so far; the calls do
    // what DefaultCalls does again.
    void restoreDefaults()
    {
        using ::testing::Invoke;
        ::testing::Mock::VerifyAndClear(this);
        ON_CALL(*this, getObject()).WillByDefault(Invoke(&m_default, &DefaultCalls::getObject));
        ON_CALL(*this, releaseObject).WillByDefault(Invoke(&m_default, &DefaultCalls::releaseObject));
        ON_CALL(*this, activatePersistentObject)
            .WillByDefault(Invoke(&m_default, &DefaultCalls::activatePersistentObject));
        ON_CALL(*this, resolveObjectByName).WillByDefault(Invoke(&m_default, &DefaultCalls::resolveObjectByName));
        ON_CALL(*this, activateTransientObject)
            .WillByDefault(Invoke(&m_default, &DefaultCalls::activateTransientObject));
    }

private:
    DefaultCalls m_default;
};

}  // namespace zrsfwmockorb

#endif
