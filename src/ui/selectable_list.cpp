/*
 * Implements the selectable list as a component that reads its row count and row elements from the
 * options at each use, and keeps only the first row shown and the last drawn height. The caller's
 * index behind selected_ is read clamped to the rows and written only by select(), which also
 * calls on_change. layout() records the height at each draw and moves the window so the selection
 * stays in view; keys and the mouse go through select() or move the window.
 */
#include "ui/selectable_list.hpp"

#include "ui/input_line.hpp"
#include "ui/scroll_window.hpp"
#include "ui/viewport.hpp"

#include <algorithm>
#include <ftxui/component/event.hpp>
#include <ftxui/dom/elements.hpp>

namespace zelto::ui {
namespace {

using namespace ftxui;

class SelectableListImpl : public ComponentBase {
public:
    SelectableListImpl(int* selected, SelectableListOptions options)
        : selected_(selected)
        , options_(std::move(options)) {
        // A row height below 1 is raised to 1, so the divisions by it in visible_rows and on_mouse
        // never divide by zero.
        options_.row_height = std::max(1, options_.row_height);
    }

    Element Render() override {
        const bool focused = Focused();
        return options_.style.apply(
            window_of_rows([this, focused](int height) { return layout(height, focused); }, &box_));
    }

    bool OnEvent(Event event) override {
        if (event.is_mouse()) return on_mouse(event);
        if (!Focused()) return false;
        const int count = row_count();
        const int current = selected(count);
        const int page = visible_rows();
        if (event == Event::Return) {
            if (count > 0 && options_.on_activate) options_.on_activate(current);
            // Enter is taken only when there are rows; on_activate may be unset.
            return count > 0;
        }
        if (event == Event::ArrowUp) return select(current - 1, count);
        if (event == Event::ArrowDown) return select(current + 1, count);
        if (event == Event::PageUp) return select(std::max(0, current - page), count);
        // With no rows count - 1 is -1, which select rejects, so the key is not taken.
        if (event == Event::PageDown) return select(std::min(count - 1, current + page), count);
        if (event == Event::Home) return select(0, count);
        if (event == Event::End) return select(count - 1, count);
        return false;
    }

    bool Focusable() const override { return true; }

private:
    int row_count() const { return options_.size ? std::max(0, options_.size()) : 0; }
    // Clamping happens only on reading: an index out of range shows as the nearest row and is
    // written back only by a move.
    int selected(int count) const { return std::clamp(*selected_, 0, std::max(0, count - 1)); }
    // Before the first layout height_ is 0, so a page is one row. Example: a height of 10 with
    // row_height 3 gives 3 rows.
    int visible_rows() const { return std::max(1, height_ / options_.row_height); }

    Element layout(int height, bool focused) {
        height_ = height;
        const int count = row_count();
        const int current = selected(count);
        const int visible = visible_rows();
        // Runs at every draw, so the selection comes back into view even after the caller changed
        // the index or the list shrank.
        top_ = top_showing(top_, current, visible, count);
        Elements rows;
        for (int i = top_; i < std::min(count, top_ + visible); ++i) {
            // clip and the fixed height cut or pad each row to exactly row_height screen rows, so
            // the click arithmetic by row_height matches what is drawn.
            rows.push_back(clip(options_.row({i, i == current, focused})) |
                           size(HEIGHT, EQUAL, options_.row_height));
        }
        rows.push_back(filler());
        return vbox(std::move(rows));
    }

    // Moves the selection to `index` when it is a row; false at either end.
    bool select(int index, int count) {
        if (index < 0 || index >= count) return false;
        // Choosing the row already selected calls no on_change but still counts as handled.
        if (index != *selected_) {
            *selected_ = index;
            if (options_.on_change) options_.on_change();
        }
        return true;
    }

    bool on_mouse(Event event) {
        const int count = row_count();
        // A wheel turn moves the window first, then drags the selection to the nearest row still
        // in view.
        if (const int rows = wheel_rows(event, box_); rows != 0) {
            const int visible = visible_rows();
            top_ = clamp_top(top_ + rows, visible, count);
            if (count > 0)
                select(std::clamp(selected(count), top_, std::min(count, top_ + visible) - 1),
                       count);
            return true;
        }
        if (!clicked_in(event, box_)) return false;
        // The focus is taken for any click in the box, even below the last row.
        TakeFocus();
        // Rows are counted from the top of the drawn box, row_height screen rows each; a click
        // below the last row is taken but selects nothing.
        const int row = top_ + (event.mouse().y - box_.y_min) / options_.row_height;
        // Activation needs select to succeed, so a click on an existing row, selected or not,
        // selects and activates it.
        if (row < count && select(row, count) && options_.on_activate) options_.on_activate(row);
        return true;
    }

    int* selected_;
    SelectableListOptions options_;
    Box box_;
    int top_ = 0;
    int height_ = 0;
};

} // namespace

Component SelectableList(int* selected, SelectableListOptions options) {
    return std::make_shared<SelectableListImpl>(selected, std::move(options));
}

Component SelectableList(const std::vector<std::string>* entries, int* selected,
                         SelectableListOptions options) {
    // The defaults read the vector through the pointer at every call, so it must outlive the
    // component and may change size.
    if (!options.size) options.size = [entries] { return static_cast<int>(entries->size()); };
    if (!options.row) {
        options.row = [entries](const ListRow& row) {
            // Rows not selected get two blanks in place of "► ", so the text stays aligned.
            Element line = text((row.selected ? "► " : "  ") +
                                single_line_text((*entries)[static_cast<std::size_t>(row.index)]));
            if (row.selected && row.focused) line = line | inverted | bold;
            return line;
        };
    }
    return SelectableList(selected, std::move(options));
}

} // namespace zelto::ui
