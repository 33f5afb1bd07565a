#include "runtime/ui_loop.hpp"

#include <csignal>
#include <ftxui/component/event.hpp>
#include <termios.h>
#include <unistd.h>

namespace zelto::runtime {

UiLoop::UiLoop(asio::io_context& io, ftxui::ScreenInteractive& screen, ftxui::Component root)
    : io_(io)
    , screen_(screen)
    , tick_timer_(io) {
    // Wrapping the root tells the loop when FTXUI actually drew a frame.
    root_ = ftxui::Renderer(root, [this, root] {
        rendered_ = true;
        return root->Render();
    });
    on_suspend_ = [this] { with_restored_terminal([] { std::raise(SIGTSTP); }); };
    on_terminate_ = [this] { quit(); };
}

UiLoop::~UiLoop() = default;

void UiLoop::run() {
    quit_requested_ = false;
    dirty_ = true;
    ftxui::Loop loop(&screen_, root_); // installs the terminal; its destructor restores it
    loop_ = &loop;
    struct Reset {
        UiLoop& self;
        ~Reset() {
            self.tick_timer_.cancel();
            self.release_terminal();
            self.loop_ = nullptr;
        }
    } reset{*this};
    take_terminal();
    if (io_.stopped()) io_.restart();
    schedule_tick();
    while (!quit_requested_ && !loop.HasQuitted())
        io_.run_one();
}

void UiLoop::quit() {
    quit_requested_ = true;
}

void UiLoop::after_refresh(std::function<void()> callback) {
    after_refresh_.push_back(std::move(callback));
    request_redraw();
}

void UiLoop::schedule_tick() {
    tick_timer_.expires_after(TICK);
    tick_timer_.async_wait([this](boost::system::error_code ec) {
        if (!ec && loop_ != nullptr) tick();
    });
}

void UiLoop::tick() {
    if (dirty_) {
        dirty_ = false;
        screen_.PostEvent(ftxui::Event::Custom);
    }
    rendered_ = false;
    loop_->RunOnce();
    if (rendered_ && !after_refresh_.empty()) {
        auto due = std::exchange(after_refresh_, {});
        for (auto& callback : due)
            callback();
    }
    if (loop_ != nullptr && !loop_->HasQuitted()) schedule_tick();
}

// FTXUI leaves ISIG and IXON on: Ctrl+C would raise SIGINT and Ctrl+S/Ctrl+Q would be
// flow control. Without them the keys arrive as events. FTXUI restores the whole
// terminal state it saved before its own changes, ours included.
void UiLoop::take_terminal() {
    termios attributes{};
    if (::tcgetattr(STDIN_FILENO, &attributes) == 0) {
        attributes.c_iflag &= ~static_cast<tcflag_t>(IXON);
        attributes.c_cc[VINTR] = _POSIX_VDISABLE;
        // Ctrl+Z stays a signal; without NOFLSH it would also discard keys typed ahead.
        attributes.c_lflag |= NOFLSH;
        ::tcsetattr(STDIN_FILENO, TCSANOW, &attributes);
    }
    // Created after FTXUI installed its handlers, so these take precedence. FTXUI's
    // parser drops byte 0x1A, so Ctrl+Z stays a signal and is caught here.
    signals_.emplace(io_, SIGTSTP, SIGTERM, SIGHUP);
    signals_->add(SIGINT);
    wait_for_signal();
}

void UiLoop::release_terminal() {
    signals_.reset();
}

void UiLoop::wait_for_signal() {
    signals_->async_wait([this](boost::system::error_code ec, int signal) {
        if (ec) return;
        on_signal(signal);
        if (signals_) wait_for_signal();
    });
}

void UiLoop::on_signal(int signal) {
    if (signal == SIGTSTP) {
        if (on_suspend_) on_suspend_();
    } else if (on_terminate_) {
        on_terminate_();
    }
    request_redraw();
}

void UiLoop::with_restored_terminal(const std::function<void()>& fn) {
    if (loop_ == nullptr) {
        fn();
        return;
    }
    release_terminal();
    screen_.WithRestoredIO(fn)();
    take_terminal();
    request_redraw();
}

} // namespace zelto::runtime
