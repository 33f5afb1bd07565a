/*
 * Checks with_heartbeat, which awaits an operation while calling a Beat at a fixed interval. The
 * operation's result or exception passes through, and beats stop once it ends. A failing beat
 * cancels the operation and propagates, and cancelling the caller cancels the operation too.
 * slow_work is the operation: a timer that sets a flag if its wait is cancelled, so tests can see
 * the cancel reached it.
 */
#include "runtime/heartbeat.hpp"
#include "support/async.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/system_error.hpp>
#include <gtest/gtest.h>

namespace zelto::runtime {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A stand-in for a long command: waits `length`, then gives 7 or throws.
asio::awaitable<int> slow_work(Clock::duration length, bool fail, bool& cancelled) {
    asio::steady_timer timer(co_await asio::this_coro::executor, length);
    try {
        co_await timer.async_wait(asio::use_awaitable);
    } catch (const boost::system::system_error&) {
        // The flag records the cancel, and the rethrow lets the abort keep propagating.
        cancelled = true;
        throw;
    }
    if (fail) throw std::runtime_error("the work failed");
    co_return 7;
}

class HeartbeatTest : public ::testing::Test {
protected:
    Beat counting() {
        return [this]() -> asio::awaitable<void> {
            ++beats_;
            co_return;
        };
    }

    asio::io_context io_;
    int beats_ = 0;
    bool cancelled_ = false;
};

TEST_F(HeartbeatTest, BeatsWhileTheOperationRunsAndGivesItsResult) {
    int result = zelto::testing::run_on(
        io_, with_heartbeat(slow_work(450ms, false, cancelled_), 100ms, counting()));
    EXPECT_EQ(result, 7);
    EXPECT_GE(beats_, 3);
    EXPECT_LE(beats_, 4);

    beats_ = 0;
    // The loop stopped when run_on finished. It is restarted for 250 ms to show that no beat timer
    // was left behind.
    io_.restart();
    io_.run_for(250ms);
    EXPECT_EQ(beats_, 0) << "no beat after the operation ended";
}

TEST_F(HeartbeatTest, AFailingOperationEndsTheWaitAtOnce) {
    const auto started = Clock::now();
    // The work fails after 50 ms, long before the first 1 s beat, so no beat is seen and the error
    // comes at once.
    EXPECT_THROW(zelto::testing::run_on(
                     io_, with_heartbeat(slow_work(50ms, true, cancelled_), 1s, counting())),
                 std::runtime_error);
    EXPECT_LT(Clock::now() - started, 500ms);
    EXPECT_EQ(beats_, 0);
}

TEST_F(HeartbeatTest, AFailingBeatCancelsTheOperationAndPropagates) {
    Beat failing = [this]() -> asio::awaitable<void> {
        // The second beat throws, at about 100 ms, while the 10 s work is still waiting.
        if (++beats_ == 2) throw std::logic_error("the screen is gone");
        co_return;
    };
    EXPECT_THROW(zelto::testing::run_on(
                     io_, with_heartbeat(slow_work(10s, false, cancelled_), 50ms, failing)),
                 std::logic_error);
    EXPECT_TRUE(cancelled_);
}

TEST_F(HeartbeatTest, CancellingTheCallerCancelsTheOperation) {
    const auto started = Clock::now();
    EXPECT_THROW(zelto::testing::run_on(
                     io_, with_heartbeat(slow_work(10s, false, cancelled_), 50ms, counting()), 5s,
                     [&] { return Clock::now() - started > 120ms; }),
                 boost::system::system_error);
    EXPECT_TRUE(cancelled_);
    EXPECT_GE(beats_, 1);
}

TEST_F(HeartbeatTest, WorksForOperationsWithoutAResult) {
    auto work = [](bool& cancelled) -> asio::awaitable<void> {
        co_await slow_work(150ms, false, cancelled);
    };
    // The void form: 150 ms of work at 40 ms gives at least two beats.
    zelto::testing::run_on(io_, with_heartbeat(work(cancelled_), 40ms, counting()));
    EXPECT_GE(beats_, 2);
}

} // namespace
} // namespace zelto::runtime
