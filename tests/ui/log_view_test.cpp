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
        for (int i = 0; i < count; ++i)
            lines.push_back("line " + std::to_string(lines.size()));
    }
    // The rows on screen without the focus column.
    std::vector<std::string> shown(int height = 4) {
        auto rows = rows_of(draw(log->Render(), 20, height));
        for (auto& row : rows) {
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
    EXPECT_FALSE(log->OnEvent(Event::Character('q')));
}

TEST_F(LogFixture, ScrollingDownToTheEndFollowsAgain) {
    append(8);
    shown();
    log->OnEvent(Event::ArrowUp);
    log->OnEvent(Event::ArrowDown);
    append(2);
    EXPECT_EQ(shown().back(), "line 9");
}

TEST_F(LogFixture, TheWheelScrollsOnlyOverTheView) {
    append(20);
    shown();
    EXPECT_FALSE(log->OnEvent(testing::wheel_up(2, 9)));
    EXPECT_TRUE(log->OnEvent(testing::wheel_up(2, 1)));
    append(1);
    EXPECT_EQ(shown().back(), "line 16");
    EXPECT_TRUE(log->OnEvent(testing::wheel_down(2, 1)));
    EXPECT_TRUE(log->OnEvent(testing::wheel_down(2, 1))); // at the end again
    append(1);
    EXPECT_EQ(shown().back(), "line 21");
}

TEST_F(LogFixture, AClearedLogFollowsAgain) {
    append(20);
    shown();
    log->OnEvent(Event::Home);
    shown();
    lines.clear();
    EXPECT_TRUE(shown().empty());
    append(6);
    EXPECT_EQ(shown().back(), "line 5");
}

TEST_F(LogFixture, BuildsOnlyTheRowsInView) {
    int built = 0;
    log = LogView(&lines, {.render_line = [&](const std::string& line) {
        ++built;
        return ftxui::text(line);
    }});
    append(100'000);
    EXPECT_EQ(shown(5).back(), "line 99999");
    EXPECT_LE(built, 5);
}

TEST_F(LogFixture, LinesAreMadeSafeBeforeAnyoneDrawsThem) {
    std::vector<std::string> seen;
    log = LogView(&lines, {.render_line = [&](const std::string& line) {
        seen.push_back(line);
        return ftxui::text(line);
    }});
    lines = {"\x1B[31m[red]✗ failed[/red]\x1B[0m", "set clipboard\x1B]52;c;SGVsbG8=\x07 done",
             "bell\x07\tend\r"};
    EXPECT_EQ(shown(), (std::vector<std::string>{"[red]✗ failed[/red]", "set clipboard done",
                                                 "bell␇   end"}));
    for (const auto& line : seen)
        EXPECT_EQ(line.find('\x1B'), std::string::npos) << line;
}

TEST_F(LogFixture, LongLinesAreCutAtTheEdgeOfTheView) {
    lines = {std::string(50, 'x'), "宽字符宽字符宽字符宽字符"};
    auto custom = LogView(&lines, {.render_line = [](const std::string& line) {
        return ftxui::hbox({ftxui::text(line) | ftxui::bold});
    }});
    for (const auto& view : {log, custom}) {
        ftxui::Elements bars;
        for (int i = 0; i < 4; ++i)
            bars.push_back(ftxui::text("|"));
        auto neighbour = ftxui::vbox(std::move(bars));
        auto rows = rows_of(draw(ftxui::hbox({view->Render() | ftxui::border |
                                                  ftxui::size(ftxui::WIDTH, ftxui::EQUAL, 12),
                                              neighbour}),
                                 20, 4));
        EXPECT_EQ(rows[1], "│▌xxxxxxxxx│|");
        EXPECT_EQ(rows[2], "│▌宽字符宽 │|");
    }
}

TEST_F(LogFixture, TheFocusedViewMarksItsRows) {
    append(2);
    auto other = ftxui::Renderer([](bool) { return ftxui::text("x"); });
    auto both = FocusContainer({other, log});
    auto rows = rows_of(draw(both->Render(), 10, 3));
    EXPECT_EQ(rows[1], " line 0");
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
