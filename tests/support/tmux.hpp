#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace zelto::testing {

// Quotes `text` for a POSIX shell.
std::string shell_quote(const std::string& text);

// A program running in a private tmux server, seen and driven as a user would.
class TmuxSession {
public:
    // Starts `shell_command` (run by /bin/sh) in a detached session of the given size.
    // When it ends, the pane shows "[exit N]" with its status.
    TmuxSession(const std::string& shell_command, int width = 100, int height = 30);
    ~TmuxSession();
    TmuxSession(const TmuxSession&) = delete;
    TmuxSession& operator=(const TmuxSession&) = delete;

    // tmux key names such as "C-c", "Enter", "Escape".
    void send_keys(const std::vector<std::string>& keys);
    void send_text(const std::string& text);
    // Pastes `text` the way a terminal does when the program asked for bracketed paste.
    void paste(const std::string& text);
    std::string capture() const;
    // Polls the screen until it contains `needle`; false after `timeout`.
    bool wait_for(const std::string& needle,
                  std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
    bool wait_until_gone(const std::string& needle,
                         std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

private:
    std::string tmux(const std::string& arguments) const;

    std::filesystem::path socket_;
};

} // namespace zelto::testing
