#include "ui/input_line.hpp"

#include "ui/keys.hpp"
#include "ui/sanitize.hpp"
#include "ui/terminal_input.hpp"
#include "ui/text.hpp"

#include <ftxui/component/event.hpp>
#include <ftxui/dom/elements.hpp>

namespace zelto::ui {

using namespace ftxui;

namespace {

bool is_continuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

} // namespace

std::string single_line_text(std::string_view pasted) {
    std::string flat;
    flat.reserve(pasted.size());
    for (std::size_t i = 0; i < pasted.size(); ++i) {
        const char c = pasted[i];
        if (c == '\r' && i + 1 < pasted.size() && pasted[i + 1] == '\n') continue;
        flat += (c == '\r' || c == '\n' || c == '\t') ? ' ' : c;
    }
    // Escape sequences go; other controls would show as control pictures: drop those too.
    std::string safe = sanitize_for_terminal(flat);
    std::string out;
    for (std::size_t pos = 0; pos < safe.size();) {
        const std::size_t start = pos;
        const char32_t cp = next_codepoint(safe, pos);
        const bool control_picture = cp >= 0x2400 && cp <= 0x2421;
        if (!control_picture) out.append(safe, start, pos - start);
    }
    return out;
}

InputLine::InputLine(InputLineOptions options)
    : options_(std::move(options)) {}

void InputLine::set_value(std::string value) {
    value_ = single_line_text(value);
    cursor_ = value_.size();
}

void InputLine::insert(std::string_view text) {
    const std::string clean = single_line_text(text);
    value_.insert(cursor_, clean);
    cursor_ += clean.size();
}

std::size_t InputLine::previous_boundary(std::size_t pos) const {
    if (pos == 0) return 0;
    do {
        --pos;
    } while (pos > 0 && is_continuation(static_cast<unsigned char>(value_[pos])));
    return pos;
}

std::size_t InputLine::next_boundary(std::size_t pos) const {
    if (pos >= value_.size()) return value_.size();
    do {
        ++pos;
    } while (pos < value_.size() && is_continuation(static_cast<unsigned char>(value_[pos])));
    return pos;
}

void InputLine::erase(std::size_t from, std::size_t to) {
    value_.erase(from, to - from);
    cursor_ = from;
}

bool InputLine::OnEvent(Event event) {
    if (!Focused()) return false;
    if (auto pasted = pasted_text(event)) {
        insert(*pasted);
        return true;
    }
    if (event.is_character()) {
        insert(event.character());
        return true;
    }
    if (event == Event::Return) {
        if (options_.on_submit) options_.on_submit(value_);
        return true;
    }
    if (options_.history && !options_.masked &&
        (event == Event::ArrowUp || event == Event::ArrowDown)) {
        const auto shown = event == Event::ArrowUp ? options_.history->older(value_)
                                                   : options_.history->newer();
        if (shown) set_value(*shown);
        return true;
    }
    if (event == Event::Backspace || event == CTRL_H) {
        if (cursor_ > 0) erase(previous_boundary(cursor_), cursor_);
    } else if (event == Event::Delete) {
        if (cursor_ < value_.size()) erase(cursor_, next_boundary(cursor_));
    } else if (event == Event::ArrowLeft) {
        cursor_ = previous_boundary(cursor_);
    } else if (event == Event::ArrowRight) {
        cursor_ = next_boundary(cursor_);
    } else if (event == Event::Home || event == CTRL_A) {
        cursor_ = 0;
    } else if (event == Event::End || event == CTRL_E) {
        cursor_ = value_.size();
    } else if (event == CTRL_U) {
        erase(0, cursor_);
    } else if (event == CTRL_K) {
        value_.erase(cursor_);
    } else if (event == CTRL_W) {
        std::size_t from = cursor_;
        while (from > 0 && value_[from - 1] == ' ')
            --from;
        while (from > 0 && value_[from - 1] != ' ')
            from = previous_boundary(from);
        erase(from, cursor_);
    } else {
        return false;
    }
    return true;
}

Element InputLine::Render() {
    const bool focused = Focused();
    auto shown = [&](std::size_t from, std::size_t to) {
        if (!options_.masked) return value_.substr(from, to - from);
        std::string dots;
        for (std::size_t pos = from; pos < to; pos = next_boundary(pos))
            dots += "•";
        return dots;
    };
    Element line;
    if (value_.empty()) {
        Element cursor = text(" ");
        if (focused) cursor = cursor | focusCursorBar;
        line = hbox({cursor, text(options_.placeholder) | dim});
    } else {
        const std::size_t after_cursor = next_boundary(cursor_);
        Element at = text(cursor_ < value_.size() ? shown(cursor_, after_cursor) : " ");
        at = focused ? at | focusCursorBar : at;
        line = hbox({text(shown(0, cursor_)), at, text(shown(after_cursor, value_.size()))});
    }
    return options_.style.apply(line | xframe);
}

} // namespace zelto::ui
