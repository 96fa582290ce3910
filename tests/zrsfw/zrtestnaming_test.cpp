// The shared test support: a private omniNames that answers, stops, restarts
// on its port and cleans up after itself.
#include <zrtestnaming.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <signal.h>

namespace {

// Runs real naming service processes through zrtest::NamingServiceProcess: one instance through
// its whole life, then two side by side, then a probe of a port without a server. The probe,
// answersLocate, needs only a port and no object, so it can also check a server after stop().
TEST(NamingServiceProcessTest, StartsStopsRestartsAndCleansUp)
{
    // Declared outside the inner block so that directory and process can be checked once the
    // destructor has run.
    std::string dataDir;
    pid_t pid = 0;
    {
        zrtest::NamingServiceProcess names;
        dataDir = names.dataDir();
        const int port = names.port();
        ASSERT_GT(port, 0);
        EXPECT_TRUE(names.isRunning());
        EXPECT_TRUE(zrtest::NamingServiceProcess::answersLocate(port, 2000));
        EXPECT_TRUE(std::filesystem::is_directory(dataDir));
        EXPECT_EQ("corbaloc::127.0.0.1:" + std::to_string(port) + "/NameService", names.corbaloc());
        EXPECT_EQ("NameService=" + names.corbaloc(), names.initRef());
        EXPECT_EQ("corbaname::127.0.0.1:" + std::to_string(port) + "#a/b", names.corbaname("a/b"));
        EXPECT_EQ((std::vector<std::string>{"-ORBInitRef", names.initRef()}), names.orbArgs());

        names.stop();
        EXPECT_FALSE(names.isRunning());
        EXPECT_FALSE(zrtest::NamingServiceProcess::answersLocate(port, 500));
        names.stop();  // stopping twice is harmless

        names.restart();
        EXPECT_EQ(port, names.port());
        EXPECT_TRUE(zrtest::NamingServiceProcess::answersLocate(port, 2000));
        pid = names.pid();
        // Guards the kill below: a pid of 0 or less would address process groups, not one process.
        ASSERT_GT(pid, 0);
    }
    EXPECT_FALSE(std::filesystem::exists(dataDir));
    // Signal 0 delivers nothing and only tests existence. An unreaped zombie still counts as
    // existing, so the child must have been waited for.
    EXPECT_NE(0, ::kill(pid, 0)) << "omniNames " << pid << " outlived its object";
}

TEST(NamingServiceProcessTest, TwoInstancesGetTheirOwnPortsAndDirectories)
{
    zrtest::NamingServiceProcess a;
    zrtest::NamingServiceProcess b;
    EXPECT_NE(a.port(), b.port());
    EXPECT_NE(a.dataDir(), b.dataDir());
    // Ending one instance must not disturb the other.
    a.stop();
    EXPECT_TRUE(zrtest::NamingServiceProcess::answersLocate(b.port(), 2000));
}

TEST(NamingServiceProcessTest, AnswersLocateIsFalseForSomethingElse)
{
    // A port nobody listens on.
    EXPECT_FALSE(zrtest::NamingServiceProcess::answersLocate(zrtest::freeLoopbackPort(), 500));
}

}  // namespace
