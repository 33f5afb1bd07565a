/*
 * Tests the one-row chat header and the logo by drawing them into screens of fixed size and
 * comparing whole rows or single cells. The header tests cover centring, cutting with an ellipsis
 * by display columns, control bytes, the dim subtitle, stylesheet backgrounds, and how a screen's
 * titles fall back to the application's. The logo tests cover the three drawings, the choice of
 * drawing by width on every render, clipping, the gradient by column on a true-colour terminal,
 * and the single colour otherwise. TrueColourTerminal changes FTXUI's global colour support for
 * one test and puts the earlier value back afterwards.
 */
#include "app/chat/logo.hpp"
#include "app/chat/chat_header.hpp"
#include "support/env.hpp"
#include "support/screen.hpp"
#include "ui/text.hpp"

#include <ftxui/component/component.hpp>
#include <ftxui/dom/elements.hpp>
#include <ftxui/screen/screen.hpp>
#include <ftxui/screen/terminal.hpp>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace zelto::app {
namespace {

using testing::draw;
using testing::rows_of;

using ftxui::Color;
using testing::env_of;

// Colours compare exactly only when FTXUI keeps RGB as it is.
class TrueColourTerminal : public ::testing::Test {
protected:
    // Colour support is global to FTXUI, so it is saved here and restored in TearDown; without
    // that the setting would carry into later tests.
    void SetUp() override {
        saved_ = ftxui::Terminal::ColorSupport();
        ftxui::Terminal::SetColorSupport(ftxui::Terminal::Color::TrueColor);
    }
    void TearDown() override { ftxui::Terminal::SetColorSupport(saved_); }

private:
    ftxui::Terminal::Color saved_ = ftxui::Terminal::Color::Palette16;
};

// ---------------------------------------------------------------------------------------------
// Header

HeaderOptions header_options(std::function<std::optional<HeaderText>()> titles) {
    HeaderOptions options;
    options.titles = std::move(titles);
    return options;
}

// The header is drawn one row high. If no row comes back, "" is returned so callers never index an
// empty vector.
std::string header_row(const HeaderText& shown, int width) {
    auto rows = rows_of(draw(render_header(shown, width), width, 1));
    return rows.empty() ? "" : rows[0];
}

// The icon takes 3 columns, so at width 23 there are 20 left for the title. "Title" is 5 columns:
// (20-5)/2 = 7, so it starts at column 10. "Title — sub" is 11 columns: (20-11)/2 = 4, so it
// starts at column 7. At width 12, "Title…" is 6 columns of the 9 left: (9-6)/2 = 1, so it starts
// at column 4.
TEST(HeaderDrawing, CentredTitleDashAndSubtitleCutWithAnEllipsis) {
    struct Case {
        HeaderText shown;
        int width;
        std::string row;
    };
    // The icon takes 3 columns; the title is centred in the rest.
    const std::vector<Case> cases = {
        {{"Title", ""}, 23, " ⭘        Title"},
        {{"Title", "sub"}, 23, " ⭘     Title — sub"},
        {{"Title", "sub"}, 14, " ⭘ Title — sub"},
        {{"Title", "subtitle"}, 16, " ⭘ Title — subt…"},
        {{"Title", "subtitle"}, 12, " ⭘  Title…"},
        {{"Title", "subtitle"}, 9, " ⭘ Title…"},
        {{"Zelto Assistant", ""}, 10, " ⭘ Zelto…"},
        {{"Title", ""}, 4, " ⭘ …"},
        {{"Title", ""}, 3, " ⭘"},
        {{"", ""}, 20, " ⭘"},
        {{"Zelto Assistant", "Intelligent CLI Assistant 1.2.0"},
         80,
         " ⭘               Zelto Assistant — Intelligent CLI Assistant 1.2.0"},
        {{"Zelto Assistant", "Intelligent CLI Assistant 1.2.0"},
         40,
         " ⭘ Zelto Assistant — Intelligent CLI As…"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(header_row(c.shown, c.width), c.row)
            << c.shown.text << " / " << c.shown.sub_text << " at " << c.width;
    }
}

// At width 20 there are 17 columns left. "助手 — 智能问答" is 4+3+8 = 15 columns, so (17-15)/2 = 1 puts
// it at column 4.
TEST(HeaderDrawing, WideCharactersCountTwoColumnsAndAreNeverHalved) {
    struct Case {
        HeaderText shown;
        int width;
        std::string row;
    };
    const std::vector<Case> cases = {
        {{"助手", "智能问答"}, 20, " ⭘  助手 — 智能问答"},
        {{"助手", "智能问答"}, 17, " ⭘ 助手 — 智能问…"},
        // One column short of fitting a wide character: it is dropped, not cut in half.
        {{"助手", "智能问答"}, 16, " ⭘ 助手 — 智能…"},
        {{"智能问答助手", ""}, 9, " ⭘ 智能…"},
    };
    for (const auto& c : cases) {
        std::string row = header_row(c.shown, c.width);
        EXPECT_EQ(row, c.row) << c.width;
        // The width is measured in display columns, not bytes, so a wide character counts twice.
        EXPECT_LE(ui::display_width(row), c.width);
    }
}

TEST(HeaderDrawing, EscapeSequencesInASubtitleAreShownHarmlessly) {
    HeaderText shown{"Agent", "\x1b]0;owned\x07\x1b[31mred\x1b[0m\x08x\nnext\tend"};
    auto screen = draw(render_header(shown, 60), 60, 3);
    auto rows = rows_of(screen);
    ASSERT_EQ(rows.size(), 1u) << "a line break in a title never adds a row";
    // The OSC and SGR sequences vanish together with their parameters. The backspace becomes the
    // visible ␈ and the newline and tab become single spaces. That leaves 22 columns of text in
    // the 57 columns after the icon: (57-22)/2 = 17, so the text starts at column 20, after the
    // icon's 2 columns and 18 spaces.
    EXPECT_EQ(rows[0], " ⭘" + std::string(18, ' ') + "Agent — red␈x next end");
    // Every byte of every cell is checked, so a control byte cannot hide inside a multi-byte cell.
    for (int x = 0; x < screen.dimx(); ++x)
        for (char c : screen.PixelAt(x, 0).character)
            EXPECT_GE(static_cast<unsigned char>(c), 0x20) << "control byte at column " << x;
}

TEST(HeaderDrawing, SubtitleIsDimTitleIsNot) {
    // "T — s" is 5 columns in the 6 after the icon, so it starts at once: T is at column 3, the
    // dash at 5 and s at 7.
    auto screen = draw(render_header({"T", "s"}, 9), 9, 1);
    ASSERT_EQ(rows_of(screen)[0], " ⭘ T — s");
    EXPECT_EQ(screen.PixelAt(3, 0).character, "T");
    EXPECT_FALSE(screen.PixelAt(3, 0).dim);
    EXPECT_FALSE(screen.PixelAt(5, 0).dim) << "the dash";
    EXPECT_EQ(screen.PixelAt(7, 0).character, "s");
    EXPECT_TRUE(screen.PixelAt(7, 0).dim);
}

TEST_F(TrueColourTerminal, HeaderBarTakesItsStyleAcrossTheWholeWidth) {
    auto sheet = ui::Stylesheet::parse(R"(
        [".header"]
        background = "#102030"
        ["#deploy"]
        background = "#405060"
    )",
                                       "test");
    // Without an id the .header rule applies. With "deploy" the #deploy rule gives the bar its
    // background instead.
    auto plain = draw(render_header({"T", ""}, 30, HeaderLook::from(sheet)), 30, 1);
    auto with_id = draw(render_header({"T", ""}, 30, HeaderLook::from(sheet, "deploy")), 30, 1);
    // Columns 0, 15 and 29 are the left edge, the middle and the right edge, so the background
    // must fill the row and not only the text.
    for (int x : {0, 15, 29}) {
        EXPECT_EQ(plain.PixelAt(x, 0).background_color, Color::RGB(0x10, 0x20, 0x30)) << x;
        EXPECT_EQ(with_id.PixelAt(x, 0).background_color, Color::RGB(0x40, 0x50, 0x60)) << x;
    }
}

TEST(HeaderTitles, AScreensOwnTitlesWinAndAbsentOnesDeferToTheApplication) {
    const HeaderText app{"Zelto Assistant", "Intelligent CLI Assistant 1.0"};
    struct Case {
        ScreenTitles screen;
        HeaderText expected;
    };
    // A title or subtitle set to nullopt takes the application's, while an empty string stays
    // empty and so hides the application's.
    const std::vector<Case> cases = {
        {{std::nullopt, std::nullopt}, app},
        {{"Settings", std::nullopt}, {"Settings", app.sub_text}},
        {{std::nullopt, "agent"}, {app.text, "agent"}},
        {{"Settings", ""}, {"Settings", ""}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(screen_titles(app, c.screen), c.expected)
            << c.screen.title.value_or("-") << " / " << c.screen.sub_title.value_or("-");
}

TEST(HeaderComponent, FollowsItsTitleSourceAndKeepsTheLastTitlesWhileNoScreenExists) {
    const HeaderText app{"App", "sub"};
    std::optional<ScreenTitles> screen; // no screen yet
    // The header asks this callback for its titles on each render, and nullopt stands for "no
    // screen yet".
    auto header = QZHeader(header_options([&]() -> std::optional<HeaderText> {
        if (!screen) return std::nullopt;
        return screen_titles(app, *screen);
    }));
    auto row = [&] { return rows_of(draw(header->Render(), 20, 1)); };

    // Before any titles arrive, only the icon is drawn.
    EXPECT_EQ(row(), std::vector<std::string>{" ⭘"}) << "nothing to show yet";
    screen = ScreenTitles{};
    EXPECT_EQ(row()[0], " ⭘     App — sub");
    screen->title = "Settings";
    EXPECT_EQ(row()[0], " ⭘  Settings — sub");
    screen.reset();
    EXPECT_EQ(row()[0], " ⭘  Settings — sub") << "update skipped while no screen exists";
    screen = ScreenTitles{};
    EXPECT_EQ(row()[0], " ⭘     App — sub") << "clearing the screen's title brings the app's";
    screen->sub_title = "";
    EXPECT_EQ(row()[0], " ⭘        App") << "an empty subtitle shows no dash";
    EXPECT_FALSE(header->Focusable());
}

TEST(HeaderComponent, OneRowHighAtTheTopOfAScreen) {
    auto header = QZHeader(header_options([] { return std::optional<HeaderText>({"T", ""}); }));
    // Inside a 4-row vbox the header takes exactly one row, and the body follows right under it.
    auto rows = rows_of(draw(ftxui::vbox({header->Render(), ftxui::text("body")}), 12, 4));
    EXPECT_EQ(rows, (std::vector<std::string>{" ⭘     T", "body"}));
}

// ---------------------------------------------------------------------------------------------
// Logo

TEST(LogoDrawings, SizesAndLettersOfTheThreeVariants) {
    // The tests below show the layout of the three drawings. Long is six rows with both words side
    // by side. Short is thirteen rows: the first word, one empty row, then the second word.
    // Minimal is the first word alone.
    const auto& full = logo_lines(LogoVariant::Long);
    const auto& stacked = logo_lines(LogoVariant::Short);
    const auto& minimal = logo_lines(LogoVariant::Minimal);
    ASSERT_EQ(full.size(), 6u);
    ASSERT_EQ(stacked.size(), 13u);
    ASSERT_EQ(minimal.size(), 6u);

    auto widest = [](const std::vector<std::string>& lines) {
        int w = 0;
        for (const auto& line : lines)
            w = std::max(w, ui::display_width(line));
        return w;
    };
    // Each drawing fits inside the minimum width of its variant, and Minimal is strictly narrower
    // than Short.
    EXPECT_LE(widest(full), LONG_LOGO_MIN_WIDTH);
    EXPECT_LE(widest(stacked), SHORT_LOGO_MIN_WIDTH);
    EXPECT_LT(widest(minimal), SHORT_LOGO_MIN_WIDTH);
    EXPECT_GT(widest(full), SHORT_LOGO_MIN_WIDTH) << "the long one is the wide one";

    EXPECT_EQ(stacked[6], "");
    for (std::size_t row = 0; row < 6; ++row) {
        EXPECT_EQ(stacked[row], minimal[row]) << row;
        // rfind with position 0 returns 0 only when the row starts with the minimal drawing's row.
        EXPECT_EQ(full[row].rfind(minimal[row], 0), 0u) << "first word leads the band: " << row;
        EXPECT_NE(full[row].find(stacked[7 + row]), std::string::npos)
            << "second word follows in the band: " << row;
    }
    for (const auto* lines : {&full, &stacked, &minimal})
        for (const auto& line : *lines) {
            // No row ends in a space. Each codepoint, read with next_codepoint because most of
            // them are multi-byte, must be one of the eight drawing characters.
            EXPECT_TRUE(line.empty() || line.back() != ' ') << line;
            std::size_t pos = 0;
            while (pos < line.size()) {
                std::size_t start = pos;
                ui::next_codepoint(line, pos);
                std::string_view c(line.data() + start, pos - start);
                EXPECT_NE(std::string_view(" █╔╗╚╝═║").find(c), std::string_view::npos) << c;
            }
        }
}

// An empty map means no variables are set, so the logo has nothing that announces true colour.
LogoOptions logo_options(std::map<std::string, std::string> env) {
    LogoOptions options;
    options.env = env_of(std::move(env));
    return options;
}

// "after" is drawn under the logo in a 20-row screen, so the row where it lands shows how tall the
// logo was drawn.
std::vector<std::string> logo_rows_at(const ftxui::Component& logo, int width) {
    auto rows = rows_of(draw(ftxui::vbox({logo->Render(), ftxui::text("after")}), width, 20));
    return rows;
}

std::vector<std::string> with_after(std::vector<std::string> lines) {
    lines.push_back("after");
    return lines;
}

TEST(LogoComponent, VariantFollowsTheWidthOnEveryRender) {
    auto logo = ZeltoLogo(logo_options({}));
    struct Case {
        int width;
        LogoVariant variant;
    };
    // One widget through a sequence of widths, as the terminal is resized; what follows
    // the logo moves with its height.
    const std::vector<Case> cases = {
        {120, LogoVariant::Long},   {100, LogoVariant::Short}, {60, LogoVariant::Minimal},
        {117, LogoVariant::Long},   {116, LogoVariant::Short}, {72, LogoVariant::Short},
        {71, LogoVariant::Minimal}, {120, LogoVariant::Long},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(logo_rows_at(logo, c.width), with_after(logo_lines(c.variant))) << c.width;
        EXPECT_EQ(logo_variant_for(c.width), c.variant) << c.width;
    }
    EXPECT_FALSE(logo->Focusable());
}

TEST(LogoComponent, NarrowerThanTheMinimalDrawingItIsClipped) {
    auto logo = ZeltoLogo(logo_options({}));
    // At 20 columns the minimal drawing is cut on the right rather than swapped for another, and
    // "after" lands right under its six rows.
    auto rows = logo_rows_at(logo, 20);
    ASSERT_EQ(rows.size(), 7u);
    EXPECT_EQ(rows[0], "███████╗███████╗██╗") << "Z, E and the start of L";
    EXPECT_EQ(rows[6], "after");
}

TEST_F(TrueColourTerminal, GradientByColumnOnATrueColourTerminal) {
    auto logo = ZeltoLogo(logo_options({{"COLORTERM", "truecolor"}}));
    // The gradient changes only the colours, never which characters are drawn.
    for (int width : {120, 100, 60}) {
        EXPECT_EQ(logo_rows_at(logo, width), with_after(logo_lines(logo_variant_for(width))))
            << "the same drawing as without colour, at " << width;
    }

    auto screen = draw(logo->Render(), 120, 6);
    const auto& lines = logo_lines(LogoVariant::Long);
    const int widest = ui::display_width(lines[0]);
    ASSERT_EQ(ui::display_width(lines[0]), 116) << "the first row is the longest";

    EXPECT_EQ(screen.PixelAt(0, 0).foreground_color, Color::RGB(0xAF, 0x5F, 0xFF));
    EXPECT_EQ(screen.PixelAt(widest - 1, 0).foreground_color, Color::RGB(0xAF, 0xFF, 0xFF));
    for (int x = 0; x < widest; ++x) {
        const Color expected = ui::to_color(logo_gradient(x, widest));
        for (int y = 0; y < 6; ++y) {
            const auto& pixel = screen.PixelAt(x, y);
            // Space cells keep the default foreground. Every other cell in a column takes that
            // column's gradient colour, whatever its row, with the widest row (116 columns) as the
            // span.
            const Color want = pixel.character == " " ? Color(Color::Default) : expected;
            EXPECT_EQ(pixel.foreground_color, want) << x << "," << y;
        }
    }
}

TEST(LogoColours, GradientStopsAndInterpolation) {
    struct Case {
        int column;
        int widest;
        ui::Rgb expected;
    };
    // The gradient has three stops: column 0 gets the left stop, column widest-1 the right stop,
    // and the middle column the middle stop. With widest 5, column 1 lies halfway between the left
    // and middle stops, and column 3 halfway between the middle and right stops.
    const std::vector<Case> cases = {
        {0, 116, LOGO_GRADIENT_LEFT}, {115, 116, LOGO_GRADIENT_RIGHT},
        {1, 3, LOGO_GRADIENT_MIDDLE}, {1, 5, {0x58, 0x87, 0xFF}}, // halfway from violet to sky blue
        {3, 5, {0x58, 0xD7, 0xFF}}, // halfway from sky blue to pale cyan
        {0, 1, LOGO_GRADIENT_LEFT}, // a one-column drawing divides by 1, not 0
    };
    for (const auto& c : cases)
        EXPECT_EQ(logo_gradient(c.column, c.widest), c.expected) << c.column << "/" << c.widest;
}

TEST_F(TrueColourTerminal, OneFallbackColourWithoutTrueColour) {
    // None of these environments announces true colour: a 256-colour TERM, COLORTERM set to "1",
    // and nothing at all. So every non-space cell takes the one fallback colour, even though the
    // fixture has set FTXUI to true colour. At width 100 the logo is the 13-row Short drawing.
    const std::vector<std::map<std::string, std::string>> environments = {
        {{"TERM", "xterm-256color"}},
        {{"COLORTERM", "1"}, {"TERM", "xterm"}},
        {},
    };
    for (const auto& env : environments) {
        auto logo = ZeltoLogo(logo_options(env));
        auto screen = draw(logo->Render(), 100, 13);
        ASSERT_EQ(rows_of(screen), logo_lines(LogoVariant::Short));
        for (int y = 0; y < 13; ++y) {
            for (int x = 0; x < 100; ++x) {
                if (screen.PixelAt(x, y).character == " ") continue;
                ASSERT_EQ(screen.PixelAt(x, y).foreground_color, Color::RGB(0x5F, 0x87, 0xFF))
                    << x << "," << y << " " << ::testing::PrintToString(env);
            }
        }
    }
}

} // namespace
} // namespace zelto::app
