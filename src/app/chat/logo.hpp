#pragma once

// The block-letter logo shown at the top of the output area. It picks one of three drawings
// by the width it is given, on every render:
//
//     width >= 117   long     "ZELTO ASSISTANT" in one band of six lines
//     width >= 72    short    "ZELTO", an empty line, "ASSISTANT": 13 lines
//     otherwise      minimal  "ZELTO", six lines
//
// On a true-colour terminal (decided once, when the widget is made) the letters take a
// horizontal gradient, violet to sky blue to pale cyan, by column; otherwise they are all
// LOGO_FALLBACK_COLOUR.

#include "platform/paths.hpp"
#include "ui/stylesheet.hpp"

#include <ftxui/component/component.hpp>
#include <ftxui/dom/elements.hpp>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zelto::app {

inline constexpr std::string_view LOGO_ID = "zelto-logo";
inline constexpr int LONG_LOGO_MIN_WIDTH = 117;
inline constexpr int SHORT_LOGO_MIN_WIDTH = 72;

inline constexpr ui::Rgb LOGO_GRADIENT_LEFT{0xAF, 0x5F, 0xFF};   // violet
inline constexpr ui::Rgb LOGO_GRADIENT_MIDDLE{0x00, 0xAF, 0xFF}; // sky blue
inline constexpr ui::Rgb LOGO_GRADIENT_RIGHT{0xAF, 0xFF, 0xFF};  // pale cyan
inline constexpr ui::Rgb LOGO_FALLBACK_COLOUR{0x5F, 0x87, 0xFF};

enum class LogoVariant { Long, Short, Minimal };

LogoVariant logo_variant_for(int width);

// The drawing's lines, without trailing blanks.
const std::vector<std::string>& logo_lines(LogoVariant variant);

// The gradient's colour for `column` (from 0) of a drawing whose longest line is `widest`
// columns: position column / max(widest - 1, 1), interpolated linearly between the three
// evenly spaced stops.
ui::Rgb logo_gradient(int column, int widest);

// The drawing's rows, coloured as described above.
ftxui::Elements logo_rows(LogoVariant variant, bool true_colour);

// The drawing, coloured as described above; `style` (the stylesheet's rule for LOGO_ID)
// wraps it.
ftxui::Element render_logo(LogoVariant variant, bool true_colour, const ui::Style& style = {});

struct LogoOptions {
    platform::EnvLookup env = platform::env;
    // Built-in look when null.
    std::shared_ptr<const ui::Stylesheet> stylesheet;
};

// A static, never focused widget; before it has been given a width it draws the long
// variant.
ftxui::Component ZeltoLogo(LogoOptions options = {});

} // namespace zelto::app
