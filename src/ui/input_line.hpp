#pragma once

// A text input: typing, cursor keys, Home/End, Backspace/Delete and the usual Ctrl+A/E/U/K/W
// edits. Enter submits; a paste is inserted as text, so it never submits anything. In masked
// mode every character shows as "•". Control characters never enter the value.
//
// One line by default: a paste has its line breaks and tabs turned into spaces. A multi-line
// input keeps pasted line breaks and takes Alt+Enter and Ctrl+J as a line break; it grows to
// `max_rows` rows, then scrolls. Up and Down move between its rows; on the first and the last
// row they walk the history. A masked input is always one line.

#include "ui/input_history.hpp"
#include "ui/stylesheet.hpp"

#include <ftxui/component/component_base.hpp>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace zelto::ui {

// Every field has a default, so that designated initializers may name just a few.
struct InputLineOptions {
    std::string id{};
    std::string placeholder{};
    bool masked = false;
    bool multiline = false;
    // Rows a multi-line input grows to before it scrolls.
    int max_rows = 6;
    // Enter, with the current value.
    std::function<void(const std::string&)> on_submit{};
    // Up and Down walk through it (never in masked mode); the owner records what is
    // submitted.
    InputHistory* history = nullptr;
    Style style{};
};

class InputLine : public ftxui::ComponentBase {
public:
    explicit InputLine(InputLineOptions options);

    const std::string& value() const { return value_; }
    void set_value(std::string value);
    void clear() { set_value({}); }
    // Byte offset of the cursor in value().
    std::size_t cursor() const { return cursor_; }
    const std::string& id() const { return options_.id; }

    // Inserts text at the cursor as a paste would.
    void insert(std::string_view text);

    ftxui::Element Render() override;
    bool OnEvent(ftxui::Event event) override;
    bool Focusable() const override { return true; }

private:
    bool multiline() const { return options_.multiline && !options_.masked; }
    std::string clean(std::string_view text) const;
    std::size_t previous_boundary(std::size_t pos) const;
    std::size_t next_boundary(std::size_t pos) const;
    // The row of `pos`: from after the line break before it to the line break after it.
    std::size_t row_start(std::size_t pos) const;
    std::size_t row_end(std::size_t pos) const;
    // Moves the cursor one row up (-1) or down (1) near its column; false without such a row.
    bool move_row(int direction);
    bool walk_history(bool older);
    void erase(std::size_t from, std::size_t to);
    ftxui::Element render_row(std::size_t from, std::size_t to, bool focused) const;

    InputLineOptions options_;
    std::string value_;
    std::size_t cursor_ = 0;
};

// The text a paste puts into a one-line input: CR LF, CR, LF and tabs become spaces, other
// control characters and escape sequences are dropped, invalid UTF-8 becomes U+FFFD.
std::string single_line_text(std::string_view pasted);

// The same for a multi-line input, except that CR LF, CR and LF become one line feed.
std::string multi_line_text(std::string_view pasted);

} // namespace zelto::ui
