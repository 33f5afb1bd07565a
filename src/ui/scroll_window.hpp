#pragma once

// Arithmetic of a window of rows over a longer list, shared by the widgets that draw only
// the rows in view. Pure functions: the widgets keep the first row shown and feed it back.

#include <ftxui/component/event.hpp>
#include <ftxui/dom/elements.hpp>
#include <ftxui/screen/box.hpp>
#include <functional>
#include <vector>

namespace zelto::ui {

// Rows one turn of the mouse wheel scrolls.
inline constexpr int WHEEL_ROWS = 3;

// The last first row that still fills the window: 0 when everything fits.
int last_top(int visible, int total);

// `top` moved back into [0, last_top].
int clamp_top(int top, int visible, int total);

// The first row to show so that `row` is in view, moving the window as little as possible
// from `top`: a row above the window becomes its first row, a row below it its last.
int top_showing(int top, int row, int visible, int total);

// Rows a wheel event over `box` scrolls by (negative is up); 0 for any other event and for a
// wheel turned outside the box.
int wheel_rows(ftxui::Event event, const ftxui::Box& box);

// True for a left-button press inside `box`.
bool clicked_in(ftxui::Event event, const ftxui::Box& box);

// The index of the box a left-button press fell in, or -1.
int clicked_item(ftxui::Event event, const std::vector<ftxui::Box>& boxes);

// The rows `layout(height)` builds for the height the window is given; `*box` learns where
// the window was drawn, for the mouse.
ftxui::Element window_of_rows(std::function<ftxui::Element(int height)> layout, ftxui::Box* box);

} // namespace zelto::ui
