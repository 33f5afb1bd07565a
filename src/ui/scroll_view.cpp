/*
 * Lays the blocks out top to bottom as one list of rows at the content width, the view width less
 * the gutter, with top_ as the first row shown and following_ telling whether it sticks to the
 * end. layout() runs at each draw with the size given, recomputes total_, settles top_ and asks
 * each block only for its rows in view. The other methods work from the width and height of that
 * last layout. Scrolling changes top_ and the following state, which the next layout clamps.
 */
#include "ui/scroll_view.hpp"

#include "ui/viewport.hpp"

#include <algorithm>
#include <ftxui/component/event.hpp>

namespace zelto::ui {

using namespace ftxui;

ScrollView::ScrollView(std::string new_output, Style marker_style)
    : new_output_(std::move(new_output))
    , marker_style_(std::move(marker_style)) {}

void ScrollView::append(Block block) {
    blocks_.push_back(std::move(block));
}

bool ScrollView::remove(const RowSource* block) {
    auto it = std::find_if(blocks_.begin(), blocks_.end(),
                           [&](const Block& b) { return b.get() == block; });
    if (it == blocks_.end()) return false;
    blocks_.erase(it);
    return true;
}

void ScrollView::clear() {
    blocks_.clear();
    top_ = 0;
    following_ = true;
    unseen_output_ = false;
}

bool ScrollView::contains(const RowSource* block) const {
    return std::any_of(blocks_.begin(), blocks_.end(),
                       [&](const Block& b) { return b.get() == block; });
}

void ScrollView::scroll_to_end() {
    // While following nothing is needed: the next layout moves top_ to the end by itself.
    if (!following_) unseen_output_ = true;
}

void ScrollView::return_to_end() {
    following_ = true;
    unseen_output_ = false;
}

void ScrollView::scroll_by(int rows) {
    // Example: 50 rows in a 20-row view give a last top of 30; scroll_by(5) from 28 clamps to 30
    // and follows the output again.
    const int last = std::max(0, total_ - height_);
    top_ = std::clamp(top_ + rows, 0, last);
    if (top_ == last)
        return_to_end();
    else
        following_ = false;
}

void ScrollView::scroll_home() {
    // Going through scroll_by keeps its rule: when everything fits the last top is 0 too, so Home
    // leaves the view following.
    scroll_by(-top_);
}

int ScrollView::current_top(int width) const {
    if (!following_) return top_;
    // Output that arrived since the last layout is in view while the view follows it.
    int total = 0;
    for (const auto& block : blocks_)
        total += block->line_count(width);
    return std::max(0, total - height_);
}

RowSource* ScrollView::focused_block() {
    return focused_block_at(current_top(content_width()));
}

RowSource* ScrollView::focused_block_at(int top) {
    const int width = content_width();
    const int bottom = top + height_;
    int start = 0;
    RowSource* found = nullptr;
    for (const auto& block : blocks_) {
        // Blocks starting at or below the bottom are not visited; of the rest, the last focusable
        // one with a row at or after `top` wins, so the lowest in view is marked.
        if (start >= bottom) break;
        const int rows = block->line_count(width);
        if (rows > 0 && start + rows > top && block->focusable()) found = block.get();
        start += rows;
    }
    return found;
}

std::optional<ScrollView::RowsInView> ScrollView::rows_in_view(const RowSource* block) {
    const int width = content_width();
    const int top = current_top(width);
    int start = 0;
    for (const auto& candidate : blocks_) {
        const int rows = candidate->line_count(width);
        if (candidate.get() == block) {
            // Both bounds are relative to the block: a block starting at row 40 with 10 rows, in a
            // view of rows 45 to 64, gives first 5 and end 10.
            const int first = std::max(top, start) - start;
            const int end = std::min(top + height_, start + rows) - start;
            if (first >= end) return std::nullopt;
            return RowsInView{width, first, end};
        }
        start += rows;
    }
    // A block that is not in the view's list also gives nothing.
    return std::nullopt;
}

Element ScrollView::Render() {
    const bool focused = Focused();
    // Whether the view has the focus is read now, while rendering, and handed to the layout done
    // at the width and height the callback receives.
    return viewport([this, focused](int width, int height) {
        return layout(width, height, focused);
    });
}

Element ScrollView::layout(int width, int height, bool focused) {
    // Rows added at the same width are new output; a new width only wraps the old anew.
    const int before = width == width_ ? total_ : -1;
    width_ = width;
    height_ = height;
    const int inner = content_width();
    total_ = 0;
    for (const auto& block : blocks_)
        total_ += block->line_count(inner);
    const int last_top = std::max(0, total_ - height);
    // When blocks were removed, top_ may sit at or past the new last top; the view then follows
    // the end again.
    if (!following_ && top_ >= last_top) return_to_end(); // the rest was removed
    if (!following_ && before >= 0 && total_ > before) unseen_output_ = true;
    top_ = following_ ? last_top : std::clamp(top_, 0, last_top);
    // The marker takes the bottom row only if another row is left; the height drops by one so no
    // block row hides under it.
    const bool marker = shows_new_output_marker() && height > 1;
    if (marker) --height;

    // Marking uses the top_ just settled, so the marked block matches the rows drawn in this
    // frame.
    RowSource* marked = focused ? focused_block_at(top_) : nullptr;
    Elements shown;
    int start = 0;
    for (const auto& block : blocks_) {
        const int rows = block->line_count(inner);
        const int first = std::max(top_, start);
        const int end = std::min(top_ + height, start + rows);
        if (first < end) {
            // One gutter element per row: an element drawn in two places shows in one only.
            const bool mark = block.get() == marked;
            for (auto& row : block->rows(inner, first - start, end - first))
                shown.push_back(hbox({mark ? text("▌") | bold : text(" "), std::move(row) | xflex}));
        }
        start += rows;
        // Stops once the view is full; blocks below are never asked for rows.
        if (start >= top_ + height) break;
    }
    // The filler pushes the marker to the bottom row when the blocks do not fill the view.
    shown.push_back(filler());
    if (marker) shown.push_back(marker_style_.apply(text(new_output_) | hcenter | xflex));
    return vbox(std::move(shown));
}

bool ScrollView::OnEvent(Event event) {
    // Keys count only with the focus; any other event returns false so a parent can take it.
    if (!Focused()) return false;
    if (event == Event::ArrowUp) scroll_by(-1);
    else if (event == Event::ArrowDown) scroll_by(1);
    else if (event == Event::PageUp) scroll_by(-PAGE_ROWS);
    else if (event == Event::PageDown) scroll_by(PAGE_ROWS);
    else if (event == Event::Home) scroll_home();
    else if (event == Event::End) return_to_end();
    else return false;
    return true;
}

} // namespace zelto::ui
