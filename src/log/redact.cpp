/*
 * Hides secrets in log text and turns control characters into visible escapes, both as pure
 * functions of their input. redact_secrets walks the text once, left to right, and at each
 * position tries five patterns in a fixed order: URL credentials, an Authorization header, a
 * secret name=value pair, a glued -p option and a bearer token. When none matches, it copies one
 * character and moves on. The helpers decide where a name, value, authority or token ends.
 */
#include "log/redact.hpp"

#include <algorithm>
#include <array>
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

constexpr std::string_view AUTHORIZATION = "authorization:";
constexpr std::array<std::string_view, 6> SECRET_NAMES = {"password", "passwd", "pwd",
                                                          "token",    "secret", "key"};

bool is_name_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
}

// '&' and ';' end a value too, so "token=abc&x=1" masks only "abc" and keeps "&x=1".
bool ends_value(char c) {
    return c == '&' || c == '"' || c == '\'' || c == ',' || c == ';' ||
           std::isspace(static_cast<unsigned char>(c));
}

bool ends_with_ignoring_case(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() &&
           starts_with_ignoring_case(text.substr(text.size() - suffix.size()), suffix);
}

// Whether the name that ends just before the '=' at `equals` names a secret.
bool names_secret(std::string_view text, size_t equals) {
    // Walks back over name characters: for "api_key=" the name is "api_key", which ends with
    // "key".
    size_t start = equals;
    while (start > 0 && is_name_char(text[start - 1]))
        --start;
    std::string_view name = text.substr(start, equals - start);
    return std::any_of(SECRET_NAMES.begin(), SECRET_NAMES.end(), [&](std::string_view secret) {
        return ends_with_ignoring_case(name, secret);
    });
}

// The end of a value that starts at `i`: a quoted one ends after its closing quote.
size_t value_end(std::string_view text, size_t i) {
    // A quoted value like pwd="a b" is masked through its closing quote; an unclosed quote runs to
    // the end of the text.
    if (i < text.size() && (text[i] == '"' || text[i] == '\'')) {
        size_t close = text.find(text[i], i + 1);
        return close == std::string_view::npos ? text.size() : close + 1;
    }
    while (i < text.size() && !ends_value(text[i]))
        ++i;
    return i;
}

bool at_word_start(std::string_view text, size_t i) {
    return i == 0 || std::isspace(static_cast<unsigned char>(text[i - 1])) || text[i - 1] == '"' ||
           text[i - 1] == '\'';
}

} // namespace

std::string escape_controls(std::string_view text) {
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    auto unicode = [&out](unsigned code) {
        out += "\\u00";
        out += HEX[code >> 4];
        out += HEX[code & 0xF];
    };
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            unicode(c);
        } else if (c == 0xC2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            // The bytes 0xC2 0x80..0x9F encode U+0080..U+009F in UTF-8, and the second byte equals
            // the code point, so both bytes become one escape.
            unicode(static_cast<unsigned char>(text[++i])); // a C1 control in UTF-8
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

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
        // "Authorization: Basic abc" becomes "Authorization: ***"; the value runs to the line end
        // or a quote.
        if (starts_with_ignoring_case(text.substr(i), AUTHORIZATION)) {
            // Every scheme ("token …", "Basic …"): the rest of the header value goes.
            out += text.substr(i, AUTHORIZATION.size());
            i += AUTHORIZATION.size();
            while (i < text.size() && text[i] == ' ')
                out += text[i++];
            size_t end = i;
            while (end < text.size() && text[end] != '\n' && text[end] != '"' &&
                   text[end] != '\'')
                ++end;
            if (end > i) out += MASK;
            i = end;
            continue;
        }
        // The name before '=' has already been copied character by character, so only '=' and the
        // mask are added here.
        if (text[i] == '=' && names_secret(text, i)) {
            out += '=';
            size_t end = value_end(text, i + 1);
            if (end > i + 1) out += MASK;
            i = end;
            continue;
        }
        // "mysql -psecret" becomes "mysql -p***"; "-p secret" is left alone because a space right
        // after "-p" ends the value.
        if (text.substr(i).starts_with("-p") && at_word_start(text, i) && i + 2 < text.size() &&
            !ends_value(text[i + 2])) {
            out += "-p";
            out += MASK;
            i = value_end(text, i + 2);
            continue;
        }
        // A letter or digit just before "bearer " rules out a match inside a longer word; the
        // token ends at a quote, comma or space.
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
        // No pattern starts here, so one character is copied unchanged.
        out += text[i++];
    }
    return out;
}

} // namespace zelto::log
