// Pauses on the clock seam: they end when the clock says so, and at once when cancelled.
#include "runtime/sleep.hpp"
#include "runtime/task_set.hpp"
#include "support/fake_clock.hpp"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

namespace zelto::runtime {
namespace {

using namespace std::chrono_literals;

// The pause waits on the fixture's FakeClock, so it ends only when the test advances that clock;
// woke is set only if the pause returns normally.
asio::awaitable<void> pause_then_mark(std::shared_ptr<Clock> clock, bool* woke) {
    co_await sleep_for(std::move(clock), 1s);
    *woke = true;
}

struct SleepTest : ::testing::Test {
    asio::io_context io;
    std::shared_ptr<testing::FakeClock> clock = std::make_shared<testing::FakeClock>();
    TaskSet tasks{io.get_executor()};
    bool woke = false;
    std::optional<TaskOutcome> outcome;

    void start() {
        tasks.start(pause_then_mark(clock, &woke),
                    [this](TaskSet::TaskId, const TaskResult& result) { outcome = result.outcome; });
        // Running the ready work takes the task to its pause, where it registers an alarm; restart
        // follows because poll leaves the context stopped once nothing is ready, and later polls
        // would otherwise do nothing.
        io.poll();
        io.restart();
    }
    void turn() {
        io.poll();
        io.restart();
    }
};

TEST_F(SleepTest, EndsWhenItsTimeHasComeAndNotBefore) {
    start();
    // 999 ms falls one short of the second; the extra 1 ms reaches it exactly.
    clock->advance(999ms);
    turn();
    EXPECT_FALSE(woke);
    clock->advance(1ms);
    turn();
    EXPECT_TRUE(woke);
    EXPECT_EQ(outcome, TaskOutcome::Success);
    EXPECT_EQ(clock->pending(), 0u);
}

TEST_F(SleepTest, CancellingEndsItAtOnceAndDropsTheAlarm) {
    start();
    tasks.cancel_all();
    turn();
    EXPECT_FALSE(woke);
    EXPECT_EQ(outcome, TaskOutcome::Cancelled);
    EXPECT_EQ(clock->pending(), 0u);
    // The time passing later wakes nothing.
    clock->advance(2s);
    turn();
    EXPECT_FALSE(woke);
}

} // namespace
} // namespace zelto::runtime
