// Many client threads at once through the module's exports, on the real
// framework bases and the replacement ORB manager (its plain DefaultCalls,
// counted; no GoogleMock on these threads):
//  - getting, releasing, activating and deactivating over ten names with
//    instance classes and two without, with an adapter manager present;
//  - first requests for names never seen before, in a different order on
//    every thread;
//  - the adapter manager shutting its adapters down while clients get and
//    release;
//  - transient activations and deactivations through adapters that only the
//    manager's shutdown can end, while it does;
//  - the manager's shutdown beside the last release of the same adapters.
// Afterwards every count on the ORB manager and on the references it handed
// out is given back and every adapter has been finished. Each case needs a
// process of its own (the service name list never forgets), as ctest runs
// them; a ThreadSanitizer build runs them too (label stress).
#include "zrtladptestsupport.h"
#include "zrtlcorvelsvcadapter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <random>
#include <thread>
#include <typeinfo>
#include <vector>

namespace {

const int kThreads = 8;
const int kRounds = 2500;
const int kNames = 12;      // the first ten get instance classes
const int kMaxHeld = 3;     // references one thread holds per name at most

QString serviceName(int i)
{
    return QString("stress%1").arg(i, 2, 10, QLatin1Char('0'));
}

struct NoCreator {
    bool* all;
    template <class T>
    void operator()() const
    {
        *all = *all && ZrTlCreatorProbe<T>::current() == nullptr;
    }
};

// The ORB manager of these cases: what DefaultCalls does, with the counts
// of manager requests and give-backs.
class CountingOrbManager : public zrsfwmockorb::DefaultCalls {
public:
    CountingOrbManager() { zrsfwmockorb::install(this); }
    ~CountingOrbManager() override { zrsfwmockorb::install(nullptr); }
    long getObject() override
    {
        ++taken;
        return DefaultCalls::getObject();
    }
    long releaseObject(bool destroyWhenLast) override
    {
        ++givenBack;
        return DefaultCalls::releaseObject(destroyWhenLast);
    }
    std::atomic<long> taken{0};
    std::atomic<long> givenBack{0};
};

// Every reference made from `mark` on carries no count any more, and none
// was given back once too often.
void expectReferencesGivenBack(std::size_t mark, long overReleasesBefore)
{
    const std::vector<CORBA::Object_ptr> refs = zrtladptest::referencesSince(mark);
    EXPECT_FALSE(refs.empty());
    std::size_t kept = 0;
    for (CORBA::Object_ptr ref : refs)
        kept += zrsfwmockorb::referenceCount(ref) != 0;
    EXPECT_EQ(kept, 0u) << "of " << refs.size() << " references";
    EXPECT_EQ(zrsfwmockorb::overReleases(), overReleasesBefore);
}

// Lets threads start their work at one moment.
class StartLine {
public:
    explicit StartLine(int parties) : m_waiting(parties) {}
    void arriveAndWait()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        if (--m_waiting == 0)
            m_go.notify_all();
        m_go.wait(lock, [this] { return m_waiting == 0; });
    }

private:
    std::mutex m_lock;  // guards m_waiting
    std::condition_variable m_go;
    int m_waiting;
};

bool noCreatorLeft()
{
    bool all = true;
    zrtladptest::forEachInstanceClass(NoCreator{&all});
    return all;
}

// Both the module trace and the adapters' channel closed. A line written
// takes the facility's output lock, which orders the threads' steps and would
// hide a race from ThreadSanitizer.
void closeTraces()
{
    ModuleTrc::getTrc();
    ZrSfwHmiServiceAdapter().isTraceOn();  // registers the framework's trace
    ASSERT_TRUE(zrtrc::setModuleMask(zrtltest::kModule, 0u));
    ASSERT_TRUE(zrtrc::setModuleMask(zrtltest::kFrameworkModule, 0u));
}

