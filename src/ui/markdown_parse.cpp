/*
 * Turns sanitised Markdown into the block model through md4c, and cuts streamed source into
 * segments. parse() first refuses text over MAX_BLOCK_BYTES, or with too many container markers at
 * a line start, before md4c sees it. It then runs md4c with the GitHub dialect and HTML off, and
 * forwards md4c's callbacks to a Builder that keeps open blocks and spans on stacks. Text flows
 * into runs of the innermost open block, where runs with matching attributes are merged, entities
 * are decoded and link targets follow the link text. split_segments looks only at raw lines and
 * tracks code fences, so that a blank line inside a fence never starts a segment.
 */
#include "ui/markdown_parse.hpp"

#include "platform/utf8.hpp"
#include "ui/sanitize.hpp"

#include <algorithm>
#include <charconv>
#include <md4c.h>
#include <string>

namespace zelto::ui::md {

namespace {

void append_run(Runs& runs, std::string_view text, std::uint16_t attrs) {
    if (text.empty()) return;
    // Adjacent text with the same attributes merges into one run, so a paragraph of plain words is
    // a single run; empty text adds no run.
    if (!runs.empty() && runs.back().attrs == attrs) {
        runs.back().text += text;
    } else {
        runs.push_back({std::string(text), attrs});
    }
}

std::string encode(char32_t cp) {
    std::string out;
    // A zero code point becomes U+FFFD instead of a NUL.
    platform::append_utf8(out, cp == 0 ? 0xFFFD : cp);
    return out;
}

// The text of an entity md4c recognised ("&amp;", "&#27;"). A numeric one can name any
// code point, controls included, so the result is sanitised again.
std::string decode_entity(std::string_view entity) {
    // For a numeric entity, the digits sit after "&#" or "&#x" and before the closing ';', which
    // is cut off.
    if (entity.size() > 3 && entity[1] == '#') {
        bool hex = entity[2] == 'x' || entity[2] == 'X';
        std::string_view digits = entity.substr(hex ? 3 : 2);
        digits.remove_suffix(1);
        unsigned long value = 0;
        auto [ptr, ec] =
            std::from_chars(digits.data(), digits.data() + digits.size(), value, hex ? 16 : 10);
        // Digits that fail to parse or are not all consumed, as on overflow, give U+FFFD.
        if (ec != std::errc() || ptr != digits.data() + digits.size()) value = 0xFFFD;
        // Values past the Unicode range are clamped to 0x110000 before the cast, so a huge number
        // cannot wrap around to a small code point.
        return sanitize_for_terminal(encode(static_cast<char32_t>(std::min(value, 0x110000UL))));
    }
    static constexpr std::pair<std::string_view, std::string_view> named[] = {
        {"&amp;", "&"},         {"&lt;", "<"},         {"&gt;", ">"},
        {"&quot;", "\""},       {"&apos;", "'"},       {"&nbsp;", "\u00A0"},
        {"&copy;", "\u00A9"},   {"&reg;", "\u00AE"},   {"&trade;", "\u2122"},
        {"&hellip;", "\u2026"}, {"&mdash;", "\u2014"}, {"&ndash;", "\u2013"},
        {"&laquo;", "\u00AB"},  {"&raquo;", "\u00BB"}, {"&times;", "\u00D7"},
        {"&divide;", "\u00F7"}, {"&deg;", "\u00B0"},   {"&plusmn;", "\u00B1"},
        {"&middot;", "\u00B7"}, {"&bull;", "\u2022"},  {"&larr;", "\u2190"},
        {"&rarr;", "\u2192"},   {"&uarr;", "\u2191"},  {"&darr;", "\u2193"},
        {"&harr;", "\u2194"},   {"&le;", "\u2264"},    {"&ge;", "\u2265"},
        {"&ne;", "\u2260"},     {"&check;", "\u2713"},
    };
    for (auto [name, value] : named)
        if (entity == name) return std::string(value);
    // An entity not in the table is kept as written, ampersand and semicolon included.
    return std::string(entity);
}

std::string attribute_text(const MD_ATTRIBUTE& attribute) {
    std::string out;
    if (attribute.text == nullptr) return out;
    // md4c ends the offsets with one equal to size, so each piece runs from one offset to the
    // next, and the loop stops at that last one.
    for (int k = 0; attribute.substr_offsets[k] < attribute.size; ++k) {
        std::string_view piece(attribute.text + attribute.substr_offsets[k],
                               attribute.substr_offsets[k + 1] - attribute.substr_offsets[k]);
        switch (attribute.substr_types[k]) {
        case MD_TEXT_ENTITY:
            out += decode_entity(piece);
            break;
        case MD_TEXT_NULLCHAR:
            out += "\uFFFD";
            break;
        default:
            out += piece;
        }
    }
    return out;
}

struct Link {
    std::string href;
    std::string text;
};

bool is_container(MD_BLOCKTYPE type) {
    return type == MD_BLOCK_QUOTE || type == MD_BLOCK_UL || type == MD_BLOCK_OL;
}

Align align_of(const MD_BLOCK_TD_DETAIL* cell) {
    // A missing detail, or an alignment md4c leaves unmarked, gives Default.
    const MD_ALIGN align = cell != nullptr ? cell->align : MD_ALIGN_DEFAULT;
    return align == MD_ALIGN_CENTER  ? Align::Center
           : align == MD_ALIGN_RIGHT ? Align::Right
           : align == MD_ALIGN_LEFT  ? Align::Left
                                     : Align::Default;
}

// A block of our model for an md4c block that has one (not the document or table parts).
Block new_block(MD_BLOCKTYPE type, void* detail) {
    Block block;
    switch (type) {
    case MD_BLOCK_QUOTE:
        block.kind = BlockKind::Quote;
        break;
    case MD_BLOCK_UL: {
        auto* ul = static_cast<MD_BLOCK_UL_DETAIL*>(detail);
        block.kind = BlockKind::List;
        block.tight = ul->is_tight != 0;
        break;
    }
    case MD_BLOCK_OL: {
        auto* ol = static_cast<MD_BLOCK_OL_DETAIL*>(detail);
        block.kind = BlockKind::List;
        block.ordered = true;
        block.tight = ol->is_tight != 0;
        block.start = ol->start;
        block.delimiter = ol->mark_delimiter;
        break;
    }
    case MD_BLOCK_LI: {
        auto* li = static_cast<MD_BLOCK_LI_DETAIL*>(detail);
        block.kind = BlockKind::Item;
        // Any mark other than a space, such as 'X', is stored as 'x'.
        if (li->is_task) block.task = li->task_mark == ' ' ? ' ' : 'x';
        break;
    }
    case MD_BLOCK_HR:
        block.kind = BlockKind::Rule;
        break;
    case MD_BLOCK_H:
        block.kind = BlockKind::Heading;
        block.level = static_cast<int>(static_cast<MD_BLOCK_H_DETAIL*>(detail)->level);
        break;
    case MD_BLOCK_CODE: {
        auto* code = static_cast<MD_BLOCK_CODE_DETAIL*>(detail);
        block.kind = BlockKind::Code;
        block.language = attribute_text(code->lang);
        break;
    }
    case MD_BLOCK_TABLE:
        block.kind = BlockKind::Table;
        break;
    default: // paragraphs; HTML blocks are off, so md4c sends none
        block.kind = BlockKind::Paragraph;
        break;
    }
    return block;
}

std::uint16_t span_attrs(MD_SPANTYPE type) {
    switch (type) {
    case MD_SPAN_EM:
        return attr::ITALIC;
    case MD_SPAN_STRONG:
        return attr::BOLD;
    case MD_SPAN_DEL:
        return attr::STRIKE;
    case MD_SPAN_U:
        return attr::UNDERLINE;
    case MD_SPAN_CODE:
        return attr::CODE;
    case MD_SPAN_A:
    case MD_SPAN_IMG:
        return attr::LINK;
    default:
        return 0;
    }
}

// Builds blocks from md4c's callbacks. Open blocks live on a stack by value and move into
// their parent when they close, so no pointer into a growing vector is ever kept.
//
// md4c does not always pair its calls: an autolink with "_x_" in it leaves an emphasis that
// was never entered. So no call trusts the ones before it: a leave without its enter is
// ignored, a block's leave closes whatever opened after it too, text outside every block
// gets a paragraph of its own, table parts outside a table are dropped, and no span outlives
// a block boundary.
class Builder {
public:
    bool too_deep = false;

