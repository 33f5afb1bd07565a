#include "ui/text.hpp"

#include "platform/utf8.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <ftxui/screen/string.hpp>

namespace zelto::ui {

namespace {

// Characters that draw nothing but change how text around them reads: bidi embeddings,
// overrides, isolates and marks, zero-width spaces and joiners (FTXUI would give them a cell
// the terminal does not draw), and Unicode tags (invisible ASCII look-alikes).
bool is_invisible_format(char32_t cp) {
    return (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069) || cp == 0x200B ||
           cp == 0x200D || cp == 0x200E || cp == 0x200F || cp == 0x061C ||
           (cp >= 0x2060 && cp <= 0x2064) || cp == 0xFEFF || (cp >= 0xE0000 && cp <= 0xE007F);
}

bool is_ascii_range(unsigned char c, unsigned char low, unsigned char high) {
    return c >= low && c <= high;
}

// Skips a control sequence's parameter and intermediate bytes and its final byte, starting
// after the introducer. Stops at anything else (e.g. a newline), which stays in the text.
std::size_t skip_csi(std::string_view text, std::size_t i) {
    while (i < text.size() && is_ascii_range(text[i], 0x30, 0x3F))
        ++i;
    while (i < text.size() && is_ascii_range(text[i], 0x20, 0x2F))
        ++i;
    if (i < text.size() && is_ascii_range(text[i], 0x40, 0x7E)) ++i;
    return i;
}

// Skips a string sequence (OSC, DCS, SOS, PM, APC) after its introducer, up to and including
// BEL or ST (ESC \ or U+009C). An ESC that starts no ST ends it and is handled anew. A
// newline ends it too, so an unterminated string cannot swallow the rest of the output.
std::size_t skip_string(std::string_view text, std::size_t i) {
    while (i < text.size()) {
        unsigned char c = text[i];
        if (c == 0x07) return i + 1;
        if (c == '\n') return i;
        if (c == 0x1B) return (i + 1 < text.size() && text[i + 1] == '\\') ? i + 2 : i;
        if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x9C)
            return i + 2;
        ++i;
    }
    return i;
}

// Skips the sequence whose introducer (as a C1 code point, ESC x mapped to x + 0x40) ended
// just before `i`.
std::size_t skip_c1(char32_t c1, std::string_view text, std::size_t i) {
    switch (c1) {
    case 0x9B: // CSI
        return skip_csi(text, i);
    case 0x90: // DCS
    case 0x98: // SOS
    case 0x9D: // OSC
    case 0x9E: // PM
    case 0x9F: // APC
        return skip_string(text, i);
    case 0x8E: // SS2 and SS3 select a glyph for one following character
    case 0x8F:
        return (i < text.size() && is_ascii_range(text[i], 0x20, 0x7E)) ? i + 1 : i;
    default:
        return i;
    }
}

// After ESC at text[i - 1]: the end of the escape sequence, or `i` when ESC starts none.
std::size_t skip_escape(std::string_view text, std::size_t i, bool& stray) {
    stray = false;
    if (i >= text.size()) return i; // maybe the start of a sequence still to come
    auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x40 && c <= 0x5F) return skip_c1(c + 0x40, text, i + 1);
    if (is_ascii_range(c, 0x20, 0x2F)) { // nF: intermediates, then one final byte
        while (i < text.size() && is_ascii_range(text[i], 0x20, 0x2F))
            ++i;
        if (i < text.size() && is_ascii_range(text[i], 0x30, 0x7E)) ++i;
        return i;
    }
    if (is_ascii_range(c, 0x30, 0x7E)) return i + 1; // Fp and Fs: ESC 7, ESC c (reset), ...
    stray = true;
    return i;
}

const std::array<std::uint8_t, 0x10000>& bmp_widths() {
    // FTXUI decides how many cells it draws a character in; asking it once per code point
    // keeps our layout and its drawing in agreement.
    static const auto table = [] {
        std::array<std::uint8_t, 0x10000> widths{};
        std::string encoded;
        for (char32_t cp = 0; cp < 0x10000; ++cp) {
            encoded.clear();
            platform::append_utf8(encoded, cp);
            widths[cp] = static_cast<std::uint8_t>(std::max(0, ftxui::string_width(encoded)));
        }
        return widths;
    }();
    return table;
}

// Punctuation that must not begin a line: closing brackets and sentence marks, ASCII and CJK.
bool no_break_before(char32_t cp) {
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

std::size_t trim_spaces_back(std::string_view text, std::size_t begin, std::size_t end) {
    while (end > begin && text[end - 1] == ' ')
        --end;
    return end;
}

void wrap_hard_line(std::string_view text, std::size_t begin, std::size_t end, int width,
                    WrapMode mode, std::vector<LineRange>& out) {
    const bool words = mode == WrapMode::Words;
    std::size_t pos = begin;
    bool first = true;
    while (true) {
        if (!first && words) {
            while (pos < end && text[pos] == ' ')
                ++pos;
        }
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
                if (i > pos && previous != ' ') brk = i;
                if (column + 1 > width && brk != std::string_view::npos) {
                    overflow = true;
                    break;
                }
            } else if (words && i > pos && w > 0 && previous != ' ' &&
                       (w == 2 || previous_width == 2) && !no_break_before(cp)) {
                brk = i; // between wide characters, or a wide and a narrow one
            }
            if (column + w > width && i > pos) {
                overflow = true;
                break;
            }
            column += w;
            previous = cp;
            if (w > 0) previous_width = w;
            i = next;
        }
        if (!overflow) {
            out.push_back({pos, words ? trim_spaces_back(text, pos, end) : end});
            return;
        }
        std::size_t line_end = (words && brk != std::string_view::npos && brk > pos) ? brk : i;
        out.push_back({pos, words ? trim_spaces_back(text, pos, line_end) : line_end});
        pos = line_end;
    }
}

} // namespace

