#pragma once

// JSON from servers, read and shown with limits. nlohmann's dump, copy and comparison recurse
// once per level, so a document nested 100,000 deep (a 200 KB answer) overflows the stack
// when it is shown or copied; and a document can be megabytes long. Every JSON that comes
// from outside is read through these functions, which refuse a document nested deeper than
// MAX_JSON_DEPTH before one is built, and every excerpt of it that goes into a message or a
// log line is cut to a few hundred bytes.

#include "backend/models.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace zelto::backend {

inline constexpr int MAX_JSON_DEPTH = 256;
inline constexpr std::size_t MAX_JSON_EXCERPT = 300; // bytes

// Where `text` opens an array or object more than `max_depth` levels deep (brackets inside
// strings do not count), or npos. For valid JSON this is exactly the nesting a parser meets;
// for malformed JSON it never counts less than a parser meets before it stops.
std::size_t find_excess_nesting(std::string_view text, int max_depth = MAX_JSON_DEPTH);

// `text` as a document, or a discarded value (is_discarded()) when it is not JSON or nests
// deeper than MAX_JSON_DEPTH: nlohmann's parse(text, nullptr, false) with a depth limit.
Json parse_server_json(std::string_view text);

// The same, raising nlohmann::json::parse_error for either fault. Its message quotes at most
// a short excerpt of the text.
Json parse_server_json_or_throw(std::string_view text);

// `value` as compact JSON for a message or a log line: invalid UTF-8 replaced, and cut to
// at most `max_bytes` on a character boundary, "…" marking the cut.
std::string json_excerpt(const Json& value, std::size_t max_bytes = MAX_JSON_EXCERPT);

} // namespace zelto::backend
