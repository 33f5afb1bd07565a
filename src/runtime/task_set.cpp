#include "runtime/task_set.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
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
    asio::co_spawn(executor_, std::move(task),
                   asio::bind_cancellation_slot(entry->signal.slot(), std::move(handler)));
    return id;
}

void TaskSet::cancel(TaskId id) {
    auto it = tasks_.find(id);
    if (it == tasks_.end()) return;
    it->second->cancel_requested = true;
    it->second->signal.emit(asio::cancellation_type::terminal);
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
