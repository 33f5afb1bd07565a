/*
 * Tests the chat output blocks: OutputLine for plain text and MarkdownOutput for Markdown. They
 * are checked through line counts, rows drawn at fixed widths and the copy action. Markdown
 * rendering with a RenderHost is deferred to the host's asio executor. RunningHost counts reports
 * and redraws and exposes a generation the tests change. Running an io_context for a set time lets
 * each test see whether a pending render happened, was merged or was dropped.
 */
#include "app/chat/output_blocks.hpp"
#include "i18n/manager.hpp"
#include "support/screen.hpp"

#include <boost/asio/io_context.hpp>
#include <ftxui/dom/elements.hpp>
#include <gtest/gtest.h>

namespace zelto::app {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

std::vector<std::string> rows_of(OutputBlock& block, int width) {
    // The block is asked for its whole range of rows at this width, drawn stacked at exactly that
    // height, and the text of each row is read back.
    const int count = block.line_count(width);
    auto rows = block.rows(width, 0, count);
    return testing::rows_of(testing::draw(ftxui::vbox(std::move(rows)), width, count));
}

TEST(OutputBlockTest, ABorderRuleFramesTheRowsAndBlocksKeepOneBlankRowBelow) {
    auto sheet = ui::Stylesheet::parse(R"([".mcp-waiting-block"]
border = "rounded")",
                                       "test");
    MarkdownOutput waiting("waiting for you", sheet, nullptr, std::string(MCP_WAITING_CLASS));
    // Four lines: the top border, the text, the bottom border, and the blank row kept below every
    // block.
    EXPECT_EQ(waiting.line_count(24), 4);
    EXPECT_EQ(rows_of(waiting, 24),
              (std::vector<std::string>{"╭──────────────────────╮", "│ waiting for you      │",
                                        "╰──────────────────────╯"}));
    // Rows can be asked for from the middle, as the output area does while scrolling: each
    // one alone draws as it does in the whole.
    const auto whole = rows_of(waiting, 24);
    for (int row = 0; row < waiting.line_count(24); ++row) {
        auto one = waiting.rows(24, row, 1);
        ASSERT_EQ(one.size(), 1u) << row;
        const auto drawn = testing::rows_of(testing::draw(one[0], 24, 1));
        // Row 3, the blank row under the frame, draws empty when asked for alone.
        EXPECT_EQ(drawn.empty() ? "" : drawn[0], row < 3 ? whole[row] : "") << row;
    }
    // Asking for two rows from row 1 returns exactly two elements.
    EXPECT_EQ(waiting.rows(24, 1, 2).size(), 2u);

    OutputLine echo("> df -h", sheet, /*command_line=*/true);
    OutputLine output("Filesystem  Size", sheet);
    // An echoed command counts one line with no blank row under it.
    EXPECT_EQ(echo.line_count(40), 1) << "the echo sits right on top of its output";
    // Ordinary output counts its text row plus the blank row.
    EXPECT_EQ(output.line_count(40), 2);
}

TEST(OutputBlockTest, PlainTextIsShownLiterallyAndSafely) {
    // The Markdown markers stay literal. The escape sequence and its title text are dropped, which
    // leaves two spaces between the surrounding words.
    OutputLine line("**not bold** \x1B]0;title\x07 [link](x)\n", ui::Stylesheet::defaults());
    EXPECT_EQ(rows_of(line, 40).front(), "**not bold**  [link](x)");
    line.update("something else");
    EXPECT_EQ(line.get_content(), "something else");
    EXPECT_EQ(rows_of(line, 40).front(), "something else");
}

TEST(OutputBlockTest, CopyTakesTheSourceAndNothingWhenEmpty) {
    MarkdownOutput answer("# Title\n\n`code`", ui::Stylesheet::defaults(), nullptr);
    std::string copied;
    // Copy returns true and passes the raw Markdown source, not the rendered text.
    EXPECT_TRUE(answer.action_copy([&](std::string_view text) { copied = text; }));
    EXPECT_EQ(copied, "# Title\n\n`code`");
    OutputLine empty("", ui::Stylesheet::defaults());
    // An empty block returns false and never calls the copier.
    EXPECT_FALSE(empty.action_copy([&](std::string_view) { FAIL() << "nothing to copy"; }));
}

