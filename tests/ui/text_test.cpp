#include "platform/utf8.hpp"
#include "support/screen.hpp"
#include "ui/plain_document.hpp"
#include "ui/text.hpp"

#include <ftxui/dom/elements.hpp>
#include <ftxui/screen/screen.hpp>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

namespace zelto::ui {
namespace {

// ---------------------------------------------------------------------------------------------
// sanitize_for_terminal

struct SanitizeCase {
    const char* name;
    std::string input;
    std::string expected;
};

class SanitizeTest : public ::testing::TestWithParam<SanitizeCase> {};

TEST_P(SanitizeTest, DropsSequencesAndShowsControls) {
    EXPECT_EQ(sanitize_for_terminal(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SanitizeTest,
    ::testing::Values(
        SanitizeCase{"PlainTextNewlineAndTabStay", "a b\tc\nd 中文", "a b\tc\nd 中文"},
        SanitizeCase{"ScreenClear", "a\x1b[2Jb", "ab"},
        SanitizeCase{"ColoursAndCursorMoves", "\x1b[1;31mred\x1b[0m\x1b[10;5H!", "red!"},
        SanitizeCase{"TitleChangeEndedByBel", "\x1b]0;x\x07rest", "rest"},
        SanitizeCase{"ClipboardWriteEndedBySt", "\x1b]52;c;SGVsbG8=\x1b\\after", "after"},
        SanitizeCase{"HyperlinkKeepsOnlyItsText",
                     "\x1b]8;;http://evil.example\x1b\\click\x1b]8;;\x1b\\", "click"},
        SanitizeCase{"UnterminatedStringStopsAtNewline", "\x1b]0;title\nnext", "\nnext"},
        SanitizeCase{"DeviceControlString", "\x1bPq#0;2;0;0;0\x1b\\x", "x"},
        SanitizeCase{"ApplicationProgramCommand", "\x1b_payload\x1b\\x", "x"},
        SanitizeCase{"SingleShift", "\x1bOAx", "x"},
        SanitizeCase{"TwoByteEscapes",
                     "\x1b"
                     "cA\x1b"
                     "7B\x1b(0C",
                     "ABC"},
        SanitizeCase{"CsiInC1Form",
                     "\xc2\x9b"
                     "2Jx",
                     "x"},
        SanitizeCase{"OscInC1FormEndedByC1St",
                     "\xc2\x9d"
                     "0;t\xc2\x9cx",
                     "x"},
        SanitizeCase{"OtherC1Dropped",
                     "a\xc2\x85"
                     "b",
                     "ab"},
        SanitizeCase{"RawC1ByteIsMalformed",
                     "a\x9b"
                     "2J",
                     "a\uFFFD2J"},
        SanitizeCase{"StrayEscapeShown", "\x1b中", "\u241B中"},
        SanitizeCase{"EscapeAtEndDropped", "a\x1b", "a"},
        SanitizeCase{"C0ShownAsPictures",
                     std::string("a\x07"
                                 "b\x08"
                                 "c\0d",
                                 7),
                     "a\u2407b\u2408c\u2400d"},
        SanitizeCase{"Del",
                     "a\x7f"
                     "b",
                     "a\u2421b"},
        SanitizeCase{"CarriageReturnDropped", "a\r\nb\rc", "a\nbc"},
        SanitizeCase{"MalformedUtf8",
                     "a\xff"
                     "b\xe4\xb8",
                     "a\uFFFDb\uFFFD"},
        SanitizeCase{"BidiOverrideAndIsolates", "a\u202Eb\u202Cc\u2066d\u2069", "abcd"},
        SanitizeCase{"ZeroWidthAndTags", "a\u200Bb\uFEFFc\U000E0041d", "abcd"},
        SanitizeCase{"CombiningMarkStays", "e\u0301", "e\u0301"}),
    [](const auto& info) { return std::string(info.param.name); });

bool is_control_free(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = next_codepoint(text, i);
        if ((cp < 0x20 && cp != '\n' && cp != '\t') || (cp >= 0x7F && cp <= 0x9F)) return false;
        if ((cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069)) return false;
    }
    return true;
}

// Random bytes biased towards escape material: whatever the mix, nothing a terminal would
// act on comes out, and the output is valid UTF-8.
TEST(Sanitize, RandomEscapeHeavyInputNeverLeaksControls) {
    const std::vector<std::string> pieces = {
        "\x1b", "[",    "]",        "P",        "_",        "\\",           "\x07",
        "\n",   "\r",   "\t",       "0;",       "52;c;",    "2J",           "m",
        "a",    "中",   "\xc2\x9b", "\xc2\x9d", "\xc2\x9c", "\xe2\x80\xae", "\xff",
        "\xc2", "\x9b", "\x7f",     "\x00",     "\x1bO",    "\x1b(",
    };
    std::mt19937 random(7);
    for (int round = 0; round < 2000; ++round) {
        std::string input;
        int length = static_cast<int>(random() % 24);
        for (int k = 0; k < length; ++k)
            input += pieces[random() % pieces.size()];
        std::string out = sanitize_for_terminal(input);
        ASSERT_TRUE(is_control_free(out)) << ::testing::PrintToString(input);
        ASSERT_TRUE(platform::is_valid_utf8(out)) << ::testing::PrintToString(input);
    }
}

// ---------------------------------------------------------------------------------------------
// Widths

TEST(DisplayWidth, ColumnsPerCodePoint) {
    struct Case {
        const char* text;
        int width;
    } cases[] = {
        {"abc", 3},
        {"中文", 4},
        {"한국어", 6},
        {"ｱｲ", 2} /* halfwidth kana */,
        {"ＡＢ", 4} /* fullwidth */,
        {"e\u0301", 1},
        {"a\u200Bb", 2},
        {"\U0001F600", 2},
        {"\u3001", 2},
        {"", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(display_width(c.text), c.width) << c.text;
}

// ---------------------------------------------------------------------------------------------
// wrap

struct WrapCase {
    const char* name;
    std::string text;
    int width;
    std::vector<std::string> lines;
    WrapMode mode = WrapMode::Words;
};

class WrapTest : public ::testing::TestWithParam<WrapCase> {};

TEST_P(WrapTest, Lines) {
    EXPECT_EQ(wrap(GetParam().text, GetParam().width, GetParam().mode), GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WrapTest,
    ::testing::Values(
        WrapCase{"FitsOnOneLine", "hello world", 11, {"hello world"}},
        WrapCase{"BreaksAtSpace", "hello world", 5, {"hello", "world"}},
        WrapCase{"SpacesAtBreakDropped", "a   b", 1, {"a", "b"}},
        WrapCase{"LongWordBroken", "a verylongword b", 4, {"a", "very", "long", "word", "b"}},
        WrapCase{"IndentationKept", "  - item one two", 10, {"  - item", "one two"}},
        WrapCase{"HardBreaksAndBlankLines", "a\n\nb", 10, {"a", "", "b"}},
        WrapCase{"Empty", "", 10, {""}},
        WrapCase{"TabsToEightColumnStops", "a\tb", 20, {"a       b"}},
        WrapCase{"CjkBreaksBetweenCharacters", "中文字符测试", 5, {"中文", "字符", "测试"}},
        WrapCase{"CjkOddWidth", "中文字符测试", 7, {"中文字", "符测试"}},
        WrapCase{"CjkWidthOne", "中文", 1, {"中", "文"}},
        WrapCase{"MixedScripts", "abc中文def", 5, {"abc中", "文def"}},
        WrapCase{"WideCharacterNeverStraddles", "a中", 2, {"a", "中"}},
        WrapCase{"CommaNeverStartsALine", "中文，中文", 4, {"中", "文，", "中文"}},
        WrapCase{"CombiningMarkStaysWithItsBase",
                 "e\u0301e\u0301e\u0301",
                 2,
                 {"e\u0301e\u0301", "e\u0301"}},
        WrapCase{"CharacterModeKeepsSpaces", "ab cd", 2, {"ab", " c", "d"}, WrapMode::Characters}),
    [](const auto& info) { return std::string(info.param.name); });

std::string without_spaces(std::string_view text) {
    std::string out;
    for (char c : text)
        if (c != ' ' && c != '\n') out += c;
    return out;
}

// Whatever the text and width: no line is wider than the width (unless one wide character
// alone is), nothing but spaces is lost, and no line starts with a combining mark.
TEST(Wrap, RandomTextKeepsEveryCharacterWithinTheWidth) {
    const std::vector<std::string> pieces = {"a",    "bc", "word",    " ", "  ", "中",
                                             "文字", "，", "e\u0301", "ｱ", "\n", "longerwordhere",
                                             "。"};
    std::mt19937 random(11);
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        int length = static_cast<int>(random() % 30);
        for (int k = 0; k < length; ++k)
            text += pieces[random() % pieces.size()];
        int width = 1 + static_cast<int>(random() % 25);
        std::string joined;
        for (const auto& line : wrap(text, width)) {
            ASSERT_LE(display_width(line), std::max(width, 2)) << text << " @" << width;
            if (display_width(line) > width) {
                ASSERT_EQ(display_width(line), 2) << line; // one wide character in width 1
            }
            ASSERT_FALSE(line.starts_with("\u0301")) << text << " @" << width;
            joined += line;
        }
        ASSERT_EQ(without_spaces(joined), without_spaces(text)) << text << " @" << width;
    }
}

// ---------------------------------------------------------------------------------------------
// is_safe_link

TEST(IsSafeLink, OnlyPrintableHttpUrlsWithAHost) {
    struct Case {
        std::string url;
        bool safe;
    } cases[] = {
        {"https://example.com", true},
        {"http://a.example/path?q=1#x", true},
        {"HTTPS://EXAMPLE.COM/", true},
        {"javascript:alert(1)", false},
        {"ftp://example.com", false},
        {"file:///etc/passwd", false},
        {"mailto:a@example.com", false},
        {"data:text/html,<b>x</b>", false},
        {"https://", false},
        {"https:///path", false},
        {"https://exa mple.com", false},
        {"https://example.com/\x1b]52;c;eA==\x07", false},
        {"https://example.com/\u202Etxt", false},
        {"https://例子.com", false},
        {"https://example.com/" + std::string(3000, 'a'), false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_safe_link(c.url), c.safe) << c.url;
}

// ---------------------------------------------------------------------------------------------
// Lines on a screen

std::vector<std::string> screen_rows(const ftxui::Element& element, int width, int height) {
    return zelto::testing::rows_of(zelto::testing::draw(element, width, height));
}

TEST(WrapSpans, StylesFollowTheTextAcrossBreaks) {
    std::vector<Span> spans = {{"plain ", 0}, {"bold words", attr::BOLD}, {" 中文", 0}};
    auto lines = wrap_spans(spans, 10);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], (Line{{{"plain ", 0}, {"bold", attr::BOLD}}}));
    EXPECT_EQ(lines[1], (Line{{{"words", attr::BOLD}, {" 中文", 0}}}));

    ftxui::Elements rows;
    for (const auto& line : lines)
        rows.push_back(to_element(line));
    EXPECT_EQ(screen_rows(ftxui::vbox(rows), 10, 3),
              (std::vector<std::string>{"plain bold", "words 中文"}));
}

// ---------------------------------------------------------------------------------------------
// PlainDocument

TEST(PlainDocument, ChunksSplitAnywhereGiveTheSameRowsAsTheWholeOutput) {
    const std::string output = "total 8\n\x1b[01;34mdir\x1b[0m  file\tx\n"
                               "中文输出一行很长的内容需要换行\n"
                               "\x1b]0;pwned\x07progress 50%\rprogress 100%\nlast";
    PlainDocument whole(output);
    auto expected = screen_rows(whole.render(12), 12, 20);
    EXPECT_EQ(expected,
              (std::vector<std::string>{"total 8", "dir  file", "x", "中文输出一行", "很长的内容需",
                                        "要换行", "progress", "50%progress", "100%", "last"}));
    for (std::size_t split = 0; split <= output.size(); ++split) {
        PlainDocument streamed;
        streamed.append(output.substr(0, split));
        streamed.line_count(12); // lays out the partial output first
        streamed.append(output.substr(split));
        ASSERT_EQ(screen_rows(streamed.render(12), 12, 20), expected) << "split at " << split;
    }
}

TEST(PlainDocument, RowsFollowTheWidthAndAFinalNewlineAddsNone) {
    PlainDocument document("one two three\nfour\n");
    EXPECT_EQ(document.line_count(80), 2);
    EXPECT_EQ(document.line_count(5), 4);
    EXPECT_EQ(document.line(5, 2).text(), "three");
    EXPECT_EQ(document.line_count(80), 2);
    EXPECT_EQ(PlainDocument().line_count(80), 0);
}

} // namespace
} // namespace zelto::ui
