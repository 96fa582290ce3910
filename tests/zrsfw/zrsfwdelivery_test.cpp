// The delivery's CORBA edge in a process of its own ORB, which has no call
// timeout: the bound of each call to a listener is the delivery's, set on
// the listener's reference; the listener bound is IMP_LIMIT; equivalent
// references are one listener.
#include <corvelsample.hh>
#include <gtest/gtest.h>
#include <zrsfw/zrsfwdelivery.h>
#include <zrtestprocess.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

CORBA::ORB_ptr orb()
{
    static CORBA::ORB_ptr s_orb = [] {
        int argc = 0;
        return CORBA::ORB_init(argc, nullptr);
    }();
    return s_orb;
}

// A listener reference to `port` on loopback, under its own object key.
CorvelSample::Listener_ptr listenerAt(int port, const std::string& key)
{
    const std::string loc = "corbaloc::127.0.0.1:" + std::to_string(port) + "/" + key;
    CORBA::Object_var obj = orb()->string_to_object(loc.c_str());
    return CorvelSample::Listener::_unchecked_narrow(obj);
}

// The drops a delivery reported.
class Drops {
public:
    void add(const std::string& why)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_drops.push_back(why);
        m_changed.notify_all();
    }
    // Waits up to `ms` for a drop; the drops so far.
    std::vector<std::string> wait(int ms)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::milliseconds(ms), [this] { return !m_drops.empty(); });
        return m_drops;
    }

private:
    std::mutex m_mutex;  // guards m_drops
    std::condition_variable m_changed;
    std::vector<std::string> m_drops;
};

typedef ZrSfwDelivery<CorvelSample::Listener, std::string> Delivery;

Delivery::Call notify()
{
    return [](CorvelSample::Listener_ptr l, const std::string& e) { l->notify(e.c_str()); };
}

// A listener whose connection is taken and whose call is never answered
// holds a delivery thread for the delivery's call timeout, not for good.
TEST(DeliveryEdge, AListenerThatNeverAnswersFailsAfterTheCallTimeout)
{
    zrtest::SilentListener silent;  // connections complete, nothing answers
    Drops drops;
    ZrSfwDeliveryLimits limits;
    limits.callTimeoutMs = 300;
    Delivery delivery("notify", notify(), [&](const std::string& why) { drops.add(why); }, limits);
    CorvelSample::Listener_var listener = listenerAt(silent.port(), "silent");
    delivery.add(listener);
    delivery.post("hello");
    const std::vector<std::string> seen = drops.wait(10000);
    silent.close();  // ends a call that would still wait
    ASSERT_EQ(1u, seen.size()) << "the call was not bounded by the delivery's call timeout";
    EXPECT_EQ("delivery failed with TIMEOUT on notify, 1 event lost", seen[0]);
}

TEST(DeliveryEdge, ListenersBeyondTheBoundAreRefusedWithImpLimit)
{
    zrtest::SilentListener silent;
    ZrSfwDeliveryLimits limits;
    limits.listeners = 2;
    Delivery delivery("notify", notify(), [](const std::string&) {}, limits);
    CorvelSample::Listener_var first = listenerAt(silent.port(), "first");
    CorvelSample::Listener_var second = listenerAt(silent.port(), "second");
    CorvelSample::Listener_var third = listenerAt(silent.port(), "third");
    const CORBA::ULongLong epoch = delivery.add(first);
    delivery.add(second);
    EXPECT_THROW(delivery.add(third), CORBA::IMP_LIMIT);
    // An equivalent reference, made anew from the same address, is the
    // listener already subscribed, also at the bound.
    CorvelSample::Listener_var again = listenerAt(silent.port(), "first");
    EXPECT_EQ(epoch, delivery.add(again));
    EXPECT_EQ(2u, delivery.figures().listeners);
    delivery.remove(again);
    EXPECT_EQ(1u, delivery.figures().listeners);
    EXPECT_NO_THROW(delivery.add(third));
}

}  // namespace