TEST(OutputBlockTest, ARunawayAnswerGoesOnAsPlainTextPastTheMarkdownLimit) {
    MarkdownOutput answer("", ui::Stylesheet::defaults(), nullptr);
    const std::string paragraph = "Some **bold** words.\n\n";
    std::size_t given = 0;
    // Feeds paragraphs until a hundred paragraphs beyond the Markdown limit have been given.
    while (given <= MarkdownOutput::MARKDOWN_LIMIT + 100 * paragraph.size()) {
        answer.append_markdown(paragraph);
        given += paragraph.size();
    }
    answer.append_markdown("**the last line**\n");
    // The rendered source stays within the limit. What lies beyond it is shown as plain text below
    // a note.
    EXPECT_LE(answer.rendered_source().size(), MarkdownOutput::MARKDOWN_LIMIT);
    EXPECT_TRUE(answer.rendered_source().ends_with("\n")) << "cut at a line end";

    // The last rows only: drawing a mebibyte of Markdown whole would take a while.
    const int total = answer.line_count(60);
    // Only the last 400 rows are drawn; total must be at least 400 for this range.
    auto last = answer.rows(60, total - 400, 400);
    const auto shown = testing::rows_of(testing::draw(ftxui::vbox(std::move(last)), 60, 400));
    const auto note = std::find(shown.begin(), shown.end(),
                                i18n::_("(A long answer: the rest is shown as plain text.)"));
    ASSERT_NE(note, shown.end());
    EXPECT_EQ(*std::prev(note), "Some bold words.") << "Markdown above the note";
    EXPECT_EQ(*std::next(note), "Some **bold** words.") << "plain text below it";
    const auto end = std::find(shown.begin(), shown.end(), "**the last line**");
    EXPECT_NE(end, shown.end());
    // A copy takes everything given, in order.
    std::string copied;
    answer.action_copy([&](std::string_view text) { copied = text; });
    // The copy length is every appended byte, the plain-text tail included.
    EXPECT_EQ(copied.size(), given + std::string("**the last line**\n").size());
}

// An application that runs: renders are debounced on its loop.
class RunningHost : public RenderHost {
public:
    explicit RunningHost(asio::io_context& io)
        : io_(io) {}
    // A running UI makes MarkdownOutput post its render to executor() instead of rendering at
    // once.
    bool ui_running() const override { return true; }
    // Tests raise generation to mark renders scheduled under an older generation as outdated.
    RenderGeneration render_generation() const override { return generation; }
    void report_markdown_render_duration(Seconds) override { ++reports; }
    void request_redraw() override { ++redraws; }
    asio::any_io_executor executor() override { return io_.get_executor(); }

    RenderGeneration generation = 0;
    int reports = 0;
    int redraws = 0;

private:
    asio::io_context& io_;
};

TEST(MarkdownOutputTest, ABurstOfUpdatesRendersOnceWithTheLastText) {
    asio::io_context io;
    RunningHost host(io);
    auto answer = std::make_shared<MarkdownOutput>("a", ui::Stylesheet::defaults(), &host);
    answer->append_markdown("b");
    answer->append_markdown("c");
    answer->update_markdown("abcd");
    // Until the loop runs, the rendered source is still the constructor's text.
    EXPECT_EQ(answer->rendered_source(), "a") << "nothing before the delay";
    // 100ms of loop time lets the pending render fire.
    io.run_for(100ms);
    EXPECT_EQ(answer->rendered_source(), "abcd");
    // Four edits produced one render, one duration report and one redraw.
    EXPECT_EQ(host.reports, 1);
    EXPECT_EQ(host.redraws, 1);
}

TEST(MarkdownOutputTest, CancelledOrOutdatedRendersNeverHappen) {
    asio::io_context io;
    RunningHost host(io);
    auto cancelled = std::make_shared<MarkdownOutput>("a", ui::Stylesheet::defaults(), &host);
    cancelled->append_markdown(" more");
    // Drops the render that append_markdown scheduled.
    cancelled->cancel_pending_render();
    auto outdated = std::make_shared<MarkdownOutput>("x", ui::Stylesheet::defaults(), &host);
    outdated->append_markdown(" more");
    host.generation = 1; // a cancel happened after the update was scheduled
    io.run_for(100ms);
    EXPECT_EQ(cancelled->rendered_source(), "a");
    EXPECT_EQ(outdated->rendered_source(), "x");
    EXPECT_EQ(cancelled->get_content(), "a more") << "the source is kept for copying";
    // Neither block rendered, so nothing reported a duration.
    EXPECT_EQ(host.reports, 0);
}

TEST(MarkdownOutputTest, ABlockGoneBeforeItsTimerFiresIsNoProblem) {
    asio::io_context io;
    RunningHost host(io);
    {
        // The block is destroyed at the end of this scope while its render is still pending on the
        // loop.
        auto answer = std::make_shared<MarkdownOutput>("a", ui::Stylesheet::defaults(), &host);
        answer->append_markdown("b");
    }
    // Running the loop after the block is gone must not render or report.
    io.run_for(50ms);
    EXPECT_EQ(host.reports, 0);
}

} // namespace
} // namespace zelto::app
