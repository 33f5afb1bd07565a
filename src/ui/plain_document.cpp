#include "ui/plain_document.hpp"

#include "ui/sanitize.hpp"

#include <algorithm>

namespace zelto::ui {

void PlainDocument::append(std::string_view chunk) {
    if (chunk.empty()) return;
    pending_ += chunk;
    std::size_t start = 0;
    for (std::size_t newline; (newline = pending_.find('\n', start)) != std::string::npos;
         start = newline + 1) {
        lines_.push_back(expand_tabs(
            sanitize_for_terminal(std::string_view(pending_).substr(start, newline - start))));
    }
    pending_.erase(0, start);
    tail_valid_ = false;
}

void PlainDocument::layout(int width) {
    width = std::max(1, width);
    if (width != width_) {
        width_ = width;
        rows_.clear();
        wrapped_ = 0;
        tail_valid_ = false;
    }
    for (; wrapped_ < lines_.size(); ++wrapped_) {
        auto rows = wrap_spans({{lines_[wrapped_], 0}}, width);
        for (auto& row : rows)
            rows_.push_back(std::move(row));
    }
    if (!tail_valid_) {
        tail_.clear();
        if (!pending_.empty())
            tail_ = wrap_spans({{expand_tabs(sanitize_for_terminal(pending_)), 0}}, width);
        tail_valid_ = true;
    }
}

int PlainDocument::line_count(int width) {
    layout(width);
    return static_cast<int>(rows_.size() + tail_.size());
}

const Line& PlainDocument::line(int width, int index) {
    static const Line blank;
    layout(width);
    if (index < 0) return blank;
    auto row = static_cast<std::size_t>(index);
    if (row < rows_.size()) return rows_[row];
    row -= rows_.size();
    return row < tail_.size() ? tail_[row] : blank;
}

std::vector<ftxui::Element> PlainDocument::render_rows(int width, int first, int count) {
    return render_rows_of(*this, width, first, count);
}

ftxui::Element PlainDocument::render(int width) {
    return ftxui::vbox(render_rows(width, 0, line_count(width)));
}

} // namespace zelto::ui
