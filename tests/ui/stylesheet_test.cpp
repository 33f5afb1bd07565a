/*
 * Tests the stylesheet. Rule tables in TOML, keyed by #id or .class selectors, are parsed into
 * Style values, and a file is loaded with a fallback to the built-in rules. A style is looked up
 * for an id and classes, a Style is applied as FTXUI decorators, and colour support is chosen from
 * environment variables. The fixture forces true colour so RGB values compare exactly, and
 * captures the "ui.stylesheet" logger's lines in a ring buffer so tests can count warnings. It
 * restores the logger level, its sinks and FTXUI's colour support afterwards, since all three are
 * shared by the whole process. Bad files and rules are expected to fall back with a warning, not
 * to fail.
 */
#include "log/manager.hpp"
#include "support/env.hpp"
#include "support/screen.hpp"
#include "support/temp_dir.hpp"
#include "ui/stylesheet.hpp"

#include <ftxui/dom/elements.hpp>
#include <ftxui/screen/screen.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <string>
#include <vector>

namespace zelto::ui {
namespace {

using testing::draw;

using ftxui::Color;
using testing::env_of;
using ::testing::HasSubstr;
using testing::TempDir;
using testing::write_text;

// Shorthand for FTXUI true-colour values used as expected colours.
Color rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return Color::RGB(r, g, b);
}

// Colours compare exactly only when FTXUI keeps RGB as it is; warnings of "ui.stylesheet" are
// collected for the test.
class StylesheetTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_support_ = ftxui::Terminal::ColorSupport();
        // With true colour, Color::RGB keeps its exact value, so expected rgb() values compare
        // equal instead of being reduced to a palette entry.
        ftxui::Terminal::SetColorSupport(ftxui::Terminal::Color::TrueColor);
        logger_ = log::get_logger("ui.stylesheet");
        saved_level_ = logger_->level();
        // Trace level so that no warning is dropped by a level left by other code.
        logger_->set_level(spdlog::level::trace);
        Stylesheet::defaults(); // parsed once, before a test's warnings are collected
        logger_->sinks().push_back(sink_);
    }
    void TearDown() override {
        // Removes only this fixture's sink and keeps any other sinks the shared logger has.
        auto& sinks = logger_->sinks();
        sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
        logger_->set_level(saved_level_);
        ftxui::Terminal::SetColorSupport(saved_support_);
    }

    // Keeps only the formatted lines tagged as warnings, oldest first.
    std::vector<std::string> warnings() const {
        std::vector<std::string> lines;
        for (const auto& line : sink_->last_formatted())
            if (line.find("[warning]") != std::string::npos) lines.push_back(line);
        return lines;
    }
    // Counts captured lines of any level; the buffer keeps at most 64, so a before + 1 check holds
    // only while fewer than 64 lines have been logged.
    std::size_t logged() const { return sink_->last_formatted().size(); }

    TempDir dir;

private:
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_ =
        std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
    log::Logger logger_;
    spdlog::level::level_enum saved_level_ = spdlog::level::info;
    ftxui::Terminal::Color saved_support_ = ftxui::Terminal::Color::Palette16;
};

// ---------------------------------------------------------------------------------------------
// Reading rules

TEST_F(StylesheetTest, EveryKeyOfARuleIsRead) {
    // Every key a rule accepts, in one rule: hex digits in either case, a hyphenated colour name,
    // a palette index for the border colour and a named border kind.
    auto sheet = Stylesheet::parse(R"(
        [".probe"]
        color = "#5f87FF"
        background = "blue-light"
        border-color = 69
        bold = true
        dim = false
        italic = true
        underline = false
        border = "double"
    )",
                                   "test");
    Style expected;
    expected.foreground = rgb(0x5F, 0x87, 0xFF);
    expected.background = Color(Color::BlueLight);
    expected.border_colour = Color(Color::Palette256(69));
    expected.bold = true;
    // An explicit false is kept as a set value, distinct from a key left out.
    expected.dim = false;
    expected.italic = true;
    expected.underline = false;
    expected.border = BorderKind::Double;
    ASSERT_NE(sheet.rule(".probe"), nullptr);
    EXPECT_EQ(*sheet.rule(".probe"), expected);
    // A fully valid rule must log no warning.
    EXPECT_TRUE(warnings().empty());
}

