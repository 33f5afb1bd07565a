#pragma once

// The footer line listing an application's key bindings: each key in bold followed by its
// description, in the order given. When the descriptions do not all fit in `width` columns,
// the short ones are used; when even those do not fit, bindings are left out whole rather
// than squeezed, the essential ones last.

#include "ui/stylesheet.hpp"

#include <ftxui/dom/elements.hpp>
#include <limits>
#include <string>
#include <vector>

namespace zelto::ui {

struct KeyBinding {
    std::string key;         // as shown: "^q", "tab"
    std::string description; // translated
    // For narrow screens; the description when empty.
    std::string short_description{};
    // Kept while anything at all fits.
    bool essential = false;
};

struct FooterLook {
    Style bar;
    Style key;
    Style description;
};

ftxui::Element render_footer(const std::vector<KeyBinding>& bindings, const FooterLook& look = {},
                             int width = std::numeric_limits<int>::max());

} // namespace zelto::ui
