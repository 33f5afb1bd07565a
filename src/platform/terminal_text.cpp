#include "platform/terminal_text.hpp"

#include "platform/utf8.hpp"

#include <algorithm>

namespace zelto::platform {

namespace {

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
    // An ESC that ends the text or a line introduces nothing: dropped in both places alike, so
    // that a text cleaned line by line equals the whole cleaned at once.
    if (i >= text.size() || text[i] == '\n') return i;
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

} // namespace

// FTXUI would give zero-width characters a cell that the terminal does not draw.
bool is_invisible_format(char32_t cp) {
    return (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069) || cp == 0x200B ||
           cp == 0x200D || cp == 0x200E || cp == 0x200F || cp == 0x061C ||
           (cp >= 0x2060 && cp <= 0x2064) || cp == 0xFEFF || (cp >= 0xE0000 && cp <= 0xE007F);
}

std::string sanitize_for_terminal(std::string_view input) {
    std::string valid;
    std::string_view text = input;
    if (!is_valid_utf8(input)) {
        valid = to_valid_utf8(input);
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
            append_utf8(out, 0x2400 + c);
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

std::string json_for_display(std::string_view json) {
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    out.reserve(json.size());
    for (std::size_t at = 0; at < json.size();) {
        const std::size_t start = at;
        const char32_t cp = next_codepoint(json, at);
        if (cp == 0x7F || (cp >= 0x80 && cp <= 0x9F) || is_invisible_format(cp)) {
            // Outside the basic plane only tags are invisible: a surrogate pair spells them.
            auto escape = [&out](unsigned unit) {
                out += "\\u";
                for (int shift = 12; shift >= 0; shift -= 4)
                    out += HEX[(unit >> shift) & 0xF];
            };
            if (cp > 0xFFFF) {
                escape(0xD800 + ((cp - 0x10000) >> 10));
                escape(0xDC00 + ((cp - 0x10000) & 0x3FF));
            } else {
                escape(static_cast<unsigned>(cp));
            }
        } else {
            out.append(json, start, at - start);
        }
    }
    return out;
}

} // namespace zelto::platform
