/*
 * Tests the bracket markup used for coloured program text. parse_markup splits a string into spans
 * of text, each with a MarkupStyle, recognising only a fixed set of colour and style words.
 * markup_plain_text gives the visible text alone, and escape_markup makes arbitrary text literal.
 * render_markup, render_markup_paragraph and render_markup_range draw the spans with ftxui. Span
 * lists are compared exactly, so the expectations also fix that empty spans are dropped. The last
 * test reads the translation catalogues from the source tree and requires every closing tag in
 * them to belong to the set.
 */
#include "support/screen.hpp"
#include "ui/markup.hpp"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace zelto::ui {
namespace {

using Colour = MarkupColour;

MarkupStyle coloured(Colour colour, bool bold = false) {
    // Designated initialisers leave every other MarkupStyle field at its default.
    return {.colour = colour, .bold = bold};
}

const MarkupStyle PLAIN{};
const MarkupStyle BOLD{.bold = true};

struct Case {
    const char* name;
    std::string markup;
    std::vector<MarkupSpan> spans;
};

TEST(Markup, ParsesTheFixedTagSetAndLeavesEverythingElseAsText) {
    // Tags need not close in order: in "[bold][red]a[/bold]b[/red]", closing bold keeps red on
    // "b". Text in an unknown tag, a tag with any unknown word, or a closer that matches nothing
    // open is kept literally, brackets included.
    const Case cases[] = {
        {"plain text", "部署完成", {{"部署完成", PLAIN}}},
        {"one colour", "[green]✓ ok[/green]", {{"✓ ok", coloured(Colour::Green)}}},
        {"the agent lines' colour",
         "[magenta]创建智能体元数据: 运维助手[/magenta]",
         {{"创建智能体元数据: 运维助手", coloured(Colour::Magenta)}}},
        {"words combine", "[bold red]失败[/bold red]", {{"失败", coloured(Colour::Red, true)}}},
        {"generic closer", "[yellow]a[/]b", {{"a", coloured(Colour::Yellow)}, {"b", PLAIN}}},
        {"nested tags",
         "[bold]a[cyan]b[/cyan]c[/bold]",
         {{"a", BOLD}, {"b", coloured(Colour::Cyan, true)}, {"c", BOLD}}},
        {"closing an outer tag keeps the inner",
         "[bold][red]a[/bold]b[/red]",
         {{"a", coloured(Colour::Red, true)}, {"b", coloured(Colour::Red)}}},
        {"an open tag ends with the text", "[red]x", {{"x", coloured(Colour::Red)}}},
        {"dim and italic",
         "[dim]d[/dim][italic]i[/italic]",
         {{"d", {.dim = true}}, {"i", {.italic = true}}}},
        {"unknown tag is literal", "[orange]x[/orange]", {{"[orange]x[/orange]", PLAIN}}},
        {"one unknown word spoils the tag", "[bold link]x", {{"[bold link]x", PLAIN}}},
        {"closer that closes nothing is literal", "a[/red]b[/]", {{"a[/red]b[/]", PLAIN}}},
        {"closer of another tag is literal",
         "[red]a[/green]b",
         {{"a[/green]b", coloured(Colour::Red)}}},
        {"empty and blank tags are literal", "[] [ ] [/ ]", {{"[] [ ] [/ ]", PLAIN}}},
        {"unclosed bracket", "list[0 and [red", {{"list[0 and [red", PLAIN}}},
        {"bracket inside a tag's text", "[[red]x", {{"[", PLAIN}, {"x", coloured(Colour::Red)}}},
        {"escaped bracket", "\\[red]x\\\\", {{"[red]x\\", PLAIN}}},
        {"lone backslash stays", "a\\b", {{"a\\b", PLAIN}}},
        {"empty runs are dropped", "[red][/red][green][/green]", {}},
        {"line breaks stay", "[red]a\nb[/red]", {{"a\nb", coloured(Colour::Red)}}},
    };
    // Spans are compared with ==, so both text and style must match exactly.
    for (const auto& c : cases)
        EXPECT_EQ(parse_markup(c.markup), c.spans) << c.name;
}

TEST(Markup, NothingThatATerminalInterpretsSurvives) {
    // Each case gives the markup and the visible text expected from it; the raw ESC byte must
    // never appear in the output.
    const struct {
        const char* name;
        std::string markup;
        std::string plain;
    } cases[] = {
        {"colour sequence", "\x1b[31mred\x1b[0m", "red"},
        {"sequence bracket is no tag", "\x1b[red]x", "ed]x"},
        {"title-setting OSC", "a\x1b]0;owned\x1b\\b", "ab"},
        {"bell shown as a picture", "[red]\a[/red]", "\u2407"},
    };
    for (const auto& c : cases) {
        const std::string plain = markup_plain_text(c.markup);
        EXPECT_EQ(plain, c.plain) << c.name;
        // Checked separately, so that an ESC hidden in otherwise matching text would still fail.
        EXPECT_EQ(plain.find('\x1b'), std::string::npos) << c.name;
    }
}

TEST(Markup, EscapedUntrustedTextShowsAsItIsAndOpensNoTag) {
    const std::vector<std::string> untrusted = {
        "[bold]not bold[/bold]", "[/]",   "\\[green]", "ends in a backslash \\",
        "C:\\path\\[red]",       "plain",
    };
    for (const auto& text : untrusted) {
        // The escaped text sits inside a red tag, so any tag it opened or closed would change the
        // span count or styles below.
        const std::string composed = "[red]✗ " + escape_markup(text) + "[/red] after";
        const auto spans = parse_markup(composed);
        ASSERT_EQ(spans.size(), 2u) << text;
        EXPECT_EQ(spans[0], (MarkupSpan{"✗ " + text, coloured(Colour::Red)})) << text;
        EXPECT_EQ(spans[1], (MarkupSpan{" after", PLAIN})) << text;
    }
    // A script's line ending in an escape character must not swallow the closing tag (found
    // by fuzzing): the character is dropped before the text is composed.
    const auto spans = parse_markup("[red]✗ " + escape_markup("tail\x1b") + "[/red] after");
    ASSERT_EQ(spans.size(), 2u);
    EXPECT_EQ(spans[0], (MarkupSpan{"✗ tail", coloured(Colour::Red)}));
    EXPECT_EQ(spans[1], (MarkupSpan{" after", PLAIN}));
}

TEST(Markup, RendersStylesNotBrackets) {
    auto screen =
        testing::draw(render_markup("[green]✓[/green] ok\n[bold red]no[/bold red]"), 20, 2);
    const auto rows = testing::rows_of(screen);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], "✓ ok");
    EXPECT_EQ(rows[1], "no");
    // Column 0 holds the green check mark and column 2 the "o" of "ok", which must have the
    // default colour after the closer.
    EXPECT_EQ(screen.PixelAt(0, 0).foreground_color, ftxui::Color(ftxui::Color::Green));
    EXPECT_EQ(screen.PixelAt(2, 0).foreground_color, ftxui::Color());
    EXPECT_TRUE(screen.PixelAt(0, 1).bold);
    EXPECT_EQ(screen.PixelAt(0, 1).foreground_color, ftxui::Color(ftxui::Color::Red));
}

