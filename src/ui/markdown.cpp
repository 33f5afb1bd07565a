/*
 * Keeps one streamed Markdown answer as source text cut into segments, and parses and renders each
 * segment only when it is first needed. append() splits again only from the start of the last
 * segment, because only that segment can still change. index() lays out the first row of each
 * segment from indexed_ on, with a blank row between segments that show something, and line()
 * finds a row's segment by binary search over row_start_. Command numbers are counted from 1
 * within each segment and shifted by command_offset when rendered, so a segment's rows are built
 * again when its offset or the width changes.
 */
#include "ui/markdown.hpp"

#include "ui/markdown_render.hpp"
#include "ui/sanitize.hpp"

#include <algorithm>

namespace zelto::ui {

void MarkdownDocument::append(std::string_view chunk) {
    // An empty chunk changes nothing once a segment exists. The first append still goes on even
    // when it adds nothing, so the document always holds at least one segment, because
    // split_segments always returns its starting offset.
    if (chunk.empty() && !segments_.empty()) return;
    source_ += chunk;
    std::size_t from = 0;
    if (!segments_.empty()) {
        // The old text may have cut the last segment short, so that segment is dropped and split
        // again from its start. Segments before it keep their parse and their rows.
        from = segments_.back().begin;
        segments_.pop_back();
    }
    // The row start of the dropped segment is no longer valid, so indexing must resume at or
    // before it.
    indexed_ = std::min(indexed_, segments_.size());
    auto starts = md::split_segments(source_, from);
    for (std::size_t k = 0; k < starts.size(); ++k) {
        Segment segment;
        segment.begin = starts[k];
        segment.end = k + 1 < starts.size() ? starts[k + 1] : source_.size();
        segments_.push_back(std::move(segment));
    }
}

void MarkdownDocument::number_commands(md::CommandLineTest test) {
    command_test_ = std::move(test);
    for (auto& segment : segments_)
        segment.parsed = false;
    indexed_ = 0;
}

void MarkdownDocument::parse(Segment& segment) {
    if (segment.parsed) return;
    // Each segment is sanitised on its own. When md::parse refuses a segment because it is too
    // large or too deep, the segment keeps its sanitised text, to be wrapped as plain rows.
    std::string text = sanitize_for_terminal(
        std::string_view(source_).substr(segment.begin, segment.end - segment.begin));
    auto blocks = md::parse(text);
    segment.plain = !blocks;
    if (blocks) {
        segment.blocks = std::move(*blocks);
        segment.commands.clear();
        // These numbers run from 1 within the segment. index() supplies command_offset, so that
        // the rendered rows show numbers that count through the whole document.
        if (command_test_) segment.commands = md::number_commands(segment.blocks, command_test_);
    } else {
        segment.plain_text = std::move(text);
    }
    segment.parsed = true;
    // Makes segment_lines render again from the new parse.
    segment.width = -1;
}

const std::vector<Line>& MarkdownDocument::segment_lines(Segment& segment, int width) {
    parse(segment);
    // The rendered rows hold command numbers shifted by command_offset, so they are stale when
    // either the width or that offset has moved since they were built.
    if (segment.width != width || segment.lines_offset != segment.command_offset) {
        segment.lines = segment.plain
                            ? md::render_plain(segment.plain_text, width)
                            : md::render(segment.blocks, width, segment.command_offset);
        // Markers, quote bars and frames keep their columns however narrow the width.
        for (auto& line : segment.lines)
            if (line.width() > width) clip_to_width(line, width);
        segment.width = width;
        segment.lines_offset = segment.command_offset;
    }
    return segment.lines;
}

std::vector<std::string> MarkdownDocument::commands() {
    std::vector<std::string> all;
    for (auto& segment : segments_) {
        // commands() and command_count() parse every segment, including ones never indexed, so
        // they see every block appended so far.
        parse(segment);
        all.insert(all.end(), segment.commands.begin(), segment.commands.end());
    }
    return all;
}

std::size_t MarkdownDocument::command_count() {
    std::size_t count = 0;
    for (auto& segment : segments_) {
        parse(segment);
        count += segment.commands.size();
    }
    return count;
}

int MarkdownDocument::last_command_in(int width, int first, int end) {
    int last = 0;
    // The range is clamped to [0, line_count). A row outside any numbered block has command 0, so
    // an empty range gives 0.
    end = std::min(end, line_count(width));
    for (int row = std::max(0, first); row < end; ++row)
        last = std::max(last, line(width, row).command);
    return last;
}

void MarkdownDocument::index(int width) {
    width = std::max(1, width);
    // Segments before indexed_ keep their row_start_ unless the width changed, which starts the
    // layout again from segment 0.
    if (width != index_width_) {
        index_width_ = width;
        indexed_ = 0;
    }
    row_start_.resize(segments_.size());
    // A blank row goes between two segments that both show something.
    int row = indexed_ == 0 ? 0 : row_start_[indexed_ - 1];
    bool shown_before = false;
    // Starts from the row after the previous segment's last line. shown_before is true only when
    // some earlier segment showed a row, since an empty segment adds none.
    if (indexed_ > 0) {
        const auto& previous = segment_lines(segments_[indexed_ - 1], width);
        row += static_cast<int>(previous.size());
        shown_before = row > 0;
    }
    for (std::size_t k = indexed_; k < segments_.size(); ++k) {
        if (k > 0) {
            const Segment& before = segments_[k - 1];
            // The offset adds up the command counts of the segments before. The previous segment
            // was already parsed by segment_lines, either above or in the previous pass of this
            // loop.
            segments_[k].command_offset =
                before.command_offset + static_cast<int>(before.commands.size());
        }
        const auto& lines = segment_lines(segments_[k], width);
        // row_start_ points past the separator, so the blank row is the one just after the
        // previous segment's lines. Example: segments of 3 and 2 rows give row_start_ {0, 4} and 6
        // rows in all, with row 3 blank.
        if (!lines.empty() && shown_before) ++row;
        row_start_[k] = row;
        row += static_cast<int>(lines.size());
        shown_before = shown_before || !lines.empty();
    }
    indexed_ = segments_.size();
    total_rows_ = row;
}

int MarkdownDocument::line_count(int width) {
    index(width);
    return total_rows_;
}

int MarkdownDocument::final_line_count(int width) {
    index(width);
    // The last segment's first row, which counts the blank row before it.
    return row_start_.empty() ? 0 : row_start_.back();
}

const Line& MarkdownDocument::line(int width, int row) {
    // A shared empty line, returned for rows outside the document and for separator rows.
    static const Line blank;
    index(width);
    if (row < 0 || row >= total_rows_) return blank;
    // upper_bound finds the first segment that starts after row, so the segment before it holds
    // row. row_start_[0] is always 0, so the subtraction never goes below zero. With row_start_
    // {0, 4}, row 3 falls in segment 0 at offset 3, past its 3 lines, so the blank line is
    // returned.
    auto it = std::upper_bound(row_start_.begin(), row_start_.end(), row);
    auto k = static_cast<std::size_t>(it - row_start_.begin()) - 1;
    // Uses index_width_ rather than width, because index() raised any width below 1 to 1.
    const auto& lines = segment_lines(segments_[k], index_width_);
    int offset = row - row_start_[k];
    return offset < static_cast<int>(lines.size()) ? lines[static_cast<std::size_t>(offset)]
                                                   : blank;
}

std::vector<ftxui::Element> MarkdownDocument::render_rows(int width, int first, int count) {
    return render_rows_of(*this, width, first, count);
}

ftxui::Element MarkdownDocument::render(int width) {
    return ftxui::vbox(render_rows(width, 0, line_count(width)));
}

} // namespace zelto::ui
