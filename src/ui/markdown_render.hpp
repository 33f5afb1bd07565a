#pragma once

// The block model laid out for a width: one Line per screen row.

#include "ui/markdown_parse.hpp"
#include "ui/text.hpp"

#include <string_view>
#include <vector>

namespace zelto::ui::md {

// Blocks one after another, a blank row between them. A code block numbered as a suggested
// command shows "[N]" before its language, N being its number plus `command_offset`, and its
// rows carry that number.
std::vector<Line> render(const std::vector<Block>& blocks, int width, int command_offset = 0);

// Sanitised text wrapped as it is, without trailing blank lines: the view of a segment that
// is not parsed as Markdown.
std::vector<Line> render_plain(std::string_view sanitized, int width);

} // namespace zelto::ui::md
