#pragma once

// `zelto ask`: one question to the configured backend, the answer streamed to standard
// output, for scripts and pipes.

#include <optional>
#include <string>
#include <vector>

namespace zelto::config {
class ConfigManager;
}

namespace zelto::programs {

struct AskOptions {
    std::vector<std::string> words; // the question
    bool plain = false;             // the Markdown text even on a terminal
    bool no_stdin = false;          // leave standard input unread
    std::optional<std::string> agent;
};

// Exit statuses besides 0 (an answer was received).
inline constexpr int ASK_FAILED = 1;
inline constexpr int ASK_INTERRUPTED = 130;

// Asks, writes the answer, and returns the exit status. Failures are one line on standard
// error in the user's language.
int ask(config::ConfigManager& store, const AskOptions& options);

} // namespace zelto::programs
