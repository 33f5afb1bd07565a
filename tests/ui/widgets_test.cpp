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

std::string screen_text(const ftxui::Element& element, int width, int height) {
    std::string all;
    for (const auto& row : rows_of(draw(element, width, height)))
        all += row + "\n";
    return all;
}

// ---- InputLine ------------------------------------------------------------------------------

struct EditCase {
    const char* name;
    std::vector<Event> keys;
    std::string value;
    std::size_t cursor;
};

std::vector<Event> operator+(std::vector<Event> a, const std::vector<Event>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}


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
    EXPECT_TRUE(input->OnEvent(ui::paste_event("one\r\ntwo\nthree\rfour\n")));
    EXPECT_EQ(submits, 0);
    EXPECT_EQ(input->value(), "echo one two three four ");
}

TEST(InputLineTest, PastedControlsAndEscapesNeverEnterTheValue) {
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
        EXPECT_EQ(single_line_text(pasted), expected);
    }
}

TEST(InputLineTest, ShowsPlaceholderWhenEmptyAndDotsWhenMasked) {
    auto plain = std::make_shared<InputLine>(InputLineOptions{.placeholder = "Type here"});
    EXPECT_EQ(screen_text(plain->Render(), 20, 1), " Type here\n");

    auto masked = std::make_shared<InputLine>(InputLineOptions{.masked = true});
    masked->set_value("sk-secret");
    const std::string shown = screen_text(masked->Render(), 20, 1);
    EXPECT_EQ(shown.find("secret"), std::string::npos);
    EXPECT_NE(shown.find("•••••••••"), std::string::npos);
}

TEST(InputLineTest, LongValueScrollsToKeepTheCursorInView) {
    auto input = std::make_shared<InputLine>(InputLineOptions{});
    input->set_value(std::string(50, 'a') + "END");
    EXPECT_NE(screen_text(input->Render(), 20, 1).find("END"), std::string::npos);
}

// ---- ScrollView -----------------------------------------------------------------------------

// A block of numbered rows that records how many row elements it was asked to build.
class NumberedRows : public RowSource {
public:
    NumberedRows(std::string name, int count, int* built)
        : name_(std::move(name))
        , count_(count)
        , built_(built) {}
    int line_count(int) override { return count_; }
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
    std::vector<std::string> shown(int height = 5) {
        return rows_of(draw(view->Render(), 20, height));
    }
};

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
    for (const auto& step : steps) {
        EXPECT_TRUE(view->OnEvent(step.key));
        EXPECT_EQ(shown().front(), step.top);
    }
    EXPECT_FALSE(view->OnEvent(Event::Character('x')));
}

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
    EXPECT_TRUE(view->remove(first));
    EXPECT_FALSE(view->remove(first));
    EXPECT_FALSE(view->contains(first));
    EXPECT_EQ(shown().front(), "▌b:0");
    view->clear();
    EXPECT_TRUE(shown().empty());
    EXPECT_EQ(view->focused_block(), nullptr);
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
    dialog = std::make_shared<Button>("dialog", [&] {
        ++top_presses;
        stack->remove(dialog);
    });
    stack->push(dialog);
    EXPECT_EQ(stack->depth(), 2u);
    EXPECT_TRUE(dialog->Focused());
    EXPECT_FALSE(main->Focused());

    stack->OnEvent(Event::Return); // closes the dialog from inside its own handler
    EXPECT_EQ(top_presses, 1);
    EXPECT_EQ(main_presses, 1);
    EXPECT_EQ(stack->depth(), 1u);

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
    auto rows = rows_of(draw(stack->Render(), 17, 3));
    EXPECT_EQ(rows[0], "main screen row 1");
    EXPECT_NE(rows[1].find("MODAL"), std::string::npos);
    EXPECT_EQ(rows[2], "main screen row 3");
}

TEST(FooterTest, ListsKeysWithTheirDescriptionsInOrder) {
    const std::vector<KeyBinding> bindings = {{"^q", "Quit"}, {"tab", "Focus"}};
    EXPECT_EQ(rows_of(draw(render_footer(bindings), 40, 1))[0], " ^q Quit  tab Focus");
    // Too narrow for the second one: it is left out, not squeezed.
    EXPECT_EQ(rows_of(draw(render_footer(bindings, {}, 15), 15, 1))[0], " ^q Quit");
}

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
