/*
 * Decodes UTF-8 one sequence at a time under the rules for well-formed UTF-8, and builds
 * validation, repair, encoding and cutting on that decoder. utf8_sequence_at is the core: the
 * other functions either step by the length it reports or use the continuation-byte test to find
 * character starts without decoding.
 */
#include "platform/utf8.hpp"

#include <algorithm>

namespace zelto::platform {

Utf8Sequence utf8_sequence_at(std::string_view text, std::size_t pos) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    // ASCII is a single byte and needs no further checks.
    if (lead < 0x80) return {1, lead, true, false};
    // Unicode table 3-7: the lead byte fixes the length and the range of the second byte.
    std::size_t needed = 0;
    unsigned char low = 0x80, high = 0xBF;
    char32_t code = 0;
    // C0, C1, F5..FF and bare continuation bytes match no branch and return a value-initialised
    // Utf8Sequence.
    if (lead >= 0xC2 && lead <= 0xDF)
        needed = 1, code = lead & 0x1F;
    else if (lead == 0xE0)
        needed = 2, low = 0xA0, code = lead & 0x0F; // no overlongs
    else if (lead >= 0xE1 && lead <= 0xEF)
        needed = 2, high = lead == 0xED ? 0x9F : 0xBF, code = lead & 0x0F; // no surrogates
    else if (lead == 0xF0)
        needed = 3, low = 0x90, code = lead & 0x07; // no overlongs
    else if (lead >= 0xF1 && lead <= 0xF4)
        needed = 3, high = lead == 0xF4 ? 0x8F : 0xBF, code = lead & 0x07; // up to U+10FFFF
    else
        return {};
    std::size_t matched = 0;
    // Stops at the end of the text or at the first byte outside the allowed range: E0 80 stops
    // here, because after E0 the second byte must be at least A0.
    while (matched < needed && pos + 1 + matched < text.size()) {
        const auto next = static_cast<unsigned char>(text[pos + 1 + matched]);
        if (matched == 0 ? (next < low || next > high) : (next < 0x80 || next > 0xBF)) break;
        code = (code << 6) | (next & 0x3F);
        ++matched;
    }
    // A short sequence covers the lead byte and the bytes that matched, so the caller resumes at
    // the offending byte; at_end separates a sequence cut by the end of the text, which more input
    // could complete, from one broken in the middle.
    if (matched < needed) {
        const bool at_end = pos + 1 + matched == text.size();
        return {1 + matched, 0xFFFD, false, at_end};
    }
    return {1 + needed, code, true, false};
}

char32_t next_codepoint(std::string_view text, std::size_t& pos) {
    const Utf8Sequence sequence = utf8_sequence_at(text, pos);
    // A truncated sequence yields U+FFFD and moves pos past the bytes that matched.
    pos += sequence.length;
    return sequence.code_point;
}

bool is_valid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const Utf8Sequence sequence = utf8_sequence_at(text, i);
        if (!sequence.valid) return false;
        i += sequence.length;
    }
    return true;
}

void append_utf8(std::string& out, char32_t code) {
    // Values above U+10FFFF and surrogates, which UTF-8 cannot encode, become U+FFFD.
    if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) code = 0xFFFD;
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        // For U+00E9: 0xE9 >> 6 is 3, giving C3, and 0xE9 & 0x3F is 0x29, giving A9.
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

std::string to_valid_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const Utf8Sequence sequence = utf8_sequence_at(text, i);
        // Each invalid stretch the decoder reports becomes one U+FFFD (EF BF BD), so a truncated
        // three-byte sequence yields a single replacement.
        if (sequence.valid)
            out.append(text, i, sequence.length);
        else
            out += "\xEF\xBF\xBD";
        i += sequence.length;
    }
    return out;
}

std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return text;
    // For "aé" (61 C3 A9) cut at 2, text[2] is a continuation byte, so end backs up to 1 and only
    // "a" is kept.
    std::size_t end = max_bytes;
    // Back up over continuation bytes to the lead byte of the sequence the cut falls in. A
    // sequence has at most three of them: a longer run is malformed and cut anywhere.
    for (int k = 0; k < 3 && end > 0 && is_continuation_byte(text[end]); ++k)
        --end;
    return text.substr(0, end);
}

std::size_t code_point_count(std::string_view text) {
    // Counts the bytes that are not continuation bytes, so each valid character counts once.
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return !is_continuation_byte(c); }));
}

std::string_view first_code_points(std::string_view text, std::size_t limit) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (is_continuation_byte(text[i])) continue;
        // The byte that starts character number `limit` marks the cut, so a limit of 0 gives an
        // empty view; a text with fewer characters is returned whole.
        if (chars++ == limit) return text.substr(0, i);
    }
    return text;
}

} // namespace zelto::platform
