/*
 * Drives a real terminal program inside a private tmux server for end-to-end tests. Each
 * TmuxSession gets its own socket, named by process id and a per-process counter, so sessions in
 * one process or in parallel processes never share a server. Every command goes through tmux(),
 * which runs the client via popen with stderr folded into the returned text. Keys, literal text
 * and pastes go in; capture() reads the visible pane, which wait_for and wait_until_gone poll
 * every 20 ms until the deadline.
 */
#include "support/tmux.hpp"

#include <array>
#include <cstdio>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace zelto::testing {
namespace {

std::string run_capturing(const std::string& command) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) throw std::runtime_error("cannot run: " + command);
    std::string out;
    std::array<char, 4096> buffer;
    while (size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe))
        out.append(buffer.data(), n);
    ::pclose(pipe);
    return out;
}

} // namespace

// Each embedded quote becomes '\'' (close, escaped quote, reopen), so a'b turns into 'a'\''b' and
// reaches the shell unchanged.
std::string shell_quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

TmuxSession::TmuxSession(const std::string& shell_command, int width, int height) {
    static int sessions = 0;
    socket_ = std::filesystem::temp_directory_path() /
              ("zelto-tmux-" + std::to_string(::getpid()) + "-" + std::to_string(++sessions));
    // The pane stays after the program ends and shows how it ended.
    std::string wrapped = "(" + shell_command + "); echo \"[exit $?]\"; exec sleep 3600";
    // -x and -y fix the pane size, and -- ends tmux's options so the quoted command is taken as
    // the program to run.
    tmux("new-session -d -x " + std::to_string(width) + " -y " + std::to_string(height) +
         " -- /bin/sh -c " + shell_quote(wrapped));
}

TmuxSession::~TmuxSession() {
    tmux("kill-server");
    std::error_code ec;
    std::filesystem::remove(socket_, ec);
}

std::string TmuxSession::tmux(const std::string& arguments) const {
    return run_capturing("tmux -S " + shell_quote(socket_.string()) + " -f /dev/null " + arguments +
                         " 2>&1");
}

void TmuxSession::send_keys(const std::vector<std::string>& keys) {
    std::string arguments = "send-keys";
    for (const auto& key : keys)
        arguments += " " + shell_quote(key);
    tmux(arguments);
}

void TmuxSession::send_text(const std::string& text) {
    // -l sends the text as literal characters, so words such as Enter are typed rather than read
    // as key names.
    tmux("send-keys -l " + shell_quote(text));
}

void TmuxSession::paste(const std::string& text) {
    tmux("set-buffer -- " + shell_quote(text));
    // -p uses bracketed paste when the program has asked for it, so the program can tell a paste
    // from typing.
    tmux("paste-buffer -p");
}

std::string TmuxSession::capture() const {
    return tmux("capture-pane -p");
}

bool TmuxSession::wait_for(const std::string& needle, std::chrono::milliseconds timeout) const {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // A do-while captures at least once, so even a zero timeout checks the pane.
    do {
        if (capture().find(needle) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

bool TmuxSession::wait_until_gone(const std::string& needle,
                                  std::chrono::milliseconds timeout) const {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
        if (capture().find(needle) == std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

} // namespace zelto::testing
