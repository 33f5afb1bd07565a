/*
 * Turns JSON text from servers into nlohmann values and back into short excerpts, with limits on
 * nesting depth and excerpt length. Both parsers first scan the raw text with find_excess_nesting
 * and refuse a too-deep document before nlohmann builds anything. The throwing variant also
 * rewrites nlohmann's own error message so that it carries no long quote from the text. cut is
 * shared by error messages and json_excerpt.
 */
#include "backend/server_json.hpp"

#include "platform/utf8.hpp"

namespace zelto::backend {

namespace {

std::string cut(std::string text, std::size_t max_bytes) {
    // Text that fits is returned unchanged. Otherwise the "…" marker is appended after a prefix of
    // at most max_bytes, so the result can be longer than max_bytes by the marker's bytes.
    if (text.size() <= max_bytes) return text;
    std::string out(platform::utf8_prefix(text, max_bytes));
    out += "\u2026";
    return out;
}

std::string nesting_message() {
    return "nesting deeper than " + std::to_string(MAX_JSON_DEPTH) + " levels";
}

} // namespace

std::size_t find_excess_nesting(std::string_view text, int max_depth) {
    int depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            // After a backslash the loop skips one character. In "\"a\\\"]\"", the escaped quote
            // neither ends the string nor lets the "]" count.
            if (c == '\\')
                ++i; // the escaped character cannot end the string
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            // The index of the first opening bracket past the limit is returned. With max_depth
            // 256, a text of 257 "[" returns 256.
            if (++depth > max_depth) return i;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return std::string_view::npos;
}

Json parse_server_json(std::string_view text) {
    if (find_excess_nesting(text) != std::string_view::npos) return Json(Json::value_t::discarded);
    return Json::parse(text, nullptr, false);
}

Json parse_server_json_or_throw(std::string_view text) {
    if (auto at = find_excess_nesting(text); at != std::string_view::npos)
        throw Json::parse_error::create(101, at + 1, nesting_message(), nullptr);
    try {
        return Json::parse(text);
    } catch (const Json::parse_error& e) {
        // nlohmann quotes the whole last token it read, which can be most of the answer.
        std::string_view message = e.what();
        // Everything up to the first ": " (nlohmann's id and position prefix) is dropped. create
        // rebuilds that prefix from e.id and e.byte, so only the detail is cut.
        if (auto colon = message.find(": "); colon != std::string_view::npos)
            message.remove_prefix(colon + 2);
        throw Json::parse_error::create(e.id, e.byte, cut(std::string(message), MAX_JSON_EXCERPT),
                                        nullptr);
    }
}

std::string json_excerpt(const Json& value, std::size_t max_bytes) {
    return cut(value.dump(-1, ' ', false, Json::error_handler_t::replace), max_bytes);
}

} // namespace zelto::backend
