#pragma once

// Plain command output for the output area: sanitised line by line as it streams in and
// wrapped for the width, with the same row interface as MarkdownDocument.
//
// A document keeps its first HEAD_LINES and its last TAIL_LINES lines and counts the lines
// between, shown as one line saying how many: a command printing millions of lines costs a
// bounded amount of memory and no more work per line than a copy.

#include "ui/text.hpp"

#include <cstddef>
#include <deque>
#include <ftxui/dom/elements.hpp>
#include "platform/terminal_text.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace zelto::ui {

using platform::ERROR_LINE_MARK;

class PlainDocument {
public:
    static constexpr std::size_t HEAD_LINES = 1000;
    static constexpr std::size_t TAIL_LINES = 10000;
    // An unfinished line is shown in lines of at most this many bytes once it is longer.
    static constexpr std::size_t LONG_LINE_PART = 16 * 1024;

    PlainDocument() = default;
    explicit PlainDocument(std::string_view text) { append(text); }

    // Complete lines are final: they are sanitised once and wrapped once per width. Only the
    // unfinished last line is looked at again, and it is never longer than LONG_LINE_PART:
    // a longer one goes on as lines of that size, so output without line breaks costs
    // linear time.
    void append(std::string_view chunk);

    // Rows at `width` columns; a final newline adds no empty row.
    int line_count(int width);
    const Line& line(int width, int index);
    std::vector<ftxui::Element> render_rows(int width, int first, int count);
    ftxui::Element render(int width);

    // The text shown, as a copy takes it: the kept lines, sanitised, with the line that
    // stands for the dropped ones.
    std::string text() const;
    // Lines dropped between the first and the last ones.
    std::size_t omitted() const { return omitted_; }

private:
    struct Entry {
        std::string text; // raw: sanitised when first laid out, which dropped lines never are
        bool error = false;
    };

    // Adds a finished line, in the error style when it is marked or `error` says so; whether
    // it is in the error style.
    bool add_line(std::string_view raw, bool error = false);
    void layout(int width);
    std::vector<Line> wrap_entry(const Entry& entry, int width) const;
    std::string omission_text() const;

    std::string pending_; // raw bytes after the last newline
    std::vector<Entry> head_;
    std::deque<Entry> tail_;
    std::size_t omitted_ = 0;

    int width_ = -1;
    std::vector<Line> head_rows_; // rows of head_[0, head_wrapped_)
    std::size_t head_wrapped_ = 0;
    std::vector<Line> omission_rows_;
    std::size_t omission_shown_ = 0; // the count omission_rows_ says
    std::deque<Line> tail_rows_;     // rows of tail_[0, tail_row_counts_.size())
    std::deque<int> tail_row_counts_;
    std::vector<Line> pending_rows_;
    bool pending_valid_ = false;
};

} // namespace zelto::ui
