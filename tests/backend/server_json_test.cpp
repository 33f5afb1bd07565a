/*
 * Tests the guards used when reading JSON from servers: a scan that finds nesting past
 * MAX_JSON_DEPTH before any parsing, parsing that refuses such text, excerpts that shorten JSON
 * for messages, and a UTF-8 prefix cut that never splits a character.
 */
#include "backend/server_json.hpp"
#include "platform/utf8.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zelto::backend {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Builds depth opening brackets, then inner, then the same number of closing brackets.
std::string nested(int depth, std::string_view inner = "") {
    return std::string(static_cast<std::size_t>(depth), '[') + std::string(inner) +
           std::string(static_cast<std::size_t>(depth), ']');
}

TEST(FindExcessNesting, CountsBracketsOutsideStringsOnly) {
    const auto npos = std::string_view::npos;
    struct Case {
        const char* name;
        std::string text;
        std::size_t at;
    };
    // at is the offset of the first bracket that takes the depth past MAX_JSON_DEPTH, or npos when
    // none does.
    const Case cases[] = {
        {"flat", R"({"a":[1,{"b":2}]})", npos},
        {"at the limit", nested(MAX_JSON_DEPTH), npos},
        {"one past the limit", nested(MAX_JSON_DEPTH + 1), MAX_JSON_DEPTH},
        {"objects count too", "{\"a\":" + nested(MAX_JSON_DEPTH) + "}", MAX_JSON_DEPTH + 4},
        {"brackets in a string", "[\"" + std::string(1000, '[') + "\"]", npos},
        {"an escaped quote keeps the string open", "[\"\\\"" + std::string(1000, '{') + "\"]",
         npos},
        {"an escaped backslash ends before the quote", "[\"\\\\\"," + nested(300) + "]", 261},
        {"siblings do not add up", nested(200) + "," + nested(200), npos},
    };
    // In the object case the five characters of {"a": put the brace at depth one, so the bracket
    // at offset 5 + MAX_JSON_DEPTH - 1 is one too deep. In the backslash case the arrays start at
    // offset 6 inside one outer bracket, which gives 6 + MAX_JSON_DEPTH - 1.
    for (const auto& c : cases)
        EXPECT_EQ(find_excess_nesting(c.text), c.at) << c.name;
}

TEST(ParseServerJson, RefusesDeepNestingBeforeBuildingAnything) {
    const std::string deep = R"({"error":)" + nested(100'000) + "}";
    // Text that is too deep and text that is not JSON both give a discarded value instead of
    // throwing.
    EXPECT_TRUE(parse_server_json(deep).is_discarded());
    EXPECT_TRUE(parse_server_json("<html>").is_discarded());
    EXPECT_EQ(parse_server_json(R"({"a":[1]})").dump(), R"({"a":[1]})");

    // The throwing variant raises parse_error for the same input and accepts nesting exactly at
    // the limit: MAX_JSON_DEPTH bracket pairs dump to twice that many characters.
    EXPECT_THROW(parse_server_json_or_throw(deep), Json::parse_error);
    EXPECT_EQ(parse_server_json_or_throw(nested(MAX_JSON_DEPTH)).dump().size(),
              2u * MAX_JSON_DEPTH);
}

// nlohmann's message quotes the last token it read: an unterminated string is all of it.
TEST(ParseServerJson, ErrorMessagesQuoteOnlyAnExcerpt) {
    const std::string cases[] = {
        "{\"a\":\"" + std::string(100'000, 'x'),
        "[" + std::string(100'000, 'y'),
        nested(100'000),
    };
    for (const auto& text : cases) {
        try {
            parse_server_json_or_throw(text);
            ADD_FAILURE() << "no error for " << text.substr(0, 10);
        } catch (const Json::parse_error& e) {
            // Each what() must stay under twice MAX_JSON_EXCERPT while still naming a parse error.
            EXPECT_LT(std::string_view(e.what()).size(), 2 * MAX_JSON_EXCERPT) << e.what();
            EXPECT_THAT(e.what(), HasSubstr("parse error")) << e.what();
        }
    }
}

TEST(JsonExcerpt, CutsOnACharacterBoundary) {
    EXPECT_EQ(json_excerpt(Json{{"a", 1}}), R"({"a":1})");
    EXPECT_EQ(json_excerpt(Json("\xff")), "\"\xEF\xBF\xBD\"") << "invalid UTF-8 replaced";
    // "\"中中…" with 中 three bytes long: a limit inside the second one keeps only the first.
    EXPECT_EQ(json_excerpt(Json("中中中"), 6), "\"中\u2026");
    // With a limit of 7 the quote and two three-byte characters fit exactly, so both stay before
    // the ellipsis.
    EXPECT_EQ(json_excerpt(Json("中中中"), 7), "\"中中\u2026");
    const std::string long_text(10'000, 'z');
    // The excerpt is MAX_JSON_EXCERPT bytes plus the ellipsis, which takes three bytes in UTF-8.
    EXPECT_EQ(json_excerpt(Json(long_text)).size(), MAX_JSON_EXCERPT + 3);
}

TEST(Utf8Prefix, NeverEndsInsideASequence) {
    struct Case {
        std::string_view text;
        std::size_t max_bytes;
        std::string_view prefix;
    };
    // A multi-byte character is kept only when all its bytes fit: the emoji is four bytes, so a
    // limit of 3 keeps nothing before it.
    const Case cases[] = {
        {"abc", 5, "abc"},
        {"abc", 2, "ab"},
        {"a中", 1, "a"},
        {"a中", 2, "a"},
        {"a中", 3, "a"},
        {"a中", 4, "a中"},
        {"😀x", 3, ""},
        {"😀x", 4, "😀"},
        {"", 0, ""},
        {"\x80\x80\x80\x80\x80", 4, "\x80"}, // malformed: cut at most three bytes back
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::utf8_prefix(c.text, c.max_bytes), c.prefix)
            << c.text << " / " << c.max_bytes;
}

} // namespace
} // namespace zelto::backend
