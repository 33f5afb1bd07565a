#include "log/redact.hpp"

#include <algorithm>
#include <cctype>

namespace zelto::log {

namespace {

constexpr std::string_view MASK = "***";
constexpr std::string_view SCHEME_END = "://";
constexpr std::string_view BEARER = "bearer ";

bool ends_authority(char c) {
    return c == '/' || c == '?' || c == '#' || c == '"' || c == '\'' || c == '<' || c == '>' ||
           std::isspace(static_cast<unsigned char>(c));
}

bool ends_token(char c) {
    return c == '"' || c == '\'' || c == ',' || std::isspace(static_cast<unsigned char>(c));
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           });
}

} // namespace

std::string redact_secrets(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        if (text.substr(i).starts_with(SCHEME_END)) {
            out += SCHEME_END;
            i += SCHEME_END.size();
            size_t end = i;
            while (end < text.size() && !ends_authority(text[end]))
                ++end;
            // The host follows the last '@': user names and passwords may hold '@' unescaped.
            size_t at = text.substr(i, end - i).rfind('@');
            if (at != std::string_view::npos) {
                out += MASK;
                i += at;
            }
            continue;
        }
        if (starts_with_ignoring_case(text.substr(i), BEARER) &&
            (i == 0 || !std::isalnum(static_cast<unsigned char>(text[i - 1])))) {
            out += text.substr(i, BEARER.size());
            i += BEARER.size();
            size_t end = i;
            while (end < text.size() && !ends_token(text[end]))
                ++end;
            if (end > i) out += MASK;
            i = end;
            continue;
        }
        out += text[i++];
    }
    return out;
}

} // namespace zelto::log
