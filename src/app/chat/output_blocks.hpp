#pragma once

// The blocks of the output area: plain text (command output, notices, the echo of a
// submitted line), Markdown answers with their own debounced re-render, MCP progress and
// waiting blocks, and the logo. Each shows only sanitised text and draws just the rows asked
// for. A block's look comes from the stylesheet rules of its classes; a rule's border is
// drawn around the block's rows.

#include "app/chat/stream_state.hpp"
#include "ui/markdown.hpp"
#include "ui/plain_document.hpp"
#include "ui/scroll_view.hpp"
#include "ui/stylesheet.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zelto::app {

inline constexpr std::string_view OUTPUT_LINE_CLASS = "output-line";
inline constexpr std::string_view COMMAND_LINE_CLASS = "command-line";
inline constexpr std::string_view LLM_OUTPUT_CLASS = "llm-output";
inline constexpr std::string_view MCP_PROGRESS_CLASS = "mcp-progress-block";
inline constexpr std::string_view MCP_WAITING_CLASS = "mcp-waiting-block";

// What Markdown blocks need from the application that shows them.
class RenderHost {
public:
    virtual ~RenderHost() = default;
    // False before the application runs and after it ended: blocks then render at once.
    virtual bool ui_running() const = 0;
    virtual RenderGeneration render_generation() const = 0;
    virtual void report_markdown_render_duration(Seconds duration) = 0;
    virtual void request_redraw() = 0;
    virtual boost::asio::any_io_executor executor() = 0;
};

class OutputBlock : public ui::RowSource {
public:
    OutputBlock(std::vector<std::string> classes, const ui::Stylesheet& sheet);

    int line_count(int width) final;
    std::vector<ftxui::Element> rows(int width, int first, int count) final;

    const std::vector<std::string>& classes() const { return classes_; }
    bool has_class(std::string_view name) const;
    // What a copy takes: the text or Markdown source given to the block.
    virtual std::string get_content() const = 0;
    // Copies the whole content with `copy`, after the copy heading; false when it is empty.
    bool action_copy(const std::function<void(std::string_view)>& copy) const;
    // Text a copy puts before the content and the screen does not show: a command's output
    // is copied with the line that ran it.
    void set_copy_heading(std::string heading) { copy_heading_ = std::move(heading); }
    // The commands the block suggests, in the order of their numbers (from 1); only answers
    // suggest any.
    virtual std::vector<std::string> commands() { return {}; }
    // The highest command number shown in the block's rows [first, end) at `width`; 0 for none.
    int last_command_in(int width, int first, int end);

protected:
    virtual int content_line_count(int width) = 0;
    virtual std::vector<ftxui::Element> content_rows(int width, int first, int count) = 0;
    virtual int content_last_command_in(int /*width*/, int /*first*/, int /*end*/) { return 0; }

private:
    int inner_width(int width) const;
    ftxui::Element frame_row(ftxui::Element row, std::string_view left,
                             std::string_view right) const;

    std::vector<std::string> classes_;
    ui::Style style_; // without its border, which is drawn by rows()
    std::optional<ui::BorderKind> border_;
    std::optional<ftxui::Color> border_colour_;
    int margin_ = 1; // blank rows below the block
    std::string copy_heading_;
};

// Plain text shown literally (no markup).
class OutputLine : public OutputBlock {
public:
    OutputLine(std::string text, const ui::Stylesheet& sheet, bool command_line = false);

    void update(std::string text);
    void append(std::string_view text);
    std::string get_content() const override { return document_.text(); }

protected:
    int content_line_count(int width) override { return document_.line_count(width); }
    std::vector<ftxui::Element> content_rows(int width, int first, int count) override {
        return document_.render_rows(width, first, count);
    }

private:
    ui::PlainDocument document_;
};

// Markdown that re-renders, debounced, when its source changes (see MarkdownRenderDebounce).
// Past MARKDOWN_LIMIT bytes the rest of the text is shown as plain text (a PlainDocument,
// bounded as such), after a line saying so: a runaway answer costs bounded memory and time.
class MarkdownOutput : public OutputBlock, public std::enable_shared_from_this<MarkdownOutput> {
public:
    MarkdownOutput(std::string markdown, const ui::Stylesheet& sheet, RenderHost* host,
                   std::string extra_class = {});

    static constexpr std::size_t MARKDOWN_LIMIT = 1024 * 1024;

    void update_markdown(std::string markdown);
    void append_markdown(std::string_view markdown);
    // Drops a scheduled render; the block keeps what it shows.
    void cancel_pending_render();
    // Numbers the code blocks that suggest a command; `test` reads the lines of those
    // without a language.
    void number_commands(ui::md::CommandLineTest test);
    std::vector<std::string> commands() override { return document_.commands(); }
    std::size_t command_count() { return document_.command_count(); }
    std::string get_content() const override;
    // The source the block shows now.
    const std::string& rendered_source() const { return document_.source(); }

protected:
    int content_line_count(int width) override;
    std::vector<ftxui::Element> content_rows(int width, int first, int count) override;
    int content_last_command_in(int width, int first, int end) override {
        return document_.last_command_in(width, first, end);
    }

private:
    void source_changed();
    void apply_pending();
    // Adds text to the Markdown source up to the limit, the rest to the plain overflow.
    void take(std::string_view markdown);
    int overflow_line_count(int width);

    RenderHost* host_;
    ui::md::CommandLineTest command_test_;
    std::string current_content_;
    std::optional<ui::PlainDocument> overflow_;
    ui::MarkdownDocument document_;
    MarkdownRenderDebounce debounce_;
    std::optional<boost::asio::steady_timer> timer_;
    int last_width_ = 80;
};

// The block-letter logo, drawn for the width it gets.
class LogoBlock : public ui::RowSource {
public:
    LogoBlock(bool true_colour, const ui::Stylesheet& sheet);
    int line_count(int width) override;
    std::vector<ftxui::Element> rows(int width, int first, int count) override;
    bool focusable() const override { return false; }

private:
    bool true_colour_;
    ui::Style style_;
};

} // namespace zelto::app
