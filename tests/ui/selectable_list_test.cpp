/*
 * Tests a selection list and the window helper `top_showing` below it. `top_showing` is checked as
 * a pure function of window top, wanted row, visible rows and total rows. The list tests send
 * keys, wheel and clicks through `OnEvent`, then read the selection, the recorded callbacks and
 * the drawn rows. The list reads its entries and selected index through pointers, so tests change
 * them directly between draws. Lists given a size and a row callback show that only visible rows
 * are built and that tall rows keep whole cells.
 */
#include "support/events.hpp"
#include "support/screen.hpp"
#include "ui/scroll_window.hpp"
#include "ui/selectable_list.hpp"

#include <ftxui/component/event.hpp>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace zelto::ui {
namespace {

using ftxui::Event;
using testing::draw;
using testing::rows_of;

TEST(ScrollWindowTest, TopShowingMovesTheWindowAsLittleAsPossible) {
    struct Case {
        int top, row, visible, total, expected;
    };
    // Worked: with top 0 and six visible, row 6 is one past the bottom, so the top becomes 6 - 6 +
    // 1 = 1. Row 19 gives 14. A top of 30 is pulled back to total minus visible, 14. Zero visible
    // acts as one, so row 4 is shown alone with top 4.
    const Case cases[] = {
        {0, 3, 6, 20, 0},                     // already in view
        {0, 6, 6, 20, 1},                     // one below: scroll by one
        {1, 7, 6, 20, 2},                     //
        {5, 2, 6, 20, 2},                     // above: becomes the first row
        {0, 19, 6, 20, 14},                   // the last row: the window ends with the list
        {30, 19, 6, 20, 14}, {3, 1, 6, 4, 0}, // everything fits
        {0, 0, 0, 5, 0},                      // no room still shows one row
        {0, 4, 0, 5, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.top << " " << c.row << " " << c.visible << " " << c.total);
        EXPECT_EQ(top_showing(c.top, c.row, c.visible, c.total), c.expected);
    }
}

std::vector<std::string> numbered(int count) {
    std::vector<std::string> entries;
    for (int i = 0; i < count; ++i)
        entries.push_back("entry " + std::to_string(i));
    return entries;
}

// Starts with twenty entries and the selection at 0; the callbacks record each activated index and
// count change notifications.
struct ListFixture : ::testing::Test {
    std::vector<std::string> entries = numbered(20);
    int selected = 0;
    std::vector<int> activated;
    int changes = 0;
    ftxui::Component list =
        SelectableList(&entries, &selected,
                       {.on_activate = [this](int index) { activated.push_back(index); },
                        .on_change = [this] { ++changes; }});

