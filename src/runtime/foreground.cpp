#include "runtime/foreground.hpp"

#include "log/manager.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <system_error>
#include <termios.h>
#include <unistd.h>

namespace zelto::runtime {

namespace {

using namespace std::chrono_literals;

// How often the child's state is looked at while it has the terminal. Stops and exits of a
// child are not announced on a descriptor we could wait for (pidfd reports only the exit).
constexpr auto STATE_POLL = 20ms;

// The controlling terminal, opened for the time of the loan.
class Tty {
public:
    Tty()
        : fd_(::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY)) {
        if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "open /dev/tty");
    }
    ~Tty() { ::close(fd_); }
    Tty(const Tty&) = delete;
    Tty& operator=(const Tty&) = delete;

    // A background process that sets the foreground gets SIGTTOU unless it blocks it.
    void set_foreground(pid_t group) const {
        sigset_t ttou, saved;
        sigemptyset(&ttou);
        sigaddset(&ttou, SIGTTOU);
        ::pthread_sigmask(SIG_BLOCK, &ttou, &saved);
        if (::tcsetpgrp(fd_, group) != 0)
            log::get_logger("runtime.process")
                ->warn("cannot give the terminal to process group {}: {}", group,
                       std::generic_category().message(errno));
        ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    }

    void write(std::string_view text) const {
        while (!text.empty()) {
            const ssize_t n = ::write(fd_, text.data(), text.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            text.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    int fd() const { return fd_; }

private:
    int fd_;
};

} // namespace

asio::awaitable<std::optional<int>> run_in_foreground(ChildProcess& child,
                                                      std::string_view notice) {
    Tty tty;
    termios modes{};
    const bool have_modes = ::tcgetattr(tty.fd(), &modes) == 0;
    tty.write(notice);
    tty.set_foreground(child.pid());
    ::kill(-child.pid(), SIGCONT);

    std::optional<int> stop;
    asio::steady_timer timer(co_await asio::this_coro::executor);
    std::exception_ptr error;
    try {
        for (;;) {
            if (child.exit_status()) break;
            stop = child.take_stop();
            if (stop) break;
            timer.expires_after(STATE_POLL);
            co_await timer.async_wait(asio::use_awaitable);
        }
    } catch (...) {
        error = std::current_exception();
    }
    tty.set_foreground(::getpgrp());
    if (have_modes) ::tcsetattr(tty.fd(), TCSADRAIN, &modes);
    if (error) std::rethrow_exception(error);
    co_return stop;
}

} // namespace zelto::runtime
