#pragma once

#include <string>
#include <string_view>

namespace zelto::platform {

// True when `text` is well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view text);

// Appends `code` in UTF-8; a value that is no scalar value (a surrogate, past U+10FFFF)
// becomes U+FFFD.
void append_utf8(std::string& out, char32_t code);

// `text` with every malformed sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view text);

// The longest start of `text` of at most `max_bytes` bytes that does not end inside a
// character (a malformed byte counts as a character of its own).
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes);

} // namespace zelto::platform
