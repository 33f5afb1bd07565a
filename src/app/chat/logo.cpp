/*
 * Builds the logo from six-row glyph tables. band concatenates one glyph row per letter, with a
 * three-space gap between words, and trims trailing blanks. logo_lines builds the three variants
 * once, as function statics. logo_rows colours each code point by its column across the widest
 * line, and LogoImpl decides true colour and the style once, then re-picks the variant for each
 * render width.
 */
#include "app/chat/logo.hpp"

#include "ui/text.hpp"
#include "ui/viewport.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace zelto::app {
namespace {

using namespace ftxui;

// Six rows per capital; every row of one letter has the same width.
using Glyph = std::array<std::string_view, 6>;

constexpr Glyph A = {" █████╗ ", "██╔══██╗", "███████║", "██╔══██║", "██║  ██║", "╚═╝  ╚═╝"};
constexpr Glyph E = {"███████╗", "██╔════╝", "█████╗  ", "██╔══╝  ", "███████╗", "╚══════╝"};
constexpr Glyph I = {"██╗", "██║", "██║", "██║", "██║", "╚═╝"};
constexpr Glyph L = {"██╗     ", "██║     ", "██║     ", "██║     ", "███████╗", "╚══════╝"};
constexpr Glyph N = {"███╗   ██╗", "████╗  ██║", "██╔██╗ ██║",
                     "██║╚██╗██║", "██║ ╚████║", "╚═╝  ╚═══╝"};
constexpr Glyph O = {" ██████╗ ", "██╔═══██╗", "██║   ██║", "██║   ██║", "╚██████╔╝", " ╚═════╝ "};
constexpr Glyph S = {"███████╗", "██╔════╝", "███████╗", "╚════██║", "███████║", "╚══════╝"};
constexpr Glyph T = {"████████╗", "╚══██╔══╝", "   ██║   ", "   ██║   ", "   ██║   ", "   ╚═╝   "};
constexpr Glyph Z = {"███████╗", "╚══███╔╝", "  ███╔╝ ", " ███╔╝  ", "███████╗", "╚══════╝"};

const std::vector<const Glyph*> FIRST_WORD = {&Z, &E, &L, &T, &O};
const std::vector<const Glyph*> SECOND_WORD = {&A, &S, &S, &I, &S, &T, &A, &N, &T};
constexpr std::string_view WORD_GAP = "   ";

std::string without_trailing_blanks(std::string line) {
    // For an all-blank line, find_last_not_of returns npos, and npos + 1 wraps to 0, so the whole
    // line is erased.
    line.erase(line.find_last_not_of(' ') + 1);
    return line;
}

std::vector<std::string> band(const std::vector<std::vector<const Glyph*>>& words) {
    std::vector<std::string> rows(6);
    for (std::size_t row = 0; row < rows.size(); ++row) {
        for (std::size_t w = 0; w < words.size(); ++w) {
            if (w > 0) rows[row] += WORD_GAP;
            for (const Glyph* glyph : words[w])
                rows[row] += (*glyph)[row];
        }
        rows[row] = without_trailing_blanks(std::move(rows[row]));
    }
    return rows;
}

// Six rows of the first word, one empty row, then six of the second: 13 lines.
std::vector<std::string> stacked() {
    std::vector<std::string> rows = band({FIRST_WORD});
    rows.emplace_back();
    for (auto& row : band({SECOND_WORD}))
        rows.push_back(std::move(row));
    return rows;
}

std::uint8_t mix(std::uint8_t from, std::uint8_t to, double t) {
    // The bytes promote to int, so a falling channel works: 175 to 0 at t = 0.5 gives 175 - 87.5,
    // which lround makes 88.
    return static_cast<std::uint8_t>(std::lround(from + (to - from) * t));
}

ui::Rgb mix(ui::Rgb from, ui::Rgb to, double t) {
    return {mix(from.r, to.r, t), mix(from.g, to.g, t), mix(from.b, to.b, t)};
}

// `widest` is the widest line of the whole drawing, so the same column gets the same colour on
// every row. Spaces stay uncoloured, and the column advances by display width, not by bytes.
Element gradient_line(const std::string& line, int widest) {
    if (line.empty()) return text(""); // an empty hbox would take no row at all
    Elements cells;
    int column = 0;
    for (std::size_t pos = 0; pos < line.size();) {
        std::size_t start = pos;
        int width = ui::codepoint_width(ui::next_codepoint(line, pos));
        std::string cell = line.substr(start, pos - start);
        if (cell == " ")
            cells.push_back(text(std::move(cell)));
        else
            cells.push_back(text(std::move(cell)) | color(to_color(logo_gradient(column, widest))));
        column += width;
    }
    return hbox(std::move(cells));
}

class LogoImpl : public ComponentBase {
public:
    explicit LogoImpl(LogoOptions options)
        : true_colour_(ui::supports_true_colour(options.env))
        , style_((options.stylesheet ? *options.stylesheet : ui::Stylesheet::defaults())
                     .lookup(LOGO_ID)) {}

    Element Render() override {
        return ui::width_adaptive(
            [true_colour = true_colour_, style = style_](int width) {
                return render_logo(logo_variant_for(width), true_colour, style);
            },
            LONG_LOGO_MIN_WIDTH);
    }

private:
    bool true_colour_;
    ui::Style style_;
};

} // namespace

LogoVariant logo_variant_for(int width) {
    if (width >= LONG_LOGO_MIN_WIDTH) return LogoVariant::Long;
    if (width >= SHORT_LOGO_MIN_WIDTH) return LogoVariant::Short;
    return LogoVariant::Minimal;
}

const std::vector<std::string>& logo_lines(LogoVariant variant) {
    static const std::vector<std::string> long_lines = band({FIRST_WORD, SECOND_WORD});
    static const std::vector<std::string> short_lines = stacked();
    static const std::vector<std::string> minimal_lines = band({FIRST_WORD});
    switch (variant) {
    case LogoVariant::Long:
        return long_lines;
    case LogoVariant::Short:
        return short_lines;
    case LogoVariant::Minimal:
        break;
    }
    return minimal_lines;
}

ui::Rgb logo_gradient(int column, int widest) {
    // Example with widest = 11: column 0 gives t = 0, the left stop, column 5 gives t = 0.5, the
    // middle stop, and column 10 gives t = 1, the right stop. widest = 1 avoids division by zero.
    double t = std::clamp(static_cast<double>(column) / std::max(widest - 1, 1), 0.0, 1.0);
    if (t <= 0.5) return mix(LOGO_GRADIENT_LEFT, LOGO_GRADIENT_MIDDLE, t * 2);
    return mix(LOGO_GRADIENT_MIDDLE, LOGO_GRADIENT_RIGHT, (t - 0.5) * 2);
}

Elements logo_rows(LogoVariant variant, bool true_colour) {
    const auto& lines = logo_lines(variant);
    Elements rows;
    int widest = 0;
    for (const auto& line : lines)
        widest = std::max(widest, ui::display_width(line));
    for (const auto& line : lines)
        rows.push_back(true_colour ? gradient_line(line, widest)
                                   : text(line) | color(to_color(LOGO_FALLBACK_COLOUR)));
    return rows;
}

Element render_logo(LogoVariant variant, bool true_colour, const ui::Style& style) {
    return style.apply(vbox(logo_rows(variant, true_colour)));
}

Component ZeltoLogo(LogoOptions options) {
    return Make<LogoImpl>(std::move(options));
}

} // namespace zelto::app
