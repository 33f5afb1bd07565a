#pragma once

// The background tasks of one screen, run in the shell's task set so that its error edge
// reports them. A task holds its screen alive (it takes a shared pointer to it), so the screen
// is never destroyed while one of them runs; closing the screen cancels those left.
//
// A screen must not own a TaskSet of its own for this: the last task to end would destroy the
// screen, and with it the set, from inside that task's own completion.

#include "app/shell/shell.hpp"

#include <memory>
#include <set>

namespace zelto::app {

class ScreenTasks {
public:
    explicit ScreenTasks(Shell& shell)
        : shell_(shell) {}

    runtime::TaskSet::TaskId start(asio::awaitable<void> task,
                                   std::function<void(const runtime::TaskResult&)> on_done = {}) {
        const auto id = std::make_shared<runtime::TaskSet::TaskId>();
        *id = shell_.start(std::move(task), [running = running_, id, on_done = std::move(on_done)](
                                                const runtime::TaskResult& result) {
            running->erase(*id);
            if (on_done) on_done(result);
        });
        // A task that ended at once has already gone through its completion.
        if (shell_.tasks().running(*id)) running_->insert(*id);
        return *id;
    }

    bool running(runtime::TaskSet::TaskId id) const { return running_->contains(id); }
    void cancel(runtime::TaskSet::TaskId id) { shell_.tasks().cancel(id); }
    void cancel_all() {
        const std::set<runtime::TaskSet::TaskId> ids = *running_;
        for (auto id : ids)
            shell_.tasks().cancel(id);
    }

private:
    Shell& shell_;
    std::shared_ptr<std::set<runtime::TaskSet::TaskId>> running_ =
        std::make_shared<std::set<runtime::TaskSet::TaskId>>();
};

} // namespace zelto::app
