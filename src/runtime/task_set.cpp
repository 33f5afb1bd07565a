#include "runtime/task_set.hpp"

#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

namespace zelto::runtime {

bool is_cancellation(const std::exception_ptr& error) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const boost::system::system_error& e) {
        return e.code() == asio::error::operation_aborted;
    } catch (...) {
        return false;
    }
}

void rethrow_if_cancelled(const std::exception_ptr& error) {
    if (is_cancellation(error)) std::rethrow_exception(error);
}

void rethrow_if_cancelled() {
    if (is_cancellation(std::current_exception())) throw;
}

namespace {

// A task's completion handler that names its cancellation slot itself. Wrapped by
// bind_cancellation_slot, co_spawn (Boost 1.81) would deliver a cancellation through the
// executor with a pointer into its own state; a task that ended before that delivery ran
// left it pointing at freed memory. With no executor of its own, the handler gets the
// cancellation delivered at once: this program runs one thread, so that is safe.
template <class Function> struct Completion {
    using cancellation_slot_type = asio::cancellation_slot;

    cancellation_slot_type slot;
    Function function;

    cancellation_slot_type get_cancellation_slot() const noexcept { return slot; }
    void operator()(std::exception_ptr error) { function(std::move(error)); }
};

template <class Function> Completion(asio::cancellation_slot, Function) -> Completion<Function>;

} // namespace

// A cancellation delivered before co_spawn has entered the task would be thrown outside the
// task, past its completion handler; until the task has begun, cancel() only marks it.
asio::awaitable<void> TaskSet::run(std::shared_ptr<Task> entry, asio::awaitable<void> task) {
    if (entry->cancel_requested)
        throw boost::system::system_error(asio::error::operation_aborted);
    entry->started = true;
    co_await std::move(task);
}

TaskSet::TaskSet(asio::any_io_executor executor)
    : executor_(std::move(executor)) {}

TaskSet::~TaskSet() {
    *alive_ = false;
    cancel_all();
}

TaskSet::TaskId TaskSet::start(asio::awaitable<void> task, Callback on_done) {
    TaskId id = next_id_++;
    auto entry = tasks_[id] = std::make_shared<Task>();
    auto handler = [this, id, entry, alive = alive_,
                    on_done = std::move(on_done)](std::exception_ptr error) {
        if (!*alive) return;
        bool cancelled = entry->cancel_requested;
        tasks_.erase(id);
        TaskResult result;
        if (error && !(cancelled && is_cancellation(error))) {
            result = {TaskOutcome::Failed, error};
        } else if (cancelled || is_cancellation(error)) {
            result.outcome = TaskOutcome::Cancelled;
        }
        if (on_done) on_done(id, result);
    };
    asio::co_spawn(executor_, run(entry, std::move(task)),
                   Completion{entry->signal.slot(), std::move(handler)});
    return id;
}

void TaskSet::cancel(TaskId id) {
    auto it = tasks_.find(id);
    if (it == tasks_.end()) return;
    it->second->cancel_requested = true;
    if (it->second->started) it->second->signal.emit(asio::cancellation_type::terminal);
}

void TaskSet::cancel_all() {
    // Collect first: emitting may complete a task synchronously and erase it.
    std::vector<TaskId> ids;
    for (const auto& [id, task] : tasks_)
        ids.push_back(id);
    for (TaskId id : ids)
        cancel(id);
}

bool TaskSet::shutdown(asio::io_context& io, std::chrono::milliseconds grace) {
    cancel_all();
    if (io.stopped()) io.restart();
    const auto deadline = std::chrono::steady_clock::now() + grace;
    while (!tasks_.empty()) {
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) break;
        io.run_one_for(deadline - now);
    }
    return tasks_.empty();
}

asio::awaitable<void> yield_once() {
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

} // namespace zelto::runtime
