#pragma once

// The commands answers suggest (numbered code blocks, see ui/markdown_commands.hpp), on their
// way into the input line.

#include "app/chat/output_blocks.hpp"

#include <string>
#include <string_view>

namespace zelto::app {

// The newest answer in the output area (not a progress or waiting block), or null.
MarkdownOutput* latest_answer(const ui::ScrollView& output);

// What the input line gets for a suggested command: "!" in front, so that it runs through the
// shell whatever its first word; a command of several lines then runs as one script.
std::string command_input(std::string_view command);

} // namespace zelto::app