// One client: random operations, keeping its own references balanced.
void client(int index, std::atomic<int>& wrong)
{
    std::mt19937 random(1000 + index);
    std::array<int, kNames> held{};
    const auto expect = [&wrong](long got, long want) {
        if (got != want)
            ++wrong;
    };
    for (int round = 0; round < kRounds; ++round) {
        const int name = static_cast<int>(random() % kNames);
        const QString service = serviceName(name);
        const long ok = name < 10 ? 0 : -1;
        switch (random() % 4) {
        case 0:
            if (held[name] < kMaxHeld) {
                QObject* adapterObject = reinterpret_cast<QObject*>(0x10);
                const long result = getAdapterObject(adapterObject, "StressObject", service);
                expect(result, ok);
                expect(adapterObject == nullptr, true);  // the libraries do not exist
                held[name] += result == 0;
                break;
            }
            [[fallthrough]];
        case 1:
            if (held[name] > 0) {
                expect(releaseAdapterObject(service), 0);
                --held[name];
            } else if (name >= 10) {
                expect(releaseAdapterObject(service), -1);
            }
            break;
        case 2: {
            CORBA::Object_ptr obj = nullptr;
            expect(activateTransientObject(nullptr, obj, service), ok);
            CORBA::release(obj);
            break;
        }
        default:
            expect(deactivateTransientObject(CORBA::Object::_nil(), service), ok);
            break;
        }
    }
    for (int name = 0; name < kNames; ++name) {
        for (; held[name] > 0; --held[name])
            expect(releaseAdapterObject(serviceName(name)), 0);
    }
}

TEST(AdapterStress, ConcurrentClientsLeaveEverythingBalanced)
{
    CountingOrbManager orb;
    ZrSfwAdapterManager manager;
    const std::size_t mark = zrsfwmockorb::references().size();
    const long overReleases = zrsfwmockorb::overReleases();
    std::atomic<long> moduleLines{0};
    ModuleTrc::getTrc();
    zrtrc::setSink([&moduleLines](const zrtrc::Line&) { ++moduleLines; });

    // Fix the positions first: names 0 to 9 get classes 1 to 10.
    for (int name = 0; name < kNames; ++name) {
        QObject* adapterObject = nullptr;
        ASSERT_EQ(getAdapterObject(adapterObject, "StressObject", serviceName(name)), name < 10 ? 0 : -1);
        if (name < 10) {
            ASSERT_EQ(releaseAdapterObject(serviceName(name)), 0);
        }
    }

    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back(client, i, std::ref(wrong));
    for (std::thread& t : threads)
        t.join();

    EXPECT_EQ(wrong.load(), 0);
    EXPECT_TRUE(noCreatorLeft());
    EXPECT_GT(orb.taken.load(), 20);
    EXPECT_EQ(orb.givenBack.load(), orb.taken.load()) << "every init and announcement gave its manager back";
    EXPECT_EQ(manager.adapterCount(), 0u);
    for (int name = 0; name < kNames; ++name)
        EXPECT_EQ(releaseAdapterObject(serviceName(name)), name < 10 ? 0 : -1) << name;
    EXPECT_EQ(orb.givenBack.load(), orb.taken.load());
    zrtrc::setSink({});
    EXPECT_GT(moduleLines.load(), 0);
    expectReferencesGivenBack(mark, overReleases);
}

