/*
 * Checks the text layer: display_width in terminal columns, wrap by words or characters, and
 * wrap_spans, which keeps styles. It also checks PlainDocument, which collects streamed command
 * output, drops control sequences, wraps it at a requested width and keeps only the head and tail
 * of huge output. Table cases pin exact lines, and a seeded random test checks the wrap rules over
 * thousands of inputs. The PlainDocument tests feed output in pieces with line_count between them,
 * as the output area does. They require the same rows as whole output and time linear in its size.
 */
#include "support/screen.hpp"
#include "i18n/manager.hpp"
#include "ui/plain_document.hpp"
#include "support/timing.hpp"
#include "ui/text.hpp"

#include <chrono>
#include <ftxui/dom/elements.hpp>
#include <ftxui/screen/screen.hpp>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

namespace zelto::ui {
namespace {

// ---------------------------------------------------------------------------------------------
// Widths

TEST(DisplayWidth, ColumnsPerCodePoint) {
    // Wide scripts, fullwidth forms and the emoji take two columns, halfwidth kana take one, and
    // the combining accent and zero-width space take none. So e plus the accent counts 1.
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

// In CjkOddWidth each character is two columns wide, so width 7 fits three (6 columns) but not
// four (8). In CommaNeverStartsALine at width 4, the fullwidth comma may not open a line, so 文
// moves down with it and leaves 中 alone. The last lambda names each case after its name field.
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

// Spaces and line breaks are the only characters wrap may drop at a break. Comparing what remains
// therefore shows nothing else was lost or reordered.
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
    // The fixed seed makes the 3000 texts the same on every run, so a failure can be replayed.
    std::mt19937 random(11);
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        int length = static_cast<int>(random() % 30);
        for (int k = 0; k < length; ++k)
            text += pieces[random() % pieces.size()];
        int width = 1 + static_cast<int>(random() % 25);
        std::string joined;
        for (const auto& line : wrap(text, width)) {
            // At width 1 a two-column character cannot fit, so it stands alone on a line two
            // columns wide. That is the only kind of line allowed past the width.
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
// Lines on a screen

std::vector<std::string> screen_rows(const ftxui::Element& element, int width, int height) {
    return zelto::testing::rows_of(zelto::testing::draw(element, width, height));
}

TEST(WrapSpans, StylesFollowTheTextAcrossBreaks) {
    std::vector<Span> spans = {{"plain ", 0}, {"bold words", attr::BOLD}, {" 中文", 0}};
    // At width 10, "plain bold" fills the row exactly, so the break falls before "words" and the
    // space there is dropped. The bold span is split, with its style kept on both halves. The
    // second row, "words 中文", is 5 + 1 + 4 = 10 columns.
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
    // Escape sequences leave no trace. The tab after "file" pushes "x" past 12 columns onto its
    // own row, and the CJK line breaks every six characters. The carriage return is dropped with
    // the text on both sides kept, so "progress 50%progress 100%" wraps into three rows.
    EXPECT_EQ(expected,
              (std::vector<std::string>{"total 8", "dir  file", "x", "中文输出一行", "很长的内容需",
                                        "要换行", "progress", "50%progress", "100%", "last"}));
    // Splits run from 0 to the full size. They include an empty first or last part, and cuts
    // inside escape sequences and multibyte characters.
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
    // At width 5, "one two three" gives three rows, plus one for "four". The trailing newline adds
    // no empty row, and returning to width 80 shows that a narrow layout does not change the wide
    // one.
    EXPECT_EQ(document.line_count(80), 2);
    EXPECT_EQ(document.line_count(5), 4);
    EXPECT_EQ(document.line(5, 2).text(), "three");
    EXPECT_EQ(document.line_count(80), 2);
    EXPECT_EQ(PlainDocument().line_count(80), 0);
}

TEST(PlainDocument, KeepsTheFirstAndLastLinesOfAHugeOutputWithACountBetween) {
    PlainDocument document;
    const std::size_t total = PlainDocument::HEAD_LINES + PlainDocument::TAIL_LINES + 5000;
    // Streamed in uneven chunks, laid out now and then, as the output area does.
    std::string chunk;
    for (std::size_t i = 1; i <= total; ++i) {
        chunk += std::to_string(i) + "\n";
        if (i % 777 == 0) {
            document.append(chunk);
            chunk.clear();
            // Laying out every fifth chunk means layout runs while lines are still being dropped,
            // not only at the end.
            if (i % (777 * 5) == 0) document.line_count(40);
        }
    }
    document.append(chunk);
    const int rows = document.line_count(40);
    ASSERT_EQ(rows, static_cast<int>(PlainDocument::HEAD_LINES + 1 + PlainDocument::TAIL_LINES));
    EXPECT_EQ(document.omitted(), 5000u);
    EXPECT_EQ(document.line(40, 0).text(), "1");
    EXPECT_EQ(document.line(40, 999).text(), "1000");
    EXPECT_EQ(document.line(40, 1000).text(),
              i18n::_("… {count} lines not shown …", {{"count", "5000"}}));
    EXPECT_EQ(document.line(40, 1001).text(), "6001");
    EXPECT_EQ(document.line(40, rows - 1).text(), std::to_string(total));
    // Another width lays out the same kept lines.
    const int narrow = document.line_count(3);
    EXPECT_EQ(document.line(3, 0).text(), "1");
    // At width 3 the last number is wider than a row, so it is rebuilt from the last two rows.
    EXPECT_EQ(document.line(3, narrow - 2).text() + document.line(3, narrow - 1).text(),
              std::to_string(total));
    const std::string copied = document.text();
    EXPECT_TRUE(copied.starts_with("1\n2\n"));
    EXPECT_TRUE(copied.ends_with(std::to_string(total) + "\n"));
    EXPECT_NE(copied.find("5000 lines"), std::string::npos);
}

TEST(PlainDocument, MarkedLinesShowInTheErrorStyleWithoutTheMark) {
    const std::string mark(1, ERROR_LINE_MARK);
    // Lines that start with ERROR_LINE_MARK get attr::ERROR without the mark, including the
    // unfinished last line. text() leaves the marks out too.
    PlainDocument document("out\n" + mark + "err\n" + mark + "partial");
    ASSERT_EQ(document.line_count(80), 3);
    auto style = [&](int row) { return document.line(80, row).spans.front().attrs; };
    EXPECT_EQ(document.line(80, 1).text(), "err");
    EXPECT_FALSE(style(0) & attr::ERROR);
    EXPECT_TRUE(style(1) & attr::ERROR);
    EXPECT_TRUE(style(2) & attr::ERROR);
    EXPECT_EQ(document.text(), "out\nerr\npartial");
}

TEST(PlainDocument, OutputWithoutLineBreaksCostsLinearTime) {
    // 20 MB of standard error on one line, streamed as the output area does: each piece is laid
    // out before the next comes. The unfinished line is never longer than LONG_LINE_PART, so
    // no piece makes the whole line be sanitised and wrapped again.
    const std::string mark(1, ERROR_LINE_MARK);
    // 320 pieces of 64 KiB make 20,971,520 bytes, all on one line.
    const std::string piece(std::size_t{64} << 10, 'x');
    PlainDocument document;
    const auto started = std::chrono::steady_clock::now();
    // é is two bytes, so the final check that the first row starts with it shows the long line was
    // split into parts without cutting it.
    document.append(mark + "é");
    for (int i = 0; i < 320; ++i) {
        document.append(piece);
        document.line_count(120);
    }
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_LT(took, std::chrono::duration<double>(5.0 * testing::SLOWDOWN)) << "quadratic";
    const int rows = document.line_count(120);
    ASSERT_GT(rows, 1000);
    // Every part stays in the error style, and no character was cut in two.
    EXPECT_TRUE(document.line(120, 0).spans.front().attrs & attr::ERROR);
    EXPECT_TRUE(document.line(120, rows - 1).spans.front().attrs & attr::ERROR);
    EXPECT_TRUE(document.line(120, 0).text().starts_with("é"));
}

} // namespace
} // namespace zelto::ui
