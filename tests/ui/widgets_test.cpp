/*
 * Unit tests for the UI widgets: each feeds ftxui events straight to a component's OnEvent,
 * renders it to a screen of fixed width and height, and compares the rows read back as strings.
 * InputLine is checked for editing keys, submitting, pasting, placeholders, masking and horizontal
 * scrolling. ScrollView is driven by RowSource blocks, one of which counts the rows it builds; the
 * tests cover which block is focused and when the view follows new output or shows its new-output
 * marker. ScreenStack and Button are tested for event routing, focus and drawing, and
 * render_footer for which bindings fit a given width.
 */
#include "support/events.hpp"
#include "support/screen.hpp"
#include "ui/button.hpp"
#include "ui/footer.hpp"
#include "ui/input_line.hpp"
#include "ui/keys.hpp"
#include "ui/screen_stack.hpp"
#include "ui/scroll_view.hpp"
#include "ui/terminal_input.hpp"

#include <ftxui/component/component.hpp>
#include <ftxui/component/event.hpp>
#include <ftxui/dom/elements.hpp>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace zelto::ui {
namespace {

using ftxui::Event;
using zelto::testing::draw;
using zelto::testing::rows_of;
using zelto::testing::typed;
using zelto::testing::operator+;

// Each row is followed by a newline, so a one-row draw of "abc" gives "abc\n".
std::string screen_text(const ftxui::Element& element, int width, int height) {
    std::string all;
    for (const auto& row : rows_of(draw(element, width, height)))
        all += row + "\n";
    return all;
}

// ---- InputLine ------------------------------------------------------------------------------

struct EditCase {
    // Shown by SCOPED_TRACE when a case fails.
    const char* name;
    // Fed to OnEvent in order.
    std::vector<Event> keys;
    std::string value;
    // Counted in bytes. After the two-byte "é", the expected cursor is 2. After typing "中文",
    // ArrowLeft and Backspace, 文 is left at index 0.
    std::size_t cursor;
};


// Trace of the ctrl+a case: after "ab", Ctrl+A moves the cursor to 0, and "x" gives "xab" with the
// cursor at 1. Ctrl+E moves it to 3, and "y" gives "xaby" with the cursor at 4. In the ctrl+w
// case, the two trailing spaces and "commit" go together, leaving "git ".
TEST(InputLineTest, EditingKeys) {
    const EditCase cases[] = {
        {"typing", typed("ls -l"), "ls -l", 5},
        {"wide characters are one step", typed("中文") + std::vector{Event::ArrowLeft,
                                                                    Event::Backspace},
         "文", 0},
        {"delete under the cursor", typed("abc") + std::vector{Event::Home, Event::Delete},
         "bc", 0},
        {"insert in the middle", typed("ac") + std::vector{Event::ArrowLeft} + typed("b"), "abc",
         2},
        {"ctrl+a and ctrl+e", typed("ab") + std::vector{CTRL_A} + typed("x") +
                                  std::vector{CTRL_E} + typed("y"),
         "xaby", 4},
        {"ctrl+w deletes the word before the cursor", typed("git commit  ") + std::vector{CTRL_W},
         "git ", 4},
        {"ctrl+u deletes to the start", typed("abc") + std::vector{Event::ArrowLeft, CTRL_U}, "c",
         0},
        {"ctrl+k deletes to the end", typed("abc") + std::vector{Event::Home, CTRL_K}, "", 0},
        {"backspace at the start does nothing", std::vector{Event::Backspace}, "", 0},
        {"right at the end does nothing", typed("é") + std::vector{Event::ArrowRight}, "é", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh InputLine for each case, so no text or cursor position carries over between
        // cases.
        auto input = std::make_shared<InputLine>(InputLineOptions{});
        for (const auto& key : c.keys)
            input->OnEvent(key);
        EXPECT_EQ(input->value(), c.value);
        EXPECT_EQ(input->cursor(), c.cursor);
    }
}

TEST(InputLineTest, EnterSubmitsTheValueAndKeepsIt) {
    std::vector<std::string> submitted;
    auto input = std::make_shared<InputLine>(InputLineOptions{
        .on_submit = [&](const std::string& value) { submitted.push_back(value); }});
    for (const auto& key : typed("uptime"))
        input->OnEvent(key);
    // Return is consumed (true), and the text stays in the field after on_submit runs.
    EXPECT_TRUE(input->OnEvent(Event::Return));
    EXPECT_EQ(submitted, std::vector<std::string>{"uptime"});
    EXPECT_EQ(input->value(), "uptime");
}

TEST(InputLineTest, APasteIsTextThatNeverSubmits) {
    int submits = 0;
    auto input = std::make_shared<InputLine>(
        InputLineOptions{.on_submit = [&](const std::string&) { ++submits; }});
    for (const auto& key : typed("echo "))
        input->OnEvent(key);
    // Each line break becomes one space, whether it is \r\n, \n or \r. So "one\r\ntwo" gives "one
    // two", not two spaces, and the trailing \n leaves a trailing space.
    EXPECT_TRUE(input->OnEvent(ui::paste_event("one\r\ntwo\nthree\rfour\n")));
    EXPECT_EQ(submits, 0);
    EXPECT_EQ(input->value(), "echo one two three four ");
}

TEST(InputLineTest, PastedControlsAndEscapesNeverEnterTheValue) {
    // A tab becomes a space. An escape sequence is removed together with its payload, up to and
    // including its terminator. A lone BEL is dropped, the invalid byte becomes the UTF-8
    // replacement character, and the direction override is removed.
    const std::pair<const char*, const char*> cases[] = {
        {"a\tb", "a b"},
        {"x\x1B]52;c;SGVsbG8=\x07y", "xy"},
        {"clear\x1B[2J", "clear"},
        {"bell\x07", "bell"},
        {"bad \xFF byte", "bad \xEF\xBF\xBD byte"},
        {"\xE2\x80\xAE" "evil", "evil"}, // right-to-left override
    };
    for (const auto& [pasted, expected] : cases) {
        SCOPED_TRACE(pasted);
        // The cleaning function is tested directly, apart from any InputLine.
        EXPECT_EQ(single_line_text(pasted), expected);
    }
}

TEST(InputLineTest, ShowsPlaceholderWhenEmptyAndDotsWhenMasked) {
    // Where the typed text will start: nothing moves when typing begins.
    for (const std::string hint : {"Type here", "例如：bge-m3"}) {
        auto empty = std::make_shared<InputLine>(InputLineOptions{.placeholder = hint});
        // The hint, including one made of wide characters, starts in column 0 of a 20-column line.
        EXPECT_EQ(screen_text(empty->Render(), 20, 1), hint + "\n");
    }
    auto typed = std::make_shared<InputLine>(InputLineOptions{.placeholder = "Type here"});
    typed->set_value("T");
    // Typed text starts in the same column as the placeholder did.
    EXPECT_EQ(screen_text(typed->Render(), 20, 1).find('T'), 0u);

    auto masked = std::make_shared<InputLine>(InputLineOptions{.masked = true});
    masked->set_value("sk-secret");
    const std::string shown = screen_text(masked->Render(), 20, 1);
    EXPECT_EQ(shown.find("secret"), std::string::npos);
    // Nine dots, one for each character of the nine-character secret.
    EXPECT_NE(shown.find("•••••••••"), std::string::npos);
}

TEST(InputLineTest, LongValueScrollsToKeepTheCursorInView) {
    auto input = std::make_shared<InputLine>(InputLineOptions{});
    // The text is 53 characters in a 20-column view; "END" is visible only if the view has
    // scrolled to keep the cursor, which is at the end, in view.
    input->set_value(std::string(50, 'a') + "END");
    EXPECT_NE(screen_text(input->Render(), 20, 1).find("END"), std::string::npos);
}

// ---- ScrollView -----------------------------------------------------------------------------

// A block of numbered rows that records how many row elements it was asked to build.
class NumberedRows : public RowSource {
public:
    // built points at a counter shared by every block in a fixture, so it totals the rows built
    // across the whole view.
    NumberedRows(std::string name, int count, int* built)
        : name_(std::move(name))
        , count_(count)
        , built_(built) {}
    int line_count(int) override { return count_; }
    // Builds rows only up to count_, so a request past the end returns fewer elements, and adds
    // what it built to the shared counter.
    std::vector<ftxui::Element> rows(int, int first, int count) override {
        std::vector<ftxui::Element> out;
        for (int row = first; row < std::min(count_, first + count); ++row)
            out.push_back(ftxui::text(name_ + ":" + std::to_string(row)));
        *built_ += static_cast<int>(out.size());
        return out;
    }

private:
    std::string name_;
    int count_;
    int* built_;
};

struct ScrollFixture : ::testing::Test {
    int built = 0;
    std::shared_ptr<ScrollView> view = std::make_shared<ScrollView>();

    void add(const std::string& name, int rows) {
        view->append(std::make_shared<NumberedRows>(name, rows, &built));
    }
    // Draws the view 20 columns wide; the height sets how many rows it may lay out.
    std::vector<std::string> shown(int height = 5) {
        return rows_of(draw(view->Render(), 20, height));
    }
};

// There are 20,000 rows in all. At the end, the 5-row view shows b999 rows 15 to 19. b999 is the
// lowest visible block, so its rows carry the marker, and building at most 5 rows proves that
// blocks out of view are never asked for rows.
TEST_F(ScrollFixture, BuildsOnlyTheRowsInView) {
    for (int i = 0; i < 1000; ++i)
        add("b" + std::to_string(i), 20);
    view->scroll_to_end();
    auto rows = shown();
    EXPECT_EQ(rows.front(), "▌b999:15");
    EXPECT_EQ(rows.back(), "▌b999:19");
    EXPECT_LE(built, 5);
}

TEST_F(ScrollFixture, KeysScrollWhileFocused) {
    add("a", 30);
    shown(); // first layout: the view learns its height
    struct Step {
        Event key;
        const char* top;
    };
    // The only block is the focused one: its rows carry the marker.
    const Step steps[] = {
        {Event::End, "▌a:25"},      {Event::ArrowUp, "▌a:24"},    {Event::PageUp, "▌a:14"},
        {Event::ArrowDown, "▌a:15"}, {Event::Home, "▌a:0"},       {Event::ArrowUp, "▌a:0"},
        {Event::PageDown, "▌a:10"},  {Event::PageDown, "▌a:20"},  {Event::PageDown, "▌a:25"},
    };
    // Trace for 30 rows in a 5-row view: End puts row 25 (30 - 5) at the top. Page keys move 10
    // rows here and are clamped at 0 and 25, so the third PageDown stops at 25. ArrowUp at row 0
    // still reports the key as consumed.
    for (const auto& step : steps) {
        EXPECT_TRUE(view->OnEvent(step.key));
        EXPECT_EQ(shown().front(), step.top);
    }
    // Keys it does not scroll on are left for other components.
    EXPECT_FALSE(view->OnEvent(Event::Character('x')));
}

// Three blocks of 3 rows in a 4-row view. After Home, a:0 to a:2 and b:0 are visible; rows of
// unfocused blocks start with a space instead of the marker.
TEST_F(ScrollFixture, MarksTheLowestVisibleBlockAsFocused) {
    add("a", 3);
    add("b", 3);
    add("c", 3);
    shown(4);
    EXPECT_TRUE(view->OnEvent(Event::Home));
    auto rows = shown(4);
    // a:0..a:2 and b:0 are in view: b is the lowest block shown and carries the marker.
    EXPECT_EQ(rows[3], "▌b:0");
    EXPECT_EQ(rows[0], " a:0");
    auto* focused = view->focused_block();
    ASSERT_NE(focused, nullptr);
    EXPECT_EQ(focused, view->blocks()[1].get());
}

TEST_F(ScrollFixture, RemovingAndClearingBlocks) {
    add("a", 2);
    add("b", 2);
    const RowSource* first = view->blocks()[0].get();
    // The second remove of the same block fails, and returns false, because the block is already
    // gone.
    EXPECT_TRUE(view->remove(first));
    EXPECT_FALSE(view->remove(first));
    EXPECT_FALSE(view->contains(first));
    EXPECT_EQ(shown().front(), "▌b:0");
    view->clear();
    EXPECT_TRUE(shown().empty());
    EXPECT_EQ(view->focused_block(), nullptr);
}

// ---- ScrollView following the output -------------------------------------------------------

// Rows of a block that grows as output arrives.
class GrowingRows : public RowSource {
public:
    // Public so the tests can grow the block between draws.
    int count = 0;
    int line_count(int) override { return count; }
    std::vector<ftxui::Element> rows(int, int first, int n) override {
        std::vector<ftxui::Element> out;
        for (int row = first; row < std::min(count, first + n); ++row)
            out.push_back(ftxui::text("r" + std::to_string(row)));
        return out;
    }
};

// The rows a 20x5 view shows, the centred marker without its leading blanks.
std::vector<std::string> shown_rows(ScrollView& view, int width = 20) {
    auto shown = rows_of(draw(view.Render(), width, 5));
    // The new-output marker is centred, so its leading blanks are stripped. A normal row has none
    // and is left as it is, and an all-blank row ends up empty.
    if (!shown.empty()) shown.back().erase(0, shown.back().find_first_not_of(' '));
    return shown;
}

// Trace in a 5-row view: following 10 rows shows r5 to r9. ArrowUp from r7 stops following. When
// rows grow to 15, the top stays at r6 and the bottom row becomes the marker. ArrowDown to r7 is
// still short of the end at r10. PageUp moves 10 rows, from r12 to r2. The last PageDown is
// clamped at r13 (18 - 5) and follows again.
TEST(ScrollFollowTest, FollowsOnlyAtTheEndAndMarksOutputThatArrivedBelow) {
    auto view = std::make_shared<ScrollView>("v new");
    auto block = std::make_shared<GrowingRows>();
    view->append(block);
    struct Step {
        const char* name;
        int rows;          // the block's rows before the step
        Event key;         // Event::Custom: none
        const char* first; // the first and the last row shown
        const char* last;
        bool following;
    };
    const Step steps[] = {
        {"output fills the view", 10, Event::Custom, "▌r5", "▌r9", true},
        {"more output is followed", 12, Event::Custom, "▌r7", "▌r11", true},
        {"the user scrolls up", 12, Event::ArrowUp, "▌r6", "▌r10", false},
        {"new output: the view stays, the marker shows", 15, Event::Custom, "▌r6", "v new", false},
        {"scrolling down short of the end keeps both", 15, Event::ArrowDown, "▌r7", "v new", false},
        {"End goes back to the end", 15, Event::End, "▌r10", "▌r14", true},
        {"and output is followed again", 17, Event::Custom, "▌r12", "▌r16", true},
        {"page up", 17, Event::PageUp, "▌r2", "▌r6", false},
        {"no new output, no marker", 17, Event::Custom, "▌r2", "▌r6", false},
        {"output while scrolled up", 18, Event::Custom, "▌r2", "v new", false},
        {"a page down short of the end", 18, Event::PageDown, "▌r12", "v new", false},
        {"scrolling down to the end follows again", 18, Event::PageDown, "▌r13", "▌r17", true},
        {"and output is followed", 20, Event::Custom, "▌r15", "▌r19", true},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        // The block only grows; each time it does, scroll_to_end is called, and while the view is
        // not following, that call shows the marker instead of moving the view.
        if (step.rows > block->count) {
            block->count = step.rows;
            view->scroll_to_end(); // what the stream asks for with each update
        }
        // Event::Custom marks steps that send no key.
        if (step.key != Event::Custom) {
            EXPECT_TRUE(view->OnEvent(step.key));
        }
        const auto shown = shown_rows(*view);
        ASSERT_EQ(shown.size(), 5u);
        EXPECT_EQ(shown.front(), step.first);
        EXPECT_EQ(shown.back(), step.last);
        EXPECT_EQ(view->following(), step.following);
    }
}

TEST(ScrollFollowTest, ReturningToTheEndAndClearingDropTheMarker) {
    auto view = std::make_shared<ScrollView>("v new");
    auto block = std::make_shared<GrowingRows>();
    block->count = 10;
    view->append(block);
    // The first draw lays out the view before scrolling.
    shown_rows(*view);
    view->scroll_home();
    block->count = 11;
    EXPECT_EQ(shown_rows(*view).back(), "v new");
    EXPECT_TRUE(view->shows_new_output_marker());

    // Returning to the end shows the newest row, r10, and drops the marker.
    view->return_to_end(); // a submitted line
    EXPECT_EQ(shown_rows(*view).back(), "▌r10");
    EXPECT_FALSE(view->shows_new_output_marker());

    view->scroll_home();
    view->scroll_to_end(); // an update that added no row still counts as new output
    EXPECT_TRUE(view->shows_new_output_marker());
    view->clear();
    EXPECT_TRUE(view->following());
    EXPECT_FALSE(view->shows_new_output_marker());
}

// Trace: at width 21 the block has 400 / 21 = 19 rows; at width 11 it has 36. Rows that appear
// only because the view was rewrapped do not count as new output.
TEST(ScrollFollowTest, AWiderViewRewrapsWithoutCountingAsNewOutput) {
    // Rows that depend on the width: half as many at twice the width.
    class Wrapping : public RowSource {
    public:
        int line_count(int width) override { return 400 / width; }
        std::vector<ftxui::Element> rows(int, int, int n) override {
            return std::vector<ftxui::Element>(static_cast<std::size_t>(n), ftxui::text("x"));
        }
    };
    auto view = std::make_shared<ScrollView>("v new");
    view->append(std::make_shared<Wrapping>());
    shown_rows(*view, 21);
    view->scroll_home();
    shown_rows(*view, 11); // narrower: more rows, none of them new
    EXPECT_FALSE(view->shows_new_output_marker());
    EXPECT_FALSE(view->following());
}

// ---- ScreenStack and Button -----------------------------------------------------------------

TEST(ScreenStackTest, TheTopScreenTakesEventsAndMayCloseItself) {
    int main_presses = 0;
    int top_presses = 0;
    auto main = std::make_shared<Button>("main", [&] { ++main_presses; });
    auto stack = std::make_shared<ScreenStack>(main);
    stack->OnEvent(Event::Return);
    EXPECT_EQ(main_presses, 1);

    ftxui::Component dialog;
    // dialog is captured by reference and assigned after it is declared, so its handler can remove
    // its own component.
    dialog = std::make_shared<Button>("dialog", [&] {
        ++top_presses;
        stack->remove(dialog);
    });
    stack->push(dialog);
    EXPECT_EQ(stack->depth(), 2u);
    // Pushing a screen moves focus to the new top screen.
    EXPECT_TRUE(dialog->Focused());
    EXPECT_FALSE(main->Focused());

    // Only the top screen sees Return: the main button's count stays at 1.
    stack->OnEvent(Event::Return); // closes the dialog from inside its own handler
    EXPECT_EQ(top_presses, 1);
    EXPECT_EQ(main_presses, 1);
    EXPECT_EQ(stack->depth(), 1u);

    // The bottom screen cannot be removed: the depth stays 1 and it keeps focus.
    stack->remove(main); // the main screen stays
    EXPECT_EQ(stack->depth(), 1u);
    EXPECT_TRUE(main->Focused());
}

TEST(ScreenStackTest, DrawsTheTopScreenOverTheOnesBelow) {
    auto main = ftxui::Renderer([] {
        return ftxui::vbox({ftxui::text("main screen row 1"), ftxui::text("main screen row 2"),
                            ftxui::text("main screen row 3")});
    });
    auto stack = std::make_shared<ScreenStack>(main);
    stack->push(ftxui::Renderer([] { return ftxui::text("MODAL"); }));
    // A 17x3 screen: the main screen's first and last rows stay visible, and the modal covers only
    // the middle row.
    auto rows = rows_of(draw(stack->Render(), 17, 3));
    EXPECT_EQ(rows[0], "main screen row 1");
    EXPECT_NE(rows[1].find("MODAL"), std::string::npos);
    EXPECT_EQ(rows[2], "main screen row 3");
}

TEST(FooterTest, ListsKeysWithTheirDescriptionsInOrder) {
    const std::vector<KeyBinding> bindings = {{"^q", "Quit"}, {"tab", "Focus"}};
    // Each binding is preceded by two spaces, except the first, which has one. " ^q Quit  tab
    // Focus" is 19 columns, so at width 15 only " ^q Quit" (8 columns) is drawn.
    EXPECT_EQ(rows_of(draw(render_footer(bindings), 40, 1))[0], " ^q Quit  tab Focus");
    // Too narrow for the second one: it is left out, not squeezed.
    EXPECT_EQ(rows_of(draw(render_footer(bindings, {}, 15), 15, 1))[0], " ^q Quit");
}

// The third field is a short label, and the fourth marks the bindings kept longest. At 60 columns
// the OpenCode binding uses its short label. At 45 it is dropped, and at 31 Settings is dropped
// too, leaving the marked ones (30 columns). At 20, "  tab Focus" would make 30 columns, so even
// that marked binding is left out.
TEST(FooterTest, NarrowScreensGetShortLabelsThenKeepTheEssentialBindings) {
    const std::vector<KeyBinding> bindings = {{"^q", "Quit", "", true},
                                              {"^s", "Settings"},
                                              {"^z", "Use the OpenCode agent", "OpenCode"},
                                              {"^c", "Cancel", "", true},
                                              {"tab", "Focus", "", true}};
    struct Case {
        int width;
        const char* shown;
    };
    for (const Case& c : {
             Case{80, " ^q Quit  ^s Settings  ^z Use the OpenCode agent  ^c Cancel  tab Focus"},
             Case{60, " ^q Quit  ^s Settings  ^z OpenCode  ^c Cancel  tab Focus"},
             Case{45, " ^q Quit  ^s Settings  ^c Cancel  tab Focus"},
             Case{31, " ^q Quit  ^c Cancel  tab Focus"},
             Case{20, " ^q Quit  ^c Cancel"},
         })
        EXPECT_EQ(rows_of(draw(render_footer(bindings, {}, c.width), c.width, 1))[0], c.shown)
            << c.width;
}

} // namespace
} // namespace zelto::ui
