/*
 * Free functions for a window of rows over a list: finding and clamping the first row shown, and
 * reading wheel turns and left clicks against boxes recorded by reflect at draw time.
 */
#include "ui/scroll_window.hpp"

#include "ui/viewport.hpp"

#include <algorithm>
#include <ftxui/component/mouse.hpp>

namespace zelto::ui {

using ftxui::Mouse;

int last_top(int visible, int total) {
    // visible is raised to at least 1, so a window not yet drawn still lets the last row show: 10
    // rows and visible 0 give a last top of 9.
    return std::max(0, total - std::max(1, visible));
}

int clamp_top(int top, int visible, int total) {
    return std::clamp(top, 0, last_top(visible, total));
}

int top_showing(int top, int row, int visible, int total) {
    visible = std::max(1, visible);
    if (row < top)
        top = row;
    else if (row >= top + visible)
        top = row - visible + 1;
    return clamp_top(top, visible, total);
}

int wheel_rows(ftxui::Event event, const ftxui::Box& box) {
    if (!event.is_mouse()) return 0;
    const auto& mouse = event.mouse();
    if (!box.Contain(mouse.x, mouse.y)) return 0;
    if (mouse.button == Mouse::WheelUp) return -WHEEL_ROWS;
    if (mouse.button == Mouse::WheelDown) return WHEEL_ROWS;
    return 0;
}

bool clicked_in(ftxui::Event event, const ftxui::Box& box) {
    if (!event.is_mouse()) return false;
    const auto& mouse = event.mouse();
    return mouse.button == Mouse::Left && mouse.motion == Mouse::Pressed &&
           box.Contain(mouse.x, mouse.y);
}

int clicked_item(ftxui::Event event, const std::vector<ftxui::Box>& boxes) {
    for (std::size_t i = 0; i < boxes.size(); ++i)
        if (clicked_in(event, boxes[i])) return static_cast<int>(i);
    return -1;
}

ftxui::Element window_of_rows(std::function<ftxui::Element(int height)> layout, ftxui::Box* box) {
    // The width the viewport gives is dropped; only the height reaches `layout`.
    return viewport([layout = std::move(layout)](int, int height) { return layout(height); }) |
           ftxui::reflect(*box);
}

} // namespace zelto::ui
