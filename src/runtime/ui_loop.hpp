#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <ftxui/component/component.hpp>
#include <ftxui/component/loop.hpp>
#include <ftxui/component/screen_interactive.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace zelto::runtime {

namespace asio = boost::asio;

// Drives one full-screen FTXUI application from the program's io_context.
//
// FTXUI draws only when an event invalidated the frame, and every draw rewrites the
// whole screen, so state changes call request_redraw() and the loop turns them into
// at most one Event::Custom per tick. Ctrl+C, Ctrl+S and Ctrl+Q reach the components
// as key events; Ctrl+Z (SIGTSTP), SIGTERM, SIGHUP and SIGINT reach the handlers set
// here. The terminal is restored when run() returns, also by an exception.
class UiLoop {
public:
    static constexpr std::chrono::milliseconds TICK{10};

    UiLoop(asio::io_context& io, ftxui::ScreenInteractive& screen, ftxui::Component root);
    ~UiLoop();
    UiLoop(const UiLoop&) = delete;
    UiLoop& operator=(const UiLoop&) = delete;

    // Runs the loop until quit() or the screen exits. Other work on the io_context
    // (tasks, timers) runs meanwhile. Exceptions of handlers propagate.
    void run();
    void quit();
    bool running() const { return loop_ != nullptr; }

    void request_redraw() { dirty_ = true; }
    // Runs `callback` after the next draw of the screen.
    void after_refresh(std::function<void()> callback);

    // Ctrl+Z; by default the program stops like any shell job and redraws on `fg`.
    void set_suspend_handler(std::function<void()> handler) { on_suspend_ = std::move(handler); }
    // SIGTERM, SIGHUP, SIGINT; by default quit().
    void set_terminate_handler(std::function<void()> handler) {
        on_terminate_ = std::move(handler);
    }

    // Runs `fn` with the terminal as it was before run(), then takes it back.
    void with_restored_terminal(const std::function<void()>& fn);

private:
    void tick();
    void schedule_tick();
    void take_terminal();
    void release_terminal();
    void wait_for_signal();
    void on_signal(int signal);

    asio::io_context& io_;
    ftxui::ScreenInteractive& screen_;
    ftxui::Component root_;
    asio::steady_timer tick_timer_;
    std::optional<asio::signal_set> signals_;
    ftxui::Loop* loop_ = nullptr;
    bool dirty_ = true;
    bool rendered_ = false;
    bool quit_requested_ = false;
    std::vector<std::function<void()>> after_refresh_;
    std::function<void()> on_suspend_;
    std::function<void()> on_terminate_;
};

} // namespace zelto::runtime