    int enter_block(MD_BLOCKTYPE type, void* detail) {
        // Every block boundary ends all spans, so an emphasis md4c never left cannot reach into
        // the next block.
        close_spans();
        switch (type) {
        // The document and the table parts get no block of their own. Rows and cells go into the
        // Table block on top of the stack, and are dropped when no table is on top.
        case MD_BLOCK_DOC:
            return 0;
        case MD_BLOCK_THEAD:
            in_head_ = true;
            return 0;
        case MD_BLOCK_TBODY:
            in_head_ = false;
            return 0;
        case MD_BLOCK_TR:
            if (Block* table = open_table()) {
                table->rows.emplace_back();
                // Rows entered between THEAD and TBODY are counted as header rows.
                if (in_head_) ++table->head_rows;
            }
            return 0;
        case MD_BLOCK_TH:
        case MD_BLOCK_TD:
            if (Block* table = open_table())
                add_cell(*table, static_cast<MD_BLOCK_TD_DETAIL*>(detail));
            return 0;
        default:
            break;
        }
        // Only quotes and lists count toward the depth. Going past MAX_NESTING sets too_deep, and
        // parse() then gives nothing, so the segment is shown as plain text.
        if (is_container(type) && ++containers_ > MAX_NESTING) {
            too_deep = true;
            return 1; // stops md4c at once
        }
        stack_.push_back({type, new_block(type, detail)});
        return 0;
    }

