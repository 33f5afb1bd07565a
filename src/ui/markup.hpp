#pragma once

// Inline colour markup in the program's own texts: "[green]✓ saved[/green]", "[bold red]…[/]".
//
// A tag holds one or more words of a fixed set (bold, dim, italic and the colours green, red,
// yellow, cyan, blue and magenta); it opens a style over the ones already open. "[/]" closes the
// innermost open tag, "[/words]" the innermost tag opened with exactly those words. Anything
// else in brackets (an unknown word, a closer that closes nothing) is ordinary text, as is
// "\[", an escaped bracket. Tags left open end with the text.
//
// Untrusted text (a server's message, a script's output) is put through escape_markup before
// it is composed into markup, so that it cannot open a tag; every span's text is made safe for
// the terminal by the parser, whatever its origin.

#include <cstddef>
#include <cstdint>
#include <ftxui/dom/elements.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace zelto::ui {

enum class MarkupColour : std::uint8_t { None, Green, Red, Yellow, Cyan, Blue, Magenta };

struct MarkupStyle {
    MarkupColour colour = MarkupColour::None;
    bool bold = false;
    bool dim = false;
    bool italic = false;

    bool operator==(const MarkupStyle&) const = default;
};

struct MarkupSpan {
    std::string text;
    MarkupStyle style;

    bool operator==(const MarkupSpan&) const = default;
};

// The styled runs of `markup`, adjacent runs of one style merged, empty runs left out. Line
// breaks stay in the text.
std::vector<MarkupSpan> parse_markup(std::string_view markup);

// `text` as markup that shows it literally.
std::string escape_markup(std::string_view text);

// The characters the markup shows, without their styles.
std::string markup_plain_text(std::string_view markup);

// One row per line of the markup, each cut at the right edge.
ftxui::Element render_markup(std::string_view markup);

// As render_markup, with each line wrapped at blanks to the width it is given.
ftxui::Element render_markup_paragraph(std::string_view markup);

// One row: the characters of markup_plain_text(markup) in [begin, end), byte offsets, in
// their styles. For views that wrap the plain text themselves.
ftxui::Element render_markup_range(std::string_view markup, std::size_t begin, std::size_t end);

} // namespace zelto::ui