// Ten names none of which was asked for before, requested by every thread
// at once in an order of its own: each name gets one class, the same on
// every thread, and every class one name.
TEST(AdapterStress, ConcurrentFirstRequestsGiveEachNameOneClass)
{
    CountingOrbManager orb;
    ZrSfwAdapterManager manager;
    const int threadCount = 6;
    std::vector<std::vector<const std::type_info*>> seen(threadCount, std::vector<const std::type_info*>(10));
    std::atomic<int> wrong{0};
    StartLine startLine(threadCount);
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([t, &seen, &wrong, &startLine] {
            std::vector<int> order(10);
            for (int i = 0; i < 10; ++i)
                order[i] = i;
            std::shuffle(order.begin(), order.end(), std::mt19937(77 + t));
            startLine.arriveAndWait();
            for (int name : order) {
                ZrTlCorvelSvcAdapterImpl* adapter = nullptr;
                if (getAdapterPointer(adapter, "FirstObject", QString("first%1").arg(name)) != 0 || !adapter) {
                    ++wrong;
                    continue;
                }
                seen[t][name] = &typeid(*adapter);
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    ASSERT_EQ(wrong.load(), 0);

    std::vector<const std::type_info*> classes;
    for (int name = 0; name < 10; ++name) {
        for (int t = 1; t < threadCount; ++t)
            EXPECT_EQ(seen[t][name], seen[0][name]) << "name " << name << " on thread " << t;
        classes.push_back(seen[0][name]);
    }
    std::sort(classes.begin(), classes.end());
    EXPECT_EQ(std::unique(classes.begin(), classes.end()), classes.end()) << "two names share a class";
    EXPECT_EQ(manager.adapterCount(), 10u);

    for (int name = 0; name < 10; ++name)
        for (int t = 0; t < threadCount; ++t)
            EXPECT_EQ(releaseAdapterPointer(QString("first%1").arg(name)), 0);
    EXPECT_TRUE(noCreatorLeft());
    EXPECT_EQ(orb.givenBack.load(), orb.taken.load());
}

// The adapter manager shuts its adapters down, round after round, while
// clients get adapter objects and release them. A forced release may end an
// adapter the moment its class lock is free, so getAdapterObject must have
// read the adapter object before that (a sanitizer build sees a read of an
// ended adapter). Before each round the test takes references
// on every name that only the shutdown ends, so that no creator the shutdown
// found ends otherwise (the manager cannot guard against a creator another
// thread deletes under it). A client whose get and release straddle a
// shutdown gives back a reference of the adapter made after it, one that is
// not its own; each client does that at most once a round, so one reference
// more than there are clients keeps every such adapter alive until the next
// shutdown.
TEST(AdapterStress, ShutdownBesideClientsEndsEveryAdapterOnce)
{
    CountingOrbManager orb;
    ZrSfwAdapterManager manager;
    const std::size_t mark = zrsfwmockorb::references().size();
    const long overReleases = zrsfwmockorb::overReleases();
    const int names = 10;
    const int rounds = 30;
    const int clientCount = 4;
    closeTraces();
    const auto holdEveryName = [names, clientCount] {
        for (int name = 0; name < names; ++name) {
            for (int hold = 0; hold <= clientCount; ++hold) {
                // Not used either: until the last hold, a straddling
                // release may end the adapter of this one.
                ZrTlCorvelSvcAdapterImpl* adapter = nullptr;
                if (getAdapterPointer(adapter, "ShutdownObject", QString("down%1").arg(name)) != 0)
                    return false;
            }
        }
        return true;
    };
    ASSERT_TRUE(holdEveryName());
    ASSERT_EQ(manager.adapterCount(), static_cast<std::size_t>(names));

    std::atomic<int> wrong{0};
    std::atomic<bool> shutdownDone{false};
    StartLine startLine(clientCount + 1);
    std::vector<std::thread> clients;
    for (int c = 0; c < clientCount; ++c) {
        clients.emplace_back([c, &wrong, &shutdownDone, &startLine] {
            std::mt19937 random(500 + c);
            startLine.arriveAndWait();
            // Rounds go on for a while after the shutdowns, on the adapters
            // made afresh.
            for (int round = 0; round < 400 || !shutdownDone.load(); ++round) {
                const QString service = QString("down%1").arg(static_cast<int>(random() % names));
                QObject* adapterObject = reinterpret_cast<QObject*>(0x10);
                if (getAdapterObject(adapterObject, "ShutdownObject", service) != 0)
                    ++wrong;
                if (adapterObject != nullptr)  // the libraries do not exist
                    ++wrong;
                if (releaseAdapterObject(service) != 0)
                    ++wrong;
                if (round > 1000000)
                    break;
            }
        });
    }
    startLine.arriveAndWait();
    for (int round = 0; round < rounds; ++round) {
        if (round > 0 && !holdEveryName())
            ++wrong;
        manager.shutdownAdapters();
    }
    shutdownDone = true;
    for (std::thread& t : clients)
        t.join();

    EXPECT_EQ(wrong.load(), 0);
    // The test's own references ended with the shutdown; giving them back
    // finds no creator, or one a client made afresh and holds no more.
    for (int name = 0; name < names; ++name)
        releaseAdapterObject(QString("down%1").arg(name));
    EXPECT_TRUE(noCreatorLeft());
    EXPECT_EQ(manager.adapterCount(), 0u);
    EXPECT_EQ(orb.givenBack.load(), orb.taken.load()) << "every adapter was finished once";
    expectReferencesGivenBack(mark, overReleases);
}

// Activations and deactivations run on an adapter that the test holds, so
// that only the manager's forced release ends it, while it does: the
// activation holds the class lock, and the forced release waits for it.
TEST(AdapterStress, TransientCallsBesideAShutdownUseOnlyLiveAdapters)
{
    CountingOrbManager orb;
    ZrSfwAdapterManager manager;
    const int names = 4;
    // Enough for the old unlocked use to fail under ASan every time; under
    // ThreadSanitizer about 40 s.
    const int rounds = 500;
    const int callers = 4;
    closeTraces();
    const auto holdEveryName = [names] {
        for (int name = 0; name < names; ++name) {
            ZrTlCorvelSvcAdapterImpl* adapter = nullptr;
            if (getAdapterPointer(adapter, "TransientObject", QString("transient%1").arg(name)) != 0)
                return false;
        }
        return true;
    };
    ASSERT_TRUE(holdEveryName());

    std::atomic<int> wrong{0};
    std::atomic<bool> done{false};
    StartLine startLine(callers + 1);
    std::vector<std::thread> threads;
    for (int c = 0; c < callers; ++c) {
        threads.emplace_back([c, &wrong, &done, &startLine] {
            startLine.arriveAndWait();
            for (int round = 0; !done.load(); ++round) {
                const QString service = QString("transient%1").arg((c + round) % names);
                CORBA::Object_ptr obj = nullptr;
                if (activateTransientObject(nullptr, obj, service) != 0)
                    ++wrong;
                if (deactivateTransientObject(obj, service) != 0)
                    ++wrong;
                CORBA::release(obj);
            }
        });
    }
    startLine.arriveAndWait();
    for (int round = 0; round < rounds; ++round) {
        if (round > 0 && !holdEveryName())
            ++wrong;
        manager.shutdownAdapters();
    }
    done = true;
    for (std::thread& t : threads)
        t.join();

    EXPECT_EQ(wrong.load(), 0);
    EXPECT_TRUE(noCreatorLeft());
    EXPECT_EQ(orb.givenBack.load(), orb.taken.load()) << "every adapter was finished once";
}

// The manager's shutdowns and the last releases of the same adapters at one
// moment, on more threads than the machine runs at once: whichever ends an
// adapter, the other never calls its creator once it is deleted.
TEST(AdapterStress, ShutdownBesideTheLastReleaseCallsNoDeletedCreator)
{
    CountingOrbManager orb;
    ZrSfwAdapterManager manager;
    const int names = 10;
    const int rounds = 500;
    const int pairs = static_cast<int>(std::max(2u, std::thread::hardware_concurrency()));
    closeTraces();
    std::atomic<int> wrong{0};
    for (int round = 0; round < rounds; ++round) {
        for (int name = 0; name < names; ++name) {
            for (int hold = 0; hold < pairs; ++hold) {
                ZrTlCorvelSvcAdapterImpl* adapter = nullptr;
                if (getAdapterPointer(adapter, "LastObject", QString("last%1").arg(name)) != 0)
                    ++wrong;
            }
        }
        StartLine startLine(2 * pairs);
        std::vector<std::thread> threads;
        for (int p = 0; p < pairs; ++p) {
            // Each releaser gives one reference of every name back, in the
            // shutdown's order, to meet it at every creator.
            threads.emplace_back([&] {
                startLine.arriveAndWait();
                for (int name = 0; name < names; ++name) {
                    if (releaseAdapterObject(QString("last%1").arg(name)) != 0)
                        ++wrong;
                }
            });
            threads.emplace_back([&] {
                startLine.arriveAndWait();
                manager.shutdownAdapters();
            });
        }
        for (std::thread& t : threads)
            t.join();
    }
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_TRUE(noCreatorLeft());
    EXPECT_EQ(manager.adapterCount(), 0u);
    EXPECT_EQ(orb.givenBack.load(), orb.taken.load()) << "every adapter was finished once";
}

}  // namespace
