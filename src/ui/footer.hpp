#pragma once

// The footer line listing an application's key bindings: each key in bold followed by its
// description, in the order given. Bindings that do not fit in `width` columns are left out
// whole rather than squeezed.

#include "ui/stylesheet.hpp"

#include <ftxui/dom/elements.hpp>
#include <limits>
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

ftxui::Element render_footer(const std::vector<KeyBinding>& bindings, const FooterLook& look = {},
                             int width = std::numeric_limits<int>::max());

} // namespace zelto::ui