    // Draws at 20 columns and the given height, six by default, and returns the screen's text
    // rows.
    std::vector<std::string> shown(int height = 6) {
        return rows_of(draw(list->Render(), 20, height));
    }
};

TEST_F(ListFixture, KeysMoveTheSelectionAndKeepItInView) {
    shown(); // the first draw tells the list its height
    struct Step {
        Event key;
        bool handled;
        int selected;
        const char* first_row;
    };
    // Traced at height 6: PageDown from 1 goes to 7 and the top follows to 7 - 6 + 1 = 2. End goes
    // to 19 with top 14. PageUp from 19 goes to 13, above the window, so 13 becomes the first row.
    // Keys that cannot move, or are not list keys, return false.
    const Step steps[] = {
        {Event::ArrowUp, false, 0, "► entry 0"}, // stops at the top
        {Event::ArrowDown, true, 1, "  entry 0"},
        {Event::PageDown, true, 7, "  entry 2"}, // a window's worth; the selection is the last row
        {Event::ArrowDown, true, 8, "  entry 3"},
        {Event::End, true, 19, "  entry 14"},
        {Event::ArrowDown, false, 19, "  entry 14"},
        {Event::PageUp, true, 13, "► entry 13"},
        {Event::Home, true, 0, "► entry 0"},
        {Event::Character('x'), false, 0, "► entry 0"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.first_row);
        EXPECT_EQ(list->OnEvent(step.key), step.handled);
        EXPECT_EQ(selected, step.selected);
        EXPECT_EQ(shown().front(), step.first_row);
    }
    // Six steps were handled and each moved the selection; the unhandled Up, Down and 'x' fired no
    // change.
    EXPECT_EQ(changes, 6);
}

TEST_F(ListFixture, TheSelectedRowIsMarkedAndInvertedWhileFocused) {
    selected = 1;
    auto screen = draw(list->Render(), 20, 6);
    EXPECT_EQ(rows_of(screen)[1], "► entry 1");
    // Column 2 of row 1 is the first letter after the two-column marker; the unselected row 0 is
    // drawn plain.
    EXPECT_TRUE(screen.PixelAt(2, 1).inverted);
    EXPECT_FALSE(screen.PixelAt(2, 0).inverted);
}

TEST_F(ListFixture, EnterActivatesTheSelectedRow) {
    selected = 4;
    EXPECT_TRUE(list->OnEvent(Event::Return));
    EXPECT_EQ(activated, std::vector<int>{4});
}

TEST_F(ListFixture, TheWheelScrollsAndTakesTheSelectionAlong) {
    shown();
    // This wheel event moves the window three rows; the selection at 0 would drop out of view, so
    // it moves to the new top, entry 3.
    EXPECT_TRUE(list->OnEvent(testing::wheel_down(3, 2)));
    EXPECT_EQ(shown().front(), "► entry 3"); // the selection would have left the view
    EXPECT_EQ(selected, 3);
    EXPECT_TRUE(list->OnEvent(testing::wheel_up(3, 2)));
    EXPECT_EQ(shown().front(), "  entry 0");
    EXPECT_EQ(selected, 3);                                  // still in view: it stays
    // A wheel event at a row below the six drawn is not taken.
    EXPECT_FALSE(list->OnEvent(testing::wheel_down(3, 10))); // below the list
    EXPECT_TRUE(activated.empty());
}

TEST_F(ListFixture, AClickSelectsAndActivatesTheRowUnderIt) {
    shown();
    ASSERT_TRUE(list->OnEvent(Event::End));
    shown();
    // After End the window starts at 14, so the third visible row (y = 2) is entry 14 + 2 = 16,
    // which is both selected and activated.
    EXPECT_TRUE(list->OnEvent(testing::click(5, 2)));
    EXPECT_EQ(selected, 16);
    EXPECT_EQ(activated, std::vector<int>{16});
}

TEST_F(ListFixture, AListThatShrankKeepsTheSelectionInRange) {
    selected = 15;
    // Shrinking the vector behind the list's pointer leaves selected at 15, out of range. The draw
    // marks entry 2, and Up then gives 1, so the index was clamped to the last entry.
    entries = numbered(3);
    EXPECT_EQ(shown().back(), "► entry 2");
    EXPECT_TRUE(list->OnEvent(Event::ArrowUp));
    EXPECT_EQ(selected, 1);

    entries.clear();
    // With no entries nothing is drawn, and Return, Down and a click neither move nor activate
    // anything.
    EXPECT_TRUE(shown().empty());
    EXPECT_FALSE(list->OnEvent(Event::Return));
    EXPECT_FALSE(list->OnEvent(Event::ArrowDown));
    list->OnEvent(testing::click(1, 0));
    EXPECT_TRUE(activated.empty());
}

TEST(SelectableListTest, BuildsOnlyTheRowsInView) {
    int built = 0;
    // A five-row window ending at 99990 starts at 99986; at most five builds means rows outside
    // the view are never built.
    int selected = 99'990;
    auto list = SelectableList(&selected, {.size = [] { return 100'000; },
                                           .row =
                                               [&](const ListRow& row) {
                                                   ++built;
                                                   return ftxui::text(std::to_string(row.index));
                                               }});
    auto rows = rows_of(draw(list->Render(), 10, 5));
    EXPECT_EQ(rows.back(), "99990");
    EXPECT_LE(built, 5);
}

TEST(SelectableListTest, TallRowsTakeTheirHeightAndAClickFindsTheirRow) {
    std::vector<int> activated;
    int selected = 0;
    auto list = SelectableList(
        &selected, {.size = [] { return 10; },
                    .row =
                        [](const ListRow& row) {
                            return ftxui::vbox({ftxui::text("model " + std::to_string(row.index)),
                                                ftxui::text("[chat]")});
                        },
                    .row_height = 3,
                    .on_activate = [&](int i) { activated.push_back(i); }});
    // Seven rows hold two cells of height 3 (7 / 3 = 2). Each cell's third row is blank, and no
    // part of a third cell is drawn.
    auto rows = rows_of(draw(list->Render(), 12, 7));
    EXPECT_EQ(rows, (std::vector<std::string>{"model 0", "[chat]", "", "model 1", "[chat]"}));
    // y = 4 falls in the second cell (4 / 3 = 1), so index 1 is activated.
    EXPECT_TRUE(list->OnEvent(testing::click(0, 4)));
    EXPECT_EQ(activated, std::vector<int>{1});
}

TEST(SelectableListTest, RowsStayInTheirCells) {
    int selected = 0;
    auto list = SelectableList(
        &selected, {.size = [] { return 2; },
                    .row =
                        [](const ListRow& row) {
                            return ftxui::vbox(
                                {ftxui::text(std::to_string(row.index) + " 一二三四五六七八九十"),
                                 ftxui::text("second line")});
                        }});
    // Nine columns inside the border: the fourth wide character would stick out by one.
    auto rows = rows_of(draw(list->Render() | ftxui::border, 11, 4));
    // Each row shows "N 一二三", eight columns, and its vbox's second line is not drawn, so each row
    // takes one screen row.
    EXPECT_EQ(rows, (std::vector<std::string>{"╭─────────╮", "│0 一二三 │", "│1 一二三 │",
                                              "╰─────────╯"}));
}

TEST(SelectableListTest, EntriesAreShownAsSafeTextAndWideCharactersLineUp) {
    std::vector<std::string> entries = {"智能问答", "evil\x1B]52;c;SGVsbG8=\x07 name",
                                        "red\x1B[31m text"};
    int selected = 0;
    auto list = SelectableList(&entries, &selected);
    // Escape sequences are gone from the shown text, and the two-column marker keeps the wide
    // entry aligned with the others.
    auto rows = rows_of(draw(list->Render(), 20, 3));
    EXPECT_EQ(rows, (std::vector<std::string>{"► 智能问答", "  evil name", "  red text"}));
}

} // namespace
} // namespace zelto::ui
