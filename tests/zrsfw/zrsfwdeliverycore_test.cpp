// The delivery core against fake listeners, without any ORB: order per
// listener, the bounds (events per listener, bytes of all queues,
// listeners), stuck and failing listeners, remove, stop and its drain,
// and the event made once.
#include <zrsfw/zrsfwdeliverycore.h>

#include <gtest/gtest.h>
#include <zrtestrows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using zrtest::operator<<;  // rows print by their names

// A listener that records what it hears. A stuck one keeps every call
// until release(); a failing one answers each call with its failure.
class Fake {
public:
    explicit Fake(int id, bool stuck = false, std::string failure = std::string())
        : m_id(id), m_bStuck(stuck), m_sFailure(std::move(failure))
    {
    }
    int id() const { return m_id; }

    std::string call(const std::string& event)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        ++m_nCalls;
        m_nMostInCall = std::max(m_nMostInCall, ++m_nInCall);
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return !m_bStuck; });
        if (m_pause.count() > 0) {
            lock.unlock();
            std::this_thread::sleep_for(m_pause);
            lock.lock();
        }
        m_heard.push_back(event);
        --m_nInCall;
        m_changed.notify_all();
        return m_sFailure;
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bStuck = false;
        m_changed.notify_all();
    }
    void pauseInEachCall(std::chrono::microseconds pause)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pause = pause;
    }
    // Waits up to 10 s for `calls` calls to have begun.
    bool waitCalls(int calls)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, 10s, [&] { return m_nCalls >= calls; });
    }
    // Waits up to 10 s for `count` events to have been heard.
    bool waitHeard(std::size_t count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, 10s, [&] { return m_heard.size() >= count; });
    }
    std::vector<std::string> heard() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_heard;
    }
    int calls() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_nCalls;
    }
    int mostInCall() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_nMostInCall;
    }

private:
    const int m_id;
    mutable std::mutex m_mutex;  // guards every field below
    std::condition_variable m_changed;
    bool m_bStuck;
    const std::string m_sFailure;
    std::chrono::microseconds m_pause{0};
    std::vector<std::string> m_heard;
    int m_nCalls = 0;
    int m_nInCall = 0;
    int m_nMostInCall = 0;
};
typedef std::shared_ptr<Fake> FakeRef;
typedef ZrSfwDeliveryCore<FakeRef, std::string> Core;

// A core on fakes, with the drops it reported.
class Delivery {
public:
    explicit Delivery(const ZrSfwDeliveryLimits& limits = ZrSfwDeliveryLimits())
        : core([](const FakeRef& f, const std::string& e) { return f->call(e); },
               [](const FakeRef& a, const FakeRef& b) { return a->id() == b->id(); },
               [this](const std::string& why) {
                   std::lock_guard<std::mutex> lock(m_mutex);
                   m_drops.push_back(why);
               },
               limits)
    {
    }
    // Lets every stuck fake go, so that a failed case ends.
    ~Delivery()
    {
        for (const FakeRef& fake : m_fakes)
            fake->release();
    }
    FakeRef add(int id, bool stuck = false, std::string failure = std::string())
    {
        FakeRef fake = std::make_shared<Fake>(id, stuck, std::move(failure));
        EXPECT_TRUE(core.add(fake)) << "listener " << id << " refused";
        m_fakes.push_back(fake);
        return fake;
    }
    std::vector<std::string> drops() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_drops;
    }

    Core core;

private:
    mutable std::mutex m_mutex;  // guards m_drops
    std::vector<std::string> m_drops;
    std::vector<FakeRef> m_fakes;  // added by add, on the test's thread
};

std::vector<std::string> numbered(int count)
{
    std::vector<std::string> events;
    for (int i = 0; i < count; ++i)
        events.push_back("e" + std::to_string(i));
    return events;
}

