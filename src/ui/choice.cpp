/*
 * Implements the radio choice and checkbox, neither of which owns its state. Each reads and writes
 * a caller's int or bool through a pointer that must outlive the component, and reports changes
 * through on_change. Render records each item's screen box with reflect, and OnEvent maps mouse
 * clicks against the boxes of the last drawn frame.
 */
#include "ui/choice.hpp"

#include "ui/input_line.hpp"
#include "ui/scroll_window.hpp"

#include <algorithm>
#include <ftxui/component/event.hpp>
#include <ftxui/dom/elements.hpp>

namespace zelto::ui {
namespace {

using namespace ftxui;

class RadioChoiceImpl : public ComponentBase {
public:
    RadioChoiceImpl(const std::vector<std::string>* labels, int* selected,
                    RadioChoiceOptions options)
        : labels_(labels)
        , selected_(selected)
        , options_(std::move(options)) {}

    Element Render() override {
        const bool focused = Focused();
        const int count = size();
        const int cursor = current();
        boxes_.resize(labels_->size()); // before any reflect() of this frame refers to it
        Elements items;
        for (int i = 0; i < count; ++i) {
            Element item =
                text((i == *selected_ ? "(•) " : "( ) ") + single_line_text((*labels_)[i]));
            if (i == cursor && focused) item = item | inverted | bold | focus;
            // In a row, the two-space gap is appended inside each item's recorded box, except
            // after the last item.
            if (options_.layout == Layout::Row && i + 1 < count) item = hbox({item, text("  ")});
            items.push_back(item | reflect(boxes_[i]));
        }
        return options_.style.apply(options_.layout == Layout::Row ? hbox(std::move(items))
                                                                   : vbox(std::move(items)));
    }

    bool OnEvent(Event event) override {
        if (event.is_mouse()) {
            const int clicked = clicked_item(event, boxes_);
            // A click on no item is left unconsumed for a parent to handle. The focus is taken
            // only for a real item.
            if (clicked < 0 || clicked >= size()) return false;
            TakeFocus();
            return select(clicked);
        }
        if (!Focused()) return false;
        const bool back = event == Event::ArrowLeft || event == Event::ArrowUp;
        const bool on = event == Event::ArrowRight || event == Event::ArrowDown;
        // With nothing chosen yet, the first key chooses the item the focus is drawn on.
        if ((back || on || event == Event::Character(' ')) && *selected_ != current())
            return select(current());
        // Example: with three labels and *selected_ at -1, current() is 0, so Right selects item 0
        // (handled above) and a second Right selects 1. Past either end, select() returns false,
        // so the arrow key goes unconsumed to the parent instead of wrapping.
        if (back) return select(current() - 1);
        if (on) return select(current() + 1);
        return false;
    }

    // An empty list is passed over by Tab.
    bool Focusable() const override { return size() > 0; }

private:
    int size() const { return static_cast<int>(labels_->size()); }
    // The item the focus is drawn on: the selected one, or the nearest when out of range.
    int current() const { return std::clamp(*selected_, 0, std::max(0, size() - 1)); }

    // The return value says whether the index was valid, and that is whether the event counts as
    // handled. on_change fires only on a real change, so re-selecting the current item is silent.
    bool select(int index) {
        if (index < 0 || index >= size()) return false;
        if (index != *selected_) {
            *selected_ = index;
            if (options_.on_change) options_.on_change();
        }
        return true;
    }

    const std::vector<std::string>* labels_;
    int* selected_;
    RadioChoiceOptions options_;
    std::vector<Box> boxes_;
};

class CheckboxImpl : public ComponentBase {
public:
    CheckboxImpl(std::string label, bool* checked, CheckboxOptions options)
        : label_(std::move(label))
        , checked_(checked)
        , options_(std::move(options)) {}

    Element Render() override {
        Element item = text((*checked_ ? "[x] " : "[ ] ") + label_);
        if (Focused()) item = item | inverted | bold | focus;
        // reflect wraps the styled element, so the recorded box is the area as drawn.
        return options_.style.apply(item) | reflect(box_);
    }

    bool OnEvent(Event event) override {
        // Clicks are checked before the focus, so a click on an unfocused checkbox still focuses
        // and toggles it. Other mouse events are never consumed.
        if (clicked_in(event, box_)) {
            TakeFocus();
            toggle();
            return true;
        }
        if (event.is_mouse() || !Focused()) return false;
        if (event == Event::Character(' ') || event == Event::Return) {
            toggle();
            return true;
        }
        return false;
    }

    bool Focusable() const override { return true; }

private:
    // The value changes on every call, so on_change fires on every press.
    void toggle() {
        *checked_ = !*checked_;
        if (options_.on_change) options_.on_change();
    }

    std::string label_;
    bool* checked_;
    CheckboxOptions options_;
    Box box_;
};

} // namespace

Component RadioChoice(const std::vector<std::string>* labels, int* selected,
                      RadioChoiceOptions options) {
    return std::make_shared<RadioChoiceImpl>(labels, selected, std::move(options));
}

Component Checkbox(std::string label, bool* checked, CheckboxOptions options) {
    return std::make_shared<CheckboxImpl>(std::move(label), checked, std::move(options));
}

} // namespace zelto::ui
