#pragma once

// A one-line text field with a label before it, on ui::InputLine (editing keys, masked mode,
// placeholder, safe paste). The caller holds the value: the field shows it, also when the
// caller changes it, and writes every edit back. The input is underlined while it waits and
// drawn inverted while it has the focus, so the field being typed into is plain to see.

#include "ui/stylesheet.hpp"

#include <ftxui/component/component_base.hpp>
#include <ftxui/dom/elements.hpp>
#include <functional>
#include <string>

namespace zelto::ui {

enum class LabelAlign { Left, Right };

// `label` in a cell of `width` columns followed by one blank; `width` 0 fits the label.
// Wide characters count two columns.
ftxui::Element label_cell(const std::string& label, int width, LabelAlign align,
                          const Style& style);

struct TextFieldOptions {
    std::string label{}; // none when empty
    int label_width = 0;
    LabelAlign label_align = LabelAlign::Left;
    std::string placeholder{};
    bool masked = false;
    // Columns of the input; 0 takes the rest of the row.
    int width = 0;
    // After an edit changed the value.
    std::function<void()> on_change{};
    // Enter.
    std::function<void()> on_submit{};
    Style label_style{};
    Style style{};
};

ftxui::Component TextField(std::string* value, TextFieldOptions options = {});

} // namespace zelto::ui
