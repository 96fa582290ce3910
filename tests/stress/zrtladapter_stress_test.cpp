// Many client threads getting, releasing, activating and deactivating through
// the module's exports at once, over ten names with instance classes and two
// without, with an adapter manager present. Afterwards every reference is
// given back and every adapter has been finished.
#include "zrtladptestsupport.h"
#include "zrtlcorvelsvcadapter.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <functional>
#include <random>
#include <thread>
#include <vector>

using zrsfwdouble::Call;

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
        *all = *all && ZrSfwHmiServiceAdapterCreator<T>::current() == nullptr;
    }
};

bool noCreatorLeft()
{
    bool all = true;
    zrtladptest::forEachInstanceClass(NoCreator{&all});
    return all;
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
    zrsfwdouble::reset();
    zrsfwdouble::setAdapterManager(true);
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
    const std::size_t inits = zrsfwdouble::count(Call::AdapterInit);
    EXPECT_GT(inits, 10u);
    EXPECT_EQ(zrsfwdouble::count(Call::AdapterFini), inits);
    EXPECT_EQ(zrsfwdouble::count(Call::ManagerOnAdapterCreated), inits);
    EXPECT_TRUE(zrsfwdouble::acceptedCreators().empty());
    for (int name = 0; name < kNames; ++name)
        EXPECT_EQ(releaseAdapterObject(serviceName(name)), name < 10 ? 0 : -1) << name;
    EXPECT_EQ(zrsfwdouble::count(Call::AdapterFini), inits);
    zrtrc::setSink({});
    EXPECT_GT(moduleLines.load(), 0);
    zrsfwdouble::reset();
}

}  // namespace
