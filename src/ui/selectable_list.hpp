#pragma once

// A list with one selected row, for lists of any length: only the rows in view are built.
//
// While it has the focus: Up and Down move the selection one row, Page Up and Page Down a
// window's worth, Home and End to either end; Enter activates the selected row. The mouse
// wheel scrolls the window, taking the selection along when it would leave the view; a click
// on a row selects and activates it. The selected row is always kept in view. The selection
// stops at either end: it does not wrap around.
//
// The caller holds the selected index; rows are drawn from the caller's data through `row`.

#include "ui/stylesheet.hpp"

#include <ftxui/component/component_base.hpp>
#include <functional>
#include <string>
#include <vector>

namespace zelto::ui {

struct ListRow {
    int index = 0;
    bool selected = false;
    bool focused = false; // the list has the focus
};

struct SelectableListOptions {
    // The number of rows now; asked on every draw and key, so the list may change size.
    std::function<int()> size{};
    // The element of one row. Untrusted text in it must be made safe by the caller.
    std::function<ftxui::Element(const ListRow&)> row{};
    // Screen rows each list row takes; rows are cut or padded to it.
    int row_height = 1;
    // Enter or a click on a row, with its index.
    std::function<void(int)> on_activate{};
    // After the selected index changed.
    std::function<void()> on_change{};
    Style style{};
};

ftxui::Component SelectableList(int* selected, SelectableListOptions options);

// Rows showing `entries` as plain text made safe for the terminal, the selected one marked
// with "►" and, while the list has the focus, drawn inverted. `size` and `row` of
// `options`, when set, are used instead.
ftxui::Component SelectableList(const std::vector<std::string>* entries, int* selected,
                                SelectableListOptions options = {});

} // namespace zelto::ui
