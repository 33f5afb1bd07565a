#include "platform/utf8.hpp"

namespace zelto::platform {

namespace {

// The sequence at text[i]: how many bytes it spans and whether it is well formed. A
// malformed one spans its maximal valid prefix (at least one byte), so that each becomes
// one U+FFFD, as decoders conventionally replace them.
struct Sequence {
    size_t length;
    bool valid;
};

Sequence sequence_at(std::string_view text, size_t i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) return {1, true};
    size_t needed = 0;
    unsigned char low = 0x80, high = 0xBF; // allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF)
        needed = 1;
    else if (c == 0xE0)
        needed = 2, low = 0xA0;
    else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF)
        needed = 2;
    else if (c == 0xED)
        needed = 2, high = 0x9F; // no surrogates
    else if (c == 0xF0)
        needed = 3, low = 0x90;
    else if (c >= 0xF1 && c <= 0xF3)
        needed = 3;
    else if (c == 0xF4)
        needed = 3, high = 0x8F; // nothing past U+10FFFF
    else
        return {1, false};
    size_t matched = 0;
    while (matched < needed && i + 1 + matched < text.size()) {
        auto next = static_cast<unsigned char>(text[i + 1 + matched]);
        bool in_range =
            matched == 0 ? (next >= low && next <= high) : (next >= 0x80 && next <= 0xBF);
        if (!in_range) break;
        ++matched;
    }
    return {1 + matched, matched == needed};
}

} // namespace

bool is_valid_utf8(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        Sequence sequence = sequence_at(text, i);
        if (!sequence.valid) return false;
        i += sequence.length;
    }
    return true;
}

void append_utf8(std::string& out, char32_t code) {
    if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) code = 0xFFFD;
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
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
    for (size_t i = 0; i < text.size();) {
        Sequence sequence = sequence_at(text, i);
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
    size_t end = 0;
    while (end < text.size()) {
        size_t next = end + sequence_at(text, end).length;
        if (next > max_bytes) break;
        end = next;
    }
    return text.substr(0, end);
}

} // namespace zelto::platform
