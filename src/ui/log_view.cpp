#include "ui/log_view.hpp"

#include "ui/scroll_window.hpp"
#include "ui/text.hpp"
#include "ui/viewport.hpp"

#include <algorithm>
#include <ftxui/component/event.hpp>

namespace zelto::ui {
namespace {

using namespace ftxui;

// The marker column of the focused view.
constexpr int MARKER_WIDTH = 1;

class LogViewImpl : public ComponentBase {
public:
    LogViewImpl(const std::vector<std::string>* lines, LogViewOptions options)
        : lines_(lines)
        , options_(std::move(options)) {}

    Element Render() override {
        const bool focused = Focused();
        auto rows = [this, focused](int width, int height) {
            return layout(width - MARKER_WIDTH, height, focused);
        };
        return options_.style.apply(viewport(rows) | reflect(box_));
    }

    bool OnEvent(Event event) override {
        if (clicked_in(event, box_)) {
            TakeFocus();
            return true;
        }
        if (event.is_mouse()) {
            const int rows = wheel_rows(event, box_);
            if (rows != 0) scroll_to(top_ + rows);
            return rows != 0;
        }
        if (!Focused()) return false;
        const int page = std::max(1, height_ - 1);
        if (event == Event::ArrowUp)
            scroll_to(top_ - 1);
        else if (event == Event::ArrowDown)
            scroll_to(top_ + 1);
        else if (event == Event::PageUp)
            scroll_to(top_ - page);
        else if (event == Event::PageDown)
            scroll_to(top_ + page);
        else if (event == Event::Home)
            scroll_to(0);
        else if (event == Event::End)
            scroll_to(total_rows());
        else
            return false;
        return true;
    }

    bool Focusable() const override { return true; }

private:
    // Rows in all, as last counted: scrolling between frames works on these.
    int total_rows() const { return ends_.empty() ? 0 : ends_.back(); }

    // Following is decided here, against the rows there are now: a line that arrives later
    // must not count as the user having scrolled away from the end.
    void scroll_to(int top) {
        top_ = clamp_top(top, height_, total_rows());
        following_ = top_ == last_top(height_, total_rows());
    }

    std::string safe_line(std::size_t index) const {
        return expand_tabs(sanitize_for_terminal((*lines_)[index]));
    }

    std::vector<LineRange> ranges_of(const std::string& safe, int width) const {
        return wrap_ranges(options_.shown_text ? options_.shown_text(safe) : safe, width);
    }

    // Brings the row counts up to date with the lines: each line is wrapped once for a width,
    // when it arrives; all again when the width changes or the lines were replaced.
    void count_rows(int width) {
        const bool replaced = ends_.size() > lines_->size() ||
                              (!ends_.empty() && (*lines_)[ends_.size() - 1] != last_counted_);
        if (width != counted_width_ || replaced) {
            ends_.clear();
            counted_width_ = width;
        }
        if (ends_.size() == lines_->size()) return; // nothing new: the usual frame
        int total = total_rows();
        for (std::size_t i = ends_.size(); i < lines_->size(); ++i) {
            total += static_cast<int>(ranges_of(safe_line(i), width).size());
            ends_.push_back(total);
        }
        last_counted_ = lines_->back();
    }

    Element layout(int width, int height, bool focused) {
        width = std::max(1, width);
        height_ = height;
        count_rows(width);
        const int total = total_rows();
        top_ = following_ ? last_top(height, total) : clamp_top(top_, height, total);
        // A log cleared or shrunk under a view that was scrolled up shows its end again.
        if (top_ == last_top(height, total)) following_ = true;

        Elements rows;
        // The line holding the first row in view, then rows until the view is full.
        auto line = std::upper_bound(ends_.begin(), ends_.end(), top_) - ends_.begin();
        int row = line == 0 ? 0 : ends_[line - 1];
        for (; static_cast<std::size_t>(line) < ends_.size() && row < top_ + height; ++line) {
            const std::string safe = safe_line(static_cast<std::size_t>(line));
            for (const auto& range : ranges_of(safe, width)) {
                if (row >= top_ && row < top_ + height)
                    rows.push_back(hbox({marker(focused), clip(render_range(safe, range))}));
                ++row;
            }
        }
        rows.push_back(filler());
        return vbox(std::move(rows));
    }

    // A new element for every row: an element drawn in two places is drawn in one.
    static Element marker(bool focused) { return focused ? text("▌") | bold : text(" "); }

    Element render_range(const std::string& safe, LineRange range) const {
        if (options_.render_range) return options_.render_range(safe, range.begin, range.end);
        return text(safe.substr(range.begin, range.end - range.begin));
    }

    const std::vector<std::string>* lines_;
    LogViewOptions options_;
    Box box_;
    int top_ = 0;
    int height_ = 0;
    bool following_ = true;
    // Rows through each line at counted_width_, and the last line counted, to tell when the
    // caller replaced the lines between frames.
    std::vector<int> ends_;
    int counted_width_ = -1;
    std::string last_counted_;
};

} // namespace

Component LogView(const std::vector<std::string>* lines, LogViewOptions options) {
    return std::make_shared<LogViewImpl>(lines, std::move(options));
}

} // namespace zelto::ui
