#pragma once

// Markdown source to our own small block model (md4c, GitHub dialect), and the cutting of a
// streamed answer into top-level segments that can be parsed on their own.

#include "ui/text.hpp"

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace zelto::ui::md {

enum class BlockKind : std::uint8_t { Paragraph, Heading, Code, Quote, List, Item, Table, Rule };
enum class Align : std::uint8_t { Default, Left, Center, Right };

using Runs = std::vector<Span>; // inline text; "\n" inside is a hard line break

struct Block {
    BlockKind kind = BlockKind::Paragraph;
    int level = 0;                       // heading level 1-6
    bool ordered = false;                // list
    bool tight = true;                   // list: no blank lines between items
    unsigned start = 1;                  // ordered list: first number
    char delimiter = '.';                // ordered list: '.' or ')'
    char task = 0;                       // item of a task list: ' ' or 'x'
    bool implicit = false;               // paragraph made for the bare text of a tight list item
    std::string language;                // code block
    int command = 0; // code block: its number among the suggested commands, 0 for none
    Runs runs;                           // paragraph, heading, code text
    std::vector<Block> children;         // quote, list (items), item
    std::vector<std::vector<Runs>> rows; // table: rows of cells, header rows first
    std::vector<Align> align;            // table: per column
    int head_rows = 0;                   // table
};

// More nested quotes and lists than this, or a larger segment, are shown as plain text.
inline constexpr int MAX_NESTING = 32;
inline constexpr std::size_t MAX_BLOCK_BYTES = 64 * 1024;

// The blocks of sanitised Markdown, or nothing when it is too deep or too large to parse
// (the caller shows it as plain text).
std::optional<std::vector<Block>> parse(std::string_view sanitized);

// Offsets where top-level segments start in `text`, scanning from `from` (itself a segment
// start, returned first). A segment starts at a line that begins at column 0 after a blank
// line, outside a fenced code block, and is not a list item (a loose list stays whole). Only
// complete lines decide, so a boundary found in a prefix is a boundary of every longer text:
// parsing segments separately gives the same result however the text arrived.
std::vector<std::size_t> split_segments(std::string_view text, std::size_t from);

} // namespace zelto::ui::md
