/*
 * Holds streamed plain output as lines: it keeps the first HEAD_LINES lines, then a bounded tail
 * of the latest ones, counts the lines dropped between them, and holds the unfinished last line
 * apart. append splits chunks into lines, and layout wraps them lazily for a width, caching rows
 * for each part and discarding them all when the width changes. line_count and line then index one
 * row sequence: head rows, the omission notice, tail rows, then pending rows. A line whose text
 * contains ERROR_LINE_MARK is an error line; the mark is stripped and turned into the error
 * attribute.
 */
#include "ui/plain_document.hpp"

#include "i18n/manager.hpp"
#include "platform/utf8.hpp"
#include "ui/sanitize.hpp"

#include <algorithm>

namespace zelto::ui {

namespace {

// Every mark byte is removed wherever it occurs, and `marked` tells whether any was found.
std::string without_mark(std::string_view raw, bool& marked) {
    std::string text(raw);
    const auto kept = std::remove(text.begin(), text.end(), ERROR_LINE_MARK);
    marked = kept != text.end();
    text.erase(kept, text.end());
    return text;
}

} // namespace

void PlainDocument::append(std::string_view chunk) {
    if (chunk.empty()) return;
    // Earlier pending text was searched already and held no newline, so the search resumes at its
    // end.
    std::size_t scan = pending_.size(); // what came before was searched already
    pending_ += chunk;
    std::size_t start = 0;
    for (std::size_t newline; (newline = pending_.find('\n', scan)) != std::string::npos;
         start = scan = newline + 1)
        add_line(std::string_view(pending_).substr(start, newline - start));
    // An unfinished line past LONG_LINE_PART goes on in lines of that size: waiting for its
    // end would sanitise and wrap the whole growing line again for every frame.
    bool error_line = false;
    // Only the unfinished rest after the last newline is cut up here.
    while (pending_.size() - start > LONG_LINE_PART) {
        // Never inside a UTF-8 sequence.
        const std::string_view part =
            platform::utf8_prefix(std::string_view(pending_).substr(start), LONG_LINE_PART);
        // The mark may sit only in the first part, so the error flag is carried into the later
        // parts.
        error_line = add_line(part, error_line);
        start += part.size();
    }
    // Only the unfinished rest stays pending.
    pending_.erase(0, start);
    // The rest of a command's error line keeps its mark.
    if (error_line) pending_.insert(pending_.begin(), ERROR_LINE_MARK);
    // Pending rows are rewrapped at the next layout.
    pending_valid_ = false;
}

bool PlainDocument::add_line(std::string_view raw, bool error) {
    Entry entry;
    entry.text = without_mark(raw, entry.error);
    entry.error = entry.error || error;
    const bool added_error = entry.error;
    // The head fills first, and every later line goes to the tail.
    if (head_.size() < HEAD_LINES) {
        head_.push_back(std::move(entry));
        return added_error;
    }
    tail_.push_back(std::move(entry));
    if (tail_.size() <= TAIL_LINES) return added_error;
    tail_.pop_front();
    ++omitted_;
    // Cached rows exist only for tail entries already laid out, in order from the front. When
    // there are any, the front count belongs to the entry just dropped, and its rows are dropped
    // with it.
    if (!tail_row_counts_.empty()) {
        tail_rows_.erase(tail_rows_.begin(), tail_rows_.begin() + tail_row_counts_.front());
        tail_row_counts_.pop_front();
    }
    return added_error;
}

std::vector<Line> PlainDocument::wrap_entry(const Entry& entry, int width) const {
    // Entries are stored raw and sanitised only when wrapped.
    const std::uint16_t attrs = entry.error ? attr::ERROR : 0;
    return wrap_spans({{expand_tabs(sanitize_for_terminal(entry.text)), attrs}}, width);
}

std::string PlainDocument::omission_text() const {
    return i18n::_("… {count} lines not shown …", {{"count", std::to_string(omitted_)}});
}

void PlainDocument::layout(int width) {
    width = std::max(1, width);
    // A new width discards every cached row. Resetting omission_shown_ forces the notice to be
    // rewrapped whenever lines have been omitted.
    if (width != width_) {
        width_ = width;
        head_rows_.clear();
        head_wrapped_ = 0;
        omission_shown_ = 0;
        tail_rows_.clear();
        tail_row_counts_.clear();
        pending_valid_ = false;
    }
    for (; head_wrapped_ < head_.size(); ++head_wrapped_)
        for (auto& row : wrap_entry(head_[head_wrapped_], width))
            head_rows_.push_back(std::move(row));
    // The notice text holds the count, so it is rewrapped only when the count changes.
    if (omission_shown_ != omitted_) {
        omission_rows_ = wrap_spans({{omission_text(), attr::FRAME}}, width);
        omission_shown_ = omitted_;
    }
    // The number of cached counts is also the index of the next tail entry to wrap.
    while (tail_row_counts_.size() < tail_.size()) {
        auto rows = wrap_entry(tail_[tail_row_counts_.size()], width);
        tail_row_counts_.push_back(static_cast<int>(rows.size()));
        for (auto& row : rows)
            tail_rows_.push_back(std::move(row));
    }
    if (!pending_valid_) {
        pending_rows_.clear();
        if (!pending_.empty()) {
            Entry entry;
            entry.text = without_mark(pending_, entry.error);
            pending_rows_ = wrap_entry(entry, width);
        }
        pending_valid_ = true;
    }
}

int PlainDocument::line_count(int width) {
    layout(width);
    const std::size_t omission = omitted_ ? omission_rows_.size() : 0;
    return static_cast<int>(head_rows_.size() + omission + tail_rows_.size() +
                            pending_rows_.size());
}

// The returned reference is valid only until the next append or layout changes the cached rows. An
// index out of range gives a static empty line.
const Line& PlainDocument::line(int width, int index) {
    static const Line blank;
    layout(width);
    if (index < 0) return blank;
    auto row = static_cast<std::size_t>(index);
    if (row < head_rows_.size()) return head_rows_[row];
    row -= head_rows_.size();
    if (omitted_) {
        if (row < omission_rows_.size()) return omission_rows_[row];
        row -= omission_rows_.size();
    }
    if (row < tail_rows_.size()) return tail_rows_[row];
    row -= tail_rows_.size();
    return row < pending_rows_.size() ? pending_rows_[row] : blank;
}

std::vector<ftxui::Element> PlainDocument::render_rows(int width, int first, int count) {
    return render_rows_of(*this, width, first, count);
}

ftxui::Element PlainDocument::render(int width) {
    return ftxui::vbox(render_rows(width, 0, line_count(width)));
}

// Entries become lines ending in newlines, while the pending rest is added without one; any marks
// in it are stripped and its error flag is ignored.
std::string PlainDocument::text() const {
    std::string out;
    auto add = [&out](const std::string& line) {
        out += expand_tabs(sanitize_for_terminal(line));
        out += '\n';
    };
    for (const auto& entry : head_)
        add(entry.text);
    if (omitted_) add(omission_text());
    for (const auto& entry : tail_)
        add(entry.text);
    bool error = false;
    out += expand_tabs(sanitize_for_terminal(without_mark(pending_, error)));
    return out;
}

} // namespace zelto::ui
