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

// The exit status of any failure; 0 means an answer was received.
inline constexpr int ASK_FAILED = 1;

// Asks, writes the answer, and returns the exit status: 0, ASK_FAILED, or 128 plus the
// signal that ended the request (130 after Ctrl+C). Failures are one line on standard error
// in the user's language.
int ask(config::ConfigManager& store, const AskOptions& options);

} // namespace zelto::programs
