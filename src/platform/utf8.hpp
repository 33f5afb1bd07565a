#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zelto::platform {

// The one UTF-8 decoder of the program. Its rule for malformed input: every maximal subpart
// of an ill-formed sequence (the longest start of a well-formed sequence, or else a single
// byte) is one error, which becomes one U+FFFD where text is repaired and is dropped whole
// where a reader skips what it cannot read. This is the practice Unicode recommends (chapter
// 3, "U+FFFD Substitution of Maximal Subparts") and what browsers do, so a count of
// replacement characters agrees with other tools. Overlongs, surrogates and values past
// U+10FFFF are ill-formed.

struct Utf8Sequence {
    std::size_t length = 1;       // bytes it spans, at least one
    char32_t code_point = 0xFFFD; // U+FFFD when ill-formed
    bool valid = false;
    // Ill-formed only because the text ends inside it: more bytes may still complete it.
    bool truncated = false;
};

// A byte that continues a sequence (10xxxxxx) rather than starting one.
inline bool is_continuation_byte(char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// Characters as a reader counts them: the bytes that start a sequence.
std::size_t code_point_count(std::string_view text);

// The start of `text` up to its first `limit` characters (counted as code_point_count does),
// never ending inside a sequence; all of `text` when it has no more.
std::string_view first_code_points(std::string_view text, std::size_t limit);

// The sequence that starts at text[pos] (pos < text.size()).
Utf8Sequence utf8_sequence_at(std::string_view text, std::size_t pos);

// The code point at text[pos], moving `pos` past its sequence; U+FFFD for a maximal subpart.
char32_t next_codepoint(std::string_view text, std::size_t& pos);

// True when `text` is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

// Appends `code` in UTF-8; a value that is no scalar value (a surrogate, past U+10FFFF)
// becomes U+FFFD.
void append_utf8(std::string& out, char32_t code);

// `text` with every maximal subpart replaced by U+FFFD.
std::string to_valid_utf8(std::string_view text);

// The longest prefix of `text` of at most `max_bytes` bytes that does not end inside a UTF-8
// sequence: what a length limit keeps of a text without leaving half a character behind.
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes);

} // namespace zelto::platform
