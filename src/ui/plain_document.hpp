#pragma once

// Plain command output for the output area: sanitised line by line as it streams in and
// wrapped for the width, with the same row interface as MarkdownDocument.

#include "ui/text.hpp"

#include <cstddef>
#include <ftxui/dom/elements.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace zelto::ui {

class PlainDocument {
public:
    PlainDocument() = default;
    explicit PlainDocument(std::string_view text) { append(text); }

    // Complete lines are final: they are sanitised once and wrapped once per width. Only the
    // unfinished last line is looked at again.
    void append(std::string_view chunk);

    // Rows at `width` columns; a final newline adds no empty row.
    int line_count(int width);
    const Line& line(int width, int index);
    std::vector<ftxui::Element> render_rows(int width, int first, int count);
    ftxui::Element render(int width);

private:
    void layout(int width);

    std::string pending_;            // raw bytes after the last newline
    std::vector<std::string> lines_; // complete lines, sanitised, tabs expanded
    int width_ = -1;
    std::vector<Line> rows_; // rows of lines_[0, wrapped_) at width_
    std::size_t wrapped_ = 0;
    std::vector<Line> tail_; // rows of pending_ at width_
    bool tail_valid_ = false;
};

} // namespace zelto::ui
