/*
 * Tests LogView, a scrolling view over a vector of lines owned by the caller. The view keeps to
 * the newest line until scrolled up and follows again once brought back to the end. The fixture
 * appends numbered lines, and shown draws the view and strips the one-column focus marker from
 * each row, so expectations compare text only. Further tests check that only visible rows are
 * built, that each line is measured once, that lines are cleaned before measuring, and that
 * wrapping goes by display width.
 */
#include "support/events.hpp"
#include "support/screen.hpp"
#include "ui/focus_container.hpp"
#include "ui/log_view.hpp"

#include <ftxui/component/component.hpp>
#include <ftxui/component/event.hpp>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace zelto::ui {
namespace {

using ftxui::Event;
using testing::draw;
using testing::rows_of;

struct LogFixture : ::testing::Test {
    std::vector<std::string> lines;
    ftxui::Component log = LogView(&lines);

    void append(int count) {
        // Each appended line is named after its index, so "line N" is the Nth line of the vector.
        for (int i = 0; i < count; ++i)
            lines.push_back("line " + std::to_string(lines.size()));
    }
    // The rows on screen without the focus column.
    std::vector<std::string> shown(int height = 4, int width = 20) {
        auto rows = rows_of(draw(log->Render(), width, height));
        for (auto& row : rows) {
            // A focused row starts with the multi-byte "▌", an unfocused one with a one-column
            // space, and an empty row is left as it is.
            if (row.rfind("▌", 0) == 0)
                row.erase(0, std::string("▌").size());
            else if (!row.empty())
                row.erase(0, 1);
        }
        return rows;
    }
};

TEST_F(LogFixture, FollowsNewLinesUntilScrolledUpAndAgainAtTheEnd) {
    append(10);
    // Ten lines in a four-row view: following puts the last line on the bottom row.
    EXPECT_EQ(shown().back(), "line 9");
    append(2);
    EXPECT_EQ(shown().back(), "line 11");

    struct Step {
        const char* name;
        Event key;
        int more_lines;
        const char* last_row;
    };
    const Step steps[] = {
        {"scrolled up: stays put", Event::ArrowUp, 3, "line 10"},
        {"a page up", Event::PageUp, 1, "line 7"},
        {"down, not yet at the end", Event::ArrowDown, 1, "line 8"},
        {"End follows again", Event::End, 1, "line 17"},
        {"Home goes to the first line", Event::Home, 1, "line 3"},
        {"a page down", Event::PageDown, 0, "line 6"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        EXPECT_TRUE(log->OnEvent(step.key));
        append(step.more_lines);
        EXPECT_EQ(shown().back(), step.last_row);
    }
    // A key the view does not use is refused, so it can reach other handlers.
    EXPECT_FALSE(log->OnEvent(Event::Character('q')));
}

TEST_F(LogFixture, ScrollingDownToTheEndFollowsAgain) {
    append(8);
    // The first draw gives the view its height before any scrolling.
    shown();
    log->OnEvent(Event::ArrowUp);
    // Up and then back down reaches the end again, so the two new lines are followed.
    log->OnEvent(Event::ArrowDown);
    append(2);
    EXPECT_EQ(shown().back(), "line 9");
}

TEST_F(LogFixture, TheWheelScrollsOnlyOverTheView) {
    append(20);
    shown();
    // Row 9 lies below the four-row view, so that wheel event is refused.
    EXPECT_FALSE(log->OnEvent(testing::wheel_up(2, 9)));
    EXPECT_TRUE(log->OnEvent(testing::wheel_up(2, 1)));
    append(1);
    EXPECT_EQ(shown().back(), "line 16");
    EXPECT_TRUE(log->OnEvent(testing::wheel_down(2, 1)));
    EXPECT_TRUE(log->OnEvent(testing::wheel_down(2, 1))); // at the end again
    append(1);
    // Two steps down reach the end of the 21 lines again, so the view follows and shows the next
    // line appended.
    EXPECT_EQ(shown().back(), "line 21");
}

TEST_F(LogFixture, AClearedLogFollowsAgain) {
    append(20);
    shown();
    log->OnEvent(Event::Home);
    shown();
    // Home stopped following. Emptying the vector shows nothing and brings following back, so new
    // lines are shown at the end.
    lines.clear();
    EXPECT_TRUE(shown().empty());
    append(6);
    EXPECT_EQ(shown().back(), "line 5");
}

TEST_F(LogFixture, BuildsOnlyTheRowsInViewAndMeasuresEachLineOnce) {
    int built = 0;
    int measured = 0;
    // shown_text is where each line is measured and render_range is where a visible row is built,
    // so the two counters show how much work a frame does.
    log = LogView(&lines, {.shown_text =
                               [&](const std::string& line) {
                                   ++measured;
                                   return line;
                               },
                           .render_range =
                               [&](const std::string& line, std::size_t begin, std::size_t end) {
                                   ++built;
                                   return ftxui::text(line.substr(begin, end - begin));
                               }});
    append(100'000);
    EXPECT_EQ(shown(5).back(), "line 99999");
    // Out of 100000 lines, only the few rows in a five-row view are built.
    EXPECT_LE(built, 5);
    measured = 0;
    append(1);
    EXPECT_EQ(shown(5).back(), "line 100000");
    // After one more line, only that line and the visible rows are measured again; the earlier
    // measurements are reused.
    EXPECT_LE(measured, 1 + 5) << "the new line, and the lines in view to draw them";
}

TEST_F(LogFixture, LinesAreMadeSafeBeforeAnyoneMeasuresThem) {
    std::vector<std::string> seen;
    // shown_text records every line it is given, so the test can check what the measuring step
    // saw.
    log = LogView(&lines, {.shown_text = [&](const std::string& line) {
        seen.push_back(line);
        return line;
    }});
    lines = {"\x1B[31m[red]✗ failed[/red]\x1B[0m", "set clipboard\x1B]52;c;SGVsbG8=\x07 done",
             "bell\x07\tend\r"};
    // Colour sequences are removed but the bracket text stays, and the escape sequence ended by a
    // bell is removed whole. A lone bell is shown as "␇", a tab pads to column 8 (five columns
    // plus three spaces), and the carriage return is dropped.
    EXPECT_EQ(shown(), (std::vector<std::string>{"[red]✗ failed[/red]", "set clipboard done",
                                                 "bell␇   end"}));
    ASSERT_FALSE(seen.empty());
    for (const auto& line : seen)
        EXPECT_EQ(line.find('\x1B'), std::string::npos) << line;
}

TEST_F(LogFixture, LongLinesWrapWithinTheView) {
    lines = {"no match for argument", std::string(20, 'x'), "宽字符宽字符宽字符"};
    ftxui::Elements bars;
    for (int i = 0; i < 11; ++i)
        bars.push_back(ftxui::text("|"));
    // Nine columns for the text: the border and the marker column take three of twelve.
    const auto rows = rows_of(draw(
        ftxui::hbox({log->Render() | ftxui::border | ftxui::size(ftxui::WIDTH, ftxui::EQUAL, 12),
                     ftxui::vbox(std::move(bars))}),
        20, 11));
    // Words wrap at spaces in nine columns, and the 20 x's break into rows of 9, 9 and 2. The wide
    // characters take two columns each, so four fit in a row: 4, 4 and 1.
    const std::vector<std::string> expected{"│▌no match │|", "│▌for      │|", "│▌argument │|",
                                            "│▌xxxxxxxxx│|", "│▌xxxxxxxxx│|", "│▌xx       │|",
                                            "│▌宽字符宽 │|", "│▌字符宽字 │|", "│▌符       │|"};
    EXPECT_EQ(std::vector<std::string>(rows.begin() + 1, rows.begin() + 10), expected);
}

TEST_F(LogFixture, ScrollsByRowsAndCountsAgainWhenTheWidthChanges) {
    lines = {"first", "one two three four five six seven", "last"};
    // With a 19-column text area, "one two three four" (18 columns) fits and " five" does not, so
    // the long line takes two rows and "first" is scrolled out.
    EXPECT_EQ(shown(3), (std::vector<std::string>{"one two three four", "five six seven", "last"}));
    // Scrolling goes by rows: one row up brings "first" back to the top.
    log->OnEvent(Event::ArrowUp);
    EXPECT_EQ(shown(3).front(), "first");
    log->OnEvent(Event::End);
    // Nine columns: the long line takes four rows, and the view still ends at the last.
    EXPECT_EQ(shown(3, 10), (std::vector<std::string>{"four five", "six seven", "last"}));
}

TEST_F(LogFixture, LinesReplacedBetweenFramesAreCountedAfresh) {
    append(3);
    shown(3);
    // The old three lines are replaced by lines of a different length, whose rows must be counted
    // afresh. With four lines in three rows, following shows the last three.
    lines = {"a long line that wraps into rows", "b", "c", "d"};
    EXPECT_EQ(shown(3), (std::vector<std::string>{"b", "c", "d"}));
}

TEST_F(LogFixture, TheFocusedViewMarksItsRows) {
    append(2);
    // A Renderer taking a bool can take the focus, which gives Tab somewhere to move between it
    // and the log.
    auto other = ftxui::Renderer([](bool) { return ftxui::text("x"); });
    auto both = FocusContainer({other, log});
    auto rows = rows_of(draw(both->Render(), 10, 3));
    EXPECT_EQ(rows[1], " line 0");
    // Tab moves the focus onto the log, and its rows get the marker; the next Tab wraps back to
    // the other control.
    both->OnEvent(Event::Tab);
    rows = rows_of(draw(both->Render(), 10, 3));
    EXPECT_EQ(rows[1], "▌line 0");
    both->OnEvent(Event::Tab);
    EXPECT_EQ(rows_of(draw(both->Render(), 10, 3))[1], " line 0");
    EXPECT_TRUE(both->OnEvent(testing::click(3, 2)));
    EXPECT_EQ(rows_of(draw(both->Render(), 10, 3))[1], "▌line 0");
}

} // namespace
} // namespace zelto::ui
