#pragma once

// The commands an answer suggests: its code blocks in a shell's language, or without a
// language when every line reads as a command. Each gets a number per answer, shown on the
// block's language row ("[1] bash"), so that a key can take it into the input line.

#include "ui/markdown_parse.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelto::ui::md {

// Whether one line of a code block without a language reads as a command line.
using CommandLineTest = std::function<bool(std::string_view line)>;

// The text a code block suggests running, or nothing when it suggests no command:
//   - "bash", "sh", "shell", "zsh": the code, without "$ " in front of its lines when every
//     line has one;
//   - "console" (and "shell-session", "sh-session"): the lines after a "$ " or "# " prompt,
//     without it, and the lines that continue them (after a line ending in "\"); the rest is
//     what the commands printed;
//   - no language: the code, when `test` accepts every line that is not blank and not a
//     comment, or the console reading when every such line has a "$ " prompt;
//   - any other language, or a block that is blank once read: nothing.
// Blank lines at either end go.
std::optional<std::string> suggested_command(const Block& block, const CommandLineTest& test);

// Numbers the code blocks of `blocks` (nested ones too, in the order they show) that suggest a
// command, from 1 (Block::command), and returns their texts in that order.
std::vector<std::string> number_commands(std::vector<Block>& blocks, const CommandLineTest& test);

} // namespace zelto::ui::md
