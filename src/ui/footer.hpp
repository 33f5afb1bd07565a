#pragma once

// The footer line listing an application's key bindings: each key in bold followed by its
// description, in the order given.

#include "ui/stylesheet.hpp"

#include <ftxui/dom/elements.hpp>
#include <string>
#include <vector>

namespace zelto::ui {

struct KeyBinding {
    std::string key;         // as shown: "^q", "tab"
    std::string description; // translated
};

struct FooterLook {
    Style bar;
    Style key;
    Style description;
};

ftxui::Element render_footer(const std::vector<KeyBinding>& bindings, const FooterLook& look = {});

} // namespace zelto::ui
