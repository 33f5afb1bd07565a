#include "ui/terminal.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace zelto::ui {

namespace {

constexpr std::string_view ENTER = "\x1B[?1049h" // alternate screen
                                   "\x1B[?7l"    // no line wrap
                                   "\x1B[?2004h" // bracketed paste
                                   "\x1B[H\x1B[2J";
constexpr std::string_view LEAVE = "\x1B[?2004l"
                                   "\x1B[?7h"
                                   "\x1B[0m"
                                   "\x1B[?25h" // cursor visible
                                   "\x1B[?1049l";

constexpr int CRASH_SIGNALS[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};

// What a crash handler needs to put the terminal back; only async-signal-safe use.
termios g_crash_restore;
volatile sig_atomic_t g_active = 0;

void restore_on_crash(int signal) {
    if (g_active) {
        ::tcsetattr(STDIN_FILENO, TCSANOW, &g_crash_restore);
        (void)!::write(STDOUT_FILENO, LEAVE.data(), LEAVE.size());
    }
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

} // namespace

void TerminalMode::write(std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return; // the terminal is gone (hang-up): nothing left to show
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
}

TerminalMode::TerminalMode() {
    saved_flags_ = ::fcntl(STDIN_FILENO, F_GETFL);
    if (::tcgetattr(STDIN_FILENO, &saved_) == 0) {
        have_saved_ = true;
        termios raw = saved_;
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        // Ctrl+Z stays a signal; without NOFLSH it would also discard keys typed ahead.
        raw.c_lflag |= NOFLSH;
        // A command running in the background that writes to the terminal stops (and is then
        // given the terminal) instead of scribbling over the interface.
        raw.c_lflag |= TOSTOP;
        // Ctrl+S and Ctrl+Q are keys; Enter stays CR, so that Ctrl+J (LF) is a key of its own.
        raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL);
        raw.c_cc[VINTR] = _POSIX_VDISABLE; // Ctrl+C is a key
        raw.c_cc[VMIN] = 0;                // reads never block
        raw.c_cc[VTIME] = 0;
        ::tcsetattr(STDIN_FILENO, TCSANOW, &raw);
        g_crash_restore = saved_;
        g_active = 1;
        for (int signal : CRASH_SIGNALS)
            std::signal(signal, restore_on_crash);
    }
    write(ENTER);
}

TerminalMode::~TerminalMode() {
    write(LEAVE);
    if (saved_flags_ != -1) ::fcntl(STDIN_FILENO, F_SETFL, saved_flags_);
    if (have_saved_) {
        g_active = 0;
        for (int signal : CRASH_SIGNALS)
            std::signal(signal, SIG_DFL);
        ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
    }
}

} // namespace zelto::ui
