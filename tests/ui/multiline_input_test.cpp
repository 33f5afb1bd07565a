// The chat's input: line breaks from Alt+Enter, Ctrl+J and pastes, moving between rows,
// growing to its row limit, and the history walked with multi-line entries.
#include "support/events.hpp"
#include "support/screen.hpp"
#include "ui/input_line.hpp"
#include "ui/keys.hpp"
#include "ui/terminal_input.hpp"

#include <ftxui/component/event.hpp>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace zelto::ui {
namespace {

using ftxui::Event;
using zelto::testing::typed;
using zelto::testing::operator+;

// Builds an input with multiline on; the history stays null unless a test passes one, and only the
// history test does.
std::shared_ptr<InputLine> multiline_input(InputHistory* history = nullptr) {
    return std::make_shared<InputLine>(InputLineOptions{.multiline = true, .history = history});
}

// Feeds the keys in order and ignores whether each was handled, so a case checks only the value
// and cursor left at the end.
void press(InputLine& input, const std::vector<Event>& keys) {
    for (const auto& key : keys)
        input.OnEvent(key);
}

TEST(MultiLineInput, EditingAcrossRows) {
    struct Case {
        const char* name;
        std::vector<Event> keys;
        std::string value;
        // A byte offset into value, not a column: after the two three-byte wide characters it is
        // 6, though they fill four columns.
        std::size_t cursor;
    };
    // Traced: in the paste case CR LF and CR each become one newline and the tab a space, so
    // 3+1+3+1+5+1+5 gives 19. In the ctrl+u case Up from the end of "six" lands at 7 after "two",
    // and Left gives 6. Ctrl+u then removes "tw" back to the row start at 4, and ctrl+k removes
    // "o", leaving the middle row empty.
    const Case cases[] = {
        {"alt+enter breaks the line", typed("ls") + std::vector{ALT_RETURN} + typed("pwd"),
         "ls\npwd", 6},
        {"ctrl+j breaks the line", typed("a") + std::vector{CTRL_J, CTRL_J} + typed("b"), "a\n\nb",
         4},
        {"a paste keeps its line breaks, CR LF and CR as one",
         std::vector{paste_event("one\r\ntwo\rthree\n\tfour")}, "one\ntwo\nthree\n four", 19},
        {"up keeps the column",
         typed("abcd") + std::vector{CTRL_J} + typed("xy") + std::vector{Event::ArrowUp},
         "abcd\nxy", 2},
        {"down to a shorter row stops at its end",
         typed("abcdef") + std::vector{CTRL_J} + typed("a") +
             std::vector{Event::ArrowUp, Event::End, Event::ArrowDown},
         "abcdef\na", 8},
        {"wide characters count two columns",
         typed("中文") + std::vector{CTRL_J} + typed("abcd") + std::vector{Event::ArrowUp},
         "中文\nabcd", 6},
        {"home and end stay on the row",
         typed("one") + std::vector{CTRL_J} + typed("two") + std::vector{Event::Home}, "one\ntwo",
         4},
        {"ctrl+u and ctrl+k stop at the row's edges",
         typed("one") + std::vector{CTRL_J} + typed("two") + std::vector{CTRL_J} + typed("six") +
             std::vector{Event::ArrowUp, Event::ArrowLeft, CTRL_U, CTRL_K},
         "one\n\nsix", 4},
        {"backspace at a row's start joins the rows",
         typed("a") + std::vector{CTRL_J} + typed("b") +
             std::vector{Event::ArrowLeft, Event::Backspace},
         "ab", 1},
        {"ctrl+w takes the line break with the word before it",
         typed("echo hi") + std::vector{CTRL_J, CTRL_W}, "echo ", 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto input = multiline_input();
        press(*input, c.keys);
        EXPECT_EQ(input->value(), c.value);
        EXPECT_EQ(input->cursor(), c.cursor);
    }
}

TEST(MultiLineInput, OneLineAndMaskedInputsStayOneLine) {
    // Without multiline, Alt+Enter and Ctrl+J come back unhandled, and a pasted newline becomes a
    // space appended after "a", giving "ab c".
    auto single = std::make_shared<InputLine>(InputLineOptions{});
    press(*single, typed("a"));
    EXPECT_FALSE(single->OnEvent(ALT_RETURN));
    EXPECT_FALSE(single->OnEvent(CTRL_J));
    single->OnEvent(paste_event("b\nc"));
    EXPECT_EQ(single->value(), "ab c");

    // Masking wins over multiline: the same one-line rules apply even though multiline is asked
    // for.
    auto masked = std::make_shared<InputLine>(InputLineOptions{.masked = true, .multiline = true});
    EXPECT_FALSE(masked->OnEvent(CTRL_J));
    masked->OnEvent(paste_event("sk-1\nsk-2"));
    EXPECT_EQ(masked->value(), "sk-1 sk-2");
}

TEST(MultiLineInput, EnterSubmitsTheWholeTextAndAPasteNever) {
    std::vector<std::string> submitted;
    auto input = std::make_shared<InputLine>(
        InputLineOptions{.multiline = true, .on_submit = [&](const std::string& value) {
                             submitted.push_back(value);
                         }});
    // A paste ending in a newline must not reach on_submit; only Return does, and it hands over
    // the whole text with its trailing newline kept.
    input->OnEvent(paste_event("ls\nrm -rf /tmp/x\n"));
    EXPECT_TRUE(submitted.empty());
    input->OnEvent(Event::Return);
    EXPECT_EQ(submitted, std::vector<std::string>{"ls\nrm -rf /tmp/x\n"});
}

// Rows "l1".."l<n>" with the cursor at the end of the last.
std::shared_ptr<InputLine> input_of_rows(int count) {
    // For count 3 the text is "l1\nl2\nl3", so each row reads back distinctly on the drawn screen.
    auto input = multiline_input();
    std::string text;
    for (int k = 1; k <= count; ++k)
        text += (k > 1 ? "\n" : "") + std::string("l") + std::to_string(k);
    input->set_value(text);
    return input;
}

TEST(MultiLineInput, GrowsToSixRowsThenScrollsWithTheCursor) {
    struct Case {
        int rows;
        int ups; // Up presses after filling in
        std::vector<std::string> shown;
    };
    // With eight rows the window holds the last six, l3..l8, because the cursor is on l8; seven Up
    // presses bring the cursor to l1 and the window up to l1..l6.
    const Case cases[] = {
        {1, 0, {"l1"}},
        {3, 0, {"l1", "l2", "l3"}},
        {6, 0, {"l1", "l2", "l3", "l4", "l5", "l6"}},
        {8, 0, {"l3", "l4", "l5", "l6", "l7", "l8"}},
        {8, 7, {"l1", "l2", "l3", "l4", "l5", "l6"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.rows) + " rows, " + std::to_string(c.ups) + " up");
        auto input = input_of_rows(c.rows);
        for (int k = 0; k < c.ups; ++k)
            input->OnEvent(Event::ArrowUp);
        // A screen taller than the input: the input takes only the rows it needs.
        auto shown = zelto::testing::rows_of(
            zelto::testing::draw(ftxui::vbox({input->Render(), ftxui::text("below")}), 20, 10));
        // Guards back() and pop_back(), which are undefined on an empty vector.
        ASSERT_FALSE(shown.empty());
        EXPECT_EQ(shown.back(), "below");
        shown.pop_back();
        EXPECT_EQ(shown, c.shown);
    }
}

TEST(MultiLineInput, HistoryWalksThroughMultiLineEntries) {
    // The first Up gives the last entry, so the walk runs from newest to oldest.
    InputHistory history({"first", "two\nrows", "three\nrows\nhere"});
    auto input = multiline_input(&history);
    // The typed draft must come back once Down walks past the newest entry.
    press(*input, typed("draft"));
    struct Step {
        Event key;
        std::string value;
    };
    // Up leaves the cursor on an entry's first row and Down on its last, so that the next
    // key goes on walking.
    const Step steps[] = {
        {Event::ArrowUp, "three\nrows\nhere"},
        {Event::ArrowUp, "two\nrows"},
        {Event::ArrowUp, "first"},
        {Event::ArrowDown, "two\nrows"},
        {Event::ArrowDown, "three\nrows\nhere"},
        {Event::ArrowDown, "draft"},
    };
    for (const auto& step : steps) {
        input->OnEvent(step.key);
        EXPECT_EQ(input->value(), step.value);
    }
    // Within an entry the arrows move between its rows first.
    input->OnEvent(Event::ArrowUp);
    // From the first row, Down moves to "rows" instead of leaving the entry; offset 10 is the 6
    // bytes of "three\n" plus the 4 of "rows".
    input->OnEvent(Event::ArrowDown);
    EXPECT_EQ(input->value(), "three\nrows\nhere");
    EXPECT_EQ(input->cursor(), std::string("three\nrows").size());
}

} // namespace
} // namespace zelto::ui
