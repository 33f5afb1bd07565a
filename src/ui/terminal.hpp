#pragma once

#include <string_view>
#include <termios.h>

namespace zelto::ui {

// The terminal in full-screen mode for as long as an instance lives: raw input
// (no echo, no line editing, no flow control, Ctrl+C as a key, Enter sent as CR), the
// alternate screen, no line wrap, bracketed paste. Everything is put back as it was on
// destruction, and also when the program dies of a crash signal.
class TerminalMode {
public:
    TerminalMode();
    ~TerminalMode();
    TerminalMode(const TerminalMode&) = delete;
    TerminalMode& operator=(const TerminalMode&) = delete;

    // Writes all of `bytes` to the terminal.
    static void write(std::string_view bytes);

private:
    termios saved_{};
    bool have_saved_ = false;
    // Waiting for input through the event loop makes the terminal non-blocking for
    // every process sharing it; the flags are put back too.
    int saved_flags_ = -1;
};

} // namespace zelto::ui