    int leave_block(MD_BLOCKTYPE type) {
        close_spans();
        // Table parts and the document never reach the stack, so their leaves match nothing.
        auto open = std::find_if(stack_.rbegin(), stack_.rend(),
                                 [&](const OpenBlock& block) { return block.type == type; });
        if (open == stack_.rend()) return 0;
        // Closes the innermost open block of this type and every block opened after it. Example:
        // with Quote, List and Item open, leaving Quote moves Item into List, List into Quote, and
        // Quote into roots_.
        const auto index = static_cast<std::size_t>(stack_.rend() - open) - 1;
        while (stack_.size() > index)
            close_top();
        return 0;
    }

    int enter_span(MD_SPANTYPE type, void* detail) {
        // Each span stores its own attributes together with those of the spans around it, so text
        // needs only the top span's attributes.
        const std::uint16_t outer = spans_.empty() ? 0 : spans_.back().attrs;
        spans_.push_back({type, static_cast<std::uint16_t>(outer | span_attrs(type))});
        // Links and images both record their target here, and add_text collects their text while
        // they stay open.
        if (type == MD_SPAN_A)
            links_.push_back({attribute_text(static_cast<MD_SPAN_A_DETAIL*>(detail)->href), {}});
        else if (type == MD_SPAN_IMG)
            links_.push_back({attribute_text(static_cast<MD_SPAN_IMG_DETAIL*>(detail)->src), {}});
        return 0;
    }

    int leave_span(MD_SPANTYPE type) {
        auto open = std::find_if(spans_.rbegin(), spans_.rend(),
                                 [&](const OpenSpan& span) { return span.type == type; });
        // A leave with no open span of this type is ignored.
        if (open == spans_.rend()) return 0;
        const auto index = spans_.rend() - open - 1;
        std::optional<Link> link;
        if (is_link(type)) {
            // Links are kept in the order of their spans: this one's place is the number of
            // link spans below it.
            auto below = std::count_if(spans_.begin(), spans_.begin() + index,
                                       [](const OpenSpan& span) { return is_link(span.type); });
            // Example: with A, EM and IMG open, leaving IMG finds one link span below it and takes
            // links_[1].
            link = std::move(links_[static_cast<std::size_t>(below)]);
            links_.erase(links_.begin() + below);
        }
        spans_.erase(spans_.begin() + index);
        // Only a leave out of order has spans above the closed one to recompute.
        for (auto k = static_cast<std::size_t>(index); k < spans_.size(); ++k)
            spans_[k].attrs = static_cast<std::uint16_t>((k == 0 ? 0 : spans_[k - 1].attrs) |
                                                         span_attrs(spans_[k].type));
        // The target is shown only when it is safe and says more than the text.
        if (link && is_safe_link(link->href) && link->href != link->text &&
            link->href != "http://" + link->text && link->href != "https://" + link->text)
            add_text(" (" + link->href + ")", attrs() | attr::URL);
        return 0;
    }

