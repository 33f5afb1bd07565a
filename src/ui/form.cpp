/*
 * Lays out a form as rows of a right-sized label cell beside a field, with the field's error
 * message wrapped underneath. Form() fixes the label column width once, at construction. It hands
 * the fields to a FocusContainer for Tab order and returns a Renderer that redraws every row from
 * the captured rows on each frame. Errors are read through their pointers at render time, so the
 * owner can change the string without rebuilding the form.
 */
#include "ui/form.hpp"

#include "ui/focus_container.hpp"
#include "ui/text.hpp"
#include "ui/viewport.hpp"

#include <algorithm>
#include <ftxui/component/component.hpp>

namespace zelto::ui {
namespace {

using namespace ftxui;

// Before the first layout the error wraps as if the field were this wide.
constexpr int UNSIZED_ERROR_WIDTH = 40;

// The lambda copies the message, so the element stays valid after the caller's string changes.
Element error_lines(const std::string& error, const Style& style) {
    return width_adaptive(
        [error, style](int width) {
            Elements lines;
            // Clamps to one column so that a zero or negative width from layout still wraps.
            for (auto& line : wrap(sanitize_for_terminal(error), std::max(1, width)))
                lines.push_back(text(std::move(line)));
            return style.apply(vbox(std::move(lines)));
        },
        UNSIZED_ERROR_WIDTH);
}

} // namespace

Style red_text() {
    Style style;
    style.foreground = ftxui::Color::Red;
    return style;
}

Component Form(std::vector<FormRow> rows, FormOptions options) {
    int label_width = options.label_width;
    // Computed only at construction; rows added or relabelled later do not widen the column.
    if (label_width == 0) {
        for (const auto& row : rows)
            label_width = std::max(label_width, display_width(row.label));
    }
    Components fields;
    for (const auto& row : rows)
        fields.push_back(row.field);
    auto container = FocusContainer(std::move(fields));
    return Renderer(container, [rows = std::move(rows), options, label_width] {
        Elements lines;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const auto& row = rows[i];
            // Spacer rows go only between rows, never before the first.
            if (i > 0 && options.row_gap > 0)
                lines.push_back(text("") | size(HEIGHT, EQUAL, options.row_gap));
            // A per-row copy, so making one label bold leaves the shared options unchanged.
            Style label_style = options.label_style;
            if (row.field->Focused()) label_style.bold = true;
            const Element label =
                label_cell(row.label, label_width, options.label_align, label_style);
            Elements column = {row.field->Render()};
            // A null pointer and an empty message both mean no error line.
            if (row.error != nullptr && !row.error->empty())
                column.push_back(error_lines(*row.error, options.error_style));
            // The field column flexes to take all width the label cell leaves.
            lines.push_back(hbox({label, vbox(std::move(column)) | flex}));
        }
        return vbox(std::move(lines));
    });
}

} // namespace zelto::ui
