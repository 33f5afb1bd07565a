#pragma once

// The application's look: a small TOML file mapping `#id` and `.class` selectors to colours,
// emphasis and borders, read once at start.
//
//     ["#output-container"]
//     border = "rounded"          # false, true (= "light"), "light", "rounded", "heavy",
//     border-color = "#5F87FF"    #   "double", "dashed"
//
//     [".command-line"]
//     color = "#AFFFFF"           # "#RRGGBB", a name ("blue-light", "default"), or 0..255
//     background = "default"
//     bold = true                 # also dim, italic, underline
//
// Lookup precedence: a widget's style is built from the rules of its classes in the order the
// widget lists them, each later class overriding the fields an earlier one set, then its id's
// rule over all of them. A rule sets only the fields it names.
//
// Hex colours become ftxui::Color::RGB, which FTXUI reduces to the 256- or 16-colour palette
// when the terminal lacks true colour: call use_colour_support() before loading.

#include "platform/paths.hpp"

#include <cstdint>
#include <filesystem>
#include <ftxui/dom/elements.hpp>
#include <ftxui/screen/color.hpp>
#include <ftxui/screen/terminal.hpp>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelto::ui {

struct Rgb {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;

    bool operator==(const Rgb&) const = default;
};

// "#RRGGBB" (either case); anything else gives nothing.
std::optional<Rgb> parse_hex_colour(std::string_view text);

ftxui::Color to_color(Rgb rgb);

// True when COLORTERM, lower-cased, contains "truecolor" or "24bit", or TERM contains
// "truecolor"; an unset variable counts as empty.
bool supports_true_colour(const platform::EnvLookup& env = platform::env);

// What the terminal can show: true colour as above, else 256 colours when TERM mentions
// "256color", else the 16 basic ones.
ftxui::Terminal::Color colour_support(const platform::EnvLookup& env = platform::env);

// Makes FTXUI reduce RGB colours for the terminal described by `env`. Affects colours
// constructed afterwards.
void use_colour_support(const platform::EnvLookup& env = platform::env);

// FTXUI 5 has no italic: italic text shows underlined, as in the Markdown view.
enum class BorderKind { None, Light, Rounded, Heavy, Double, Dashed };

// Every field is optional so that rules can be layered; an unset field leaves the element
// as it is.
struct Style {
    std::optional<ftxui::Color> foreground;
    std::optional<ftxui::Color> background;
    std::optional<bool> bold;
    std::optional<bool> dim;
    std::optional<bool> italic;
    std::optional<bool> underline;
    std::optional<BorderKind> border;
    std::optional<ftxui::Color> border_colour;

    // The fields set here, over `base`.
    Style over(const Style& base) const;

    // The border wraps the element; colours and emphasis cover content and border alike,
    // except that border_colour, when set, colours the border.
    ftxui::Element apply(ftxui::Element element) const;
    ftxui::Decorator decorator() const;

    bool operator==(const Style&) const = default;
};

class Stylesheet {
public:
    // The built-in look, also shipped as share/zelto/app/css/styles.
    static const Stylesheet& defaults();

    // Reads `path`. A missing, unreadable or broken file gives the built-in look; a bad rule
    // keeps the built-in rule for its selector. Each problem is logged as a warning by
    // "ui.stylesheet". A rule in the file replaces the built-in one for its selector.
    static Stylesheet load(const std::filesystem::path& path);

    // Parses TOML text; `origin` names it in warnings.
    static Stylesheet parse(std::string_view toml, std::string_view origin);

    // share_dir() / "app/css/styles".
    static std::filesystem::path installed_path();

    // The style of a widget with `id` (may be empty) and `classes`, by the precedence above.
    Style lookup(std::string_view id, const std::vector<std::string>& classes = {}) const;

    // The rule for one selector ("#id" or ".class"), or nullptr.
    const Style* rule(std::string_view selector) const;

    const std::map<std::string, Style, std::less<>>& rules() const { return rules_; }

private:
    std::map<std::string, Style, std::less<>> rules_;
};

} // namespace zelto::ui
