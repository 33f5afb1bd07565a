/*
 * Checks the Tabs component, which draws a bar of titles over the page of the selected tab. A
 * caller-owned index picks the page, and arrow keys and mouse clicks update it and report each
 * move through on_change. Tab and Shift+Tab move the focus between the bar and the page's fields,
 * whether the tabs stand alone or sit inside a FocusContainer. The fixture builds two tabs that
 * each hold one text field bound to a fixture string, and draws them on a 30 by 4 screen.
 */
#include "support/events.hpp"
#include "support/screen.hpp"
#include "ui/choice.hpp"
#include "ui/focus_container.hpp"
#include "ui/tabs.hpp"
#include "ui/text_field.hpp"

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

// selected is the index the component reads and writes. changes counts on_change calls, so a test
// can tell a real move from a refused key.
struct TabsFixture : ::testing::Test {
    int selected = 0;
    int changes = 0;
    std::string user;
    std::string model;
    ftxui::Component tabs = Tabs(
        {
            {"常规设置", TextField(&user, {.label = "用户名:"})},
            {"大模型设置", TextField(&model, {.label = "模型:"})},
        },
        &selected, {.on_change = [this] { ++changes; }});

    std::vector<std::string> shown() { return rows_of(draw(tabs->Render(), 30, 4)); }
};

TEST_F(TabsFixture, DrawsTheBarOverTheSelectedPage) {
    user = "alice";
    std::string rule;
    for (int i = 0; i < 30; ++i)
        rule += "─";
    EXPECT_EQ(shown(), (std::vector<std::string>{" 常规设置 │ 大模型设置", rule, "用户名: alice"}));
    selected = 1; // the caller's index decides
    EXPECT_EQ(shown().back(), "模型:");
}

// An arrow reports handled only when it moved the selection. At index 1 a further right arrow
// returns false, and at 0 a further left arrow does, which leaves the key for a parent. Only the
// two moves fire on_change, hence 2.
TEST_F(TabsFixture, ArrowsOnTheBarSwitchTabsAndStopAtTheEnds) {
    struct Step {
        Event key;
        bool handled;
        int selected;
    };
    const Step steps[] = {
        {Event::ArrowRight, true, 1},
        {Event::ArrowRight, false, 1},
        {Event::ArrowLeft, true, 0},
        {Event::ArrowLeft, false, 0},
    };
    for (const auto& step : steps) {
        EXPECT_EQ(tabs->OnEvent(step.key), step.handled);
        EXPECT_EQ(selected, step.selected);
    }
    EXPECT_EQ(changes, 2);
}

TEST_F(TabsFixture, TabGoesIntoThePageWhoseFieldsKeepTheirArrows) {
    ASSERT_TRUE(tabs->OnEvent(Event::ArrowRight));
    ASSERT_TRUE(tabs->OnEvent(Event::Tab));
    for (const auto& key : testing::typed("qwen"))
        tabs->OnEvent(key);
    EXPECT_EQ(model, "qwen");
    EXPECT_TRUE(tabs->OnEvent(Event::ArrowLeft)); // the field's cursor moves, not the tab
    EXPECT_EQ(selected, 1);
    ASSERT_TRUE(tabs->OnEvent(Event::Tab)); // wraps around to the bar
    EXPECT_TRUE(tabs->OnEvent(Event::ArrowLeft));
    EXPECT_EQ(selected, 0);
}

TEST_F(TabsFixture, ShiftTabFromBelowEntersThePageAtItsLastField) {
    bool remember = false;
    auto screen = FocusContainer({tabs, Checkbox("remember", &remember)});
    ASSERT_TRUE(screen->OnEvent(Event::TabReverse)); // wraps around to the checkbox
    ASSERT_TRUE(screen->OnEvent(Event::Character(' ')));
    EXPECT_TRUE(remember);
    ASSERT_TRUE(screen->OnEvent(Event::TabReverse)); // into the page, past the bar
    for (const auto& key : testing::typed("bob"))
        screen->OnEvent(key);
    EXPECT_EQ(user, "bob");
    ASSERT_TRUE(screen->OnEvent(Event::TabReverse));
    EXPECT_TRUE(screen->OnEvent(Event::ArrowRight)); // the bar
    EXPECT_EQ(selected, 1);
}

// Column 1 is the first character of the first title, and column 12 lies in the second title.
TEST_F(TabsFixture, TheSelectedTitleIsInvertedOnlyWhileTheBarHasTheFocus) {
    auto screen = draw(tabs->Render(), 30, 4);
    EXPECT_TRUE(screen.PixelAt(1, 0).inverted);
    EXPECT_FALSE(screen.PixelAt(12, 0).inverted);
    ASSERT_TRUE(tabs->OnEvent(Event::Tab));
    screen = draw(tabs->Render(), 30, 4);
    EXPECT_FALSE(screen.PixelAt(1, 0).inverted);
    EXPECT_TRUE(screen.PixelAt(1, 0).underlined); // still marked as the selected one
}

// Column 14 lies in the second title. After a leading space, four two-column characters fill
// columns 1 to 8, then come a space, the separator at 10 and another space, so the second title
// spans columns 12 to 21. Column 28 hits no title.
TEST_F(TabsFixture, AClickOnATitleSelectsIt) {
    draw(tabs->Render(), 30, 4);
    EXPECT_TRUE(tabs->OnEvent(testing::click(14, 0)));
    EXPECT_EQ(selected, 1);
    EXPECT_FALSE(tabs->OnEvent(testing::click(28, 0))); // past the last title
}

} // namespace
} // namespace zelto::ui