TEST_F(StylesheetTest, ColourAndBorderForms) {
    struct Case {
        std::string value;
        std::optional<Color> colour;
    };
    // Names match regardless of case ("Red") and may be hyphenated ("gray-dark"); bare integers 0
    // to 255 pick palette entries.
    const std::vector<Case> colours = {
        {R"("#000000")", rgb(0, 0, 0)},
        {R"("#AbCdEf")", rgb(0xAB, 0xCD, 0xEF)},
        {R"("default")", Color(Color::Default)},
        {R"("Red")", Color(Color::Red)},
        {R"("gray-dark")", Color(Color::GrayDark)},
        {"0", Color(Color::Palette256(0))},
        {"255", Color(Color::Palette256(255))},
    };
    for (const auto& c : colours) {
        auto sheet = Stylesheet::parse("[\".x\"]\ncolor = " + c.value, "test");
        ASSERT_NE(sheet.rule(".x"), nullptr) << c.value;
        EXPECT_EQ(sheet.rule(".x")->foreground, c.colour) << c.value;
    }

    // A boolean border means the light kind when true and none when false; kind names ignore case
    // too, as "Rounded" shows.
    const std::vector<std::pair<std::string, BorderKind>> borders = {
        {"true", BorderKind::Light},           {"false", BorderKind::None},
        {R"("none")", BorderKind::None},       {R"("light")", BorderKind::Light},
        {R"("Rounded")", BorderKind::Rounded}, {R"("heavy")", BorderKind::Heavy},
        {R"("dashed")", BorderKind::Dashed},
    };
    for (const auto& [value, kind] : borders) {
        auto sheet = Stylesheet::parse("[\".x\"]\nborder = " + value, "test");
        ASSERT_NE(sheet.rule(".x"), nullptr) << value;
        EXPECT_EQ(sheet.rule(".x")->border, kind) << value;
    }
    EXPECT_TRUE(warnings().empty());
}

TEST(HexColour, OnlySixHexDigitsAfterAHash) {
    EXPECT_EQ(parse_hex_colour("#AF5FFF"), (Rgb{0xAF, 0x5F, 0xFF}));
    EXPECT_EQ(parse_hex_colour("#af5fff"), (Rgb{0xAF, 0x5F, 0xFF}));
    // Rejected: empty, a hash alone, no hash, five or seven digits, a non-hex G, and a leading
    // space, so the input is not trimmed.
    for (std::string_view bad : {"", "#", "AF5FFF", "#AF5FF", "#AF5FFF0", "#AF5FGF", " #AF5FFF"})
        EXPECT_EQ(parse_hex_colour(bad), std::nullopt) << bad;
}

TEST_F(StylesheetTest, FileRulesReplaceBuiltInRulesOfTheSameSelectorOnly) {
    ASSERT_NE(Stylesheet::defaults().rule(".command-line"), nullptr);
    ASSERT_TRUE(Stylesheet::defaults().rule(".command-line")->bold.value_or(false));
    // The file's .command-line rule sets only a colour; the comparison below shows it replaces the
    // built-in rule whole rather than merging with it.
    write_text(dir / "styles", R"(
        [".command-line"]
        color = "#102030"

        ["#my-widget"]
        underline = true
    )");
    auto sheet = Stylesheet::load(dir / "styles");

    Style command_line;
    command_line.foreground = rgb(0x10, 0x20, 0x30);
    EXPECT_EQ(*sheet.rule(".command-line"), command_line) << "bold of the built-in rule is gone";
    EXPECT_TRUE(sheet.rule("#my-widget")->underline.value_or(false));
    // Selectors the file does not mention keep their built-in rule unchanged.
    EXPECT_EQ(*sheet.rule("#output-container"), *Stylesheet::defaults().rule("#output-container"));
    EXPECT_TRUE(warnings().empty());
}

// ---------------------------------------------------------------------------------------------
// Falling back

TEST_F(StylesheetTest, UnusableFileGivesTheBuiltInLookAndOneWarning) {
    struct Case {
        std::string name;
        std::optional<std::string> content; // nothing: no file at all
        std::string detail;                 // expected in the warning besides the path
    };
    const std::vector<Case> cases = {
        {"missing", std::nullopt, "不存在"},
        {"syntax", "[\".a\"]\ncolor = \"#FFFFFF\"\nbold = \n", ":3:"},
        {"unclosed", "[\".a\"\ncolor = 1\n", ":1:"},
        {"duplicate", "[\".a\"]\nbold = true\n[\".a\"]\ndim = true\n", ":3:"},
        {"binary", std::string("\xff\xfe\x00\x01", 4), "解析失败"},
        // A header whose key starts with neither a key character nor a quote.
        {"header without key", "[\".a\"]\nbold = true\n[=]\n", ":3:"},
        {"header of a NUL", std::string("[\0]\n", 4), ":1:"},
        {"array header without key", "[[#]]\n", ":1:"},
        // Characters the whitespace test of the parser once had no answer for.
        {"section sign after a line-ending backslash", "[\".a\"]\nx = \"\"\"\\\n\u00a7\"\"\"\n[", ":4:"},
        {"lone combining mark", "\u032a", ":1:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto path = dir / c.name;
        // The missing case writes no file, so load sees a path that does not exist.
        if (c.content) write_text(path, *c.content);
        const std::size_t before = logged();

        auto sheet = Stylesheet::load(path);

        // The whole rule set, not just one selector, must equal the built-in one.
        EXPECT_EQ(sheet.rules(), Stylesheet::defaults().rules());
        // Exactly one line is logged per failed load, whatever the cause.
        EXPECT_EQ(logged(), before + 1);
        ASSERT_FALSE(warnings().empty());
        // The warning names the file's path, so the failing file can be found.
        EXPECT_THAT(warnings().back(), HasSubstr(path.string()));
        EXPECT_THAT(warnings().back(), HasSubstr(c.detail));
    }
}

TEST_F(StylesheetTest, ADirectoryInPlaceOfTheFileIsUnreadable) {
    // A directory sits at the path, so the failure comes from reading rather than from finding the
    // file.
    std::filesystem::create_directories(dir / "styles");
    auto sheet = Stylesheet::load(dir / "styles");
    EXPECT_EQ(sheet.rules(), Stylesheet::defaults().rules());
    ASSERT_EQ(warnings().size(), 1u);
    EXPECT_THAT(warnings()[0], HasSubstr("无法读取"));
}

TEST_F(StylesheetTest, ABadRuleKeepsTheBuiltInRuleAndTheRestStillApplies) {
    struct Case {
        std::string selector; // as written in the file
        std::string body;
        std::string reason; // in the warning
    };
    // Bad values are an unknown key, a string for a boolean, five hex digits, a palette index past
    // 255, an unknown colour name, an unknown border kind and a boolean border colour. Bad
    // selectors have no leading # or ., a # alone, or a space inside.
    const std::vector<Case> cases = {
        {R"(".command-line")", "colour = \"#FFFFFF\"", "未知的键 colour"},
        {R"(".command-line")", "bold = \"yes\"", "bold"},
        {R"(".command-line")", "color = \"#FFFFF\"", "color"},
        {R"(".command-line")", "color = 256", "color"},
        {R"(".command-line")", "color = \"purple-ish\"", "color"},
        {R"(".command-line")", "border = \"wavy\"", "border"},
        {R"(".command-line")", "border-color = true", "border-color"},
        {R"("command-line")", "bold = false", "#id 或 .class"},
        {R"("#")", "bold = false", "#id 或 .class"},
        {R"(".a b")", "bold = false", "#id 或 .class"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.selector + " " + c.body);
        auto sheet = Stylesheet::parse(
            "[" + c.selector + "]\n" + c.body + "\n[\".fine\"]\nbold = true\n", "case.toml");
        // A bad rule leaves the built-in .command-line rule in place rather than an empty one.
        EXPECT_EQ(*sheet.rule(".command-line"), *Stylesheet::defaults().rule(".command-line"));
        // A selector without # or . is never stored.
        EXPECT_EQ(sheet.rule("command-line"), nullptr);
        ASSERT_NE(sheet.rule(".fine"), nullptr);
        EXPECT_TRUE(sheet.rule(".fine")->bold.value_or(false));
        ASSERT_FALSE(warnings().empty());
        EXPECT_THAT(warnings().back(), HasSubstr("case.toml"));
        EXPECT_THAT(warnings().back(), HasSubstr(c.reason));
    }
}

TEST_F(StylesheetTest, AValueThatIsNoTableIsABadRule) {
    // A top-level string instead of a table changes no rule, and the single warning names the
    // selector.
    auto sheet = Stylesheet::parse("\".command-line\" = \"bold\"\n", "case.toml");
    EXPECT_EQ(sheet.rules(), Stylesheet::defaults().rules());
    ASSERT_EQ(warnings().size(), 1u);
    EXPECT_THAT(warnings()[0], HasSubstr(".command-line"));
}

// ---------------------------------------------------------------------------------------------
// The shipped file

TEST_F(StylesheetTest, ShippedFileLoadsCleanlyAndMatchesTheBuiltInLook) {
    // ZELTO_SOURCE_DIR comes from the build, so the file is read from the source tree.
    auto sheet = Stylesheet::load(std::filesystem::path(ZELTO_SOURCE_DIR) / "app/css/styles");
    EXPECT_TRUE(warnings().empty()) << ::testing::PrintToString(warnings());
    // The built-in rules must equal the shipped file exactly, so a change to one needs the same
    // change to the other.
    EXPECT_EQ(sheet.rules(), Stylesheet::defaults().rules())
        << "the fallback must look like the shipped file";
    // The ids and classes that the terminal's widgets carry.
    for (std::string_view selector :
         {"#output-container", "#zelto-logo", "#input-container", ".normal-mode", ".mcp-mode",
          "#command-input", "#mcp-confirm", "#mcp-parameter", ".command-line", ".llm-output",
          ".mcp-progress-block", ".mcp-waiting-block", ".header", ".header-icon", ".header-title",
          ".header-sub-title"})
        EXPECT_NE(sheet.rule(selector), nullptr) << selector;
}

// ---------------------------------------------------------------------------------------------
// Lookup

TEST_F(StylesheetTest, IdOverClassesAndLaterClassOverEarlier) {
    // .a sets colour and bold, .b only colour, and #x colour and underline.
    auto sheet = Stylesheet::parse(R"(
        [".a"]
        color = "#010101"
        bold = true
        [".b"]
        color = "#020202"
        ["#x"]
        color = "#030303"
        underline = true
    )",
                                   "test");
    struct Case {
        std::string id;
        std::vector<std::string> classes;
        std::optional<Color> colour;
        bool bold;
        bool underline;
    };
    // Traced: id x with classes a, b takes colour 3 from #x, bold from .a since neither #x nor .b
    // sets it, and underline from #x. With classes b, a and no id, the later .a wins the colour,
    // giving 1. An unknown id y is ignored, and an unknown class sets nothing.
    const std::vector<Case> cases = {
        {"x", {"a", "b"}, rgb(3, 3, 3), true, true}, {"", {"a", "b"}, rgb(2, 2, 2), true, false},
        {"", {"b", "a"}, rgb(1, 1, 1), true, false}, {"y", {"b"}, rgb(2, 2, 2), false, false},
        {"x", {}, rgb(3, 3, 3), false, true},        {"", {"unknown"}, std::nullopt, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id + " " + ::testing::PrintToString(c.classes));
        Style style = sheet.lookup(c.id, c.classes);
        EXPECT_EQ(style.foreground, c.colour);
        EXPECT_EQ(style.bold.value_or(false), c.bold);
        EXPECT_EQ(style.underline.value_or(false), c.underline);
    }
}

// ---------------------------------------------------------------------------------------------
// Applying a style

TEST_F(StylesheetTest, AppliedStyleColoursEmphasisesAndFrames) {
    Style style;
    style.foreground = rgb(1, 2, 3);
    style.background = rgb(4, 5, 6);
    style.bold = true;
    style.italic = true;
    style.border = BorderKind::Rounded;
    style.border_colour = rgb(7, 8, 9);
    // A 4 by 3 screen fits "hi" inside a one-cell frame on every side.
    auto screen = draw(ftxui::text("hi") | style.decorator(), 4, 3);

    EXPECT_EQ(screen.PixelAt(0, 0).character, "╭");
    // The frame takes border_colour, while the text inside takes foreground.
    EXPECT_EQ(screen.PixelAt(0, 0).foreground_color, rgb(7, 8, 9));
    const auto& h = screen.PixelAt(1, 1);
    EXPECT_EQ(h.character, "h");
    EXPECT_EQ(h.foreground_color, rgb(1, 2, 3));
    EXPECT_EQ(h.background_color, rgb(4, 5, 6));
    EXPECT_TRUE(h.bold);
    EXPECT_TRUE(h.underlined) << "italic shows underlined";
    EXPECT_FALSE(h.dim);
    // The background fills the frame cells too, not only the text.
    EXPECT_EQ(screen.PixelAt(0, 0).background_color, rgb(4, 5, 6));
}

TEST_F(StylesheetTest, BorderKindsAndNoBorder) {
    // Corner and top edge of each kind.
    const std::vector<std::pair<BorderKind, std::string>> cases = {
        {BorderKind::Light, "┌─"},  {BorderKind::Rounded, "╭─"}, {BorderKind::Heavy, "┏━"},
        {BorderKind::Double, "╔═"}, {BorderKind::Dashed, "┏╍"},  {BorderKind::None, "hi"},
    };
    // With None no frame is drawn, so the first two cells read back the text itself.
    for (const auto& [kind, corner] : cases) {
        Style style;
        style.border = kind;
        auto screen = draw(style.apply(ftxui::text("hi")), 4, 3);
        EXPECT_EQ(screen.PixelAt(0, 0).character + screen.PixelAt(1, 0).character, corner);
    }
    Style plain;
    // A default Style changes nothing: default colour and no bold.
    auto screen = draw(plain.apply(ftxui::text("hi")), 4, 3);
    EXPECT_EQ(screen.PixelAt(0, 0).character, "h");
    EXPECT_EQ(screen.PixelAt(0, 0).foreground_color, Color(Color::Default));
    EXPECT_FALSE(screen.PixelAt(0, 0).bold);
}

// ---------------------------------------------------------------------------------------------
// Terminal colour support

TEST(ColourSupport, TrueColourFromColortermOrTermElse256Or16) {
    using T = ftxui::Terminal::Color;
    struct Case {
        std::map<std::string, std::string> env;
        T expected;
    };
    // COLORTERM naming truecolor or 24bit in any case, even inside a longer value, gives true
    // colour, and so does a TERM containing truecolor. Otherwise a TERM like xterm-256color or
    // tmux-256color gives 256 colours, and anything else, empty or unset, gives 16.
    const std::vector<Case> cases = {
        {{{"COLORTERM", "truecolor"}}, T::TrueColor},
        {{{"COLORTERM", "24BIT"}, {"TERM", "xterm"}}, T::TrueColor},
        {{{"COLORTERM", "x-TrueColor-y"}}, T::TrueColor},
        {{{"TERM", "xterm-truecolor"}}, T::TrueColor},
        {{{"COLORTERM", "yes"}, {"TERM", "xterm-256color"}}, T::Palette256},
        {{{"TERM", "tmux-256color"}}, T::Palette256},
        {{{"TERM", "xterm"}}, T::Palette16},
        {{{"COLORTERM", ""}, {"TERM", ""}}, T::Palette16},
        {{}, T::Palette16},
    };
    for (const auto& c : cases) {
        auto env = env_of(c.env);
        EXPECT_EQ(colour_support(env), c.expected) << ::testing::PrintToString(c.env);
        // supports_true_colour must agree with colour_support in every case.
        EXPECT_EQ(supports_true_colour(env), c.expected == T::TrueColor);
    }
}

TEST(ColourSupport, RgbIsReducedForThePaletteTheTerminalHas) {
    // use_colour_support changes FTXUI's global setting, so it is saved here and put back before
    // any check that could fail.
    const auto saved = ftxui::Terminal::ColorSupport();
    use_colour_support(env_of({{"TERM", "xterm-256color"}}));
    // The same RGB is converted under each setting, so to_color must read the setting at the time
    // of conversion.
    const Color reduced = to_color({0x5F, 0x87, 0xFF});
    use_colour_support(env_of({{"COLORTERM", "truecolor"}}));
    const Color exact = to_color({0x5F, 0x87, 0xFF});
    ftxui::Terminal::SetColorSupport(saved);

    // What reaches the terminal: #5F87FF is entry 69 of the 256-colour palette.
    EXPECT_EQ(reduced.Print(false), "38;5;69");
    // In true colour the value is passed after 38;2 as the decimal components 95, 135, 255 of 5F,
    // 87, FF.
    EXPECT_EQ(exact.Print(false), "38;2;95;135;255");
}

} // namespace
} // namespace zelto::ui
