#include "ui/ui_loop.hpp"

#include <array>
#include <csignal>
#include <ftxui/dom/node.hpp>
#include <ftxui/screen/screen.hpp>
#include <ftxui/screen/terminal.hpp>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace zelto::ui {

namespace {

// In raw mode a read returns nothing both when there is nothing to read and at a hang-up;
// only the second ends the program. (The reactor may wake a read spuriously, e.g. for a
// descriptor registered again after the terminal was lent to another program.)
bool terminal_hung_up(int fd) {
    pollfd check{fd, POLLIN, 0};
    return ::poll(&check, 1, 0) > 0 && (check.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

} // namespace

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
    if (input_) {
        // Closing our duplicate would leave its registration in the reactor's epoll set,
        // since the terminal stays open under other descriptors; a later duplicate would then
        // be woken by events meant for the dead one. Releasing deregisters it first.
        ::close(input_->release());
        input_.reset();
    }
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

void UiLoop::release_terminal() {
    if (!running()) return;
    uninstall();
    released_ = true;
}

void UiLoop::reclaim_terminal() {
    if (!released_) return;
    released_ = false;
    if (!quit_requested_) install();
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
    if ((n == 0 && terminal_hung_up(input_->native_handle())) ||
        (n < 0 && errno != EAGAIN && errno != EINTR)) {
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
