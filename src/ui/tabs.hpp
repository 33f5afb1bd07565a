#pragma once

// A tab bar over the page of the selected tab. The bar takes the focus like any control:
// while it has it, Left and Right switch tabs; a click on a title switches too. Tab and
// Shift+Tab go from the bar into the page and on, as in a FocusContainer.
//
// The caller holds the selected index; the page shown and the title marked follow it.

#include "ui/stylesheet.hpp"

#include <ftxui/component/component_base.hpp>
#include <functional>
#include <string>
#include <vector>

namespace zelto::ui {

struct TabPage {
    std::string title;
    ftxui::Component content;
};

struct TabsOptions {
    // After the selected tab changed.
    std::function<void()> on_change{};
    Style bar{};
    Style title{};
    // Over `title` for the selected tab, which is also bold and underlined.
    Style selected_title{};
};

ftxui::Component Tabs(std::vector<TabPage> pages, int* selected, TabsOptions options = {});

} // namespace zelto::ui
