/*
 * Arranges the chat screen as one focusable component: header, output area with the toasts drawn
 * over it, an input area, and a footer built for the width it gets. Only the output and the
 * current input area are children. ActiveChild picks between them by input_focused_, so the
 * focused one sees each event first. PageUp and PageDown that it leaves alone page through the
 * output.
 */
#include "app/chat/chat_layout.hpp"

#include "ui/viewport.hpp"

#include <ftxui/component/event.hpp>
#include <ftxui/dom/elements.hpp>

namespace zelto::app {

using namespace ftxui;

// input_area_ is copied from parts_ after parts_ has been moved in, so it must stay declared after
// parts_. restore_input_line later compares against parts_.input_line.
ChatLayout::ChatLayout(ChatLayoutParts parts, const ui::Stylesheet& sheet)
    : parts_(std::move(parts))
    , input_area_(parts_.input_line)
    , output_style_(sheet.lookup("output-container"))
    , input_line_style_(sheet.lookup("input-container", {"normal-mode"}))
    , replaced_style_(sheet.lookup("input-container", {"mcp-mode"}))
    , busy_style_(sheet.lookup({}, {"busy-line"}))
    , footer_look_{sheet.lookup({}, {"footer"}), sheet.lookup({}, {"footer-key"}),
                   sheet.lookup({}, {"footer-description"})} {
    // The header is rendered but never added as a child, so it gets no events.
    Add(parts_.output);
    Add(input_area_);
}

void ChatLayout::replace_input_area(Component widget) {
    // Detaching removes the old widget from the children. The new one is appended after the
    // output, so the output stays the first child.
    input_area_->Detach();
    input_area_ = std::move(widget);
    Add(input_area_);
}

void ChatLayout::restore_input_line() {
    // The pointers are compared, so a call while the input line is already shown neither detaches
    // nor re-adds it.
    if (input_area_ != parts_.input_line) replace_input_area(parts_.input_line);
}

Component ChatLayout::ActiveChild() {
    return input_focused_ ? input_area_ : Component(parts_.output);
}

bool ChatLayout::OnEvent(Event event) {
    // End in the input line also brings the output back to its end (the cursor moves too).
    if (event == Event::End && input_focused_ && input_area_ == parts_.input_line)
        parts_.output->return_to_end();
    // A widget that handles paging itself keeps those keys; only unhandled ones reach the scroll
    // below.
    if (ActiveChild()->OnEvent(event)) return true;
    // Page keys the input area leaves alone page through the output from there too.
    if (event == Event::PageUp || event == Event::PageDown) {
        parts_.output->scroll_by(event == Event::PageUp ? -ui::ScrollView::PAGE_ROWS
                                                        : ui::ScrollView::PAGE_ROWS);
        return true;
    }
    return false;
}

Element ChatLayout::Render() {
    Element input = input_area_->Render();
    // With no callback there is no busy text. When there is text, it is stacked above the input
    // inside the same styled box.
    const std::string busy = parts_.busy_text ? parts_.busy_text() : std::string();
    if (!busy.empty()) input = vbox({busy_style_.apply(text(busy)), std::move(input)});
    // Only the output row flexes, so the header, input and footer keep their own height. The
    // footer asks current_bindings, when set, on every frame.
    return vbox({
        parts_.header->Render(),
        parts_.toasts->over(output_style_.apply(parts_.output->Render())) | flex,
        (input_area_ == parts_.input_line ? input_line_style_ : replaced_style_)
            .apply(std::move(input)),
        ui::width_adaptive(
            [this](int width) {
                return ui::render_footer(
                    parts_.current_bindings ? parts_.current_bindings() : parts_.bindings,
                    footer_look_, width);
            },
            0),
    });
}

} // namespace zelto::app
