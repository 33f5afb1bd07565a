#pragma once

// Whether a submitted text runs as a shell command or goes to the model as a question.

#include <string>
#include <string_view>

namespace zelto::services {

enum class InputKind { empty, question, command };

struct ClassifiedInput {
    InputKind kind;
    // What runs or is asked: the text without its prefix.
    std::string text;
};

// In this order:
//   - a blank text is empty;
//   - a text holding a line break between its first and last non-blank character is a
//     question as it stands: a paste of several lines must never reach the shell, whatever
//     its first word;
//   - "?" in front makes the rest a question, "!" in front makes the rest a command (the
//     caller still applies its safety check); either with nothing after it is empty;
//   - otherwise a text whose first word names an executable on `search_path` is a command,
//     any other non-blank text a question.
ClassifiedInput classify_input(std::string_view text, std::string_view search_path);

} // namespace zelto::services
