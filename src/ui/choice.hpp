#pragma once

// Radio choice and checkbox. Each shows its state with marks that need no colour, "(•)"/"( )"
// and "[x]"/"[ ]", and is drawn inverted while it has the focus. A click takes the focus and
// acts.

#include "ui/focus_container.hpp"
#include "ui/stylesheet.hpp"

#include <ftxui/component/component_base.hpp>
#include <functional>
#include <string>
#include <vector>

namespace zelto::ui {

struct RadioChoiceOptions {
    Layout layout = Layout::Row;
    // After the selected index changed.
    std::function<void()> on_change{};
    Style style{};
};

// One of `labels`: the arrow keys move the selection itself (Left/Up back, Right/Down on),
// stopping at either end; with no item selected, the first arrow key or Space selects the
// item the focus is drawn on. Labels may be untrusted: they are shown as plain safe text.
ftxui::Component RadioChoice(const std::vector<std::string>* labels, int* selected,
                             RadioChoiceOptions options = {});

struct CheckboxOptions {
    // After the value changed.
    std::function<void()> on_change{};
    Style style{};
};

// Space or Enter toggles `*checked`.
ftxui::Component Checkbox(std::string label, bool* checked, CheckboxOptions options = {});

} // namespace zelto::ui
