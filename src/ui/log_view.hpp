#pragma once

// A read-only view of a growing log, such as the output of a deployment: one screen row per
// line, cut at the right edge, and only the rows in view are built, however long it grows.
//
// It follows new lines, keeping the last one at the bottom, until the user scrolls up; then
// it stays where they left it while lines keep coming, and follows again once they scroll
// back to the end. While it has the focus: Up and Down scroll one row, Page Up and Page Down
// a window's worth, Home and End to either end; the mouse wheel scrolls too, and a click
// gives it the focus. The focused view marks its rows in the left column.
//
// The caller holds the lines and appends to them (or clears them) between frames. Lines are
// untrusted: control characters and escape sequences are made safe before a line is drawn or
// handed to `render_line`.

#include "ui/stylesheet.hpp"

#include <ftxui/component/component_base.hpp>
#include <ftxui/dom/elements.hpp>
#include <functional>
#include <string>
#include <vector>

namespace zelto::ui {

struct LogViewOptions {
    // The element of one line, given the line made safe and with tabs expanded; plain text
    // when unset. A later screen turns colour markup into styled text here.
    std::function<ftxui::Element(const std::string&)> render_line{};
    Style style{};
};

ftxui::Component LogView(const std::vector<std::string>* lines, LogViewOptions options = {});

} // namespace zelto::ui