TEST(Markup, ParagraphWrapsAtBlanks) {
    const auto rows = testing::rows_of(
        testing::draw(render_markup_paragraph("[red]✗ connection refused by host[/red]"), 14, 4));
    ASSERT_GE(rows.size(), 2u);
    EXPECT_EQ(rows[0], "✗ connection");
    EXPECT_EQ(rows[1], "refused by");
}

TEST(Markup, ARangeOfTheShownTextKeepsItsStyles) {
    const std::string markup = "[red]ab\\[x[/red]cd[bold]ef[/bold]";
    // The escaped bracket counts as one visible character in the plain text.
    ASSERT_EQ(markup_plain_text(markup), "ab[xcdef");
    // Positions 1 to 7 of the plain text give "b[xcde", so the end position is excluded. On
    // screen, column 2 is "x" (red), 3 is "c" (plain), 4 is "d" (not bold) and 5 is "e" (bold).
    auto screen = testing::draw(render_markup_range(markup, 1, 7), 10, 1);
    EXPECT_EQ(testing::rows_of(screen)[0], "b[xcde");
    EXPECT_EQ(screen.PixelAt(2, 0).foreground_color, ftxui::Color(ftxui::Color::Red));
    EXPECT_EQ(screen.PixelAt(3, 0).foreground_color, ftxui::Color());
    EXPECT_TRUE(screen.PixelAt(5, 0).bold);
    EXPECT_FALSE(screen.PixelAt(4, 0).bold);
    EXPECT_TRUE(testing::rows_of(testing::draw(render_markup_range(markup, 8, 8), 10, 1)).empty());
}

// A tag the parser does not know shows as text, brackets and all: every closing tag in the
// program's texts, in both languages, must close a tag of the set.
TEST(Markup, EveryTagInTheCataloguesIsOneOfTheSet) {
    // ZELTO_SOURCE_DIR must name the source tree; both locale catalogues are read from it.
    for (const char* locale : {"en_US", "zh_CN"}) {
        std::ifstream po(std::filesystem::path(ZELTO_SOURCE_DIR) / "i18n/locales" / locale /
                         "LC_MESSAGES/messages.po");
        ASSERT_TRUE(po) << locale;
        for (std::string line; std::getline(po, line);) {
            if (line.find("[/") == std::string::npos) continue;
            // After the markup is stripped, any "[/" left in the line is a closer the parser kept
            // as literal text. Every line containing "[/" is checked, whatever its role in the
            // file.
            EXPECT_EQ(markup_plain_text(line).find("[/"), std::string::npos) << locale << ": " << line;
        }
    }
}

} // namespace
} // namespace zelto::ui
