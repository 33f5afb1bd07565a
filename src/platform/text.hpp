#pragma once

#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace zelto::platform {

// `text` without ASCII white space (space, tab, CR, LF, VT, FF) at either end.
std::string_view trim(std::string_view text);
// `text` without that white space at its end.
std::string_view trim_end(std::string_view text);

// The whole of `text`, white space at either end aside, as a Number in the form
// std::from_chars reads (no '+'); nothing when it is empty or holds anything else.
template <class Number> std::optional<Number> parse_number(std::string_view text) {
    const std::string_view digits = trim(text);
    Number value{};
    const char* end = digits.data() + digits.size();
    const auto [stop, error] = std::from_chars(digits.data(), end, value);
    if (digits.empty() || error != std::errc{} || stop != end) return std::nullopt;
    return value;
}

// ASCII letters in lower case; other bytes (UTF-8 included) unchanged.
std::string to_lower(std::string_view text);

// Equal apart from the case of ASCII letters (header names, shell names).
bool iequals(std::string_view a, std::string_view b);

// "True" or "False": how log lines spell a flag.
const char* bool_text(bool value);

// `text` with every occurrence of `from` replaced by `to`, left to right; the replacements
// are not searched again. An empty `from` changes nothing.
std::string replace_all(std::string text, std::string_view from, std::string_view to);

// A Markdown code fence of backticks longer than any run of them in `text`, at least three,
// so that a block of that text cannot end early.
std::string code_fence_for(std::string_view text);

// "http://host:1/v1/" -> "http://host:1/v1".
std::string without_trailing_slashes(std::string url);

} // namespace zelto::platform
