#pragma once

#include <string>
#include <string_view>

namespace zelto::platform {

// True when `text` is well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view text);

// `text` with every malformed sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view text);

} // namespace zelto::platform