    int text(MD_TEXTTYPE type, std::string_view text) {
        switch (type) {
        case MD_TEXT_NULLCHAR:
            add_text("\uFFFD", attrs());
            break;
        // A hard break stays a newline inside the run, while a soft break becomes a space, so the
        // source's line breaks inside a paragraph are not kept.
        case MD_TEXT_BR:
            add_text("\n", attrs());
            break;
        case MD_TEXT_SOFTBR:
            add_text(" ", attrs());
            break;
        case MD_TEXT_ENTITY:
            add_text(decode_entity(text), attrs());
            break;
        case MD_TEXT_CODE:
            // Code text gets CODE on top of the attributes of the spans around it.
            add_text(text, attrs() | attr::CODE);
            break;
        default:
            add_text(text, attrs());
            break;
        }
        return 0;
    }

    // The blocks read, with any block md4c left open closed.
    std::vector<Block> finish() {
        while (!stack_.empty())
            close_top();
        return std::move(roots_);
    }

private:
    struct OpenBlock {
        MD_BLOCKTYPE type;
        Block block;
    };
    struct OpenSpan {
        MD_SPANTYPE type;
        std::uint16_t attrs; // its own and those of the spans around it
    };

    std::vector<Block> roots_;
    std::vector<OpenBlock> stack_;
    std::vector<OpenSpan> spans_;
    std::vector<Link> links_; // one for each link or image span, in the same order
    // Set by THEAD and cleared by TBODY; rows entered while it is set count as header rows.
    bool in_head_ = false;
    int containers_ = 0; // open quotes and lists

    static bool is_link(MD_SPANTYPE type) { return type == MD_SPAN_A || type == MD_SPAN_IMG; }

    std::uint16_t attrs() const { return spans_.empty() ? 0 : spans_.back().attrs; }

    void close_spans() {
        spans_.clear();
        links_.clear();
    }

    void close_top() {
        // A closed block moves into the block below it on the stack, or into roots_ when the stack
        // is empty, and a closed quote or list frees one level of depth.
        OpenBlock open = std::move(stack_.back());
        stack_.pop_back();
        if (is_container(open.type)) --containers_;
        if (stack_.empty()) {
            roots_.push_back(std::move(open.block));
        } else {
            stack_.back().block.children.push_back(std::move(open.block));
        }
    }

    Block* open_table() {
        // Only a table on top of the stack takes rows and cells; with any other block on top,
        // table parts are dropped.
        if (stack_.empty() || stack_.back().block.kind != BlockKind::Table) return nullptr;
        return &stack_.back().block;
    }

    static void add_cell(Block& table, const MD_BLOCK_TD_DETAIL* detail) {
        // A cell that comes before any row starts a row of its own.
        if (table.rows.empty()) table.rows.emplace_back();
        table.rows.back().emplace_back();
        const std::size_t column = table.rows.back().size() - 1;
        // Each column takes its alignment from the first cell seen in it, usually the header, and
        // later rows never change it.
        if (table.align.size() <= column) {
            table.align.resize(column + 1);
            table.align[column] = align_of(detail);
        }
    }

    void add_text(std::string_view text, std::uint16_t attrs) {
        // Every open link or image collects this text, so that its target can be compared with
        // what was shown.
        for (auto& link : links_)
            link.text += text;
        append_run(target(), text, attrs);
    }

