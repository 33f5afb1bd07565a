#pragma once

// Rows of a label and a field, the labels in a column of their own, with a field's error
// message under it. The fields are in one Tab order (see FocusContainer); a row whose field
// cannot take the focus, such as a status text, is passed over. The label of the row being
// edited is bold.

#include "ui/stylesheet.hpp"
#include "ui/text_field.hpp"

#include <ftxui/component/component_base.hpp>
#include <string>
#include <vector>

namespace zelto::ui {

struct FormRow {
    std::string label;
    ftxui::Component field;
    // Shown under the field while not empty; may be untrusted (it is made safe and wrapped).
    const std::string* error = nullptr;
};

// Text in red, the errors' default look.
Style red_text();

struct FormOptions {
    // Columns of the label column; 0 fits the widest label.
    int label_width = 0;
    LabelAlign label_align = LabelAlign::Left;
    // Blank lines between rows.
    int row_gap = 0;
    Style label_style{};
    Style error_style = red_text();
};

ftxui::Component Form(std::vector<FormRow> rows, FormOptions options = {});

} // namespace zelto::ui
