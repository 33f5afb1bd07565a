#pragma once

#include "ui/terminal.hpp"
#include "ui/terminal_input.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <ftxui/component/component_base.hpp>
#include <functional>
#include <optional>
#include <vector>

namespace zelto::ui {

namespace asio = boost::asio;

// Runs one full-screen FTXUI component tree on the program's io_context.
//
// The terminal's input is awaited on the loop like any other I/O and parsed into
// FTXUI events; the tree is drawn when something changed (every draw rewrites the whole
// screen, so bursts of changes are coalesced): within FRAME of a key, within
// BACKGROUND_FRAME of any other change, which bounds the draws of a fast stream to 25 a
// second while keys still show at once. Nothing runs while nothing happens. Ctrl+C, Ctrl+S
// and Ctrl+Q reach the components as key events; Ctrl+Z (SIGTSTP), SIGTERM, SIGHUP and
// SIGINT reach the handlers set here. The terminal is restored when run() returns, also by
// an exception.
class UiLoop {
public:
    static constexpr std::chrono::milliseconds FRAME{10};
    static constexpr std::chrono::milliseconds BACKGROUND_FRAME{40};
    // How long a lone ESC waits for the rest of an escape sequence.
    static constexpr std::chrono::milliseconds ESCAPE_TIMEOUT{30};

    UiLoop(asio::io_context& io, ftxui::Component root);
    ~UiLoop();
    UiLoop(const UiLoop&) = delete;
    UiLoop& operator=(const UiLoop&) = delete;

    // Runs until quit(). Other work on the io_context (tasks, timers) runs meanwhile.
    // Exceptions of handlers propagate, after the terminal was restored.
    void run();
    void quit() { quit_requested_ = true; }
    bool running() const { return terminal_.has_value(); }

    // Something shown changed: draw at the next frame.
    void request_redraw() { schedule_draw(BACKGROUND_FRAME); }

    // Ctrl+Z; by default the program stops like any shell job and redraws on `fg`.
    void set_suspend_handler(std::function<void()> handler) { on_suspend_ = std::move(handler); }
    // SIGTERM, SIGHUP, SIGINT and the end of the terminal's input; by default quit().
    void set_terminate_handler(std::function<void()> handler) {
        on_terminate_ = std::move(handler);
    }

    // Runs `fn` with the terminal as it was before run(), then takes it back.
    void with_restored_terminal(const std::function<void()>& fn);

    // Puts the terminal back as it was before run() and leaves it alone (no drawing, no
    // reading, no signal handling) until reclaim_terminal(), while the loop goes on running
    // everything else: for a program that uses the terminal meanwhile.
    void release_terminal();
    void reclaim_terminal();
    bool terminal_released() const { return released_; }

private:
    void install();
    void uninstall();
    void wait_for_input();
    void read_input();
    void dispatch(const std::vector<ftxui::Event>& events);
    void wait_for_signal();
    void draw();
    void schedule_draw(std::chrono::milliseconds least_gap);

    asio::io_context& io_;
    ftxui::Component root_;
    std::optional<TerminalMode> terminal_;
    std::optional<asio::posix::stream_descriptor> input_;
    std::optional<asio::signal_set> signals_;
    asio::steady_timer frame_timer_;
    asio::steady_timer escape_timer_;
    TerminalInputParser parser_;
    bool quit_requested_ = false;
    bool released_ = false;
    bool draw_scheduled_ = false;
    std::chrono::steady_clock::time_point draw_due_;
    std::chrono::steady_clock::time_point last_draw_;
    std::function<void()> on_suspend_;
    std::function<void()> on_terminate_;
};

} // namespace zelto::ui
