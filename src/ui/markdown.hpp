#pragma once

// The Markdown view of one model answer, built for streaming and long conversations.
//
// The source is cut into top-level segments (see md::split_segments); each keeps its parsed
// blocks and its rendered rows for the last width. append() re-parses only the last segment,
// since earlier ones are final; a width change re-renders each segment once. Rows come out
// one at a time, so an output area builds elements only for the rows in view:
//
//     int total = answer.line_count(width);
//     auto rows = answer.render_rows(width, first_visible, visible_height);
//     return vbox(std::move(rows));
//
// All text is sanitised for the terminal; link targets appear only when is_safe_link accepts
// them, and never as terminal hyperlinks. A segment nested deeper than md::MAX_NESTING or
// larger than md::MAX_BLOCK_BYTES is shown as plain wrapped text.
//
// With a command test, the code blocks that suggest a command (see markdown_commands.hpp) are
// numbered through the whole document.

#include "ui/markdown_commands.hpp"
#include "ui/markdown_parse.hpp"
#include "ui/text.hpp"

#include <cstddef>
#include <ftxui/dom/elements.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace zelto::ui {

class MarkdownDocument {
public:
    MarkdownDocument() = default;
    explicit MarkdownDocument(std::string_view source) { append(source); }

    void append(std::string_view chunk);
    const std::string& source() const { return source_; }
    // Numbers suggested commands from now on; `test` reads the lines of code blocks without
    // a language.
    void number_commands(md::CommandLineTest test);
    // The suggested commands in the order of their numbers (the first is number 1).
    std::vector<std::string> commands();
    // How many there are, without copying them.
    std::size_t command_count();
    // The highest command number among rows [first, end) at `width`; 0 when they show none.
    int last_command_in(int width, int first, int end);
    std::size_t segment_count() const { return segments_.size(); }

    // Rows at `width` columns (a blank row separates segments).
    int line_count(int width);
    // The first of those rows that more text can still change: the rows before it belong to
    // segments that are final.
    int final_line_count(int width);
    // Row `index` (0 <= index < line_count(width)); valid until the next append or width.
    const Line& line(int width, int index);
    // Elements for rows [first, first + count), clipped to the document.
    std::vector<ftxui::Element> render_rows(int width, int first, int count);
    // Every row in one vbox: for short answers and tests.
    ftxui::Element render(int width);

private:
    struct Segment {
        std::size_t begin = 0;
        std::size_t end = 0;
        bool parsed = false;
        bool plain = false;
        std::vector<md::Block> blocks;
        std::string plain_text; // sanitised source, when plain
        std::vector<std::string> commands;
        int command_offset = 0; // commands in the segments before this one
        int width = -1;         // of `lines`
        int lines_offset = 0;   // command_offset of `lines`
        std::vector<Line> lines;
    };

    void parse(Segment& segment);
    const std::vector<Line>& segment_lines(Segment& segment, int width);
    void index(int width);

    std::string source_;
    md::CommandLineTest command_test_;
    std::vector<Segment> segments_;
    int index_width_ = -1;
    std::size_t indexed_ = 0;    // segments whose row_start_ is up to date
    std::vector<int> row_start_; // first row of each segment at index_width_
    int total_rows_ = 0;
};

} // namespace zelto::ui
