#include "ui/ui_loop.hpp"

#include <array>
#include <csignal>
#include <ftxui/dom/node.hpp>
#include <ftxui/screen/screen.hpp>
#include <ftxui/screen/terminal.hpp>
#include <string>
#include <unistd.h>

namespace zelto::ui {

UiLoop::UiLoop(asio::io_context& io, ftxui::Component root)
    : io_(io)
    , root_(std::move(root))
    , frame_timer_(io)
    , escape_timer_(io) {
    on_suspend_ = [this] { with_restored_terminal([] { std::raise(SIGTSTP); }); };
    on_terminate_ = [this] { quit(); };
}

UiLoop::~UiLoop() = default;

void UiLoop::run() {
    quit_requested_ = false;
    install();
    struct Restore {
        UiLoop& self;
        ~Restore() { self.uninstall(); }
    } restore{*this};
    if (io_.stopped()) io_.restart();
    while (!quit_requested_) {
        // Nothing left to wait for (not even the terminal): the loop could only spin.
        if (io_.run_one() == 0) break;
    }
}

void UiLoop::install() {
    terminal_.emplace();
    parser_ = TerminalInputParser(TerminalInputParser::EnterKey::carriage_return);
    input_.emplace(io_, ::dup(STDIN_FILENO));
    wait_for_input();
    signals_.emplace(io_, SIGTSTP, SIGTERM, SIGHUP);
    signals_->add(SIGINT);
    signals_->add(SIGWINCH);
    wait_for_signal();
    draw_scheduled_ = false;
    request_redraw();
}

void UiLoop::uninstall() {
    frame_timer_.cancel();
    escape_timer_.cancel();
    signals_.reset();
    input_.reset();
    terminal_.reset();
}

void UiLoop::with_restored_terminal(const std::function<void()>& fn) {
    if (!running()) {
        fn();
        return;
    }
    uninstall();
    fn();
    install();
}

void UiLoop::wait_for_input() {
    input_->async_wait(asio::posix::stream_descriptor::wait_read,
                       [this](boost::system::error_code ec) {
                           if (!ec && input_) read_input();
                       });
}

void UiLoop::read_input() {
    std::array<char, 4096> buffer;
    ssize_t n = ::read(input_->native_handle(), buffer.data(), buffer.size());
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        // Readable with nothing to read: the terminal is gone.
        if (on_terminate_) on_terminate_();
        return;
    }
    if (n > 0) dispatch(parser_.feed(std::string_view(buffer.data(), static_cast<size_t>(n))));
    if (!input_) return; // a handler restored the terminal for good
    if (parser_.pending()) {
        escape_timer_.expires_after(ESCAPE_TIMEOUT);
        escape_timer_.async_wait([this](boost::system::error_code ec) {
            if (!ec && input_) dispatch(parser_.timeout());
        });
    }
    wait_for_input();
}

void UiLoop::dispatch(const std::vector<ftxui::Event>& events) {
    for (const auto& event : events) {
        ftxui::Event copy = event;
        root_->OnEvent(copy);
    }
    if (!events.empty()) schedule_draw(FRAME);
}

void UiLoop::wait_for_signal() {
    signals_->async_wait([this](boost::system::error_code ec, int signal) {
        if (ec) return;
        if (signal == SIGTSTP) {
            if (on_suspend_) on_suspend_();
        } else if (signal != SIGWINCH) {
            if (on_terminate_) on_terminate_();
        }
        request_redraw();
        if (signals_) wait_for_signal();
    });
}

void UiLoop::schedule_draw(std::chrono::milliseconds least_gap) {
    if (!running()) return;
    // Draw at once after a quiet spell, else `least_gap` after the last draw, so that a
    // key press shows immediately while a fast stream draws at most once per gap.
    const auto due = std::max(std::chrono::steady_clock::now(), last_draw_ + least_gap);
    if (draw_scheduled_ && draw_due_ <= due) return;
    draw_scheduled_ = true;
    draw_due_ = due;
    frame_timer_.expires_at(due);
    frame_timer_.async_wait([this](boost::system::error_code ec) {
        if (ec) return; // rescheduled or stopped
        draw_scheduled_ = false;
        if (running()) draw();
    });
}

void UiLoop::draw() {
    last_draw_ = std::chrono::steady_clock::now();
    auto size = ftxui::Terminal::Size();
    ftxui::Screen screen(size.dimx, size.dimy);
    // FTXUI leaves the cursor's shape unset unless a focused input places it.
    screen.SetCursor({0, 0, ftxui::Screen::Cursor::Hidden});
    ftxui::Render(screen, root_->Render());

    std::string frame = "\x1B[H" + screen.ToString();
    const auto& cursor = screen.cursor();
    if (cursor.shape == ftxui::Screen::Cursor::Hidden) {
        frame += "\x1B[?25l";
    } else {
        frame += "\x1B[" + std::to_string(cursor.y + 1) + ";" + std::to_string(cursor.x + 1) +
                 "H\x1B[?25h\x1B[" + std::to_string(static_cast<int>(cursor.shape)) + " q";
    }
    TerminalMode::write(frame);
}

} // namespace zelto::ui
