/*
 * Small string helpers for white-space trimming, ASCII case folding and comparison, substring
 * replacement and Markdown fence sizing; bytes outside ASCII pass through unchanged.
 */
#include "platform/text.hpp"

#include <algorithm>

namespace zelto::platform {

namespace {

constexpr std::string_view BLANKS = " \t\r\n\v\f";

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

std::string_view trim(std::string_view text) {
    auto first = text.find_first_not_of(BLANKS);
    // A text that is empty or all white space gives an empty view.
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(BLANKS) - first + 1);
}

std::string_view trim_end(std::string_view text) {
    auto last = text.find_last_not_of(BLANKS);
    return last == std::string_view::npos ? std::string_view() : text.substr(0, last + 1);
}

std::string to_lower(std::string_view text) {
    std::string out(text);
    // UTF-8 bytes never fall in 'A'..'Z', so multibyte characters are left as they are.
    std::transform(out.begin(), out.end(), out.begin(), lower);
    return out;
}

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return lower(x) == lower(y); });
}

const char* bool_text(bool value) {
    return value ? "True" : "False";
}

std::string without_trailing_slashes(std::string url) {
    while (!url.empty() && url.back() == '/')
        url.pop_back();
    return url;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    if (from.empty()) return text;
    // The search resumes after the inserted text, so a `to` containing `from` cannot loop:
    // replacing "a" with "aa" in "aa" gives "aaaa".
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::string code_fence_for(std::string_view text) {
    std::size_t longest = 0;
    std::size_t run = 0;
    for (char c : text) {
        // run is the current streak of backticks and resets on any other byte; for "``` x ````"
        // longest is 4 and the fence is five backticks.
        run = c == '`' ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return std::string(std::max<std::size_t>(3, longest + 1), '`');
}

} // namespace zelto::platform
