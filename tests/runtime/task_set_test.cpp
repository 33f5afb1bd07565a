#include "runtime/task_set.hpp"
#include "runtime/timers.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <vector>

namespace zelto::runtime {
namespace {
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

asio::awaitable<void> sleep_for(Clock::duration duration) {
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    co_await timer.async_wait(asio::use_awaitable);
}

class TaskSetTest : public ::testing::Test {
protected:
    // Starts `task` and records its outcome.
    TaskSet::TaskId start(asio::awaitable<void> task) {
        return tasks.start(std::move(task), [this](TaskSet::TaskId, const TaskResult& result) {
            outcomes.push_back(result);
        });
    }

    void run_until_idle() {
        io.restart();
        io.run_for(2s);
    }

    asio::io_context io;
    TaskSet tasks{io.get_executor()};
    std::vector<TaskResult> outcomes;
};

TEST_F(TaskSetTest, ReportsSuccessAndFailure) {
    start([]() -> asio::awaitable<void> { co_await yield_once(); }());
    start([]() -> asio::awaitable<void> {
        co_await yield_once();
        throw std::runtime_error("boom");
    }());
    EXPECT_EQ(tasks.size(), 2u);
    run_until_idle();
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_EQ(outcomes[0].outcome, TaskOutcome::Success);
    EXPECT_EQ(outcomes[1].outcome, TaskOutcome::Failed);
    EXPECT_THROW(std::rethrow_exception(outcomes[1].error), std::runtime_error);
    EXPECT_TRUE(tasks.empty());
}

TEST_F(TaskSetTest, CancellationReachesTheAwaitedOperationAtOnce) {
    auto id = start(sleep_for(1h));
    auto other = start(sleep_for(20ms));
    auto started = Clock::now();
    run_after(io.get_executor(), 5ms, [&] { tasks.cancel(id); });
    run_until_idle();
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_EQ(outcomes[0].outcome, TaskOutcome::Cancelled);
    EXPECT_EQ(outcomes[1].outcome, TaskOutcome::Success) << "only the one task is cancelled";
    EXPECT_LT(Clock::now() - started, 200ms);
    EXPECT_FALSE(tasks.running(other));
}

TEST_F(TaskSetTest, ErrorDuringCleanUpAfterCancelIsAFailure) {
    auto id = start([]() -> asio::awaitable<void> {
        try {
            co_await sleep_for(1h);
        } catch (const boost::system::system_error&) {
            throw std::logic_error("clean-up failed");
        }
    }());
    run_after(io.get_executor(), 1ms, [&] { tasks.cancel(id); });
    run_until_idle();
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].outcome, TaskOutcome::Failed);
}

// A task that, once cancelled, still needs to await its clean-up (terminating a
// child, sending a stop request). Coroutine lambdas must not capture: the closure
// is gone by the time the coroutine resumes, so state comes in as parameters.
asio::awaitable<void> cleaning_task(std::vector<std::string>* steps) {
    try {
        co_await sleep_for(1h);
    } catch (const boost::system::system_error& e) {
        if (e.code() != asio::error::operation_aborted) throw;
        steps->push_back("cancelled");
    }
    co_await asio::this_coro::reset_cancellation_state();
    co_await sleep_for(30ms);
    steps->push_back("cleaned up");
}

TEST_F(TaskSetTest, ShutdownLetsCleanUpFinishWithinTheGrace) {
    std::vector<std::string> steps;
    start(cleaning_task(&steps));
    start(sleep_for(1h));
    io.poll(); // let both tasks reach their waits
    EXPECT_TRUE(tasks.shutdown(io, 1s));
    EXPECT_EQ(steps, (std::vector<std::string>{"cancelled", "cleaned up"}));
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_TRUE(tasks.empty());
}

TEST_F(TaskSetTest, ShutdownGivesUpAfterTheGrace) {
    start([]() -> asio::awaitable<void> {
        try {
            co_await sleep_for(1h);
        } catch (...) {
        }
        co_await asio::this_coro::reset_cancellation_state();
        co_await sleep_for(1h); // a clean-up that never ends
    }());
    io.poll();
    auto started = Clock::now();
    EXPECT_FALSE(tasks.shutdown(io, 100ms));
    auto took = Clock::now() - started;
    EXPECT_GE(took, 100ms);
    EXPECT_LT(took, 500ms);
}

asio::awaitable<void> yielding_task(std::vector<int>* order) {
    order->push_back(1);
    asio::post(co_await asio::this_coro::executor, [order] { order->push_back(2); });
    co_await yield_once();
    order->push_back(3);
}

TEST_F(TaskSetTest, YieldOnceLetsReadyHandlersRunFirst) {
    std::vector<int> order;
    start(yielding_task(&order));
    run_until_idle();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

// A cancellation from outside the loop (a destructor ending its tasks) may find the task's
// last step already queued: the task ends before the cancellation is delivered, and the
// cancellation must then find nothing rather than the ended task's freed state.
TEST_F(TaskSetTest, CancellingFromOutsideTheLoopATaskAboutToEnd) {
    for (int steps_before_cancel = 0; steps_before_cancel < 4; ++steps_before_cancel) {
        auto id = start([]() -> asio::awaitable<void> {
            co_await yield_once();
            co_await yield_once();
        }());
        io.restart();
        for (int i = 0; i < steps_before_cancel; ++i)
            io.poll_one();
        tasks.cancel(id);
        run_until_idle();
        EXPECT_TRUE(tasks.empty()) << steps_before_cancel;
    }
    EXPECT_EQ(outcomes.size(), 4u);
}

TEST(OneShotTimer, FiresOnceUnlessCancelled) {
    asio::io_context io;
    int fired = 0;
    auto kept = run_after(io.get_executor(), 5ms, [&] { ++fired; });
    auto dropped = run_after(io.get_executor(), 5ms, [&] { fired += 100; });
    EXPECT_TRUE(dropped.pending());
    dropped.cancel();
    EXPECT_FALSE(dropped.pending());
    io.run_for(1s);
    EXPECT_EQ(fired, 1);
    EXPECT_FALSE(kept.pending());
    kept.cancel(); // cancelling a fired timer does nothing
}

} // namespace
} // namespace zelto::runtime