char32_t next_codepoint(std::string_view text, std::size_t& pos) {
    auto c = static_cast<unsigned char>(text[pos]);
    if (c < 0x80) {
        ++pos;
        return c;
    }
    std::size_t extra;
    char32_t cp;
    char32_t min;
    if ((c & 0xE0) == 0xC0) {
        extra = 1, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        extra = 2, cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        extra = 3, cp = c & 0x07, min = 0x10000;
    } else {
        ++pos;
        return 0xFFFD;
    }
    if (pos + extra >= text.size()) {
        ++pos;
        return 0xFFFD;
    }
    for (std::size_t k = 1; k <= extra; ++k) {
        auto next = static_cast<unsigned char>(text[pos + k]);
        if ((next & 0xC0) != 0x80) {
            ++pos;
            return 0xFFFD;
        }
        cp = (cp << 6) | (next & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++pos;
        return 0xFFFD;
    }
    pos += extra + 1;
    return cp;
}

int codepoint_width(char32_t cp) {
    if (cp >= 0x20 && cp < 0x7F) return 1;
    if (cp < 0xA0) return 0;
    if (is_invisible_format(cp)) return 0;
    if (cp < 0x10000) return bmp_widths()[cp];
    std::string encoded;
    platform::append_utf8(encoded, cp);
    return std::max(0, ftxui::string_width(encoded));
}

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

std::string sanitize_for_terminal(std::string_view input) {
    std::string valid;
    std::string_view text = input;
    if (!platform::is_valid_utf8(input)) {
        valid = platform::to_valid_utf8(input);
        text = valid;
    }
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        auto c = static_cast<unsigned char>(text[i]);
        if ((c >= 0x20 && c < 0x7F) || c == '\n' || c == '\t') {
            std::size_t j = i + 1;
            while (j < text.size()) {
                auto d = static_cast<unsigned char>(text[j]);
                if (!((d >= 0x20 && d < 0x7F) || d == '\n' || d == '\t')) break;
                ++j;
            }
            out.append(text, i, j - i);
            i = j;
        } else if (c == 0x1B) {
            bool stray = false;
            i = skip_escape(text, i + 1, stray);
            if (stray) out += "\u241B";
        } else if (c == '\r') {
            ++i; // CRLF line ends; a lone CR would overwrite the line in a terminal
        } else if (c < 0x20) {
            platform::append_utf8(out, 0x2400 + c);
            ++i;
        } else if (c == 0x7F) {
            out += "\u2421";
            ++i;
        } else {
            std::size_t start = i;
            char32_t cp = next_codepoint(text, i);
            if (cp >= 0x80 && cp <= 0x9F) {
                i = skip_c1(cp, text, i);
            } else if (!is_invisible_format(cp)) {
                out.append(text, start, i - start);
            }
        }
    }
    return out;
}

bool is_safe_link(std::string_view url) {
    if (url.size() > 2048) return false;
    auto starts_with_nocase = [&](std::string_view prefix) {
        if (url.size() < prefix.size()) return false;
        for (std::size_t i = 0; i < prefix.size(); ++i) {
            char c = url[i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != prefix[i]) return false;
        }
        return true;
    };
    std::size_t rest;
    if (starts_with_nocase("https://")) {
        rest = 8;
    } else if (starts_with_nocase("http://")) {
        rest = 7;
    } else {
        return false;
    }
    if (rest >= url.size() || url[rest] == '/' || url[rest] == '?' || url[rest] == '#')
        return false; // no host
    return std::all_of(url.begin(), url.end(), [](char c) {
        return is_ascii_range(static_cast<unsigned char>(c), 0x21, 0x7E);
    });
}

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

std::vector<Line> wrap_spans(const std::vector<Span>& spans, int width, WrapMode mode,
                             int tab_width) {
    // Wrap the text as one string, then cut the spans along the line ranges.
    std::string flat;
    std::vector<std::size_t> starts; // where each span begins in `flat`
    starts.reserve(spans.size());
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
    std::size_t s = 0;
    for (auto range : ranges) {
        Line line;
        while (s + 1 < starts.size() && starts[s + 1] <= range.begin)
            ++s;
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

ftxui::Element to_element(const Line& line) {
    using namespace ftxui;
    if (line.spans.empty()) return text("");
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
        parts.push_back(std::move(part));
    }
    if (parts.size() == 1) return std::move(parts.front());
    return hbox(std::move(parts));
}

} // namespace zelto::ui
