/*
 * Measures text in terminal columns, wraps it into lines and turns styled lines into FTXUI
 * elements. codepoint_width answers from a fast ASCII path, from a table of Basic Multilingual
 * Plane widths built once from FTXUI's own measurement, or from FTXUI directly for higher planes,
 * and every other routine here counts columns through it. wrap_ranges splits the text at newlines
 * and hands each hard line to wrap_hard_line, which appends byte ranges. wrap copies those ranges
 * out of tab-expanded text, while wrap_spans wraps the joined spans once and then cuts each span
 * along the ranges, so attributes carry across breaks.
 */
#include "ui/text.hpp"

#include "platform/utf8.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <ftxui/screen/string.hpp>

namespace zelto::ui {

namespace {

// Built on the first call and kept afterwards: 65536 one-byte entries indexed by code point, so
// each later lookup is one array read.
const std::array<std::uint8_t, 0x10000>& bmp_widths() {
    // FTXUI decides how many cells it draws a character in; asking it once per code point
    // keeps our layout and its drawing in agreement.
    static const auto table = [] {
        std::array<std::uint8_t, 0x10000> widths{};
        std::string encoded;
        for (char32_t cp = 0; cp < 0x10000; ++cp) {
            encoded.clear();
            platform::append_utf8(encoded, cp);
            // A negative answer from FTXUI is stored as 0, since the table holds unsigned bytes.
            widths[cp] = static_cast<std::uint8_t>(std::max(0, ftxui::string_width(encoded)));
        }
        return widths;
    }();
    return table;
}

// Punctuation that must not begin a line: closing brackets and sentence marks, ASCII and CJK.
bool no_break_before(char32_t cp) {
    // Only the break between wide characters in wrap_hard_line consults this; a break at a space
    // does not.
    switch (cp) {
    case ',':
    case '.':
    case ';':
    case ':':
    case '!':
    case '?':
    case ')':
    case ']':
    case '}':
    case 0x3001:
    case 0x3002:
    case 0xFF0C:
    case 0xFF0E:
    case 0xFF1A:
    case 0xFF1B:
    case 0xFF01:
    case 0xFF1F:
    case 0xFF09:
    case 0xFF3D:
    case 0x300D:
    case 0x300F:
    case 0x3011:
    case 0x3009:
    case 0x300B:
    case 0x3015:
    case 0x3017:
    case 0x201D:
    case 0x2019:
    case 0x2026:
    case 0x30FC:
        return true;
    default:
        return false;
    }
}

// Moves `end` back over trailing ASCII spaces, never past `begin`, so a range of only spaces
// becomes empty.
std::size_t trim_spaces_back(std::string_view text, std::size_t begin, std::size_t end) {
    while (end > begin && text[end - 1] == ' ')
        --end;
    return end;
}

// Appends the ranges of one hard line, text[begin, end), which holds no newline. Each pass
// measures code points from `pos`, remembers the last allowed break in `brk` and stops at the
// first character that would cross `width`. Words mode ends the line at that break when there is
// one, else at the overflowing character. Each pass takes at least one code point, so the loop
// always advances.
void wrap_hard_line(std::string_view text, std::size_t begin, std::size_t end, int width,
                    WrapMode mode, std::vector<LineRange>& out) {
    const bool words = mode == WrapMode::Words;
    std::size_t pos = begin;
    bool first = true;
    while (true) {
        // Continuation lines drop the spaces they broke at; the first line keeps its leading
        // spaces.
        if (!first && words) {
            while (pos < end && text[pos] == ' ')
                ++pos;
        }
        // Only an empty hard line reaches this on the first pass, and it still yields one empty
        // range, so blank lines are kept. Spaces left after a break on the final line yield
        // nothing.
        if (pos >= end) {
            if (first) out.push_back({begin, begin});
            return;
        }
        first = false;
        int column = 0;
        std::size_t i = pos;
        std::size_t brk = std::string_view::npos; // where the line may end
        char32_t previous = 0;
        int previous_width = 0;
        bool overflow = false;
        while (i < end) {
            std::size_t next = i;
            char32_t cp = next_codepoint(text, next);
            int w = codepoint_width(cp);
            if (words && cp == ' ') {
                // A break is recorded only at the first space of a run that follows a non-space
                // and not at the line start: in "ab  cd" it falls at byte 2, not 3.
                if (i > pos && previous != ' ') brk = i;
                // A space past the width ends the line only when a break exists; otherwise the
                // general width check below decides.
                if (column + 1 > width && brk != std::string_view::npos) {
                    overflow = true;
                    break;
                }
            } else if (words && i > pos && w > 0 && previous != ' ' &&
                       (w == 2 || previous_width == 2) && !no_break_before(cp)) {
                // Example, "漢字" at width 3: at 字 (byte 3) the break is set, then 2 + 2 > 3
                // overflows and the line ends at byte 3.
                brk = i; // between wide characters, or a wide and a narrow one
            }
            // The `i > pos` test keeps one character on every line even when it is wider than the
            // width: at width 1 a wide character still gets a line of 2 columns.
            if (column + w > width && i > pos) {
                overflow = true;
                break;
            }
            column += w;
            previous = cp;
            // Zero-width characters leave previous_width alone, so a mark after a wide character
            // keeps the wide context.
            if (w > 0) previous_width = w;
            i = next;
        }
        if (!overflow) {
            out.push_back({pos, words ? trim_spaces_back(text, pos, end) : end});
            return;
        }
        // Example, "hello world" at width 8: the break is set at byte 5 and 'r' overflows at byte
        // 8. The line ends at 5 as "hello", and the next pass skips the space and takes "world".
        std::size_t line_end = (words && brk != std::string_view::npos && brk > pos) ? brk : i;
        out.push_back({pos, words ? trim_spaces_back(text, pos, line_end) : line_end});
        pos = line_end;
    }
}

} // namespace

// Printable ASCII is 1, C0, DEL and C1 controls are 0, and so are the code points
// is_invisible_format reports. Code points above the BMP are encoded and measured anew on each
// call.
int codepoint_width(char32_t cp) {
    if (cp >= 0x20 && cp < 0x7F) return 1;
    if (cp < 0xA0) return 0;
    if (is_invisible_format(cp)) return 0;
    if (cp < 0x10000) return bmp_widths()[cp];
    std::string encoded;
    platform::append_utf8(encoded, cp);
    return std::max(0, ftxui::string_width(encoded));
}

// Printable ASCII counts one column without decoding; other bytes go through next_codepoint, which
// advances `i`. Tabs and newlines count 0.
int display_width(std::string_view text) {
    int width = 0;
    for (std::size_t i = 0; i < text.size();) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7F) {
            ++width, ++i;
            continue;
        }
        width += codepoint_width(next_codepoint(text, i));
    }
    return width;
}

