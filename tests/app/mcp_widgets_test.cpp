// The MCP confirmation and parameter widgets on their own: drawn on a fixed screen, driven
// with keys, their answers recorded.
#include "app/chat/mcp_widgets.hpp"
#include "i18n/manager.hpp"
#include "support/events.hpp"
#include "support/screen.hpp"

#include <chrono>
#include <ftxui/component/event.hpp>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace zelto::app {
namespace {

using backend::tessal::EventData;
using backend::tessal::TessalStreamEvent;
using ftxui::Event;
using i18n::_;
using testing::draw;
using testing::rows_of;

TessalStreamEvent waiting_event(std::string type, std::string tool, EventData content) {
    EventData data{{"event", type},
                   {"conversationId", "conv-1"},
                   {"flow", {{"stepName", tool}, {"stepId", "s1"}}},
                   {"content", std::move(content)}};
    return TessalStreamEvent(std::move(type), std::move(data));
}

TessalStreamEvent confirmation(const EventData& content, std::string tool = "rm_files") {
    return waiting_event("step.waiting_for_start", std::move(tool), content);
}

TessalStreamEvent parameters(EventData params) {
    return waiting_event("step.waiting_for_param", "copy_file",
                         {{"message", "Where to?"}, {"params", std::move(params)}});
}

std::string screen_of(const ftxui::Component& widget, int width = 60, int height = 8) {
    std::string all;
    for (const auto& row : rows_of(draw(widget->Render(), width, height)))
        all += row + "\n";
    return all;
}

void type(const ftxui::Component& widget, const std::string& text) {
    for (const auto& key : testing::typed(text))
        widget->OnEvent(key);
}

// ---- confirmation -------------------------------------------------------------------------

TEST(MCPConfirmWidgetTest, ShowsTheToolAndTheRiskGradeWithItsClass) {
    struct Case {
        EventData content;
        std::string symbol;
        const char* grade;
        std::string risk_class;
    };
    const Case cases[] = {
        {{{"risk", "low"}}, "🟢", "低风险", "risk-low"},
        {{{"risk", "medium"}}, "🟡", "中等风险", "risk-medium"},
        {{{"risk", "high"}}, "🔴", "高风险", "risk-high"},
        {{{"risk", "critical"}}, "⚪", "未知风险", "risk-critical"},
        {EventData::object(), "⚪", "未知风险", "risk-unknown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.risk_class);
        // Only the risk class underlines: the line carries that class and no other styled one.
        const auto sheet = ui::Stylesheet::parse("[\"#mcp-confirm\"]\nbold = false\n"
                                                 "[\".confirm-info\"]\nbold = false\n"
                                                 "[\"." +
                                                     c.risk_class + "\"]\nunderline = true\n",
                                                 "test");
        auto widget = MCPConfirmWidget(confirmation(c.content), "mcp-confirm", sheet, {});
        const auto screen = draw(widget->Render(), 60, 4);
        const auto rows = rows_of(screen);
        ASSERT_GE(rows.size(), 2u);
        EXPECT_EQ(rows[0], " 🔧 rm_files " + c.symbol + " " + _(c.grade));
        EXPECT_TRUE(screen.PixelAt(4, 0).underlined);
        EXPECT_NE(rows[1].find(_("✓ 确认")), std::string::npos) << rows[1];
        EXPECT_NE(rows[1].find(_("✗ 取消")), std::string::npos) << rows[1];
    }
}

// A 50-character run of x, an escape sequence and a tail drawn only 30 columns wide: finding the
// tail means the name wraps instead of being cut, and no ESC byte may reach the screen.
TEST(MCPConfirmWidgetTest, ALongToolNameIsShownWholeAndControlsAreNeutralised) {
    const std::string tool = std::string(50, 'x') + "\x1b[2J tail_of_the_name";
    auto widget = MCPConfirmWidget(confirmation({{"risk", "low"}}, tool), "mcp-confirm",
                                   ui::Stylesheet::defaults(), {});
    const std::string shown = screen_of(widget, 30);
    EXPECT_NE(shown.find("tail_of_the_name"), std::string::npos) << shown;
    EXPECT_EQ(shown.find('\x1b'), std::string::npos);
}

TEST(MCPWidgetsTest, HostileToolNamesCannotReorderTheRowOrPushTheButtonsAway) {
    const std::vector<std::string> names = {
        "rm\u202Etxt.exe",                           // a right-to-left override
        "x\x1b]52;c;ZXZpbA==\x07\u200Bz\xc2\x9b" "2J", // the clipboard, an invisible space, C1
        std::string(std::size_t{1} << 20, 'n'),      // a megabyte of name
        "two\nlines\tand a tab",
    };
    for (const auto& name : names) {
        SCOPED_TRACE(name.substr(0, 40));
        // Each hostile name goes through both widgets, as the confirmation's tool and as the
        // parameter form's tool and only parameter (with an empty value, so it is missing). Each
        // is paired with the button label that must still be on the 80x24 screen.
        const std::vector<std::pair<ftxui::Component, std::string>> widgets = {
            {MCPConfirmWidget(confirmation({{"risk", "high"}}, name), "mcp-confirm",
                              ui::Stylesheet::defaults(), {}),
             _("✓ 确认")},
            {MCPParameterWidget(waiting_event("step.waiting_for_param", name,
                                              {{"message", "m"}, {"params", {{name, ""}}}}),
                                "mcp-parameter", ui::Stylesheet::defaults(), {}),
             _("✓ 提交")},
        };
        for (const auto& [widget, button] : widgets) {
            const std::string shown = screen_of(widget, 80, 24);
            // The checks cover the right-to-left override, the zero-width space, the ESC byte and
            // the two-byte UTF-8 form of the C1 control.
            EXPECT_EQ(shown.find("\u202E"), std::string::npos) << shown;
            EXPECT_EQ(shown.find("\u200B"), std::string::npos) << shown;
            EXPECT_EQ(shown.find('\x1b'), std::string::npos) << shown;
            EXPECT_EQ(shown.find("\xc2\x9b"), std::string::npos) << shown;
            EXPECT_NE(shown.find(button), std::string::npos) << "the buttons are on screen:\n"
                                                             << shown;
        }
    }
}

// A clock the test moves: the widget takes no answer in its first half second.
struct TestClock {
    // A fixed starting point: time moves only when a test adds to now.
    std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
    WidgetClock source() {
        // The function reads now through this, so the TestClock must outlive every widget given it
        // and must stay where it is after source() is called.
        return [this] { return now; };
    }
};

// A confirmation widget whose guard time has passed, with its answers recorded.
struct ConfirmWidget {
    // Declared before widget, so the widget is destroyed first while the clock and results its
    // lambdas reach still exist. The lambdas capture this, so a ConfirmWidget is built in place
    // and never copied or moved.
    TestClock clock;
    std::vector<MCPConfirmResult> results;
    ftxui::Component widget;

    explicit ConfirmWidget(const std::string& risk) {
        widget = MCPConfirmWidget(
            confirmation({{"risk", risk}}), "mcp-confirm", ui::Stylesheet::defaults(),
            [this](MCPConfirmResult result) { results.push_back(std::move(result)); },
            clock.source());
        // Stepping one full guard past creation makes the very first key count as an answer.
        clock.now += TYPE_AHEAD_GUARD;
    }
    void keys(const std::vector<Event>& events) {
        for (const auto& event : events)
            widget->OnEvent(event);
    }
    std::string shown() { return screen_of(widget, 76); }
};

TEST(MCPConfirmWidgetTest, KeysAnswerAndTabMovesBetweenTheButtons) {
    struct Case {
        const char* risk;
        std::vector<Event> keys;
        std::optional<bool> confirmed; // none: no answer
    };
    // The buttons run confirm then refuse, and Tab wraps both ways. On a high risk, focus starts
    // on refuse, so one Tab or one TabReverse lands on confirm. On a low risk nothing is focused,
    // so Tab reaches confirm first and TabReverse reaches refuse.
    const Case cases[] = {
        {"high", {Event::Character('y')}, true},
        {"high", {Event::Character('n')}, false},
        {"high", {Event::Escape}, false},
        // A high or unknown risk starts on the refusal: a bare Enter never confirms.
        {"high", {Event::Return}, false},
        {"critical", {Event::Return}, false},
        {"", {Event::Return}, false},
        {"high", {Event::Tab, Event::Return}, true},
        {"high", {Event::Tab, Event::Tab, Event::Return}, false}, // from the last to the first
        {"high", {Event::TabReverse, Event::Return}, true},
        {"high", {Event::Tab, Event::Character(' ')}, true}, // a focused button's own key
        {"high", {Event::Character('y')}, true},
        // Typing a question answers nothing: "why" has a "y" in it.
        {"high", {Event::Character('w'), Event::Character('h'), Event::Character('y')},
         std::nullopt},
        {"low", {Event::Character('w'), Event::Return}, std::nullopt},
        {"high", {Event::Character('Y'), Event::Character('x'), Event::ArrowDown}, std::nullopt},
        // A low or medium risk has no button focused at first; Enter confirms.
        {"low", {Event::Return}, true},
        {"medium", {Event::Return}, true},
        {"low", {Event::Tab, Event::Tab, Event::Return}, false},
        {"low", {Event::TabReverse, Event::Return}, false},
        {"medium", {Event::Character('n')}, false},
    };
    // Each case gets a fresh widget already past its guard, so no key state leaks between cases.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        ConfirmWidget form(cases[i].risk);
        form.keys(cases[i].keys);
        // No expected answer means the callback must never have run.
        if (!cases[i].confirmed) {
            EXPECT_TRUE(form.results.empty());
            continue;
        }
        ASSERT_EQ(form.results.size(), 1u);
        EXPECT_EQ(form.results[0].confirmed, *cases[i].confirmed);
        // The conversation id comes from the event built by waiting_event.
        EXPECT_EQ(form.results[0].conversation_id, "conv-1");
    }
}

TEST(MCPConfirmWidgetTest, KeysOfItsFirstHalfSecondAreNoAnswers) {
    // One risk that starts with no button focused and one that starts on the refusal.
    for (const char* risk : {"low", "high"}) {
        SCOPED_TRACE(risk);
        TestClock clock;
        std::vector<bool> answers;
        auto widget = MCPConfirmWidget(
            confirmation({{"risk", risk}}), "mcp-confirm", ui::Stylesheet::defaults(),
            [&](MCPConfirmResult result) { answers.push_back(result.confirmed); },
            clock.source());
        // Type-ahead for the input line: swallowed, never passed on, never an answer.
        for (const Event& key : {Event::Character('y'), Event::Return, Event::Character('n'),
                                 Event::Escape, Event::Tab})
            EXPECT_TRUE(widget->OnEvent(key));
        // One millisecond short of a full guard since the last key, so still inside it.
        clock.now += TYPE_AHEAD_GUARD - std::chrono::milliseconds(1);
        widget->OnEvent(Event::Character('y'));
        EXPECT_TRUE(answers.empty());
        // A swallowed key brings up the short key hint.
        EXPECT_NE(screen_of(widget, 76).find(_("y: confirm · n: refuse")), std::string::npos);

        // That key kept the guard up: typing on answers nothing, a pause then a key does.
        clock.now += TYPE_AHEAD_GUARD - std::chrono::milliseconds(1);
        widget->OnEvent(Event::Character('y'));
        EXPECT_TRUE(answers.empty());
        // A full guard of quiet since the previous key, so this y is the first one taken as an
        // answer.
        clock.now += TYPE_AHEAD_GUARD;
        widget->OnEvent(Event::Character('y'));
        EXPECT_EQ(answers, std::vector<bool>{true});
    }
}

// The keys w and h start the guard. Half a guard later, y and Return are still inside it and each
// restarts it. Only after a full quiet guard does n answer, with a refusal.
TEST(MCPConfirmWidgetTest, AStrayKeyStartsTheGuardAgain) {
    ConfirmWidget form("high");
    form.keys({Event::Character('w'), Event::Character('h')});
    form.clock.now += TYPE_AHEAD_GUARD / 2;
    form.keys({Event::Character('y'), Event::Return});
    EXPECT_TRUE(form.results.empty()) << "a word typed on is not an answer";
    form.clock.now += TYPE_AHEAD_GUARD;
    form.keys({Event::Character('n')});
    ASSERT_EQ(form.results.size(), 1u);
    EXPECT_FALSE(form.results[0].confirmed);
}

TEST(MCPConfirmWidgetTest, StatesItsKeysAndNamesThemAgainAfterAStrayKey) {
    for (const char* risk : {"low", "high"}) {
        SCOPED_TRACE(risk);
        ConfirmWidget form(risk);
        // The hint differs by risk. On a low risk, y and Enter both confirm; on a high risk, Enter
        // presses whichever button has focus.
        const std::string keys = std::string(risk) == "low"
                                     ? _("y/Enter: confirm · n/Esc: refuse · Tab: next button")
                                     : _("y: confirm · n/Esc: refuse · Tab: next button · "
                                         "Enter: press it");
        EXPECT_NE(form.shown().find(keys), std::string::npos) << form.shown();
        // The short hint stays hidden until a stray key arrives.
        EXPECT_EQ(form.shown().find(_("y: confirm · n: refuse")), std::string::npos);

        EXPECT_TRUE(form.widget->OnEvent(Event::Character('w'))) << "not passed on silently";
        EXPECT_NE(form.shown().find(_("y: confirm · n: refuse")), std::string::npos)
            << form.shown();
        EXPECT_TRUE(form.results.empty());
    }
}

// Each answer key fires the callback again, so the caller, not the widget, must ignore a second
// answer.
TEST(MCPConfirmWidgetTest, TheAnswerCanBeGivenAgainWhileTheWidgetStays) {
    ConfirmWidget form("high");
    EXPECT_TRUE(form.widget->OnEvent(Event::Character('y')));
    EXPECT_TRUE(form.widget->OnEvent(Event::Character('y')));
    ASSERT_EQ(form.results.size(), 2u);
    EXPECT_TRUE(form.results[0].confirmed && form.results[1].confirmed);
}

// ---- parameters ---------------------------------------------------------------------------

TEST(MCPParameterWidgetTest, AFieldOnlyForEachParameterWithoutAValueInTheGivenOrder) {
    // A null and an empty string count as missing. A number and a non-empty string do not.
    EventData params = EventData::object();
    params["source"] = "/etc/hosts";
    params["dest"] = nullptr;
    params["count"] = 3;
    params["mode"] = "";
    auto event = parameters(params);
    EXPECT_EQ(missing_parameters(event), (std::vector<std::string>{"dest", "mode"}));

    auto widget = MCPParameterWidget(event, "mcp-parameter", ui::Stylesheet::defaults(), {});
    const auto rows = rows_of(draw(widget->Render(), 60, 8));
    // Five rows: the heading, the tool, one field for each missing parameter and the button row.
    ASSERT_EQ(rows.size(), 5u) << screen_of(widget);
    EXPECT_EQ(rows[0], " " + _("📝 参数输入"));
    EXPECT_EQ(rows[1], " 🔧 copy_file");
    EXPECT_NE(rows[2].find(_("请输入 {param_name}", {{"param_name", "dest"}})), std::string::npos);
    EXPECT_NE(rows[3].find(_("请输入 {param_name}", {{"param_name", "mode"}})), std::string::npos);
    EXPECT_NE(rows[4].find(_("✓ 提交")), std::string::npos);
    // Values already given are neither editable nor shown.
    EXPECT_EQ(screen_of(widget).find("/etc/hosts"), std::string::npos);

    // Content without params, or with params that is not an object, has nothing missing.
    for (const auto& content : {EventData::object(), EventData{{"params", "not an object"}}}) {
        auto none = waiting_event("step.waiting_for_param", "t", content);
        EXPECT_TRUE(missing_parameters(none).empty());
    }
}

struct ParameterWidget {
    std::vector<MCPParameterResult> results;
    ftxui::Component widget;