TEST(DeliveryCore, EachListenerHearsItsEventsInOrderOneCallAtATime)
{
    Delivery d;
    std::vector<FakeRef> fakes;
    for (int id = 0; id < 3; ++id) {
        fakes.push_back(d.add(id));
        fakes.back()->pauseInEachCall(std::chrono::microseconds(200 * id));
    }
    const std::vector<std::string> events = numbered(60);
    for (const std::string& e : events)
        d.core.post(e);
    for (const FakeRef& fake : fakes) {
        ASSERT_TRUE(fake->waitHeard(events.size())) << "listener " << fake->id();
        EXPECT_EQ(events, fake->heard()) << "listener " << fake->id();
        EXPECT_EQ(1, fake->mostInCall()) << "two calls at once to listener " << fake->id();
    }
    EXPECT_TRUE(d.drops().empty());
}

struct BoundCase {
    const char* name;
    bool byBytes;  // the bytes of all queues reach the bound, else one listener's events
    std::size_t limit;
};

class DeliveryBoundTest : public ::testing::TestWithParam<BoundCase> {};

// A stuck listener takes one event into its call and `limit` more into its
// queue; one more drops it, and a good listener beside it hears them all.
TEST_P(DeliveryBoundTest, AListenerIsDroppedAtExactlyTheBound)
{
    const BoundCase& row = GetParam();
    const std::string event(100, 'x');
    ZrSfwDeliveryLimits limits;
    if (row.byBytes)
        limits.queueBytes = row.limit * zrSfwEventBytes(event);
    else
        limits.queueEvents = row.limit;
    Delivery d(limits);
    FakeRef stuck = d.add(1, true);
    FakeRef good = d.add(2);
    const std::uint64_t epoch = d.core.epoch();

    // The good listener takes each event before the next comes, so that
    // only the stuck one is behind.
    d.core.post(event);
    ASSERT_TRUE(stuck->waitCalls(1));
    for (std::size_t i = 1; i <= row.limit; ++i) {
        ASSERT_TRUE(good->waitHeard(i));
        d.core.post(event);
        ASSERT_LE(d.core.figures().queuedBytes, limits.queueBytes);
    }
    ASSERT_TRUE(good->waitHeard(row.limit + 1));
    EXPECT_TRUE(d.drops().empty()) << "dropped before the bound: " << d.drops().front();
    EXPECT_EQ(epoch, d.core.epoch());
    EXPECT_EQ(2u, d.core.figures().listeners);

    d.core.post(event);
    ASSERT_EQ(1u, d.drops().size());
    const std::string cause = row.byBytes ? "the queues are full" : "its queue is full";
    EXPECT_EQ(0u, d.drops()[0].find(cause)) << d.drops()[0];
    EXPECT_NE(std::string::npos, d.drops()[0].find(", " + std::to_string(row.limit + 1) + " events lost"))
        << d.drops()[0];
    const ZrSfwDeliveryFigures f = d.core.figures();
    EXPECT_EQ(1u, f.listeners) << "reported but not dropped";
    EXPECT_EQ(1u, f.droppedListeners);
    EXPECT_EQ(row.limit + 1, f.droppedEvents);
    EXPECT_EQ(epoch + 1, d.core.epoch());
    ASSERT_TRUE(good->waitHeard(row.limit + 2)) << "the good listener missed an event";

    stuck->release();
    d.core.stop(10000);
    EXPECT_EQ(1, stuck->calls()) << "a dropped listener was called again";
    EXPECT_EQ(0u, d.core.figures().queuedBytes);
}

INSTANTIATE_TEST_SUITE_P(Bounds, DeliveryBoundTest,
                         ::testing::Values(BoundCase{"OneEvent", false, 1}, BoundCase{"FiveEvents", false, 5},
                                           BoundCase{"DefaultEvents", false, ZrSfwDeliveryLimits().queueEvents},
                                           BoundCase{"OneEventsBytes", true, 1}, BoundCase{"TenEventsBytes", true, 10}),
                         zrtest::RowName());

