/*
 * Edits a UTF-8 value with a byte-offset cursor that is kept on character boundaries. All outside
 * text goes through clean() before it enters value_, both in set_value() and in insert(), so
 * OnEvent and Render never see controls other than the '\n' of a multi-line input. Rows are the
 * spans between '\n' bytes; row_start() and row_end() locate them, and move_row(), the Home and
 * End keys, Ctrl+U and Ctrl+K, and Render all work per row. Up and Down fall through to the
 * history only when move_row() finds no row to move to.
 */
#include "ui/input_line.hpp"

#include "platform/utf8.hpp"
#include "ui/keys.hpp"
#include "ui/sanitize.hpp"
#include "ui/terminal_input.hpp"
#include "ui/text.hpp"

#include <ftxui/component/event.hpp>
#include <ftxui/dom/elements.hpp>

namespace zelto::ui {

using namespace ftxui;

namespace {

// Where the character after the one at `pos` starts in `text`.
std::size_t next_character(std::string_view text, std::size_t pos) {
    // At or past the end this yields the end, so callers can step without a bounds check.
    if (pos >= text.size()) return text.size();
    do {
        ++pos;
    } while (pos < text.size() && platform::is_continuation_byte(text[pos]));
    return pos;
}

// Line breaks become `line_break` (CR LF counting as one), tabs spaces; escape sequences go,
// and so do other controls, which the sanitiser would show as control pictures.
std::string input_text(std::string_view pasted, char line_break) {
    std::string flat;
    flat.reserve(pasted.size());
    for (std::size_t i = 0; i < pasted.size(); ++i) {
        const char c = pasted[i];
        // Drops the CR of a CR LF pair so that the LF alone becomes the single line break.
        if (c == '\r' && i + 1 < pasted.size() && pasted[i + 1] == '\n') continue;
        flat += (c == '\r' || c == '\n') ? line_break : c == '\t' ? ' ' : c;
    }
    std::string safe = sanitize_for_terminal(flat);
    std::string out;
    for (std::size_t pos = 0; pos < safe.size();) {
        const std::size_t start = pos;
        const char32_t cp = next_codepoint(safe, pos);
        // The sanitiser turns control characters into pictures in this range, and these are
        // removed here. A control picture already present in the pasted text is removed as well.
        const bool control_picture = cp >= 0x2400 && cp <= 0x2421;
        if (!control_picture) out.append(safe, start, pos - start);
    }
    return out;
}

} // namespace

std::string single_line_text(std::string_view pasted) {
    return input_text(pasted, ' ');
}

std::string multi_line_text(std::string_view pasted) {
    return input_text(pasted, '\n');
}

InputLine::InputLine(InputLineOptions options)
    : options_(std::move(options)) {}

std::string InputLine::clean(std::string_view text) const {
    return multiline() ? multi_line_text(text) : single_line_text(text);
}

void InputLine::set_value(std::string value) {
    value_ = clean(value);
    // The cursor ends at the end of the value, on its last row.
    cursor_ = value_.size();
}

void InputLine::insert(std::string_view text) {
    const std::string cleaned = clean(text);
    value_.insert(cursor_, cleaned);
    // Advances by the cleaned length, which may differ from the length of `text`.
    cursor_ += cleaned.size();
}

std::size_t InputLine::previous_boundary(std::size_t pos) const {
    if (pos == 0) return 0;
    do {
        // Steps back over continuation bytes to the lead byte of the previous character.
        --pos;
    } while (pos > 0 && platform::is_continuation_byte(value_[pos]));
    return pos;
}

std::size_t InputLine::next_boundary(std::size_t pos) const {
    return next_character(value_, pos);
}

std::size_t InputLine::row_start(std::size_t pos) const {
    // Searches from pos - 1 so that a '\n' at pos itself ends this row. In "ab\ncd", pos 3 gives 3
    // and pos 2 gives 0.
    const std::size_t brk = pos == 0 ? std::string::npos : value_.rfind('\n', pos - 1);
    return brk == std::string::npos ? 0 : brk + 1;
}

std::size_t InputLine::row_end(std::size_t pos) const {
    // A missing '\n' gives npos, which becomes the end of the value.
    return std::min(value_.find('\n', pos), value_.size());
}

bool InputLine::move_row(int direction) {
    const std::size_t start = row_start(cursor_);
    const std::size_t end = row_end(cursor_);
    // Returning false on the first or last row is what lets OnEvent hand Up or Down to the
    // history.
    if (direction < 0 ? start == 0 : end == value_.size()) return false;
    // The column is a display width, not a byte count, so wide characters line up between rows.
    const int column = display_width(std::string_view(value_).substr(start, cursor_ - start));
    std::size_t pos = direction < 0 ? row_start(start - 1) : end + 1;
    const std::size_t limit = row_end(pos);
    // The character whose left edge is nearest the column, without passing it.
    int width = 0;
    while (pos < limit) {
        const std::size_t next = next_boundary(pos);
        width += display_width(std::string_view(value_).substr(pos, next - pos));
        // Example: column 2 on a row "a中b" stops after "a" (width 1), because adding 中 brings the
        // width to 3, which is past 2.
        if (width > column) break;
        pos = next;
    }
    cursor_ = pos;
    return true;
}

// A recalled entry puts the cursor on the row from which the next key of the walk goes on:
// the first row after Up, the last after Down.
bool InputLine::walk_history(bool older) {
    const auto shown = older ? options_.history->older(value_) : options_.history->newer();
    // Still true at either end of the history, so the key is consumed and not passed on.
    if (!shown) return true;
    set_value(*shown);
    // set_value() has left the cursor at the end, so only a walk to an older entry needs to move
    // it.
    if (older) cursor_ = row_end(0);
    return true;
}

void InputLine::erase(std::size_t from, std::size_t to) {
    value_.erase(from, to - from);
    cursor_ = from;
}

bool InputLine::OnEvent(Event event) {
    // Only a focused input takes keys, and pastes are tested before plain characters.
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
        // The value is left as it is; clearing it is up to the callback.
        if (options_.on_submit) options_.on_submit(value_);
        return true;
    }
    if (event == ALT_RETURN || event == CTRL_J) {
        // Declines in a one-line input, so the event can reach other components.
        if (!multiline()) return false;
        insert("\n");
        return true;
    }
    if (event == Event::ArrowUp || event == Event::ArrowDown) {
        const bool up = event == Event::ArrowUp;
        if (move_row(up ? -1 : 1)) return true;
        // A masked value is never replaced from the history, and without a history the key is left
        // unhandled.
        if (!options_.history || options_.masked) return false;
        return walk_history(up);
    }
    if (event == Event::Backspace || event == CTRL_H) {
        // Backspace at the start does nothing, but the key is still reported as handled.
        if (cursor_ > 0) erase(previous_boundary(cursor_), cursor_);
    } else if (event == Event::Delete) {
        if (cursor_ < value_.size()) erase(cursor_, next_boundary(cursor_));
    } else if (event == Event::ArrowLeft) {
        cursor_ = previous_boundary(cursor_);
    } else if (event == Event::ArrowRight) {
        cursor_ = next_boundary(cursor_);
    } else if (event == Event::Home || event == CTRL_A) {
        cursor_ = row_start(cursor_);
    } else if (event == Event::End || event == CTRL_E) {
        cursor_ = row_end(cursor_);
    } else if (event == CTRL_U) {
        erase(row_start(cursor_), cursor_);
    } else if (event == CTRL_K) {
        // Deletes up to the row's end and keeps the cursor where it is.
        value_.erase(cursor_, row_end(cursor_) - cursor_);
    } else if (event == CTRL_W) {
        auto blank = [this](std::size_t pos) { return value_[pos] == ' ' || value_[pos] == '\n'; };
        std::size_t from = cursor_;
        // Skips blanks to the left first, then a whole word, moving by characters so that
        // multi-byte text is not split.
        while (from > 0 && blank(from - 1))
            --from;
        while (from > 0 && !blank(from - 1))
            from = previous_boundary(from);
        erase(from, cursor_);
    } else {
        return false;
    }
    return true;
}

