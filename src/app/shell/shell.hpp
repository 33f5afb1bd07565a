#pragma once

// The application shell every full-screen program runs on: the UI loop, the stack of
// screens, the background tasks with one error edge, toasts, the stylesheet and redraws.
//
// A program builds its main screen on a Shell and calls run(). Screens get the Shell, not
// the program: what they may do is what it offers here. A modal screen is shown, and its
// result awaited, in one call:
//
//     std::optional<bool> confirmed =
//         co_await shell.show<bool>([&](Dismiss<bool> done) { return ExitDialog(done, sheet); });
//
// Everything runs on the io_context handed in, on one thread.

#include "platform/paths.hpp"
#include "runtime/task_set.hpp"
#include "ui/screen_stack.hpp"
#include "ui/stylesheet.hpp"
#include "ui/toast.hpp"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <ftxui/component/component_base.hpp>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <spdlog/logger.h>

namespace zelto::ui {
class UiLoop;
}

namespace zelto::app {

namespace asio = boost::asio;

// Closes the screen it was given to, with a result or with none (Escape, cancel).
template <class T> using Dismiss = std::function<void(std::optional<T>)>;

// Application keys, offered every event before the top screen; true when taken.
using KeyHandler = std::function<bool(const ftxui::Event&)>;

struct ShellOptions {
    platform::EnvLookup env = platform::env;
    // Loaded from the installed stylesheet when null.
    std::shared_ptr<const ui::Stylesheet> stylesheet;
    // The logger of the program, for failed tasks.
    std::string logger_name = "app.shell";
};

class Shell {
public:
    explicit Shell(asio::io_context& io, ShellOptions options = {});
    ~Shell();
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    // The bottom screen; set once, before run().
    void set_main_screen(ftxui::Component screen);
    void set_key_handler(KeyHandler handler) { keys_ = std::move(handler); }
    // Shows the error of a task that failed; a toast by default.
    void set_error_handler(std::function<void(const std::exception_ptr&)> handler) {
        show_error_ = std::move(handler);
    }

    // Ctrl+Z; by default the program stops like any shell job and redraws on `fg`.
    void set_suspend_handler(std::function<void()> handler) { on_suspend_ = std::move(handler); }
    // SIGTERM, SIGHUP, SIGINT and the end of the terminal's input; quit() by default.
    void set_terminate_handler(std::function<void()> handler) {
        on_terminate_ = std::move(handler);
    }

    // Draws and drives the screens until quit().
    void run();
    void quit();
    bool running() const;
    // The loop, while run() runs.
    ui::UiLoop* loop() { return loop_; }
    // Runs `job` with the terminal as it was before run(): the screens step aside, the loop
    // goes on, and the screens come back when the job ends (also by an exception). SIGTERM or
    // SIGHUP meanwhile cancels the job (which ends what it runs on the terminal), restores the
    // terminal's modes, runs the terminate handler and throws operation_aborted.
    asio::awaitable<void> lend_terminal(std::function<asio::awaitable<void>()> job);

    // Starts `task` in the background. A failure is logged and shown (the error edge); then
    // `on_done` runs, then the screen is redrawn. A cancelled task is no failure.
    runtime::TaskSet::TaskId start(asio::awaitable<void> task,
                                   std::function<void(const runtime::TaskResult&)> on_done = {});
    runtime::TaskSet& tasks() { return tasks_; }
    // Cancels every task and runs the loop until they have ended, frames and all, or `grace`
    // has passed (logged). An owner whose coroutines refer to it calls this before it goes.
    bool end_tasks(std::chrono::milliseconds grace = std::chrono::milliseconds(2000));

    // Pushes the screen `make` builds over the others and completes with what the screen
    // passes to its Dismiss. Cancelling the awaiting task closes the screen.
    template <class T, class Make>
    asio::awaitable<std::optional<T>> show(Make make,
                                           ui::Placement placement = ui::Placement::Centred);

