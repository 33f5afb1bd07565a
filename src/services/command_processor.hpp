#pragma once

// Decides for each submitted line whether it is a shell command or a question (input_kind.hpp):
// a command runs through the system shell with its output streamed, a question goes to the
// model. A failing command's standard error is handed to the model
// for an analysis.

#include "backend/base.hpp"
#include "services/command_context.hpp"
#include "services/working_directory.hpp"

#include <array>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zelto::services {

namespace asio = boost::asio;

// What a piece of output is: command output and status lines (plain text), the model's text
// (Markdown), or the framework's own MCP progress and statistics. Made from a bool as
// "is it the model's text", and read as one: progress is shown as plain text.
struct OutputKind {
    enum Value { plain, answer, progress, stats };
    OutputKind(Value value) // NOLINT(google-explicit-constructor)
        : value(value) {}
    OutputKind(bool is_llm_output) // NOLINT(google-explicit-constructor)
        : value(is_llm_output ? answer : plain) {}
    operator bool() const { return value == answer || value == stats; } // NOLINT
    bool operator==(Value other) const { return value == other; }

    Value value;
};

// The output kind of a piece of the model's stream: it comes from the piece's producer, never
// from what its text looks like.
inline OutputKind output_kind(backend::ChunkKind kind) {
    switch (kind) {
    case backend::ChunkKind::progress:
        return OutputKind::progress;
    case backend::ChunkKind::stats:
        return OutputKind::stats;
    case backend::ChunkKind::notice:
        return OutputKind::plain;
    case backend::ChunkKind::answer:
        break;
    }
    return OutputKind::answer;
}

// Receives each piece of output in order, inside the producer's coroutine.
using OutputSink = std::function<asio::awaitable<void>(std::string text, OutputKind kind)>;

// Programs a command line may not run: as a command word of the line (its first word, the
// first after ";", "&&", "||", "|", "&", "(", "$(" or "`", after a wrapper such as sudo,
// env or xargs, inside "sh -c" or "eval"), by name or path, "mkfs" also as "mkfs.<type>".
// A word that merely contains one ("/usr/share/terminfo", "uname -rm") is no match.
inline constexpr std::array<std::string_view, 5> BLACKLIST = {"rm", "sudo", "shutdown", "reboot",
                                                              "mkfs"};

// Lends the terminal to `job`: whatever holds the terminal steps aside while the job runs and
// takes it back afterwards.
using TerminalLender =
    std::function<asio::awaitable<void>(std::function<asio::awaitable<void>()> job)>;

struct CommandOptions {
    // The directories searched for the first word, PATH-style; nullopt takes this process's
    // PATH when the line arrives.
    std::optional<std::string> search_path;
    // The POSIX shell that runs a command line as `<shell> -c <line>`.
    std::string shell = "/bin/sh";
    // On cancellation the running command gets SIGTERM, then SIGKILL after `term_grace`; it
    // counts as unkillable once `kill_grace` has passed after that.
    std::chrono::milliseconds term_grace = std::chrono::seconds(5);
    std::chrono::milliseconds kill_grace = std::chrono::seconds(2);
    // Set by a full-screen interface. Programs that need the whole terminal (editors, pagers,
    // monitors...) then run on it, and a command that stops because it touched the terminal
    // (a password prompt) gets it until it ends. Unset, the terminal is given as it is.
    TerminalLender lend_terminal{};
    // Where command lines run, changed by a plain `cd` line. Unset, they run in this
    // process's directory and `cd` goes to the shell, with no lasting effect.
    std::shared_ptr<WorkingDirectory> directory{};
    // Set when questions carry what the commands before them showed: commands record into
    // it, and a question (not one asked with "?" in front) takes it along.
    std::shared_ptr<CommandContext> context{};
};

// Whether a submitted line runs as a shell command (its first word names an executable)
// rather than going to the model as a question.
bool runs_as_command(std::string_view text, const CommandOptions& options = {});

// False when the line runs a BLACKLIST program (case-sensitive, as the system's names are).
bool is_command_safe(std::string_view text);
// The first BLACKLIST entry the line runs, if any.
std::optional<std::string_view> unsafe_part(std::string_view text);

// The executable `word` names: a word with a slash must itself be an executable regular file;
// any other word is looked for in the directories of `search_path` (an empty entry meaning the
// working directory), first match wins. nullopt when there is none.
std::optional<std::filesystem::path> find_executable(std::string_view word,
                                                     std::string_view search_path);

// Handles one submitted line, passing everything to show to `sink`. Errors of the chat client
// end the stream as exceptions. Cancelling the awaiting task terminates a running command (see
// CommandOptions) before the cancellation reaches the caller.
asio::awaitable<void> process_command(std::string text, backend::LLMClientBase& client,
                                      OutputSink sink, CommandOptions options = {});

} // namespace zelto::services