// Text without tabs comes back unchanged. A tab width below 1 becomes 1, keeping the modulo
// defined. Example, "ab\tc" at width 8: the tab at column 2 becomes 6 spaces, so 'c' starts at
// column 8.
std::string expand_tabs(std::string_view text, int tab_width) {
    if (text.find('\t') == std::string_view::npos) return std::string(text);
    tab_width = std::max(1, tab_width);
    std::string out;
    out.reserve(text.size() + 16);
    int column = 0;
    for (std::size_t i = 0; i < text.size();) {
        char c = text[i];
        if (c == '\t') {
            int spaces = tab_width - column % tab_width;
            out.append(static_cast<std::size_t>(spaces), ' ');
            column += spaces;
            ++i;
        } else if (c == '\n') {
            out += c;
            column = 0;
            ++i;
        } else {
            std::size_t start = i;
            column += codepoint_width(next_codepoint(text, i));
            out.append(text, start, i - start);
        }
    }
    return out;
}

// Ranges never include the '\n'. Text ending in '\n' gives a final empty line, and empty text
// gives one empty range.
std::vector<LineRange> wrap_ranges(std::string_view text, int width, WrapMode mode) {
    width = std::max(1, width);
    std::vector<LineRange> out;
    std::size_t start = 0;
    while (true) {
        std::size_t newline = text.find('\n', start);
        std::size_t end = newline == std::string_view::npos ? text.size() : newline;
        wrap_hard_line(text, start, end, width, mode, out);
        if (newline == std::string_view::npos) break;
        start = newline + 1;
    }
    return out;
}

std::vector<std::string> wrap(std::string_view text, int width, WrapMode mode) {
    // Tabs are expanded first because the ranges index the expanded string.
    std::string expanded = expand_tabs(text);
    std::vector<std::string> lines;
    for (auto range : wrap_ranges(expanded, width, mode))
        lines.emplace_back(expanded.substr(range.begin, range.end - range.begin));
    return lines;
}

int Line::width() const {
    int total = 0;
    for (const auto& span : spans)
        total += display_width(span.text);
    return total;
}

std::string Line::text() const {
    std::string out;
    for (const auto& span : spans)
        out += span.text;
    return out;
}

