#pragma once

// Text layout for the output area: measuring text in terminal columns, wrapping it for a
// width, and the styled line model that Markdown and plain output render into (one Line per
// screen row). Text is laid out after it was made safe (ui/sanitize.hpp), which users of the
// layout get with it.

#include "platform/utf8.hpp"
#include "ui/sanitize.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <ftxui/dom/elements.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace zelto::ui {

// Layout walks text with the program's one decoder.
using platform::next_codepoint;

// Terminal columns of one code point, the same as FTXUI draws it: 2 for East Asian wide and
// fullwidth, 0 for combining marks, zero-width characters and controls, 1 otherwise.
int codepoint_width(char32_t codepoint);

// Columns of UTF-8 text (no tabs or newlines expected).
int display_width(std::string_view text);

// Spaces instead of tabs, with stops every `tab_width` columns counted from each line start.
std::string expand_tabs(std::string_view text, int tab_width = 8);

enum class WrapMode {
    Words,      // break at spaces (dropped at the break), between wide characters, or inside
                // a word longer than the width
    Characters, // break exactly at the width, keeping every space (code)
};

// Byte range of one wrapped line inside the text given to wrap_ranges.
struct LineRange {
    std::size_t begin;
    std::size_t end;
};

// Lines of `text` for `width` columns as byte ranges; `\n` is a hard break, tabs are not
// expected (expand them first). Never splits a code point or puts a combining mark at a line
// start; a wide character never straddles the line end. Empty text gives one empty line.
std::vector<LineRange> wrap_ranges(std::string_view text, int width,
                                   WrapMode mode = WrapMode::Words);

// The wrapped lines of sanitised `text` (tabs expanded to 8-column stops).
std::vector<std::string> wrap(std::string_view text, int width, WrapMode mode = WrapMode::Words);

// Presentation of a run of text; to_element maps these to FTXUI decorators.
namespace attr {
inline constexpr std::uint16_t BOLD = 1 << 0;
inline constexpr std::uint16_t ITALIC = 1 << 1;
inline constexpr std::uint16_t STRIKE = 1 << 2;
inline constexpr std::uint16_t UNDERLINE = 1 << 3;
inline constexpr std::uint16_t CODE = 1 << 4;
inline constexpr std::uint16_t LINK = 1 << 5;
inline constexpr std::uint16_t URL = 1 << 6;
inline constexpr std::uint16_t HEADING = 1 << 7;
inline constexpr std::uint16_t FRAME = 1 << 8; // table borders, rules, a code block's language
inline constexpr std::uint16_t QUOTE = 1 << 9;
inline constexpr std::uint16_t MARKER = 1 << 10; // list bullets and numbers
// A code block's rows: a subtle background instead of a border, which mouse selection in the
// terminal would copy along with the code. When the row's last span has it, the background
// goes on to the end of the row.
inline constexpr std::uint16_t CODE_BLOCK = 1 << 11;
inline constexpr std::uint16_t ERROR = 1 << 12; // a command's standard error
} // namespace attr

struct Span {
    std::string text;
    std::uint16_t attrs = 0;

    bool operator==(const Span&) const = default;
};

// One screen row.
struct Line {
    std::vector<Span> spans;
    // The number of the suggested command whose code block this row shows; 0 for none.
    int command = 0;

    int width() const;
    std::string text() const; // the characters without their presentation
    bool operator==(const Line&) const = default;
};

// Styled text wrapped for `width`; spans keep their attributes across line breaks. Tabs are
// expanded to `tab_width` stops. Adjacent spans of equal attributes should be merged first.
std::vector<Line> wrap_spans(const std::vector<Span>& spans, int width,
                             WrapMode mode = WrapMode::Words, int tab_width = 8);

// `line` cut to at most `width` columns: the first character that would cross the edge goes,
// with everything after it. For the fixed parts of a layout (list markers, quote bars, frames)
// that cannot fit a very narrow width.
void clip_to_width(Line& line, int width);

// One FTXUI element for one row. Never a hyperlink: URLs stay plain text.
ftxui::Element to_element(const Line& line);

// Rows [first, first + count) of a document that offers line_count(width) and
// line(width, index), one element per row: an output area builds only the rows in view.
template <class Document>
std::vector<ftxui::Element> render_rows_of(Document& document, int width, int first, int count) {
    const int last = std::min(document.line_count(width), std::max(0, first) + std::max(0, count));
    std::vector<ftxui::Element> rows;
    for (int row = std::max(0, first); row < last; ++row)
        rows.push_back(to_element(document.line(width, row)));
    return rows;
}

} // namespace zelto::ui
