/*
 * Tests the radio choice and checkbox controls by feeding them ftxui events and drawing them into
 * small screens of fixed size. RadioFixture owns the labels, the selected index and a change
 * counter, and the component holds pointers to them, so a test can change the list or the index
 * between renders and see the result. Each click test draws the control before sending the click,
 * so the control has a layout to hit.
 */
#include "support/events.hpp"
#include "support/screen.hpp"
#include "ui/choice.hpp"

#include <ftxui/component/event.hpp>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace zelto::ui {
namespace {

using ftxui::Event;
using testing::draw;
using testing::rows_of;

struct RadioFixture : ::testing::Test {
    std::vector<std::string> providers = {"OpenAI", "Ollama", "TEI"};
    int selected = 0;
    int changes = 0;
    // The component reads and writes the fixture's own members through these pointers, and
    // on_change counts every change it reports.
    ftxui::Component radio =
        RadioChoice(&providers, &selected, {.on_change = [this] { ++changes; }});
};

TEST_F(RadioFixture, ArrowsMoveTheChoiceAndStopAtTheEnds) {
    struct Step {
        Event key;
        bool handled;
        int selected;
    };
    // Trace from index 0: Left at the first item is refused, Right and Down both move forward (to
    // 1, then 2), Right at the last item is refused, Up goes back to 1, and a letter is not a key
    // the control takes.
    const Step steps[] = {
        {Event::ArrowLeft, false, 0}, {Event::ArrowRight, true, 1},
        {Event::ArrowDown, true, 2},  {Event::ArrowRight, false, 2},
        {Event::ArrowUp, true, 1},    {Event::Character('x'), false, 1},
    };
    for (const auto& step : steps) {
        EXPECT_EQ(radio->OnEvent(step.key), step.handled);
        EXPECT_EQ(selected, step.selected);
    }
    // Only the three handled moves called on_change; the refused keys changed nothing.
    EXPECT_EQ(changes, 3);
}

TEST_F(RadioFixture, ShowsTheChoiceAndInvertsItWhileFocused) {
    selected = 1;
    auto screen = draw(radio->Render(), 40, 1);
    EXPECT_EQ(rows_of(screen)[0], "( ) OpenAI  (•) Ollama  ( ) TEI");
    // Column 12 is the opening bracket of the Ollama item, because "( ) OpenAI" plus the two-space
    // gap takes 12 columns. The focus sits on the selected item.
    EXPECT_TRUE(screen.PixelAt(12, 0).inverted);
    EXPECT_FALSE(screen.PixelAt(0, 0).inverted);

    auto column = RadioChoice(&providers, &selected, {.layout = Layout::Column});
    EXPECT_EQ(rows_of(draw(column->Render(), 20, 3)),
              (std::vector<std::string>{"( ) OpenAI", "(•) Ollama", "( ) TEI"}));
}

TEST_F(RadioFixture, WithNothingChosenTheFirstKeyChoosesTheMarkedItem) {
    // An index of -1 means no item is chosen, yet the focus mark still rests on the first item.
    selected = -1;
    auto screen = draw(radio->Render(), 40, 1);
    EXPECT_EQ(rows_of(screen)[0], "( ) OpenAI  ( ) Ollama  ( ) TEI");
    EXPECT_TRUE(screen.PixelAt(0, 0).inverted); // the focus still shows
    EXPECT_TRUE(radio->OnEvent(Event::Character(' ')));
    EXPECT_EQ(selected, 0);
}

TEST_F(RadioFixture, AClickChoosesTheItemUnderIt) {
    draw(radio->Render(), 40, 1);
    // "( ) OpenAI  (•) Ollama  " ends at column 24, so column 26 falls on the TEI item. Column 38
    // lies past the end of the row's text, and that click is not handled.
    EXPECT_TRUE(radio->OnEvent(testing::click(26, 0)));
    EXPECT_EQ(selected, 2);
    EXPECT_FALSE(radio->OnEvent(testing::click(38, 0)));
}

TEST_F(RadioFixture, LabelsAreShownAsSafeText) {
    // The escape sequence and the bell character are stripped from the labels before drawing;
    // selected is still 0, so the first label shows as chosen.
    providers = {"gpt\x1B[2J-4o", "模型\x07"};
    EXPECT_EQ(rows_of(draw(radio->Render(), 40, 1))[0], "(•) gpt-4o  ( ) 模型");
}

TEST(CheckboxTest, SpaceEnterAndClicksToggle) {
    bool checked = false;
    int changes = 0;
    auto box = Checkbox("Chat", &checked, {.on_change = [&] { ++changes; }});
    auto screen = draw(box->Render(), 10, 1);
    EXPECT_EQ(rows_of(screen)[0], "[ ] Chat");
    EXPECT_TRUE(screen.PixelAt(0, 0).inverted);

    // Space, Return and a click each toggle (true, false, true), giving three changes. The click
    // on row 3 misses the one-row control, and a letter is not taken.
    EXPECT_TRUE(box->OnEvent(Event::Character(' ')));
    EXPECT_EQ(rows_of(draw(box->Render(), 10, 1))[0], "[x] Chat");
    EXPECT_TRUE(box->OnEvent(Event::Return));
    EXPECT_FALSE(checked);
    EXPECT_TRUE(box->OnEvent(testing::click(2, 0)));
    EXPECT_TRUE(checked);
    EXPECT_FALSE(box->OnEvent(testing::click(2, 3)));
    EXPECT_FALSE(box->OnEvent(Event::Character('x')));
    EXPECT_EQ(changes, 3);
}

} // namespace
} // namespace zelto::ui