// Example, spans "ab" and "cde" at width 3: 'd' would reach column 4, so the second span becomes
// "c" and nothing after it is kept. A span cut to nothing is dropped as well.
void clip_to_width(Line& line, int width) {
    int used = 0;
    for (std::size_t s = 0; s < line.spans.size(); ++s) {
        std::string& text = line.spans[s].text;
        for (std::size_t pos = 0; pos < text.size();) {
            const std::size_t start = pos;
            const int columns = codepoint_width(next_codepoint(text, pos));
            if (used + columns > width) {
                text.resize(start);
                line.spans.resize(text.empty() ? s : s + 1);
                return;
            }
            used += columns;
        }
    }
}

std::vector<Line> wrap_spans(const std::vector<Span>& spans, int width, WrapMode mode,
                             int tab_width) {
    // Wrap the text as one string, then cut the spans along the line ranges.
    std::string flat;
    std::vector<std::size_t> starts; // where each span begins in `flat`
    starts.reserve(spans.size());
    // Without tabs the spans are joined unchanged, which skips the per-character walk.
    bool tabs = std::any_of(spans.begin(), spans.end(), [](const Span& span) {
        return span.text.find('\t') != std::string::npos;
    });
    if (!tabs) {
        for (const auto& span : spans) {
            starts.push_back(flat.size());
            flat += span.text;
        }
    } else {
        // Expanding span by span needs the column where each span begins.
        int column = 0;
        for (const auto& span : spans) {
            starts.push_back(flat.size());
            for (std::size_t i = 0; i < span.text.size();) {
                char c = span.text[i];
                if (c == '\t') {
                    int spaces = tab_width - column % tab_width;
                    flat.append(static_cast<std::size_t>(spaces), ' ');
                    column += spaces;
                    ++i;
                } else if (c == '\n') {
                    flat += c;
                    column = 0;
                    ++i;
                } else {
                    std::size_t start = i;
                    column += codepoint_width(next_codepoint(span.text, i));
                    flat.append(span.text, start, i - start);
                }
            }
        }
    }
    std::vector<Line> lines;
    auto ranges = wrap_ranges(flat, width, mode);
    lines.reserve(ranges.size());
    // Ranges arrive in order, so `s` only moves forward. It stops at the last span starting at or
    // before the range, which also skips empty spans sharing that start.
    std::size_t s = 0;
    for (auto range : ranges) {
        Line line;
        while (s + 1 < starts.size() && starts[s + 1] <= range.begin)
            ++s;
        // Every span starting before the range end gives its overlap with the range. Empty
        // overlaps are skipped, so an empty range gives a Line with no spans.
        for (std::size_t k = s; k < starts.size() && starts[k] < range.end; ++k) {
            std::size_t span_end = k + 1 < starts.size() ? starts[k + 1] : flat.size();
            std::size_t b = std::max(starts[k], range.begin);
            std::size_t e = std::min(span_end, range.end);
            if (b < e) line.spans.push_back({flat.substr(b, e - b), spans[k].attrs});
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

// ITALIC, UNDERLINE and LINK all draw underlined; LINK and URL are blue, HEADING and MARKER cyan,
// FRAME and QUOTE dim.
ftxui::Element to_element(const Line& line) {
    using namespace ftxui;
    if (line.spans.empty()) return text("");
    const Color code_background = Color::RGB(0x30, 0x30, 0x30);
    Elements parts;
    parts.reserve(line.spans.size());
    for (const auto& span : line.spans) {
        Element part = text(span.text);
        auto a = span.attrs;
        if (a & attr::BOLD) part = bold(part);
        if (a & (attr::ITALIC | attr::UNDERLINE | attr::LINK)) part = underlined(part);
        if (a & attr::STRIKE) part = strikethrough(part);
        if (a & attr::CODE) part = part | color(Color::Yellow);
        if (a & (attr::LINK | attr::URL)) part = part | color(Color::Blue);
        if (a & attr::HEADING) part = part | color(Color::Cyan);
        if (a & attr::MARKER) part = part | color(Color::Cyan);
        if (a & (attr::FRAME | attr::QUOTE)) part = dim(part);
        if (a & attr::ERROR) part = part | color(Color::Red);
        if (a & attr::CODE_BLOCK) part = part | bgcolor(code_background);
        parts.push_back(std::move(part));
    }
    // A filler carrying the code background stretches it to the row's end, as the CODE_BLOCK rule
    // describes.
    if (line.spans.back().attrs & attr::CODE_BLOCK)
        parts.push_back(filler() | bgcolor(code_background));
    // A single part is returned without wrapping it in an hbox.
    if (parts.size() == 1) return std::move(parts.front());
    return hbox(std::move(parts));
}

} // namespace zelto::ui