    ui::ScreenStack& screens() { return *stack_; }
    bool on_main_screen() const { return stack_->depth() == 1; }
    // What the terminal shows and drives: the application keys, then the top screen.
    ftxui::Component root() const { return root_; }

    const ui::Stylesheet& stylesheet() const { return *sheet_; }
    std::shared_ptr<const ui::Stylesheet> stylesheet_ptr() const { return sheet_; }
    ui::Toasts& toasts() { return toasts_; }
    void toast(std::string text) { toasts_.show(std::move(text)); }
    void request_redraw();
    const platform::EnvLookup& env() const { return env_; }
    asio::any_io_executor executor() { return io_.get_executor(); }
    asio::io_context& io() { return io_; }
    const std::shared_ptr<spdlog::logger>& logger() const { return logger_; }

private:
    template <class T, class Handler> struct Shown;
    // Pushes `screen`; `owner` lives as long as it is shown.
    void open(ftxui::Component screen, std::shared_ptr<void> owner, ui::Placement placement);
    void close(const ftxui::Component& screen);

    asio::io_context& io_;
    platform::EnvLookup env_;
    std::shared_ptr<const ui::Stylesheet> sheet_;
    std::shared_ptr<spdlog::logger> logger_;
    runtime::TaskSet tasks_;
    ui::Toasts toasts_;
    std::shared_ptr<ui::ScreenStack> stack_;
    ftxui::Component root_;
    KeyHandler keys_;
    std::function<void(const std::exception_ptr&)> show_error_;
    std::function<void()> on_suspend_;
    std::function<void()> on_terminate_;
    std::map<const ftxui::ComponentBase*, std::shared_ptr<void>> owners_;
    ui::UiLoop* loop_ = nullptr;
};

// ---- show() ---------------------------------------------------------------------------------

// One shown screen and the handler waiting for its result; whichever comes first of a
// dismissal and a cancellation completes it.
template <class T, class Handler>
struct Shell::Shown : std::enable_shared_from_this<Shown<T, Handler>> {
    Shown(Shell& shell, Handler h)
        : shell(shell)
        , handler(std::move(h)) {}

    void complete(boost::system::error_code ec, std::optional<T> result, bool defer) {
        if (!handler) return;
        auto self = this->shared_from_this(); // closing the screen drops the shell's hold
        Handler h = std::move(*handler);
        handler.reset();
        asio::get_associated_cancellation_slot(h).clear();
        shell.close(screen);
        auto executor = asio::get_associated_executor(h);
        auto resume = [h = std::move(h), ec, result = std::move(result)]() mutable {
            std::move(h)(ec, std::move(result));
        };
        // A dismissal comes from the screen's own key handler: the awaiting task goes on
        // there and then, as it would on any key. A cancellation comes from whoever cancels,
        // who must not be re-entered.
        if (defer)
            asio::post(executor, std::move(resume));
        else
            asio::dispatch(executor, std::move(resume));
    }

    Shell& shell;
    std::optional<Handler> handler;
    ftxui::Component screen;
};

template <class T, class Make>
asio::awaitable<std::optional<T>> Shell::show(Make make, ui::Placement placement) {
    return asio::async_initiate<const asio::use_awaitable_t<>,
                                void(boost::system::error_code, std::optional<T>)>(
        [this, make = std::move(make), placement](auto handler) mutable {
            using State = Shown<T, decltype(handler)>;
            auto slot = asio::get_associated_cancellation_slot(handler);
            auto state = std::make_shared<State>(*this, std::move(handler));
            std::weak_ptr<State> weak = state;
            state->screen = make(Dismiss<T>([weak](std::optional<T> result) {
                if (auto shown = weak.lock()) shown->complete({}, std::move(result), false);
            }));
            if (slot.is_connected())
                slot.assign([weak](asio::cancellation_type) {
                    if (auto shown = weak.lock())
                        shown->complete(asio::error::operation_aborted, std::nullopt, true);
                });
            open(state->screen, state, placement);
        },
        asio::use_awaitable);
}

} // namespace zelto::app
