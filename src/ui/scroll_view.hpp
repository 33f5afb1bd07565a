#pragma once

// A vertically scrolling, focusable list of blocks that builds elements only for the rows in
// view, so a long conversation costs no more per frame than a short one.
//
// Each block tells how many rows it has at a width and gives elements for a range of them.
// While the view has the focus it takes Up/Down (one row), Page Up/Page Down (ten rows),
// Home and End, and marks its focused block, the lowest block with a row in view, in the
// left column: that is the block a copy action takes.
// Blocks that are not focusable are never marked.
//
// The view follows the output while it is at the end: rows added at the bottom come into
// view. Once the user scrolls up it stays where it is, and new output raises a one-row marker
// at the bottom instead, until the user comes back to the end (End, or scrolling down to it).

#include "ui/stylesheet.hpp"

#include <ftxui/component/component_base.hpp>
#include <ftxui/dom/elements.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zelto::ui {

class RowSource {
public:
    virtual ~RowSource() = default;
    virtual int line_count(int width) = 0;
    // Elements for rows [first, first + count), clipped to the block.
    virtual std::vector<ftxui::Element> rows(int width, int first, int count) = 0;
    // Whether the view's focus can rest on the block (decorations cannot).
    virtual bool focusable() const { return true; }
};

class ScrollView : public ftxui::ComponentBase {
public:
    using Block = std::shared_ptr<RowSource>;

    static constexpr int PAGE_ROWS = 10;
    // The left column holding the focus marker.
    static constexpr int GUTTER = 1;

    // `new_output` labels the marker that shows output arrived below the rows in view.
    explicit ScrollView(std::string new_output = {}, Style marker_style = {});

    void append(Block block);
    // False when the block is not in the view.
    bool remove(const RowSource* block);
    void clear();
    bool contains(const RowSource* block) const;
    const std::vector<Block>& blocks() const { return blocks_; }

    // New output wants to be seen: it is, at the next layout, while the view follows the
    // output; otherwise the marker shows.
    void scroll_to_end();
    // The user's way back to the end: the view follows the output again.
    void return_to_end();
    // User scrolling; reaching the end follows the output again.
    void scroll_by(int rows);
    void scroll_home();
    bool following() const { return following_; }
    bool shows_new_output_marker() const { return !following_ && unseen_output_; }

    // The block marked while the view has the focus (null when empty).
    RowSource* focused_block();

    // Which of a block's rows are in view, at the width they are laid out for.
    struct RowsInView {
        int width = 0;
        int first = 0;
        int end = 0;
    };
    // Nothing when none of the block's rows are in view.
    std::optional<RowsInView> rows_in_view(const RowSource* block);

    ftxui::Element Render() override;
    bool OnEvent(ftxui::Event event) override;
    bool Focusable() const override { return true; }

private:
    ftxui::Element layout(int width, int height, bool focused);
    int content_width() const { return std::max(1, width_ - GUTTER); }
    // The first row in view, by the last layout's height (at the end while following).
    int current_top(int width) const;
    // The lowest focusable block with a row in view when the view starts at row `top`.
    RowSource* focused_block_at(int top);

    std::vector<Block> blocks_;
    int top_ = 0;
    int total_ = 0;
    int width_ = 80;
    int height_ = 24;
    bool following_ = true;
    // Output arrived since the user scrolled away from the end.
    bool unseen_output_ = false;
    std::string new_output_;
    Style marker_style_;
};

} // namespace zelto::ui
