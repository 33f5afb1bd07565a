#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>

namespace zelto::runtime {

namespace asio = boost::asio;

enum class TaskOutcome { Success, Cancelled, Failed };

struct TaskResult {
    TaskOutcome outcome = TaskOutcome::Success;
    std::exception_ptr error; // set when Failed
};

// True for the error an awaited operation throws when its task was cancelled.
bool is_cancellation(const std::exception_ptr& error);

// Handlers that turn failures into messages let a cancellation through: rethrows `error` when
// it is one. Without an argument, inside a catch block: rethrows the exception being handled.
void rethrow_if_cancelled(const std::exception_ptr& error);
void rethrow_if_cancelled();

// Background coroutines of an application, each with a completion callback.
//
// Cancelling a task emits a terminal cancellation into whatever it awaits (an HTTP
// transfer, a child's pipe, a timer): that operation throws operation_aborted. A task
// that must await clean-up after that (terminating a child, sending a stop request)
// catches it, calls `co_await asio::this_coro::reset_cancellation_state()` and awaits
// its clean-up; `shutdown` bounds how long that may take.
class TaskSet {
public:
    using TaskId = std::uint64_t;
    using Callback = std::function<void(TaskId, const TaskResult&)>;

    explicit TaskSet(asio::any_io_executor executor);
    ~TaskSet();
    TaskSet(const TaskSet&) = delete;
    TaskSet& operator=(const TaskSet&) = delete;

    // Starts `task` on the executor; `on_done` runs on the loop when it has ended.
    TaskId start(asio::awaitable<void> task, Callback on_done = {});

    void cancel(TaskId id);
    void cancel_all();
    bool running(TaskId id) const { return tasks_.contains(id); }
    bool empty() const { return tasks_.empty(); }
    std::size_t size() const { return tasks_.size(); }

    // Cancels every task and runs `io` until all have ended or `grace` has passed.
    // Returns true when every task ended in time.
    bool shutdown(asio::io_context& io,
                  std::chrono::milliseconds grace = std::chrono::milliseconds(2000));

private:
    struct Task {
        asio::cancellation_signal signal;
        bool cancel_requested = false;
        bool started = false;
    };
    static asio::awaitable<void> run(std::shared_ptr<Task> entry, asio::awaitable<void> task);

    asio::any_io_executor executor_;
    // Shared with the task's completion handler: the cancellation slot bound to it
    // points into the signal, which must outlive the coroutine.
    std::map<TaskId, std::shared_ptr<Task>> tasks_;
    TaskId next_id_ = 1;
    // Completion handlers of tasks still in flight hold this to notice that the set is gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Lets every other ready handler of the loop run before the caller continues.
asio::awaitable<void> yield_once();

} // namespace zelto::runtime