    explicit ParameterWidget(EventData params) {
        // No clock is passed here, so keys are taken from the start. The callback captures this,
        // and results is declared before widget, so it outlives the widget.
        widget = MCPParameterWidget(
            parameters(std::move(params)), "mcp-parameter", ui::Stylesheet::defaults(),
            [this](MCPParameterResult result) { results.push_back(std::move(result)); });
    }
    void keys(const std::vector<Event>& events) {
        for (const auto& event : events)
            widget->OnEvent(event);
    }
};

TEST(MCPParameterWidgetTest, SubmitTrimsAndLeavesOutEmptyValuesCancelGivesNone) {
    // Only dest and owner get fields. path already has a value and is left out of the result.
    ParameterWidget form(EventData{{"dest", nullptr}, {"owner", ""}, {"path", "/srv"}});
    // Focus starts on the first field, dest.
    type(form.widget, "  /srv/backup   ");
    form.keys({Event::Return}); // Enter in a field submits nothing
    EXPECT_TRUE(form.results.empty());
    form.keys({Event::ArrowDown});
    // The owner field gets only spaces, which trim to nothing, so owner is left out of the
    // submitted map.
    type(form.widget, "   ");
    // ArrowDown moves from the last field onto Submit, where Return submits.
    form.keys({Event::ArrowDown, Event::Return});
    ASSERT_EQ(form.results.size(), 1u);
    ASSERT_TRUE(form.results[0].params.has_value());
    EXPECT_EQ(*form.results[0].params, (MCPParameterValues{{"dest", "/srv/backup"}}));
    EXPECT_EQ(form.results[0].conversation_id, "conv-1");

    // Down from Submit reaches Cancel. Return there reports params as nullopt, not an empty map,
    // so a caller can tell a cancel from an empty submit.
    form.keys({Event::ArrowDown, Event::Return});
    ASSERT_EQ(form.results.size(), 2u);
    EXPECT_FALSE(form.results[1].params.has_value()) << "cancelled";
}

TEST(MCPParameterWidgetTest, UpDownAndTabMoveThroughTheFormAndTabLeavesItAtTheEnd) {
    ParameterWidget form(EventData{{"a", nullptr}, {"b", nullptr}});
    // Down past the end stays on the last control (Cancel); Up past the start on the first.
    form.keys({Event::ArrowDown, Event::ArrowDown, Event::ArrowDown, Event::ArrowDown});
    form.keys({Event::ArrowUp, Event::ArrowUp, Event::ArrowUp, Event::ArrowUp, Event::ArrowUp});
    type(form.widget, "1");
    EXPECT_TRUE(form.widget->OnEvent(Event::Tab));
    type(form.widget, "2");
    EXPECT_TRUE(form.widget->OnEvent(Event::Tab));        // to Submit
    EXPECT_TRUE(form.widget->OnEvent(Event::Tab));        // to Cancel
    EXPECT_TRUE(form.widget->OnEvent(Event::TabReverse)); // back to Submit
    EXPECT_TRUE(form.widget->OnEvent(Event::Tab));
    // Returning false hands the Tab to the enclosing component.
    EXPECT_FALSE(form.widget->OnEvent(Event::Tab)) << "past Cancel, Tab is not the form's";
    // Coming back starts at the first field.
    type(form.widget, "3");
    // TabReverse on the first field is refused too and focus stays put, so two Tabs reach Submit
    // and space presses it.
    EXPECT_FALSE(form.widget->OnEvent(Event::TabReverse));
    form.keys({Event::Tab, Event::Tab, Event::Character(' ')});
    ASSERT_EQ(form.results.size(), 1u);
    // The 3 was appended to the 1 already in a, so field text survives focus leaving the form.
    EXPECT_EQ(*form.results[0].params, (MCPParameterValues{{"a", "13"}, {"b", "2"}}));
}

TEST(MCPParameterWidgetTest, WithNothingMissingSubmitGivesTheEmptyMap) {
    ParameterWidget form(EventData{{"path", "/srv"}});
    // With no fields, Return right away submits. It gives an empty map rather than a cancel.
    form.keys({Event::Return});
    ASSERT_EQ(form.results.size(), 1u);
    ASSERT_TRUE(form.results[0].params.has_value());
    EXPECT_TRUE(form.results[0].params->empty());
}

} // namespace
} // namespace zelto::app