TEST(DeliveryCore, AnEventLargerThanTheByteBoundDropsEveryListener)
{
    ZrSfwDeliveryLimits limits;
    limits.queueBytes = 1000;
    Delivery d(limits);
    FakeRef a = d.add(1);
    FakeRef b = d.add(2);
    d.core.post(std::string(1000, 'x'));
    const std::vector<std::string> drops = d.drops();
    ASSERT_EQ(2u, drops.size());
    EXPECT_EQ(0u, drops[0].find("an event of ")) << drops[0];
    EXPECT_EQ(2u, d.core.figures().droppedEvents);
    EXPECT_EQ(0u, d.core.figures().listeners);
    d.core.stop(10000);
    EXPECT_EQ(0, a->calls() + b->calls());
}

// Listeners that keep their calls, more of them than the threads kept, do
// not hold up a listener that answers, and each holds one thread only.
TEST(DeliveryCore, StuckListenersHoldOneThreadEachAndDelayNoOther)
{
    ZrSfwDeliveryLimits limits;
    limits.threads = 2;
    Delivery d(limits);
    std::vector<FakeRef> stuck;
    for (int id = 0; id < 5; ++id)
        stuck.push_back(d.add(id, true));
    FakeRef good = d.add(99);
    const std::vector<std::string> events = numbered(20);
    for (const std::string& e : events)
        d.core.post(e);
    ASSERT_TRUE(good->waitHeard(events.size())) << "a stuck listener held up the good one";
    EXPECT_EQ(events, good->heard());
    for (const FakeRef& fake : stuck) {
        ASSERT_TRUE(fake->waitCalls(1));
        EXPECT_EQ(1, fake->calls()) << "listener " << fake->id();
        EXPECT_EQ(1, fake->mostInCall()) << "listener " << fake->id();
    }
}

// Listeners removed while their calls hang delay no listener either, even
// when every thread is in one of those calls.
TEST(DeliveryCore, CallsToRemovedListenersDelayNoNewOne)
{
    ZrSfwDeliveryLimits limits;
    limits.threads = 1;
    Delivery d(limits);
    std::vector<FakeRef> stuck;
    for (int id = 0; id < 3; ++id)
        stuck.push_back(d.add(id, true));
    d.core.post("held");
    for (const FakeRef& fake : stuck) {
        ASSERT_TRUE(fake->waitCalls(1));
        d.core.remove(fake);
    }
    FakeRef later = d.add(100);
    d.core.post("later");
    EXPECT_TRUE(later->waitHeard(1)) << "calls to removed listeners held up a new one";
}

TEST(DeliveryCore, AFailedCallDropsTheListenerWithWhatItLost)
{
    Delivery d;
    FakeRef failing = d.add(1, true, "TRANSIENT");
    const std::uint64_t epoch = d.core.epoch();
    d.core.post("a");
    ASSERT_TRUE(failing->waitCalls(1));
    d.core.post("b");
    d.core.post("c");
    failing->release();
    d.core.stop(10000);
    ASSERT_EQ(1u, d.drops().size());
    EXPECT_EQ("delivery failed with TRANSIENT, 3 events lost", d.drops()[0]);
    EXPECT_EQ(epoch + 1, d.core.epoch());
    EXPECT_EQ(3u, d.core.figures().droppedEvents);
    EXPECT_EQ(0u, d.core.figures().listeners);
    EXPECT_EQ(1, failing->calls());
}

TEST(DeliveryCore, RemoveDiscardsWhatWasQueuedWithoutADrop)
{
    Delivery d;
    FakeRef fake = d.add(1, true);
    const std::uint64_t epoch = d.core.epoch();
    d.core.post("in the call");
    ASSERT_TRUE(fake->waitCalls(1));
    d.core.post("queued 1");
    d.core.post("queued 2");
    d.core.remove(std::make_shared<Fake>(1));
    EXPECT_EQ(0u, d.core.figures().queuedBytes);
    EXPECT_EQ(1u, d.core.figures().callsNow);
    fake->release();
    d.core.stop(10000);
    EXPECT_EQ(0u, d.core.figures().callsNow);
    EXPECT_EQ(std::vector<std::string>{"in the call"}, fake->heard());
    EXPECT_TRUE(d.drops().empty());
    EXPECT_EQ(epoch, d.core.epoch());
    EXPECT_EQ(0u, d.core.figures().droppedEvents);
}

