#include "platform/utf8.hpp"
#include "ui/sanitize.hpp"
#include "ui/text.hpp"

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
        SanitizeCase{"EscapeBeforeALineBreakDropped", "a\x1b\nb", "a\nb"},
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
        char32_t cp = platform::next_codepoint(text, i);
        if ((cp < 0x20 && cp != '\n' && cp != '\t') || (cp >= 0x7F && cp <= 0x9F)) return false;
        if ((cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069)) return false;
    }
    return true;
}

// Random bytes biased towards escape material.
std::string escape_heavy_text(std::mt19937& random) {
    static const std::vector<std::string> pieces = {
        "\x1b", "[",    "]",        "P",        "_",        "\\",           "\x07",
        "\n",   "\r",   "\t",       "0;",       "52;c;",    "2J",           "m",
        "a",    "中",   "\xc2\x9b", "\xc2\x9d", "\xc2\x9c", "\xe2\x80\xae", "\xff",
        "\xc2", "\x9b", "\x7f",     "\x00",     "\x1bO",    "\x1b(",
    };
    std::string text;
    int length = static_cast<int>(random() % 24);
    for (int k = 0; k < length; ++k)
        text += pieces[random() % pieces.size()];
    return text;
}

// Whatever the mix, nothing a terminal would act on comes out, and the output is valid UTF-8.
TEST(Sanitize, RandomEscapeHeavyInputNeverLeaksControls) {
    std::mt19937 random(7);
    for (int round = 0; round < 2000; ++round) {
        std::string input = escape_heavy_text(random);
        std::string out = sanitize_for_terminal(input);
        ASSERT_TRUE(is_control_free(out)) << ::testing::PrintToString(input);
        ASSERT_TRUE(platform::is_valid_utf8(out)) << ::testing::PrintToString(input);
    }
}

// Streamed output is cleaned one line at a time, without its line break.
std::string sanitized_line_by_line(std::string_view text) {
    std::string out;
    for (std::size_t start = 0;;) {
        const std::size_t newline = text.find('\n', start);
        out += sanitize_for_terminal(text.substr(start, newline - start));
        if (newline == std::string_view::npos) return out;
        out += '\n';
        start = newline + 1;
    }
}

// The promise streamed output relies on: cleaning line by line equals cleaning the whole
// text, whatever sequence a line break cuts or ends.
TEST(Sanitize, LineByLineEqualsTheWholeText) {
    const std::vector<std::string> tricky = {
        "a\x1b\nb",                              // ESC just before a line break
        "a\x1b\r\nb",                            // ... before CRLF
        "\x1b\n\x1b\n",                          // ... alone on lines
        "\x1b\x1b\n\x1b",                        // stray ESC, then ESC at the end
        "\x1b[31\nm",                            // CSI cut by a line break
        "\x1b[\n",                               // CSI introducer alone
        "\x1b]0;title\nrest\x07",                // OSC cut before its BEL
        "\x1b]52;c;\x1b\nSGVsbG8=\x07",          // ESC inside an OSC before a break
        "\x1b]8;;http://e\nclick\x1b]8;;\x1b\\", // hyperlink cut
        "\x1bP data\n\x1b\\",                    // DCS cut before its ST
        "\x1b\\\n",                              // ST alone
        "\x1b(\nB",                              // nF escape cut
        "\x1bN\nx",                              // SS2 before a break
        "\xc2\x9b"
        "2\nJ", // CSI in C1 form cut
        "\xc2\x9d"
        "0;t\n\xc2\x9c",      // OSC in C1 form cut
        "\x1b\xc2\x9b\n",     // ESC before a C1 control
        "a\x85\nb\x9b\n",     // raw C1 bytes (malformed)
        "\xc2\n\x85",         // lead byte before a break
        "\xe4\xb8\n\xad",     // character cut by a break
        "\xf0\x9f\n\x98\x80", // emoji cut by a break
        "\n\x1b\n\n",         // empty lines
    };
    for (const auto& text : tricky)
        EXPECT_EQ(sanitized_line_by_line(text), sanitize_for_terminal(text))
            << ::testing::PrintToString(text);

    std::mt19937 random(13);
    for (int round = 0; round < 2000; ++round) {
        std::string text = escape_heavy_text(random);
        ASSERT_EQ(sanitized_line_by_line(text), sanitize_for_terminal(text))
            << ::testing::PrintToString(text);
    }
}

// ---------------------------------------------------------------------------------------------
// is_safe_link

TEST(DisplayName, SafeOnOneLineAndCutToItsColumnsWithAnEllipsis) {
    struct Case {
        std::string name;
        int columns;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"ops", 10, "ops"},
        {"0123456789", 10, "0123456789"},
        {"0123456789A", 10, "012345678…"},
        {"运维助手运维助手", 9, "运维助手…"}, // wide characters never cross the limit
        {"a\nb\tc", 10, "a b c"},
        {"rm\u202Etxt\x1b]0;owned\x07!", 20, "rmtxt!"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(display_name(c.name, c.columns), c.shown) << c.name;
    EXPECT_EQ(display_width(display_name(std::string(std::size_t{1} << 20, 'x'))), NAME_COLUMNS);
}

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

} // namespace
} // namespace zelto::ui
