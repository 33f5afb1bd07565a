/*
 * Tests that MarkdownDocument turns markdown into terminal rows. Each check renders a source at a
 * given width through the shared draw and rows_of helpers, then compares the visible rows, the
 * styles of single pixels found with find_pixel, or the time taken. The construct cases are one
 * table-driven parameterized test. The streaming tests feed a document piece by piece with append,
 * interleave line_count and render_rows calls, and require the final screen to equal the one drawn
 * from the whole source. Other groups check that control characters and cell hyperlinks never
 * reach the screen, that no laid-out row is wider than the width, and that deep nesting or huge
 * paragraphs are laid out within a bound scaled by testing::SLOWDOWN.
 */
#include "support/screen.hpp"
#include "support/timing.hpp"
#include "ui/markdown.hpp"
#include "ui/plain_document.hpp"

#include <algorithm>
#include <chrono>
#include <ftxui/dom/elements.hpp>
#include <ftxui/screen/screen.hpp>
#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <vector>

namespace zelto::ui {
namespace {

using testing::draw;
using testing::rows_of;

// Builds a fresh document, renders it at `width` and draws it on a screen `height` rows tall, so
// any rows past the height are cut off before comparison. Trailing empty rows are not compared,
// because rows_of leaves them out.
std::vector<std::string> markdown_rows(std::string_view source, int width, int height = 30) {
    MarkdownDocument document(source);
    return rows_of(draw(document.render(width), width, height));
}

// Where `needle` first appears on screen: the pixel of its first character.
const ftxui::Pixel* find_pixel(const ftxui::Screen& screen, std::string_view needle) {
    // Each row is rebuilt as one UTF-8 string. column_of_byte records, for every byte, the screen
    // column it came from, so a byte offset returned by find maps back to a column even after
    // multi-byte or wide characters. A pixel whose character is empty adds no bytes and therefore
    // no entries.
    for (int y = 0; y < screen.dimy(); ++y) {
        std::string row;
        std::vector<int> column_of_byte;
        for (int x = 0; x < screen.dimx(); ++x) {
            const auto& character = screen.PixelAt(x, y).character;
            for (std::size_t k = 0; k < character.size(); ++k)
                column_of_byte.push_back(x);
            row += character;
        }
        // The search runs within a single row, so a needle never matches across a row boundary.
        // Rows are scanned top to bottom and the first match wins.
        auto at = row.find(needle);
        if (at != std::string::npos) return &screen.PixelAt(column_of_byte[at], y);
    }
    // Reached only when no row contains the needle. Callers that dereference the result directly
    // depend on the text being on screen.
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Constructs

struct ConstructCase {
    // Becomes the suffix of the generated test name through the lambda passed to
    // INSTANTIATE_TEST_SUITE_P, so it must be a valid gtest name.
    const char* name;
    std::string markdown;
    int width;
    std::vector<std::string> rows;
};

class MarkdownConstructTest : public ::testing::TestWithParam<ConstructCase> {};

TEST_P(MarkdownConstructTest, Rows) {
    // The whole row vector is compared, so extra or missing rows fail just as wrong text does.
    EXPECT_EQ(markdown_rows(GetParam().markdown, GetParam().width), GetParam().rows);
}

// Worked examples from the cases. In OrderedNumbersAlignRight, the marker column is as wide as
// "11. ", which is 4 columns. "9." therefore gets a leading space, and the wrapped words of item
// 11 are indented by 4, because "11. eleven which" is 16 columns at width 14. In
// TableShrinksAndWrapsCells, the 20 columns split as borders 3, padding 4, "name" 4 and
// description 9, which breaks "description" after "descripti". In CodeWrapsAtTheWidth, the first
// row is empty because the fence names no language.
INSTANTIATE_TEST_SUITE_P(
    Cases, MarkdownConstructTest,
    ::testing::Values(
        ConstructCase{"HeadingsWithoutMarks",
                      "# Title\n\n## Sub\ntext",
                      20,
                      {"Title", "", "Sub", "", "text"}},
        ConstructCase{"EmphasisKeepsOnlyText", "a **b** *c* ~~d~~ `e  f`", 20, {"a b c d e  f"}},
        ConstructCase{
            "SoftBreakIsASpaceHardBreakARow", "one\ntwo  \nthree", 20, {"one two", "three"}},
        ConstructCase{"FencedCodeUnderItsLanguageWithoutABorder",
                      "```cpp\nint x;\n\n  y();\n```",
                      30,
                      {"cpp", "int x;", "", "  y();"}},
        ConstructCase{"CodeWrapsAtTheWidth", "```\nabcdefghij\n```", 9, {"", "abcdefghi", "j"}},
        ConstructCase{
            "BlockQuote", "> quoted\n> text\n>\n> more", 20, {"│ quoted text", "│", "│ more"}},
        ConstructCase{
            "NestedBullets", "- a\n  - b\n    - c\n- d", 20, {"• a", "  ◦ b", "    ▪ c", "• d"}},
        ConstructCase{"OrderedNumbersAlignRight",
                      "9. nine\n10. ten\n11. eleven which wraps",
                      14,
                      {" 9. nine", "10. ten", "11. eleven", "    which", "    wraps"}},
        ConstructCase{"LooseListKeepsBlankRows", "1. one\n\n2. two", 20, {"1. one", "", "2. two"}},
        ConstructCase{"TaskList", "- [x] done\n- [ ] todo", 20, {"• [x] done", "• [ ] todo"}},
        ConstructCase{"TableSizedToContent",
                      "| a | bb |\n|---|---:|\n| 1 | 2 |",
                      40,
                      {"┌───┬────┐", "│ a │ bb │", "├───┼────┤", "│ 1 │  2 │", "└───┴────┘"}},
        ConstructCase{"TableShrinksAndWrapsCells",
                      "| name | description |\n|---|---|\n| x | a long cell text |",
                      20,
                      {"┌──────┬───────────┐", "│ name │ descripti │", "│      │ on        │",
                       "├──────┼───────────┤", "│ x    │ a long    │", "│      │ cell text │",
                       "└──────┴───────────┘"}},
        ConstructCase{"Rule", "a\n\n---\n\nb", 6, {"a", "", "──────", "", "b"}},
        ConstructCase{"SafeLinkShowsItsUrl",
                      "see [docs](https://example.com/d)",
                      40,
                      {"see docs (https://example.com/d)"}},
        ConstructCase{
            "UnsafeLinkShowsOnlyItsText", "[x](javascript:alert(1)) [y](file:///etc)", 40, {"x y"}},
        ConstructCase{"AutolinkShownOnce",
                      "see https://example.com now",
                      40,
                      {"see https://example.com now"}},
        // md4c leaves an emphasis it never entered after these autolinks (and keeps the
        // closing "_" for itself): the stray leave is ignored.
        ConstructCase{"AutolinksWithUnderscoresThenCodeInBold",
                      "www.example.com/_x_ www.example.com/_y_ **`a`**",
                      60,
                      {"www.example.com/_x www.example.com/_y a"}},
        ConstructCase{"AutolinkEndingInAnUnderscore",
                      "https://en.wikipedia.org/wiki/Foo_(bar)_baz_",
                      60,
                      {"https://en.wikipedia.org/wiki/Foo_(bar)_baz"}},
        ConstructCase{"Entities", "&lt;b&gt; &amp; &#x4E2D;", 20, {"<b> & 中"}},
        ConstructCase{"RawHtmlIsText",
                      "<b>x</b>\n\n<div>\n\ny\n</div>",
                      20,
                      {"<b>x</b>", "", "<div>", "", "y </div>"}},
        ConstructCase{"CjkParagraphAtOddWidth",
                      "中文段落测试一下换行",
                      7,
                      {"中文段", "落测试", "一下换", "行"}},
        ConstructCase{"CjkInListAndQuote",
                      "- 中文段落测试\n\n> 引用中文内容",
                      9,
                      {"• 中文段", "  落测试", "", "│ 引用中", "│ 文内容"}},
        ConstructCase{"CjkTableColumnsLineUp",
                      "| 名称 | 值 |\n|---|---|\n| 中文 | abc |",
                      30,
                      {"┌──────┬─────┐", "│ 名称 │ 值  │", "├──────┼─────┤", "│ 中文 │ abc │",
                       "└──────┴─────┘"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MarkdownStyle, EmphasisHeadingsAndCodeAreStyled) {
    MarkdownDocument document("# Head\n\nx **bold** *it* ~~del~~ `code` [ln](https://e.com)");
    auto screen = draw(document.render(60), 60, 5);
    using Flag = bool (*)(const ftxui::Pixel&);
    // Captureless lambdas convert to the plain function pointer Flag, which lets them sit in the
    // aggregate Case array below.
    const Flag bold = [](const ftxui::Pixel& p) -> bool { return p.bold; };
    const Flag underlined = [](const ftxui::Pixel& p) -> bool { return p.underlined; };
    const Flag strikethrough = [](const ftxui::Pixel& p) -> bool { return p.strikethrough; };
    // Each needle's first occurrence on screen is the styled word itself, because find_pixel
    // returns only the first match. For example, "it" appears nowhere before the italic word.
    // Italic text is expected to be underlined.
    struct Case {
        const char* text;
        Flag flag;
    } cases[] = {{"Head", bold},
                 {"bold", bold},
                 {"it", underlined},
                 {"del", strikethrough},
                 {"ln", underlined}};
    for (const auto& c : cases) {
        const ftxui::Pixel* pixel = find_pixel(screen, c.text);
        // ASSERT ends the test before a null pixel would be dereferenced on the next line.
        ASSERT_NE(pixel, nullptr) << c.text;
        EXPECT_TRUE(c.flag(*pixel)) << c.text;
    }
    EXPECT_FALSE(find_pixel(screen, "x ")->bold);
    // Inline code is checked only for a foreground colour different from the default, not for any
    // particular colour.
    EXPECT_NE(find_pixel(screen, "code")->foreground_color, ftxui::Color());
}

// Selecting code with the mouse copies what the terminal shows: no border may stand beside
// the code. A background marks the block to the end of the row; the text around it keeps none.
TEST(MarkdownCode, RowsHoldTheCodeAloneOnABackgroundUnderTheLanguage) {
    // The source holds a plain paragraph, a fenced block with a language, a table, and a fenced
    // block inside an ordered-list item whose content is indented three columns past "1. ".
    const std::string answer = "Run:\n\n```bash\nls -l | wc\nexit 0\n```\n\n"
                               "| a | b |\n|---|---|\n| 1 | 2 |\n\n"
                               "1. then\n\n   ```\n   echo in-list\n   ```";
    MarkdownDocument document(answer);
    const auto screen = draw(document.render(30), 30, 20);
    const auto rows = rows_of(screen);
    // Returns the index of the first row equal to `text`, or rows.size() when no row matches. The
    // checks below compare against that size to mean "absent".
    auto row_of = [&](const std::string& text) {
        return std::find(rows.begin(), rows.end(), text) - rows.begin();
    };
    const auto language = row_of("bash");
    // ASSERT, because the lines below index rows[language + 1] through rows[language + 3].
    ASSERT_LT(language, static_cast<long>(rows.size())) << "the language on a row of its own";
    EXPECT_EQ(rows[language + 1], "ls -l | wc");
    EXPECT_EQ(rows[language + 2], "exit 0");
    EXPECT_NE(row_of("   echo in-list"), static_cast<long>(rows.size())) << "indented as the item";
    EXPECT_NE(row_of("│ 1 │ 2 │"), static_cast<long>(rows.size())) << "tables keep their borders";

    auto background = [&](int x, long y) {
        return screen.PixelAt(x, static_cast<int>(y)).background_color;
    };
    EXPECT_EQ(rows[language + 3], "") << "an empty row of the background closes the block";
    // The language row, the two code rows and the closing empty row must each carry a colour at
    // column 0 and the same colour at column 29, the last column of the 30-wide screen.
    for (long y : {language, language + 1, language + 2, language + 3}) {
        EXPECT_NE(background(0, y), ftxui::Color()) << "row " << y;
        EXPECT_EQ(background(29, y), background(0, y)) << "to the end of row " << y;
    }
    // A default ftxui::Color() means no background was set on that cell.
    EXPECT_EQ(background(0, row_of("Run:")), ftxui::Color());
    const auto in_list = row_of("   echo in-list");
    // Column 0 lies in the list item's three-column indent; column 3 holds the first code
    // character, which must carry the background.
    EXPECT_EQ(background(0, in_list), ftxui::Color()) << "the item's indent stays plain";
    EXPECT_NE(background(3, in_list), ftxui::Color());
}

// md4c may leave a span it never entered; the styles around it must stay as they were.
TEST(MarkdownParse, StrayLeavesChangeNoStyle) {
    using namespace attr;
    // md::parse gives a result that converts to bool and points to the parsed blocks. Each run
    // pairs text with a bitmask of attr flags, where 0 means no style. The closing "_" of each
    // autolink appears in neither run. The combined BOLD | CODE shows flags being ORed. The
    // trailing *b* checks that a span opened after the stray leaves still gets its style.
    auto blocks = md::parse("www.example.com/_x_ www.example.com/_y_ **`a`** *b*");
    ASSERT_TRUE(blocks);
    ASSERT_EQ(blocks->size(), 1u);
    EXPECT_EQ(blocks->front().runs, (md::Runs{{"www.example.com/_x", LINK},
                                              {" ", 0},
                                              {"www.example.com/_y", LINK},
                                              {" ", 0},
                                              {"a", BOLD | CODE},
                                              {" ", 0},
                                              {"b", ITALIC}}));
}

// Autolinks with emphasis marks in them, in the places md4c sends its stray leaves from:
// inside emphasis, a table, a link and strikethrough.
TEST(MarkdownParse, StrayLeavesInEveryContextRenderTheText) {
    struct Case {
        std::string_view source;
        std::vector<std::string> rows;
    } cases[] = {
        {"*see www.example.com/_x_ here*", {"see www.example.com/_x here"}},
        {"| www.example.com/_x_ | b |\n|---|---|\n| **`a`** | www.x.com/_y_ |",
         {"┌────────────────────┬──────────────┐", "│ www.example.com/_x │ b            │",
          "├────────────────────┼──────────────┤", "│ a                  │ www.x.com/_y │",
          "└────────────────────┴──────────────┘"}},
        {"[www.example.com/_x_](https://a.b) *c*", {"www.example.com/_x (https://a.b) c"}},
        {"www.a.com/__x__ **y**", {"www.a.com/__x y"}},
        {"_www.example.com/_x_ y_", {"www.example.com/_x y"}},
        {"- www.example.com/_x_ **b**\n\n> www.example.com/_y_ `c`",
         {"• www.example.com/_x b", "", "│ www.example.com/_y c"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(markdown_rows(c.source, 40), c.rows) << c.source;
}

// ---------------------------------------------------------------------------------------------
// Untrusted text

std::string strip_colours(std::string text) {
    // Removes SGR sequences, ESC [ digits or semicolons m, which Screen::ToString emits for
    // styles. Any ESC left afterwards would have come from the document's content. The regex is
    // static, so it is compiled once.
    static const std::regex sgr("\x1b\\[[0-9;]*m");
    return std::regex_replace(text, sgr, "");
}

TEST(TerminalSafety, EscapeSequencesNeverReachTheScreen) {
    struct Case {
        const char* name;
        std::string input;
    } cases[] = {
        {"Osc52ClipboardWrite", "copy \x1b]52;c;cm0gLXJmIH4=\x07 done"},
        {"ScreenClear", "before \x1b[2J\x1b[H after"},
        {"TitleChange", "x \x1b]0;x\x07 y"},
        {"BidiOverride", "file\u202Etxt.exe"},
        {"Hyperlink", "\x1b]8;;https://evil.example\x1b\\click\x1b]8;;\x1b\\"},
        {"C1Csi", "a \xc2\x9b"
                  "2J b"},
        {"EscapeInCodeBlock", "```\n\x1b]52;c;eA==\x07code\n```"},
        {"EscapeInLinkTarget", "[t](https://e.com/\x1b]52;c;eA==\x07)"},
        {"EscapeInTableCell", "| a |\n|---|\n| \x1b[2J b |"},
        {"EscapeAsEntity", "&#27;[2J &#x9b;2J &#7;"},
    };
    for (const auto& c : cases) {
        MarkdownDocument markdown(c.input);
        PlainDocument plain(c.input);
        // The same input goes through both the markdown and the plain renderer, and each must meet
        // the same checks.
        ftxui::Element views[] = {markdown.render(40), plain.render(40)};
        for (auto& view : views) {
            auto screen = draw(view, 40, 8);
            std::string text = strip_colours(screen.ToString());
            // The loop has no increment of its own; it relies on next_codepoint moving i past the
            // character it returns.
            for (std::size_t i = 0; i < text.size();) {
                char32_t cp = next_codepoint(text, i);
                // Permitted: printable code points plus newline and carriage return, which
                // separate rows in ToString. Rejected: DEL and the C1 range U+007F to U+009F (the
                // "\xc2\x9b" case decodes to U+009B), and the bidirectional embedding and override
                // marks U+202A to U+202E.
                bool allowed = cp >= 0x20 || cp == '\n' || cp == '\r';
                EXPECT_TRUE(allowed && !(cp >= 0x7F && cp <= 0x9F) &&
                            !(cp >= 0x202A && cp <= 0x202E))
                    << c.name << ": U+" << std::hex << static_cast<unsigned>(cp);
            }
            // A hyperlink value of 0 on every pixel means no cell of the screen was given a
            // terminal hyperlink.
            for (int y = 0; y < screen.dimy(); ++y)
                for (int x = 0; x < screen.dimx(); ++x)
                    ASSERT_EQ(screen.PixelAt(x, y).hyperlink, 0) << c.name;
        }
    }
    // What remains is the harmless text around the sequences.
    EXPECT_EQ(markdown_rows("before \x1b[2J\x1b[H after", 40),
              std::vector<std::string>{"before  after"});
    // The override mark is removed with nothing in its place, so the text on either side joins up.
    EXPECT_EQ(markdown_rows("file\u202Etxt.exe", 40), std::vector<std::string>{"filetxt.exe"});
}

// ---------------------------------------------------------------------------------------------
// Streaming

const char* const kAnswer = R"(# Disk report

The server has **three** disks; one is *nearly full*. 磁盘使用率超过百分之九十，需要清理。

## Steps

1. Check usage:

   ```sh
   df -h /var

   du -sh /var/log/*
   ```

2. Remove old logs
   - journal: `journalctl --vacuum-time=7d`
   - packages
3. Done

| Mount | Used | 说明 |
|:------|-----:|:----:|
| /     | 40%  | 系统 |
| /var  | 93%  | 日志 |

> **Note:** see [the guide](https://example.com/disk) before deleting.
> Do not touch `/var/lib`.

---

- [x] checked
- [ ] cleaned

Last paragraph with a link https://example.org and trailing text.
)";

// Each source is checked at widths 1 to 6, where markers, quote bars and table frames alone can
// exceed the width.
TEST(MarkdownNarrow, NoRowIsWiderThanTheWidth) {
    // Markers, quote bars and frames are wider than the narrowest widths by themselves.
    const char* sources[] = {"- item one\n- [x] done task",
                             "1. x\n   - nested",
                             "> quoted\n> > twice",
                             "```python\nprint(1)\n```",
                             "| a | b |\n|---|:-:|\n| 中文 | 字 |",
                             "---\n# 标题"};
    for (const char* source : sources)
        for (int width = 1; width <= 6; ++width) {
            MarkdownDocument document(source);
            // This checks the laid-out Line widths rather than a drawn screen, so overflow that
            // drawing would clip away still fails here.
            for (int row = 0; row < document.line_count(width); ++row)
                EXPECT_LE(document.line(width, row).width(), width)
                    << source << " at width " << width << ", row " << row;
        }
}

TEST(MarkdownStreaming, AnySplitGivesTheSameScreenAsTheWholeAnswer) {
    const std::string answer = kAnswer;
    const int width = 37;
    const int height = 60;
    MarkdownDocument whole(answer);
    ASSERT_GT(whole.segment_count(), 5u); // the answer really is cut into segments
    const std::string expected = draw(whole.render(width), width, height).ToString();
    // Every split from 0 to answer.size() inclusive is tried, which includes an empty first append
    // and an empty second append. Each split builds a new document.
    for (std::size_t split = 0; split <= answer.size(); ++split) {
        MarkdownDocument streamed;
        streamed.append(answer.substr(0, split));
        streamed.line_count(width); // rows of the partial answer are cached first
        streamed.append(answer.substr(split));
        // ASSERT stops at the first failing split and reports its byte offset.
        ASSERT_EQ(draw(streamed.render(width), width, height).ToString(), expected)
            << "split at " << split;
    }
}

TEST(MarkdownStreaming, ByteByByteWithRendersInBetweenGivesTheSameScreen) {
    const std::string answer = kAnswer;
    // Appending one byte at a time splits the multi-byte UTF-8 characters of the Chinese text
    // across appends. Two widths are checked.
    for (int width : {23, 80}) {
        MarkdownDocument whole(answer);
        const std::string expected = draw(whole.render(width), width, 80).ToString();
        MarkdownDocument streamed;
        for (char byte : answer) {
            streamed.append(std::string_view(&byte, 1));
            // Renders the last ten rows after each byte, the way a view following the stream
            // would. std::max keeps the start at 0 while fewer than ten rows exist.
            streamed.render_rows(width, std::max(0, streamed.line_count(width) - 10), 10);
        }
        EXPECT_EQ(draw(streamed.render(width), width, 80).ToString(), expected) << width;
    }
}

TEST(MarkdownStreaming, FinalSegmentsAreNotRenderedAgain) {
    // The trailing blank line completes the title and the first paragraph before anything is
    // appended.
    MarkdownDocument document("# Title\n\nfirst paragraph\n\n");
    const Line* title = &document.line(30, 0);
    document.append("second paragraph");
    document.append(" grows\n\n- and a list");
    // The same address proves the cached row of a finished segment was kept and not rebuilt by the
    // later appends.
    EXPECT_EQ(&document.line(30, 0), title);
    EXPECT_EQ(document.line(30, 0).text(), "Title");
    // Seven rows: "Title", a blank row, the first paragraph, a blank row, "second paragraph grows"
    // (22 columns, fits in 30), a blank row and the list item.
    EXPECT_EQ(document.line_count(30), 7);
}

TEST(MarkdownStreaming, AWidthChangeLaysOutEverythingAgain) {
    const std::string answer = kAnswer;
    MarkdownDocument streamed;
    // The rows are laid out at width 50 after every 17-byte piece, so the document holds a cache
    // for width 50 before it is asked for width 29.
    for (std::size_t at = 0; at < answer.size(); at += 17) {
        streamed.append(answer.substr(at, 17));
        streamed.line_count(50);
    }
    MarkdownDocument fresh(answer);
    EXPECT_EQ(draw(streamed.render(29), 29, 90).ToString(),
              draw(fresh.render(29), 29, 90).ToString());
    // The narrower width must produce more rows, which shows the layout really was redone for 29.
    EXPECT_GT(streamed.line_count(29), streamed.line_count(50));
}

TEST(MarkdownRows, WindowOfRowsMatchesTheWholeRendering) {
    MarkdownDocument document(kAnswer);
    const int width = 40;
    auto all = rows_of(draw(document.render(width), width, 80));
    // Requests rows 10 to 14 only and draws them on a screen exactly five rows tall.
    auto window = rows_of(draw(ftxui::vbox(document.render_rows(width, 10, 5)), width, 5));
    std::vector<std::string> expected(all.begin() + 10, all.begin() + 15);
    while (!expected.empty() && expected.back().empty()) // as rows_of leaves them out
        expected.pop_back();
    EXPECT_EQ(window, expected);
    // A start equal to line_count is past the last row and yields an empty vector.
    EXPECT_TRUE(document.render_rows(width, document.line_count(width), 5).empty());
}

// A column whose cells are all empty still takes one column of its own. From three columns
// on, where a quote bar and a wide character both fit, no row is wider than the width.
TEST(MarkdownTable, RowsNeverExceedTheWidth) {
    // The cases are: an empty middle column, a table with no text at all, an empty column next to
    // a wrapping cell with wide characters, a table inside a quote, and a table inside a list
    // item.
    const std::string_view tables[] = {
        "| a | | ccc |\n|---|---|---|\n| 1 | | 333 |",
        "| | |\n|---|---|\n| | |",
        "| name | | description |\n|---|---|---|\n| x | | a long cell text 中文 |",
        "> | a | |\n> |---|---|\n> | 1 | |",
        "- | a | | b |\n  |---|---|---|\n  | 1 | | 2 |",
    };
    for (std::string_view table : tables) {
        MarkdownDocument document(table);
        for (int width = 3; width <= 40; ++width)
            for (int row = 0; row < document.line_count(width); ++row)
                EXPECT_LE(document.line(width, row).width(), width)
                    << "width " << width << ", row " << row << ": "
                    << document.line(width, row).text() << "\n"
                    << table;
    }
}

// ---------------------------------------------------------------------------------------------
// Pathological input

double seconds_since(std::chrono::steady_clock::time_point start) {
    // Elapsed wall-clock time since `start`, in seconds, measured on the monotonic clock.
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(MarkdownPathological, DeepNestingAndHugeBlocksRenderAsPlainTextQuickly) {
    std::string quotes;
    // 2000 nested quote markers. The expected first row shows them as literal "> " text rather
    // than as quote bars.
    for (int k = 0; k < 2000; ++k)
        quotes += "> ";
    quotes += "deep";
    std::string lists;
    for (int k = 0; k < 200; ++k)
        lists += std::string(static_cast<std::size_t>(k) * 2, ' ') + "- item\n";
    std::string numbered;
    for (int k = 0; k < 100; ++k)
        numbered += "1. ";
    numbered += "x";
    std::string paragraph;
    // Repeats the phrase until the paragraph reaches 100 KiB. The expected first row keeps the
    // asterisks, so at this size the emphasis marks stay text.
    while (paragraph.size() < 100 * 1024)
        paragraph += "word 中文 **not bold** ";

    struct Case {
        const char* name;
        std::string source;
        std::string first_row_start;
    } cases[] = {
        {"QuotesTwoThousandDeep", quotes, "> > > >"},
        {"ListIndentedTwoHundredDeep", lists, "- item"},
        {"NumberedHundredDeep", numbered, "1. 1. 1."},
        {"HundredKilobyteParagraph", paragraph, "word 中文 **not bold**"},
    };
    for (const auto& c : cases) {
        auto start = std::chrono::steady_clock::now();
        MarkdownDocument document(c.source);
        int rows = document.line_count(80);
        // The clock starts before construction, so the bound covers parsing and layout at width
        // 80. testing::SLOWDOWN scales it for slower builds.
        EXPECT_LT(seconds_since(start), 1.0 * testing::SLOWDOWN) << c.name;
        ASSERT_GT(rows, 0) << c.name;
        EXPECT_TRUE(document.line(80, 0).text().starts_with(c.first_row_start))
            << c.name << ": " << document.line(80, 0).text();
    }
}

TEST(MarkdownPathological, StreamingAHundredKilobyteParagraphStaysFast) {
    std::string paragraph;
    while (paragraph.size() < 100 * 1024)
        paragraph += "some words 中文字符 and more ";
    auto start = std::chrono::steady_clock::now();
    MarkdownDocument document;
    // Appends 512-byte pieces and, after each, renders the last 40 rows at width 100, so layout
    // repeats as the single paragraph keeps growing.
    for (std::size_t at = 0; at < paragraph.size(); at += 512) {
        document.append(paragraph.substr(at, 512));
        document.render_rows(100, std::max(0, document.line_count(100) - 40), 40);
    }
    EXPECT_LT(seconds_since(start), 3.0 * testing::SLOWDOWN);
    // The first row must still begin with the paragraph's opening words after all the appends.
    EXPECT_EQ(document.line(100, 0).text().substr(0, 10), "some words");
}

} // namespace
} // namespace zelto::ui
