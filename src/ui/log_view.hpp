#pragma once

// A read-only view of a growing log, such as the output of a deployment: each line wrapped at
// blanks to the width of the view, and only the rows in view are built, however long it grows.
//
// It follows new lines, keeping the last one at the bottom, until the user scrolls up; then
// it stays where they left it while lines keep coming, and follows again once they scroll
// back to the end. While it has the focus: Up and Down scroll one row, Page Up and Page Down
// a window's worth, Home and End to either end; the mouse wheel scrolls too, and a click
// gives it the focus. The focused view marks its rows in the left column.
//
// The caller holds the lines and appends to them (or clears them) between frames. Lines are
// untrusted: control characters and escape sequences are made safe before a line is measured
// or drawn.

#include "ui/stylesheet.hpp"

#include <cstddef>
#include <ftxui/component/component_base.hpp>
#include <ftxui/dom/elements.hpp>
#include <functional>
#include <string>
#include <vector>

namespace zelto::ui {

struct LogViewOptions {
    // How a line (made safe, tabs expanded) is shown, when it is more than plain text: the
    // characters it shows, which decide where it wraps, and the element of the shown
    // characters in [begin, end) (byte offsets into that text), one row. A view of colour
    // markup uses markup_plain_text and render_markup_range (ui/markup.hpp).
    std::function<std::string(const std::string& line)> shown_text{};
    std::function<ftxui::Element(const std::string& line, std::size_t begin, std::size_t end)>
        render_range{};
    Style style{};
};

ftxui::Component LogView(const std::vector<std::string>* lines, LogViewOptions options = {});

} // namespace zelto::ui