    Runs& target() {
        // Text outside every block opens a paragraph, which stays on the stack until a paragraph
        // leave or finish() closes it.
        if (stack_.empty()) stack_.push_back({MD_BLOCK_P, Block{}});
        Block& top = stack_.back().block;
        if (top.kind == BlockKind::Table) {
            // Text in a table goes into the last cell of the last row, and that row or cell is
            // created when missing.
            if (top.rows.empty()) top.rows.emplace_back();
            if (top.rows.back().empty()) top.rows.back().emplace_back();
            return top.rows.back().back();
        }
        if (top.kind == BlockKind::Item || top.kind == BlockKind::Quote) {
            // Tight list items carry their text bare: give it a paragraph of its own.
            if (top.children.empty() || !top.children.back().implicit) {
                Block paragraph;
                paragraph.implicit = true;
                top.children.push_back(std::move(paragraph));
            }
            // The implicit paragraph is reused while it is the last child, so text that follows on
            // in one item stays together.
            return top.children.back().runs;
        }
        return top.runs;
    }
};

// Cheap look at line starts for container markers ("> > - 1. ..."), so that a crafted deep
// nesting never reaches md4c.
bool looks_too_deep(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        // Each line counts '>' signs, bullets followed by a blank, and ordered markers of up to
        // nine digits followed by '.' or ')' and a blank. Spaces and tabs between markers are
        // skipped, and the first other character ends the count. Example: "> > - 1. x" counts 4.
        int depth = 0;
        std::size_t i = pos;
        while (i < text.size() && text[i] != '\n') {
            char c = text[i];
            if (c == ' ' || c == '\t') {
                ++i;
            } else if (c == '>') {
                ++depth, ++i;
            } else if ((c == '-' || c == '+' || c == '*') && i + 1 < text.size() &&
                       (text[i + 1] == ' ' || text[i + 1] == '\t')) {
                ++depth, i += 2;
            } else if (c >= '0' && c <= '9') {
                std::size_t j = i;
                while (j < text.size() && j - i < 9 && text[j] >= '0' && text[j] <= '9')
                    ++j;
                // A marker at the very end of the text, with no blank after it, is not counted.
                if (j + 1 < text.size() && (text[j] == '.' || text[j] == ')') &&
                    (text[j + 1] == ' ' || text[j + 1] == '\t')) {
                    ++depth, i = j + 2;
                } else {
                    break;
                }
            } else {
                break;
            }
            // The depth is checked after each marker, so the scan returns as soon as one line's
            // depth passes MAX_NESTING.
            if (depth > MAX_NESTING) return true;
        }
        std::size_t newline = text.find('\n', i);
        if (newline == std::string_view::npos) break;
        pos = newline + 1;
    }
    return false;
}

std::string_view trim_cr(std::string_view line) {
    // Lines of a CRLF text lose their carriage return before they are tested.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

bool is_blank(std::string_view line) {
    return std::all_of(line.begin(), line.end(), [](char c) { return c == ' ' || c == '\t'; });
}

bool is_list_marker(std::string_view line) {
    auto space_after = [&](std::size_t i) {
        // A bullet or ordered marker counts when a blank or the end of the line follows it; an
        // ordered marker takes up to nine digits.
        return i >= line.size() || line[i] == ' ' || line[i] == '\t';
    };
    if (line.empty()) return false;
    if (line[0] == '-' || line[0] == '+' || line[0] == '*') return space_after(1);
    std::size_t i = 0;
    while (i < line.size() && i < 9 && line[i] >= '0' && line[i] <= '9')
        ++i;
    // i > 0 needs at least one digit, and i < line.size() needs a delimiter after the digits.
    return i > 0 && i < line.size() && (line[i] == '.' || line[i] == ')') && space_after(i + 1);
}

struct Fence {
    char marker = 0;
    std::size_t length = 0;
};

// The fence a line opens or closes: up to three spaces, then three or more ` or ~.
Fence fence_of(std::string_view line) {
    std::size_t i = 0;
    // A line with more than three leading spaces opens no fence, and a line that opens none
    // returns marker 0.
    while (i < line.size() && i < 3 && line[i] == ' ')
        ++i;
    if (i >= line.size() || (line[i] != '`' && line[i] != '~')) return {};
    char marker = line[i];
    std::size_t j = i;
    while (j < line.size() && line[j] == marker)
        ++j;
    // Fewer than three markers, such as an inline "``", are not a fence.
    if (j - i < 3) return {};
    return {marker, j - i};
}

} // namespace

std::optional<std::vector<Block>> parse(std::string_view sanitized) {
    // Text that is too long or too deeply nested is refused before md4c runs, and the caller shows
    // it as plain text.
    if (sanitized.size() > MAX_BLOCK_BYTES || looks_too_deep(sanitized)) return std::nullopt;
    Builder builder;
    MD_PARSER parser{};
    // The GitHub dialect with raw HTML turned off, so md4c delivers HTML only as ordinary text.
    parser.flags = MD_DIALECT_GITHUB | MD_FLAG_NOHTML;
    // md4c calls plain functions with a user pointer. These lambdas capture nothing, so they
    // convert to such functions and forward each call to the Builder passed to md_parse.
    parser.enter_block = [](MD_BLOCKTYPE type, void* detail, void* self) {
        return static_cast<Builder*>(self)->enter_block(type, detail);
    };
    parser.leave_block = [](MD_BLOCKTYPE type, void*, void* self) {
        return static_cast<Builder*>(self)->leave_block(type);
    };
    parser.enter_span = [](MD_SPANTYPE type, void* detail, void* self) {
        return static_cast<Builder*>(self)->enter_span(type, detail);
    };
    parser.leave_span = [](MD_SPANTYPE type, void*, void* self) {
        return static_cast<Builder*>(self)->leave_span(type);
    };
    parser.text = [](MD_TEXTTYPE type, const MD_CHAR* text, MD_SIZE size, void* self) {
        return static_cast<Builder*>(self)->text(type, std::string_view(text, size));
    };
    int status =
        md_parse(sanitized.data(), static_cast<MD_SIZE>(sanitized.size()), &parser, &builder);
    // A non-zero status, as when enter_block stopped the parse, means no blocks.
    if (status != 0 || builder.too_deep) return std::nullopt;
    return builder.finish();
}

std::vector<std::size_t> split_segments(std::string_view text, std::size_t from) {
    // The starts always include from, so the result is never empty.
    std::vector<std::size_t> starts{from};
    Fence open;
    bool previous_blank = false;
    std::size_t pos = from;
    while (pos < text.size()) {
        std::size_t newline = text.find('\n', pos);
        if (newline == std::string_view::npos) break; // an unfinished line decides nothing
        std::string_view line = trim_cr(text.substr(pos, newline - pos));
        // Inside a fence nothing starts a segment. The fence closes only on a line with the same
        // marker, at least as long, holding nothing but spaces, backticks and tildes.
        if (open.marker != 0) {
            Fence fence = fence_of(line);
            std::size_t after = line.find_first_not_of(" `~");
            if (fence.marker == open.marker && fence.length >= open.length &&
                after == std::string_view::npos)
                open = {};
            // Blank lines inside a fence never count, so the line after the closing fence needs a
            // blank line of its own before it can start a segment.
            previous_blank = false;
        } else {
            bool blank = is_blank(line);
            // A segment starts at a non-blank line after a blank one, except on the first line
            // examined, on an indented line (so an indented continuation stays with what it
            // continues), and on a list marker (so a loose list stays in one segment). Example:
            // "One\n\nTwo\n" from 0 gives starts {0, 5}.
            if (!blank && previous_blank && pos > from && line[0] != ' ' && line[0] != '\t' &&
                !is_list_marker(line))
                starts.push_back(pos);
            open = fence_of(line);
            // Example: "```js```" has a backtick after its info string begins, so it opens
            // nothing, while a bare "```" opens a fence.
            if (open.marker == '`' &&
                line.find('`', line.find_first_not_of(" `")) != std::string_view::npos)
                open = {}; // a backtick fence's info string has no backticks: inline code
            previous_blank = blank;
        }
        pos = newline + 1;
    }
    return starts;
}

} // namespace zelto::ui::md
