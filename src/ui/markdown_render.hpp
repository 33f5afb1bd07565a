#pragma once

// The block model laid out for a width: one Line per screen row.

#include "ui/markdown_parse.hpp"
#include "ui/text.hpp"

#include <string_view>
#include <vector>

namespace zelto::ui::md {

// Blocks one after another, a blank row between them.
std::vector<Line> render(const std::vector<Block>& blocks, int width);

// Sanitised text wrapped as it is, without trailing blank lines: the view of a segment that
// is not parsed as Markdown.
std::vector<Line> render_plain(std::string_view sanitized, int width);

} // namespace zelto::ui::md