TEST(DeliveryCore, TheSameListenerAddedTwiceIsOne)
{
    Delivery d;
    FakeRef first = d.add(7);
    const std::uint64_t epoch = d.core.epoch();
    EXPECT_EQ(epoch, d.core.add(std::make_shared<Fake>(7)));
    EXPECT_EQ(1u, d.core.figures().listeners);
    d.core.post("once");
    d.core.stop(10000);
    EXPECT_EQ(std::vector<std::string>{"once"}, first->heard());
}

TEST(DeliveryCore, ListenersBeyondTheBoundAreRefused)
{
    ZrSfwDeliveryLimits limits;
    limits.listeners = 2;
    Delivery d(limits);
    d.add(1);
    d.add(2);
    EXPECT_FALSE(d.core.add(std::make_shared<Fake>(3)));
    EXPECT_TRUE(d.core.add(std::make_shared<Fake>(2))) << "a known listener was refused";
    d.core.remove(std::make_shared<Fake>(1));
    EXPECT_TRUE(d.core.add(std::make_shared<Fake>(3)));
    EXPECT_EQ(2u, d.core.figures().listeners);
}

// stop sends what is queued within its drain (the last event a service
// posts before its end included), but waits for no listener beyond it and
// the call it is in.
TEST(DeliveryCore, StopDrainsWithinItsBoundAndNoFurther)
{
    Delivery d;
    FakeRef slow = d.add(1);
    slow->pauseInEachCall(std::chrono::milliseconds(2));
    const std::vector<std::string> events = numbered(30);
    for (const std::string& e : events)
        d.core.post(e);
    d.core.stop(60000);
    EXPECT_EQ(events, slow->heard()) << "stop did not drain";

    Delivery undrained;
    FakeRef stuck = undrained.add(1, true);
    undrained.core.post("in the call");
    ASSERT_TRUE(stuck->waitCalls(1));
    undrained.core.post("queued");
    std::future<void> stopped = std::async(std::launch::async, [&] { undrained.core.stop(0); });
    // Once stop has begun, a post queues nothing more.
    for (std::size_t before = 0; before != undrained.core.figures().queuedBytes;) {
        before = undrained.core.figures().queuedBytes;
        undrained.core.post("probe");
        std::this_thread::sleep_for(1ms);
    }
    stuck->release();
    ASSERT_EQ(std::future_status::ready, stopped.wait_for(10s)) << "stop did not end";
    EXPECT_EQ(1, stuck->calls()) << "stop waited beyond its drain";
}

// An event that counts how it is made and copied.
struct Counted {
    explicit Counted(int v) : value(v) { ++made; }
    Counted(const Counted& other) : value(other.value) { ++copies; }
    int value;
    static std::atomic<int> made;
    static std::atomic<int> copies;
};
std::atomic<int> Counted::made{0};
std::atomic<int> Counted::copies{0};

TEST(DeliveryCore, AnEventIsMadeOnceForAllListenersAndNotWhenNobodyListens)
{
    std::atomic<int> heard{0};
    ZrSfwDeliveryCore<int, Counted> core([&](const int&, const Counted& c) { heard += c.value; return std::string(); },
                                         [](const int& a, const int& b) { return a == b; },
                                         [](const std::string&) {});
    core.post(1);
    EXPECT_EQ(0, Counted::made.load()) << "an event was made for nobody";
    for (int id = 0; id < 3; ++id)
        core.add(id);
    core.post(5);
    core.stop(10000);
    EXPECT_EQ(15, heard.load());
    EXPECT_EQ(1, Counted::made.load());
    EXPECT_EQ(0, Counted::copies.load()) << "the event was copied for a listener";
}

}  // namespace
