/*
 * Wraps FTXUI's multi-line Input around the caller's string and shares the cursor member with it
 * through cursor_position. Pastes are caught before the Input sees them: they are flattened with
 * single_line_text, inserted at the cursor, and on_change runs. Every other event goes through
 * ComponentBase::OnEvent to the Input, whose own on_change forwards to the caller's callback.
 */
#include "ui/text_area.hpp"

#include "platform/utf8.hpp"
#include "ui/input_line.hpp"
#include "ui/terminal_input.hpp"

#include <algorithm>
#include <ftxui/component/component.hpp>
#include <ftxui/component/component_options.hpp>
#include <ftxui/dom/elements.hpp>

namespace zelto::ui {

using namespace ftxui;

namespace {

class TextAreaImpl : public ComponentBase {
public:
    TextAreaImpl(std::string* value, TextAreaOptions options)
        : value_(value)
        , options_(std::move(options)) {
        InputOption input;
        input.multiline = true;
        input.cursor_position = &cursor_;
        input.on_change = [this] {
            if (options_.on_change) options_.on_change();
        };
        input_ = Input(value_, input);
        Add(input_);
    }

    bool OnEvent(Event event) override {
        if (auto pasted = pasted_text(event)) {
            // The paste's line breaks become blanks, like a one-line field's: the editor
            // inserts them, never an escape sequence a paste may carry.
            const std::string text = single_line_text(*pasted);
            // The cursor is clamped into the string, then stepped back over UTF-8 continuation
            // bytes so the insertion lands on a character boundary.
            auto at = static_cast<std::size_t>(std::clamp(cursor_, 0, int(value_->size())));
            while (at > 0 && at < value_->size() && platform::is_continuation_byte((*value_)[at]))
                --at;
            value_->insert(at, text);
            // The Input reads the cursor through cursor_position, so the caret ends up right after
            // the pasted text.
            cursor_ = static_cast<int>(at + text.size());
            if (options_.on_change) options_.on_change();
            return true;
        }
        return ComponentBase::OnEvent(event);
    }

    Element Render() override {
        return input_->Render() | vscroll_indicator | frame | size(HEIGHT, EQUAL, options_.height) |
               border;
    }

    bool Focusable() const override { return true; }

private:
    std::string* value_;
    TextAreaOptions options_;
    int cursor_ = 0;
    Component input_;
};

} // namespace

Component TextArea(std::string* value, TextAreaOptions options) {
    return std::make_shared<TextAreaImpl>(value, std::move(options));
}

} // namespace zelto::ui
