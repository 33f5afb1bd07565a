/*
 * Draws an optional label cell beside an InputLine that keeps its own copy of the text. seen_
 * holds the last value that the caller's string and the input agreed on. follow_caller, run before
 * each render and event, pushes a caller's change into the input. After an event, an edit is
 * copied back to the caller and on_change runs.
 */
#include "ui/text_field.hpp"

#include "ui/input_line.hpp"
#include "ui/scroll_window.hpp"
#include "ui/text.hpp"

#include <algorithm>
#include <ftxui/component/event.hpp>

namespace zelto::ui {

using namespace ftxui;

// The label is padded with blanks but never cut: a width below its display width adds no padding.
// Example, "Name" in a cell of 6 becomes "Name  " aligned left or "  Name" aligned right, then one
// more blank.
Element label_cell(const std::string& label, int width, LabelAlign align, const Style& style) {
    const int gap = std::max(0, width - display_width(label));
    const std::string padding(static_cast<std::size_t>(gap), ' ');
    const std::string shown = align == LabelAlign::Left ? label + padding : padding + label;
    return hbox({style.apply(text(shown)), text(" ")});
}

namespace {

class TextFieldImpl : public ComponentBase {
public:
    TextFieldImpl(std::string* value, TextFieldOptions options)
        : value_(value)
        , options_(std::move(options)) {
        input_ =
            std::make_shared<InputLine>(InputLineOptions{.placeholder = options_.placeholder,
                                                         .masked = options_.masked,
                                                         .on_submit = [this](const std::string&) {
                                                             if (options_.on_submit)
                                                                 options_.on_submit();
                                                         }});
        Add(input_);
        follow_caller();
    }

    Element Render() override {
        follow_caller();
        Element input = input_->Render();
        input = Focused() ? input | inverted : input | underlined;
        input = options_.width > 0 ? input | size(WIDTH, EQUAL, options_.width) : input | flex;
        Elements row;
        if (!options_.label.empty())
            row.push_back(label_cell(options_.label, options_.label_width, options_.label_align,
                                     options_.label_style));
        row.push_back(options_.style.apply(input));
        // reflect records where the row was drawn, so the next click can be tested against it.
        return hbox(std::move(row)) | reflect(box_);
    }

    bool OnEvent(Event event) override {
        // A click inside the row from the last render takes the focus and is consumed without
        // reaching the input.
        if (clicked_in(event, box_)) {
            TakeFocus();
            return true;
        }
        // The caller's latest value is loaded first so that the edit applies to it.
        follow_caller();
        const std::string before = input_->value();
        const bool handled = input_->OnEvent(event);
        if (input_->value() != before) {
            *value_ = input_->value();
            // Recording the written value keeps the next follow_caller from reloading it, which
            // would move the cursor to the end.
            seen_ = *value_;
            if (options_.on_change) options_.on_change();
        }
        return handled;
    }

private:
    // Shows a value the caller set since the last look, with the cursor at its end.
    void follow_caller() {
        if (*value_ == seen_) return;
        seen_ = *value_;
        input_->set_value(*value_);
    }

    std::string* value_;
    TextFieldOptions options_;
    std::shared_ptr<InputLine> input_;
    std::string seen_;
    Box box_;
};

} // namespace

Component TextField(std::string* value, TextFieldOptions options) {
    return std::make_shared<TextFieldImpl>(value, std::move(options));
}

} // namespace zelto::ui
