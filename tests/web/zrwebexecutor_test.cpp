// The executor under the connection strands of zrsfwweb's server, reached
// as the server reaches it, through the connection's any_io_executor:
// dispatched work runs on the caller's thread when the strand is idle,
// posted work and work for a busy strand on the io_context's thread, and
// the strand never runs two of its handlers at once.
#include "zrwebexecutor.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <ostream>
#include <thread>
#include <vector>

namespace net = boost::asio;
using zrweb::CallerExecutor;

namespace {

// An io_context run by a thread of its own, as the server's.
struct ServerThread {
    net::io_context io;
    net::executor_work_guard<net::io_context::executor_type> work = net::make_work_guard(io);
    std::thread thread{[this] { io.run(); }};

    ~ServerThread()
    {
        work.reset();
        thread.join();
    }
};

struct Case {
    const char* name;
    bool busy;      // the strand is running a handler on the server's thread
    bool post;      // posted, else dispatched
    bool onCaller;  // runs on the calling thread, before the call returns
};

void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.name;
}

class ExecutorCase : public ::testing::TestWithParam<Case> {};

TEST_P(ExecutorCase, RunsWhereItShould)
{
    const Case& c = GetParam();
    ServerThread server;
    const net::any_io_executor strand = net::strand<CallerExecutor>(CallerExecutor(server.io));

    std::promise<std::thread::id> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    if (c.busy) {
        const std::thread::id caller = std::this_thread::get_id();
        std::future<std::thread::id> blocker = entered.get_future();
        net::post(strand, [&entered, released, caller] {
            entered.set_value(std::this_thread::get_id());
            if (std::this_thread::get_id() != caller)  // never the caller's: it would wait for itself
                released.wait();
        });
        ASSERT_EQ(blocker.get(), server.thread.get_id()) << "a posted handler ran on the caller";
    }
    std::promise<std::thread::id> ran;
    std::future<std::thread::id> ranOn = ran.get_future();
    std::atomic<bool> done{false};
    auto work = [&ran, &done] {
        done = true;
        ran.set_value(std::this_thread::get_id());
    };
    if (c.post)
        net::post(strand, work);
    else
        net::dispatch(strand, work);
    const bool doneOnReturn = done;
    if (c.busy) {
        EXPECT_FALSE(doneOnReturn) << "ran while the strand was busy";
        release.set_value();
    }
    const std::thread::id thread = ranOn.get();
    EXPECT_EQ(thread == std::this_thread::get_id(), c.onCaller);
    EXPECT_EQ(thread == server.thread.get_id(), !c.onCaller);
    if (c.onCaller) {
        EXPECT_TRUE(doneOnReturn);
    }
    if (!c.busy)
        release.set_value();
}

INSTANTIATE_TEST_SUITE_P(Strand, ExecutorCase,
                         ::testing::Values(Case{"IdleDispatchedRunsOnTheCaller", false, false, true},
                                           Case{"IdlePostedRunsOnTheServer", false, true, false},
                                           Case{"BusyDispatchedRunsOnTheServerAfter", true, false, false},
                                           Case{"BusyPostedRunsOnTheServerAfter", true, true, false}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Two threads dispatch to one strand while the server's thread runs what
// they posted: no two handlers overlap, none is lost.
TEST(ExecutorStrand, NeverRunsTwoHandlersAtOnce)
{
    const int kPerThread = 2000;
    ServerThread server;
    const net::any_io_executor strand = net::strand<CallerExecutor>(CallerExecutor(server.io));
    std::atomic<bool> inside{false};
    std::atomic<int> overlaps{0};
    int count = 0;  // touched only inside the strand
    auto handler = [&] {
        if (inside.exchange(true))
            ++overlaps;
        ++count;
        inside = false;
    };
    std::vector<std::thread> callers;
    for (int t = 0; t < 2; ++t)
        callers.emplace_back([&] {
            for (int i = 0; i < kPerThread; ++i) {
                if (i % 2)
                    net::post(strand, handler);
                else
                    net::dispatch(strand, handler);
            }
        });
    for (std::thread& caller : callers)
        caller.join();
    std::promise<int> last;
    net::post(strand, [&] { last.set_value(count); });
    EXPECT_EQ(last.get_future().get(), 2 * kPerThread);
    EXPECT_EQ(overlaps, 0);
}

}  // namespace
