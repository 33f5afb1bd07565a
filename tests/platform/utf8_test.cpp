#include "platform/utf8.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace zelto::platform {
namespace {

// The decoder every other reader of UTF-8 builds on: what one step at the start of `text`
// gives. Ill-formed input spans its maximal subpart, and only a subpart cut off by the end
// of the text counts as truncated (a streaming reader waits for more bytes then).
TEST(Utf8, SequenceAtTheStart) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t length;
        char32_t code_point;
        bool valid;
        bool truncated;
    };
    const Case cases[] = {
        {"ascii", "a", 1, U'a', true, false},
        {"nul", std::string(1, '\0'), 1, 0, true, false},
        {"two bytes", "\xC3\xA9", 2, U'é', true, false},
        {"three bytes", "\xE2\x82\xAC", 3, U'€', true, false},
        {"four bytes", "\xF0\x9F\x98\x80", 4, U'😀', true, false},
        {"last scalar value", "\xF4\x8F\xBF\xBF", 4, 0x10FFFF, true, false},
        {"lead cut by the end", "\xC3", 1, 0xFFFD, false, true},
        {"three of four bytes at the end", "\xF0\x9F\x98", 3, 0xFFFD, false, true},
        {"three of four bytes before a letter", "\xF0\x9F\x98z", 3, 0xFFFD, false, false},
        {"lead before a letter", "\xE2z", 1, 0xFFFD, false, false},
        {"stray continuation", "\x80", 1, 0xFFFD, false, false},
        {"byte that starts nothing", "\xFF", 1, 0xFFFD, false, false},
        {"overlong lead C0", "\xC0\xAF", 1, 0xFFFD, false, false},
        {"overlong three bytes", "\xE0\x80\xAF", 1, 0xFFFD, false, false},
        {"surrogate", "\xED\xA0\x80", 1, 0xFFFD, false, false},
        {"past U+10FFFF", "\xF4\x90\x80\x80", 1, 0xFFFD, false, false},
        {"lead F5", "\xF5\x80\x80\x80", 1, 0xFFFD, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Utf8Sequence sequence = utf8_sequence_at(c.text, 0);
        EXPECT_EQ(sequence.length, c.length);
        EXPECT_EQ(sequence.code_point, c.code_point);
        EXPECT_EQ(sequence.valid, c.valid);
        EXPECT_EQ(sequence.truncated, c.truncated);
    }
}

// Walking a text with next_codepoint gives one U+FFFD where to_valid_utf8 puts one: the
// program counts and replaces malformed input the same way everywhere.
TEST(Utf8, WalkingAgreesWithRepairing) {
    const std::vector<std::string> texts = {
        "plain 中文 😀",
        "a\xE2\x82",
        "\xE2\x82z",
        "\xFF\xFE",
        "\xC0\xAF",
        "\xED\xA0\x80",
        "\xF0\x9F\x98 tail",
        "x\x80y",
        "\xE4\xB8\xAD\xE4\xB8",
        "\xF4\x90\x80z",
        "\xC2\n\xE2\x82\xAC",
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(::testing::PrintToString(text));
        std::string walked;
        for (std::size_t pos = 0; pos < text.size();)
            append_utf8(walked, next_codepoint(text, pos));
        EXPECT_EQ(walked, to_valid_utf8(text));
    }
}

// Characters as a reader counts them, and a prefix of so many that never splits one.
TEST(Utf8, CountsAndCutsWholeCharacters) {
    const struct {
        std::string text;
        std::size_t limit;
        std::size_t count;
        std::string first;
    } cases[] = {
        {"", 3, 0, ""},
        {"abc", 3, 3, "abc"},
        {"abcd", 3, 4, "abc"},
        {"\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97", 2, 3, "\xE4\xB8\xAD\xE6\x96\x87"},
        {"a\xF0\x9F\x98\x80" "b", 2, 3, "a\xF0\x9F\x98\x80"},
        {"ab", 0, 2, ""},
        {"\xE4\xB8", 1, 1, "\xE4\xB8"}, // a cut sequence is one character
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.text));
        EXPECT_EQ(code_point_count(c.text), c.count);
        EXPECT_EQ(first_code_points(c.text, c.limit), c.first);
    }
}

} // namespace
} // namespace zelto::platform
