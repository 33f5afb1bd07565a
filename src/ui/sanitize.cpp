/*
 * Turns untrusted text into a one-line display name: sanitised for the terminal, line breaks and
 * tabs made blanks, and cut by display columns with an ellipsis when too wide.
 */
#include "ui/sanitize.hpp"

#include "platform/utf8.hpp"
#include "ui/text.hpp"

#include <algorithm>

namespace zelto::ui {

std::string display_name(std::string_view text, int max_columns) {
    std::string safe = sanitize_for_terminal(text);
    std::replace_if(
        safe.begin(), safe.end(), [](char c) { return c == '\n' || c == '\t'; }, ' ');
    if (display_width(safe) <= max_columns) return safe;
    static constexpr std::string_view ELLIPSIS = "…";
    std::string cut;
    int columns = 0;
    for (std::size_t at = 0; at < safe.size();) {
        const std::size_t start = at;
        const int width = codepoint_width(platform::next_codepoint(safe, at));
        // One column is kept back for the ellipsis, and the cut stops before the first codepoint
        // that would pass it, so a wide character is never split. Example: max 5 and "abcdefg"
        // keep "abcd", then "…".
        if (columns + width > max_columns - 1) break;
        columns += width;
        cut.append(safe, start, at - start);
    }
    return cut + std::string(ELLIPSIS);
}

} // namespace zelto::ui
