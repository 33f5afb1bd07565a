#pragma once

// Whether a submitted text runs as a shell command or goes to the model as a question.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zelto::services {

enum class InputKind { empty, question, command };

struct ClassifiedInput {
    InputKind kind;
    // What runs or is asked: the text without its prefix.
    std::string text;
    // The kind was chosen with "?" or "!" in front.
    bool prefixed = false;
};

// In this order:
//   - a blank text is empty;
//   - "?" in front makes the rest a question, "!" in front makes the rest a command (the
//     caller still applies its safety check), of several lines a script; either with nothing
//     after it is empty;
//   - any other text holding a line break between its first and last non-blank character
//     is a question as it stands: a paste of several lines must never reach the shell,
//     whatever its first word;
//   - a line ending with "?" or "？" is a question;
//   - a line that reads as prose (reads_as_prose) with three or more words after its first
//     is a question, although its first word names a program;
//   - otherwise a text whose first word is "cd" or names an executable on `search_path` is
//     a command, any other non-blank text a question.
// A relative path as first word ("./build.sh") is looked for from `directory` when one is
// given (the directory the line would run in).
ClassifiedInput classify_input(std::string_view text, std::string_view search_path,
                               const std::filesystem::path& directory = {});

// English words that are also the names of common programs ("which", "yes", "time"...).
bool is_word_command(std::string_view word);

// The number of words after the first when the line starts with one of those words and none
// of the words after it looks like an argument (a "/", "-", "=", "$", "|", ">", "<", "*",
// "~" or "." in it; a full stop, comma or other sentence mark at a word's end does not
// count); nullopt otherwise. "which process uses the most memory" gives 5, "which ls"
// gives 1, "which -a ls" and "ls how now" nullopt.
std::optional<std::size_t> reads_as_prose(std::string_view line);

} // namespace zelto::services