// Row [from, to) of the value, with the cursor when it is on this row.
Element InputLine::render_row(std::size_t from, std::size_t to, bool focused) const {
    auto shown = [&](std::size_t a, std::size_t b) {
        if (!options_.masked) return value_.substr(a, b - a);
        std::string dots;
        for (std::size_t pos = a; pos < b; pos = next_boundary(pos))
            dots += "•";
        return dots;
    };
    // A cursor equal to `to` belongs to this row; this holds even when `to` is a '\n', since the
    // next row starts after it.
    if (cursor_ < from || cursor_ > to) return text(shown(from, to));
    const std::size_t after_cursor = cursor_ < to ? next_boundary(cursor_) : to;
    // At the end of a row the cursor is drawn on an added space.
    Element at = text(cursor_ < to ? shown(cursor_, after_cursor) : " ");
    at = focused ? at | focusCursorBar : at;
    return hbox({text(shown(from, cursor_)), at, text(shown(after_cursor, to))});
}

Element InputLine::Render() {
    const bool focused = Focused();
    if (value_.empty()) {
        // The cursor sits on the placeholder's first character, where the first typed one
        // goes, so the text does not shift when typing starts.
        const std::string& hint = options_.placeholder;
        const std::size_t first = next_character(hint, 0);
        // With no placeholder the cursor is a single blank cell.
        Element cursor = hint.empty() ? text(" ") : text(hint.substr(0, first)) | dim;
        if (focused) cursor = cursor | focusCursorBar;
        return options_.style.apply(hbox({cursor, text(hint.substr(first)) | dim}) | xframe);
    }
    if (!multiline()) return options_.style.apply(render_row(0, value_.size(), focused) | xframe);
    Elements rows;
    // The loop stops on the row that reaches the end of the value, so a trailing '\n' yields an
    // empty last row for the cursor.
    for (std::size_t from = 0;; from = row_end(from) + 1) {
        rows.push_back(render_row(from, row_end(from), focused));
        if (row_end(from) == value_.size()) break;
    }
    // The height grows with the rows up to max_rows, and it is never less than one row.
    const int height = std::min(static_cast<int>(rows.size()), std::max(1, options_.max_rows));
    // The frame keeps the cursor's row in view once the rows outgrow the height.
    return options_.style.apply(vbox(std::move(rows)) | frame | size(HEIGHT, EQUAL, height));
}

} // namespace zelto::ui
