/*
 * Lays out the block model as screen rows for a given width. render_sequence walks a list of
 * blocks and hands each one to render_block, which dispatches on its kind. Quotes and lists render
 * their children into a separate buffer at a narrower width, then append_prefixed copies those
 * rows behind a bar or a marker. Context carries the command offset down to every code block, and
 * list_depth picks the bullet glyph. Tables get column widths from column_widths; when the width
 * is too small for a grid, each row falls back to a single wrapped line.
 */
#include "ui/markdown_render.hpp"

#include <algorithm>
#include <numeric>
#include <string>

namespace zelto::ui::md {

namespace {

using Lines = std::vector<Line>;

// A negative count gives an empty string; the max guards the reserve against a negative size.
std::string repeat(std::string_view piece, int count) {
    std::string out;
    out.reserve(piece.size() * static_cast<std::size_t>(std::max(0, count)));
    for (int k = 0; k < count; ++k)
        out += piece;
    return out;
}

// Moves `inner` into `out` behind a prefix: `first` on the first row, `rest` on the others.
// `blank_rest` replaces `rest` on empty rows so that they carry no trailing spaces.
void append_prefixed(Lines& out, Lines&& inner, const Span& first, const Span& rest,
                     const Span& blank_rest) {
    // Each row keeps its command number, so rows of a numbered code block inside a quote or list
    // still carry it. The first row takes `first` even when it is empty.
    for (std::size_t k = 0; k < inner.size(); ++k) {
        Line line;
        line.command = inner[k].command;
        const Span& prefix = k == 0 ? first : (inner[k].spans.empty() ? blank_rest : rest);
        line.spans.reserve(inner[k].spans.size() + 1);
        // A prefix with empty text adds no span, so a list's blank continuation rows get no
        // indentation at all.
        if (!prefix.text.empty()) line.spans.push_back(prefix);
        for (auto& span : inner[k].spans)
            line.spans.push_back(std::move(span));
        out.push_back(std::move(line));
    }
}

// What every block of one render shares.
struct Context {
    // Added to each code block's own command number when its label and rows are numbered.
    int command_offset = 0;
};

void render_block(const Block& block, int width, int list_depth, const Context& context,
                  Lines& out);

// A loose sequence has a blank row between sibling blocks. The top level and quotes are loose,
// while Item children are tight unless their list is loose.
void render_sequence(const std::vector<Block>& blocks, int width, bool loose, int list_depth,
                     const Context& context, Lines& out) {
    for (std::size_t k = 0; k < blocks.size(); ++k) {
        if (k > 0 && loose) out.emplace_back();
        render_block(blocks[k], width, list_depth, context, out);
    }
}

void render_heading(const Block& block, int width, Lines& out) {
    Runs runs = block.runs;
    // The runs are copied so the block stays unchanged. Every heading is bold, and level 1 is also
    // underlined.
    std::uint16_t extra = attr::HEADING | attr::BOLD | (block.level == 1 ? attr::UNDERLINE : 0);
    for (auto& run : runs)
        run.attrs |= extra;
    for (auto& line : wrap_spans(runs, width))
        out.push_back(std::move(line));
}

// No border: a mouse selection of the code would copy it. The language goes on a top row
// and a background marks the block instead, with an empty row of it below the code.
// A suggested command's number goes before the language: "[2] bash".
void render_code(const Block& block, int width, const Context& context, Lines& out) {
    std::string code;
    for (const auto& run : block.runs)
        code += run.text;
    // Only one trailing newline is dropped, so the code ends without an empty row; the empty
    // background row pushed last forms the bottom margin.
    if (!code.empty() && code.back() == '\n') code.pop_back();
    code = expand_tabs(code, 4);
    // Zero means the block is not a command. For example, command 2 with offset 3 is shown as
    // "[5]".
    const int number = block.command > 0 ? block.command + context.command_offset : 0;
    std::string label = number > 0 ? "[" + std::to_string(number) + "]" : std::string();
    if (!block.language.empty()) label += (label.empty() ? "" : " ") + block.language;
    // The label is kept to its first wrapped row, so it always fills exactly one row.
    if (!label.empty()) label = wrap(label, width, WrapMode::Characters).front();
    // This row is pushed even when the label is empty, so the background always starts one row
    // above the code.
    out.push_back({{{std::move(label), attr::FRAME | attr::BOLD | attr::CODE_BLOCK}}, number});
    // Character wrapping breaks code anywhere, never at blanks, and every row carries the command
    // number.
    for (auto range : wrap_ranges(code, width, WrapMode::Characters))
        out.push_back({{{code.substr(range.begin, range.end - range.begin),
                         attr::CODE | attr::CODE_BLOCK}},
                       number});
    out.push_back({{{"", attr::CODE_BLOCK}}, number});
}

void render_quote(const Block& block, int width, int list_depth, const Context& context,
                  Lines& out) {
    Lines inner;
    // Two columns are taken by the "│ " prefix, and max(1) keeps the width positive on very narrow
    // views.
    render_sequence(block.children, std::max(1, width - 2), true, list_depth, context, inner);
    // An empty quote still shows one bar row.
    if (inner.empty()) inner.emplace_back();
    Span bar{"\u2502 ", attr::QUOTE};
    // Blank inner rows get a bare bar without the trailing space.
    append_prefixed(out, std::move(inner), bar, bar, {"\u2502", attr::QUOTE});
}

void render_list(const Block& block, int width, int list_depth, const Context& context,
                 Lines& out) {
    // Bullets cycle by depth: depth 0 gets •, depth 1 gets ◦, depth 2 gets ▪, and depth 3 starts
    // over with •.
    static const char* const bullets[] = {"\u2022", "\u25E6", "\u25AA"};
    std::vector<std::string> markers;
    markers.reserve(block.children.size());
    int marker_width = 0;
    for (std::size_t k = 0; k < block.children.size(); ++k) {
        // Ordered markers count up from start. For example, start 9 with three items gives "9.",
        // "10." and "11.", so marker_width becomes 3.
        std::string marker = block.ordered ? std::to_string(block.start + k) + block.delimiter
                                           : std::string(bullets[list_depth % 3]);
        if (block.children[k].task != 0) marker += block.children[k].task == 'x' ? " [x]" : " [ ]";
        marker_width = std::max(marker_width, display_width(marker));
        markers.push_back(std::move(marker));
    }
    // One extra column separates the widest marker from the text, so pad is always at least 1.
    marker_width += 1;
    const Span indent{std::string(static_cast<std::size_t>(marker_width), ' '), 0};
    for (std::size_t k = 0; k < block.children.size(); ++k) {
        // In a loose list, items are separated by blank rows and their children are also rendered
        // loose.
        if (k > 0 && !block.tight) out.emplace_back();
        Lines inner;
        render_sequence(block.children[k].children, std::max(1, width - marker_width), !block.tight,
                        list_depth + 1, context, inner);
        if (inner.empty()) inner.emplace_back();
        // For the "9." example, pad is 4 − 2 = 2: an ordered marker becomes " 9. " and a bullet
        // becomes "•" followed by its padding, both exactly marker_width wide.
        int pad = marker_width - display_width(markers[k]);
        // Numbers line up on their right edge, bullets on their left.
        std::string text =
            block.ordered ? std::string(static_cast<std::size_t>(pad - 1), ' ') + markers[k] + " "
                          : markers[k] + std::string(static_cast<std::size_t>(pad), ' ');
        // Continuation rows are indented to the marker width, and blank rows get no prefix.
        append_prefixed(out, std::move(inner), {text, attr::MARKER}, indent, {});
    }
}

// Column widths for `available` columns of text: natural widths when they fit, otherwise
// every column gets an equal share, and what narrow columns leave goes to the wide ones. An
// empty column still takes one column, and counts so in what fits.
std::vector<int> column_widths(const std::vector<int>& natural, int available) {
    // Each column gets at least one cell, even when its natural width is zero.
    std::vector<int> widths(natural.size());
    std::transform(natural.begin(), natural.end(), widths.begin(),
                   [](int width) { return std::max(1, width); });
    // When the minimum-one widths fit, they are used as they are.
    if (std::accumulate(widths.begin(), widths.end(), 0) <= available) return widths;
    std::vector<std::size_t> order(natural.size());
    std::iota(order.begin(), order.end(), 0);
    // The narrowest columns are served first: each takes its natural width or an even share of
    // what remains, whichever is smaller. Natural {3, 20, 40} with 30 available gives shares 10,
    // 13 and 14, so the widths are 3, 13 and 14. The stable sort keeps equal columns in their
    // original order.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return natural[a] < natural[b]; });
    int remaining = available;
    int left = static_cast<int>(natural.size());
    for (std::size_t c : order) {
        int share = remaining / left;
        widths[c] = std::max(1, std::min(natural[c], share));
        remaining -= widths[c];
        --left;
    }
    return widths;
}

// Each cell's width grows by two for the blank on each side, matching the "│ " and " │ " spans of
// the content rows.
Line table_border(const std::vector<int>& widths, const char* left, const char* middle,
                  const char* right) {
    std::string text = left;
    for (std::size_t c = 0; c < widths.size(); ++c) {
        if (c > 0) text += middle;
        text += repeat("\u2500", widths[c] + 2);
    }
    text += right;
    return {{{std::move(text), attr::FRAME}}};
}

void render_table(const Block& block, int width, Lines& out) {
    // Rows may be ragged, so the column count is the largest of the alignment count and all row
    // lengths.
    std::size_t columns = block.align.size();
    for (const auto& row : block.rows)
        columns = std::max(columns, row.size());
    if (columns == 0) return;
    // The frame costs three cells per column plus one for the closing bar, as in "│ a │ b │".
    // Width 40 with 3 columns leaves 30.
    const int available = width - static_cast<int>(3 * columns + 1);
    // With fewer than two cells per column the grid is dropped.
    if (available < static_cast<int>(2 * columns)) {
        // Too narrow for a grid: each row as one wrapped line, cells between bars.
        for (const auto& row : block.rows) {
            Runs runs;
            for (std::size_t c = 0; c < row.size(); ++c) {
                if (c > 0) runs.push_back({" \u2502 ", attr::FRAME});
                runs.insert(runs.end(), row[c].begin(), row[c].end());
            }
            for (auto& line : wrap_spans(runs, width))
                out.push_back(std::move(line));
        }
        return;
    }
    std::vector<int> natural(columns, 0);
    for (const auto& row : block.rows)
        for (std::size_t c = 0; c < row.size(); ++c) {
            int cell = 0;
            for (const auto& run : row[c])
                cell += display_width(run.text);
            natural[c] = std::max(natural[c], cell);
        }
    auto widths = column_widths(natural, available);
    out.push_back(table_border(widths, "\u250C", "\u252C", "\u2510"));
    for (std::size_t r = 0; r < block.rows.size(); ++r) {
        // The separator goes after the header rows, and only when there is at least one header
        // row.
        if (r > 0 && static_cast<int>(r) == block.head_rows)
            out.push_back(table_border(widths, "\u251C", "\u253C", "\u2524"));
        const auto& row = block.rows[r];
        // Missing cells stay as empty Lines. height starts at 1, so an empty row still takes one
        // screen row.
        std::vector<Lines> cells(columns);
        std::size_t height = 1;
        for (std::size_t c = 0; c < columns; ++c) {
            if (c < row.size()) {
                Runs runs = row[c];
                if (static_cast<int>(r) < block.head_rows)
                    for (auto& run : runs)
                        run.attrs |= attr::BOLD;
                cells[c] = wrap_spans(runs, widths[c]);
            }
            height = std::max(height, cells[c].size());
        }
        for (std::size_t k = 0; k < height; ++k) {
            Line line;
            for (std::size_t c = 0; c < columns; ++c) {
                line.spans.push_back({c == 0 ? "\u2502 " : " \u2502 ", attr::FRAME});
                int used = 0;
                Line cell;
                if (k < cells[c].size()) {
                    cell = std::move(cells[c][k]);
                    used = cell.width();
                }
                // Centred text puts the odd cell on the right: a pad of 5 gives 2 blanks before
                // the text and 3 after.
                int pad = std::max(0, widths[c] - used);
                Align align = c < block.align.size() ? block.align[c] : Align::Default;
                int before = align == Align::Right ? pad : align == Align::Center ? pad / 2 : 0;
                if (before > 0) line.spans.push_back({std::string(before, ' '), 0});
                for (auto& span : cell.spans)
                    line.spans.push_back(std::move(span));
                if (pad - before > 0) line.spans.push_back({std::string(pad - before, ' '), 0});
            }
            line.spans.push_back({" \u2502", attr::FRAME});
            out.push_back(std::move(line));
        }
    }
    out.push_back(table_border(widths, "\u2514", "\u2534", "\u2518"));
}

void render_block(const Block& block, int width, int list_depth, const Context& context,
                  Lines& out) {
    // Every block kind, including a rule, gets at least one column.
    width = std::max(1, width);
    switch (block.kind) {
    case BlockKind::Paragraph:
        for (auto& line : wrap_spans(block.runs, width))
            out.push_back(std::move(line));
        break;
    case BlockKind::Heading:
        render_heading(block, width, out);
        break;
    case BlockKind::Code:
        render_code(block, width, context, out);
        break;
    case BlockKind::Quote:
        render_quote(block, width, list_depth, context, out);
        break;
    case BlockKind::List:
        render_list(block, width, list_depth, context, out);
        break;
    // List items are normally rendered by render_list through their children; here an item's
    // children form a tight sequence.
    case BlockKind::Item: // only inside lists
        render_sequence(block.children, width, false, list_depth, context, out);
        break;
    case BlockKind::Table:
        render_table(block, width, out);
        break;
    case BlockKind::Rule:
        // A rule spans the full width given to it, so inside a quote or list it is narrower.
        out.push_back({{{repeat("\u2500", width), attr::FRAME}}});
        break;
    }
}

} // namespace

// Top-level blocks are loose at list depth 0, and command numbers are shifted by the given offset.
std::vector<Line> render(const std::vector<Block>& blocks, int width, int command_offset) {
    Lines out;
    render_sequence(blocks, width, true, 0, Context{command_offset}, out);
    return out;
}

std::vector<Line> render_plain(std::string_view sanitized, int width) {
    // Only trailing blanks, tabs and newlines are cut, and leading ones stay. Text made only of
    // these gives no rows.
    std::size_t end = sanitized.find_last_not_of(" \t\n");
    if (end == std::string_view::npos) return {};
    return wrap_spans({{std::string(sanitized.substr(0, end + 1)), 0}}, width);
}

} // namespace zelto::ui::md
