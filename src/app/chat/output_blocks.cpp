/*
 * Draws the output area's blocks row by row for a given width. OutputBlock resolves its style from
 * its classes and removes the border from that style, so it can draw the frame itself around the
 * rows a subclass returns from content_line_count and content_rows, followed by a blank margin.
 * OutputLine holds plain text. MarkdownOutput holds Markdown that it re-renders after a debounce,
 * and past MARKDOWN_LIMIT it shows the rest as plain text. LogoBlock draws the logo variant for
 * the width. Row indexes passed to rows count from the block's top, with the border included.
 */
#include "app/chat/output_blocks.hpp"

#include "app/chat/logo.hpp"
#include "i18n/manager.hpp"

#include <algorithm>
#include <array>
#include <chrono>

namespace zelto::app {

using namespace ftxui;
using i18n::_;

namespace {

struct FrameGlyphs {
    std::string_view top_left, top_right, bottom_left, bottom_right, horizontal, vertical;
};

// Light, None and any other kind all use the light glyphs.
FrameGlyphs glyphs_of(ui::BorderKind kind) {
    switch (kind) {
    case ui::BorderKind::Rounded:
        return {"╭", "╮", "╰", "╯", "─", "│"};
    case ui::BorderKind::Heavy:
        return {"┏", "┓", "┗", "┛", "━", "┃"};
    case ui::BorderKind::Double:
        return {"╔", "╗", "╚", "╝", "═", "║"};
    case ui::BorderKind::Dashed:
        return {"┌", "┐", "└", "┘", "╌", "╎"};
    default:
        return {"┌", "┐", "└", "┘", "─", "│"};
    }
}

// A count of zero or less gives an empty string.
std::string repeat(std::string_view glyph, int times) {
    std::string out;
    for (int i = 0; i < times; ++i)
        out += glyph;
    return out;
}

} // namespace

// ---- OutputBlock ----------------------------------------------------------------------------

OutputBlock::OutputBlock(std::vector<std::string> classes, const ui::Stylesheet& sheet)
    : classes_(std::move(classes)) {
    // The border and its colour are taken out of the style, so applying style_ to a line never
    // draws a second frame. A None border counts as no border.
    style_ = sheet.lookup({}, classes_);
    if (style_.border && *style_.border != ui::BorderKind::None) border_ = style_.border;
    border_colour_ = style_.border_colour;
    style_.border.reset();
    style_.border_colour.reset();
    // Command-line blocks have no margin row under them.
    if (has_class(COMMAND_LINE_CLASS)) margin_ = 0;
}

bool OutputBlock::has_class(std::string_view name) const {
    return std::find(classes_.begin(), classes_.end(), name) != classes_.end();
}

bool OutputBlock::action_copy(const std::function<void(std::string_view)>& copy) const {
    const std::string content = get_content();
    // Empty content copies nothing and reports false. Otherwise copy_heading_ comes before the
    // content.
    if (content.empty()) return false;
    copy(copy_heading_.empty() ? content : copy_heading_ + content);
    return true;
}

int OutputBlock::inner_width(int width) const {
    // A frame takes four columns, a glyph and a space on each side. The result is at least 1, so
    // width 3 with a border gives 1.
    return std::max(1, border_ ? width - 4 : width);
}

int OutputBlock::last_command_in(int width, int first, int end) {
    // Row indexes are shifted past the top border into content coordinates.
    const int offset = border_ ? 1 : 0; // rows above the content
    return content_last_command_in(inner_width(width), first - offset, end - offset);
}

int OutputBlock::line_count(int width) {
    // Five content rows with a border and margin 1 make 5+2+1 = 8 rows.
    return content_line_count(inner_width(width)) + (border_ ? 2 : 0) + margin_;
}

Element OutputBlock::frame_row(Element row, std::string_view left, std::string_view right) const {
    auto edge = [&](std::string_view glyphs) {
        Element e = text(std::string(glyphs));
        // Only the edge glyphs take the border colour; the content keeps its own style.
        return border_colour_ ? e | color(*border_colour_) : e;
    };
    return hbox({edge(left), std::move(row) | xflex, edge(right)});
}

// Rows of a framed block: the top border, the content, the bottom border; then the margin.
std::vector<Element> OutputBlock::rows(int width, int first, int count) {
    const int inner = inner_width(width);
    const int content = content_line_count(inner);
    const int offset = border_ ? 1 : 0; // rows above the content
    // Example: 3 content rows with a border and margin 1 give row 0 top, rows 1..3 content, row 4
    // bottom and row 5 margin. With first=2 and count=10, end=6, content rows 1..2 are drawn, then
    // the bottom border and one margin row.
    const int framed = content + 2 * offset;
    const int end = std::min(first + count, framed + margin_);
    std::vector<Element> out;
    if (first >= end) return out;

    const FrameGlyphs g = glyphs_of(border_.value_or(ui::BorderKind::Light));
    // The rule is inner+2 wide, because the side rows add a space next to each vertical glyph.
    const std::string rule = repeat(g.horizontal, inner + 2);
    if (border_ && first == 0)
        out.push_back(frame_row(text(""), std::string(g.top_left) + rule, g.top_right));
    const int from = std::max(first - offset, 0);
    const int to = std::min(end - offset, content);
    if (from < to)
        for (auto& line : content_rows(inner, from, to - from))
            out.push_back(border_ ? frame_row(style_.apply(std::move(line)),
                                              std::string(g.vertical) + " ",
                                              " " + std::string(g.vertical))
                                  : style_.apply(std::move(line)));
    // The bottom border sits at row content+1 and is drawn only when that row falls within [first,
    // end).
    if (border_ && first <= content + 1 && content + 1 < end)
        out.push_back(frame_row(text(""), std::string(g.bottom_left) + rule, g.bottom_right));
    for (int row = std::max(first, framed); row < end; ++row)
        out.push_back(text(""));
    return out;
}

// ---- OutputLine -----------------------------------------------------------------------------

OutputLine::OutputLine(std::string text, const ui::Stylesheet& sheet, bool command_line)
    : OutputBlock(command_line ? std::vector<std::string>{std::string(OUTPUT_LINE_CLASS),
                                                          std::string(COMMAND_LINE_CLASS)}
                               : std::vector<std::string>{std::string(OUTPUT_LINE_CLASS)},
                  sheet) {
    // The constructor appends to a fresh document.
    append(text);
}

void OutputLine::update(std::string text) {
    // update replaces the whole document; append extends it.
    document_ = ui::PlainDocument(text);
}

void OutputLine::append(std::string_view text) {
    document_.append(text);
}

// ---- MarkdownOutput -------------------------------------------------------------------------

MarkdownOutput::MarkdownOutput(std::string markdown, const ui::Stylesheet& sheet, RenderHost* host,
                               std::string extra_class)
    : OutputBlock(extra_class.empty()
                      ? std::vector<std::string>{std::string(LLM_OUTPUT_CLASS)}
                      : std::vector<std::string>{std::string(LLM_OUTPUT_CLASS), extra_class},
                  sheet)
    , host_(host) {
    // The first text goes straight into the document, bypassing the debounce.
    take(markdown);
    // The first text shows at once: a new block is never empty on screen.
    document_.append(current_content_);
}

void MarkdownOutput::update_markdown(std::string markdown) {
    current_content_.clear();
    // A full replacement also drops the plain-text overflow, so the limit applies anew.
    overflow_.reset();
    take(markdown);
    source_changed();
}

void MarkdownOutput::append_markdown(std::string_view markdown) {
    take(markdown);
    source_changed();
}

// Once overflow exists, all later text goes there. Example: with room 10 and input
// "ab\ncdefghijkl", the last newline in the first 10 characters is at 2, so "ab\n" is kept and the
// rest overflows. With no newline in that span everything overflows.
void MarkdownOutput::take(std::string_view markdown) {
    if (!overflow_) {
        // min keeps the unsigned subtraction from wrapping when the content is already at the
        // limit.
        const std::size_t room = MARKDOWN_LIMIT - std::min(MARKDOWN_LIMIT, current_content_.size());
        if (markdown.size() <= room) {
            current_content_ += markdown;
            return;
        }
        // Cut at a line end, so that no Markdown line is split between the two parts.
        auto cut = markdown.substr(0, room).rfind('\n');
        cut = cut == std::string_view::npos ? 0 : cut + 1;
        current_content_ += markdown.substr(0, cut);
        markdown.remove_prefix(cut);
        overflow_.emplace();
    }
    overflow_->append(markdown);
}

std::string MarkdownOutput::get_content() const {
    if (!overflow_) return current_content_;
    return current_content_ + overflow_->text();
}

int MarkdownOutput::overflow_line_count(int width) {
    // One row for the line that says the rest is plain text.
    return overflow_ ? 1 + overflow_->line_count(width) : 0;
}

void MarkdownOutput::source_changed() {
    // Without a host, or before the UI runs, the change is applied at once.
    if (!host_ || !host_->ui_running()) {
        apply_pending();
        return;
    }
    // Re-arming the single timer with expires_at cancels any pending wait. That wait then ends
    // with an error code and returns, so only the latest wait can render.
    const TimePoint due = debounce_.schedule(Clock::now(), host_->render_generation());
    if (!timer_) timer_.emplace(host_->executor());
    timer_->expires_at(due);
    // The weak pointer lets a destroyed block's timer callback do nothing. It also means the block
    // must be owned by a shared_ptr for any debounced render to happen.
    timer_->async_wait([weak = weak_from_this()](boost::system::error_code ec) {
        auto self = weak.lock();
        if (ec || !self) return;
        const auto verdict =
            self->debounce_.on_timer(Clock::now(), self->host_->render_generation());
        if (verdict == MarkdownRenderDebounce::Verdict::render) self->apply_pending();
    });
}

void MarkdownOutput::apply_pending() {
    const auto started = Clock::now();
    // If the new text extends what the document holds, only the tail is appended: source "ab" and
    // content "abc" append "c". Otherwise the document is rebuilt and command numbering is
    // reapplied.
    if (current_content_.starts_with(document_.source())) {
        document_.append(std::string_view(current_content_).substr(document_.source().size()));
    } else {
        document_ = ui::MarkdownDocument();
        document_.number_commands(command_test_);
        document_.append(current_content_);
    }
    // Lay out now, for the width last drawn, so that the time measured is the render's.
    document_.line_count(last_width_);
    const Seconds took = Clock::now() - started;
    // Without a host there is nothing to report the timing to or redraw.
    if (!host_) return;
    debounce_.record_render_duration(took);
    host_->report_markdown_render_duration(took);
    host_->request_redraw();
}

void MarkdownOutput::number_commands(ui::md::CommandLineTest test) {
    command_test_ = std::move(test);
    // The test is kept so a rebuilt document gets the same numbering.
    document_.number_commands(command_test_);
}

void MarkdownOutput::cancel_pending_render() {
    // Both the debounce state and the timer are cancelled, so no render is still queued.
    debounce_.cancel();
    if (timer_) timer_->cancel();
}

int MarkdownOutput::content_line_count(int width) {
    // The width is remembered so apply_pending lays out for the width last drawn.
    last_width_ = width;
    return document_.line_count(width) + overflow_line_count(width);
}

std::vector<Element> MarkdownOutput::content_rows(int width, int first, int count) {
    const int markdown_rows = document_.line_count(width);
    std::vector<Element> rows = document_.render_rows(width, first, count);
    if (!overflow_) return rows;
    const int end = first + count;
    // Markdown fills rows 0..m-1, the notice is row m and plain rows start at m+1. With m=10,
    // first=8 and count=5, this gives Markdown rows 8 and 9, the notice, then plain rows 0 and 1.
    if (first <= markdown_rows && markdown_rows < end)
        rows.push_back(text(_("(A long answer: the rest is shown as plain text.)")) | dim);
    const int plain_first = std::max(0, first - markdown_rows - 1);
    const int plain_end = std::max(0, end - markdown_rows - 1);
    for (auto& row : overflow_->render_rows(width, plain_first, plain_end - plain_first))
        rows.push_back(std::move(row));
    return rows;
}

// ---- LogoBlock ------------------------------------------------------------------------------

LogoBlock::LogoBlock(bool true_colour, const ui::Stylesheet& sheet)
    : true_colour_(true_colour)
    , style_(sheet.lookup(LOGO_ID)) {
    // The logo is drawn without a frame.
    style_.border.reset();
}

int LogoBlock::line_count(int width) {
    // The drawing and one blank row under it.
    return static_cast<int>(logo_lines(logo_variant_for(width)).size()) + 1;
}

std::vector<Element> LogoBlock::rows(int width, int first, int count) {
    Elements all = logo_rows(logo_variant_for(width), true_colour_);
    all.push_back(text(""));
    std::vector<Element> out;
    // Requested rows outside the drawing are skipped, so a negative first or an overlong count is
    // clamped.
    for (int row = std::max(0, first); row < std::min<int>(first + count, all.size()); ++row)
        out.push_back(style_.apply(all[static_cast<std::size_t>(row)]));
    return out;
}

} // namespace zelto::app
