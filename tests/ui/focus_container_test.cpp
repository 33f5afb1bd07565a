/*
 * Tests FocusContainer, which builds one Tab order over the focusable controls of nested
 * containers, skips plain text and hidden children, and wraps at both ends. Probe is a focusable
 * control that records the keys it gets while focused and handles only ArrowUp. Probes creates
 * named probes and reports which of them holds the focus. run then sends a root a list of keys and
 * checks, after each key, that the root handled it and that the focus landed on the expected
 * probe.
 */
#include "support/events.hpp"
#include "support/screen.hpp"
#include "ui/choice.hpp"
#include "ui/focus_container.hpp"

#include <ftxui/component/component.hpp>
#include <ftxui/component/event.hpp>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace zelto::ui {
namespace {

using ftxui::Component;
using ftxui::Event;

// A control that draws its name and records the keys it was offered while focused.
class Probe : public ftxui::ComponentBase {
public:
    explicit Probe(std::string name)
        : name_(std::move(name)) {}
    ftxui::Element Render() override { return ftxui::text(name_); }
    // Only the focused probe records a key. Returning true only for ArrowUp lets a test tell a key
    // the child handled from one that falls back out of the container.
    bool OnEvent(Event event) override {
        if (!Focused()) return false;
        keys.push_back(event);
        return event == Event::ArrowUp;
    }
    bool Focusable() const override { return true; }
    const std::string& name() const { return name_; }

    std::vector<Event> keys;

private:
    std::string name_;
};

struct Probes {
    std::map<std::string, std::shared_ptr<Probe>> by_name;

    // The probe is stored under its name, so a repeated name replaces the earlier entry in the
    // map, while the returned component keeps its own probe.
    Component operator()(const std::string& name) {
        auto probe = std::make_shared<Probe>(name);
        by_name[name] = probe;
        return probe;
    }
    // The name of the one probe with the focus ("" when none, "many" when several).
    std::string focused() const {
        std::string found;
        for (const auto& [name, probe] : by_name) {
            if (!probe->Focused()) continue;
            // The second focused probe turns the result into "many", so a container that leaves
            // two controls focused fails the comparison.
            found = found.empty() ? name : "many";
        }
        return found;
    }
};

// A bare Renderer with no child cannot take the focus, so Tab order has to pass over it.
Component label(const std::string& text) {
    return ftxui::Renderer([text] { return ftxui::text(text); });
}

struct Step {
    Event key;
    const char* focused;
};

void run(Component root, const Probes& probes, const std::vector<Step>& steps) {
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i));
        // Every step must be handled, so a Tab at either end has to wrap around rather than be
        // refused and passed on.
        EXPECT_TRUE(root->OnEvent(steps[i].key));
        EXPECT_EQ(probes.focused(), steps[i].focused);
    }
}

TEST(FocusContainerTest, TabWalksTheFocusableChildrenAndWrapsAround) {
    Probes probe;
    bool shown = false;
    // With shown false, Maybe hides "hidden", so it is left out of the order until it appears.
    auto root = FocusContainer({label("title"), probe("a"), label("note"), probe("b"),
                                ftxui::Maybe(probe("hidden"), &shown), probe("c")});
    EXPECT_EQ(probe.focused(), "a"); // the first child that can take the focus
    run(root, probe,
        {{Event::Tab, "b"},
         {Event::Tab, "c"},
         {Event::Tab, "a"},
         {Event::TabReverse, "c"},
         {Event::TabReverse, "b"},
         {Event::TabReverse, "a"},
         {Event::TabReverse, "c"}});

    shown = true; // a control that appears joins the order where it stands
    // The walk ended on "c", so going back reaches "hidden", which stands between "b" and "c", and
    // then "b".
    run(root, probe, {{Event::TabReverse, "hidden"}, {Event::TabReverse, "b"}});
}

TEST(FocusContainerTest, NestedContainersShareOneOrder) {
    Probes probe;
    auto root = FocusContainer({
        FocusContainer({probe("name"), probe("key")}),
        label("status"),
        FocusContainer({label("buttons:"), probe("save"), probe("cancel")}, Layout::Row),
    });
    // The focus starts on "name". Tab passes over the "status" and "buttons:" labels from "key" to
    // "save", and from "cancel" it wraps to "name". Going back from "name" wraps to the last
    // control, "cancel".
    run(root, probe,
        {{Event::Tab, "key"},
         {Event::Tab, "save"},
         {Event::Tab, "cancel"},
         {Event::Tab, "name"},
         // Backwards, a group is entered at its last control.
         {Event::TabReverse, "cancel"},
         {Event::TabReverse, "save"},
         {Event::TabReverse, "key"}});
}

TEST(FocusContainerTest, TabContinuesFromAControlThatTookTheFocus) {
    Probes probe;
    auto root = FocusContainer({FocusContainer({probe("a"), probe("b")}), probe("c")});
    // TakeFocus moves the focus from outside the container, inside the nested group. The next Tab
    // must start from "b", not from the child the root last focused.
    probe.by_name["b"]->TakeFocus();
    run(root, probe, {{Event::Tab, "c"}, {Event::Tab, "a"}});
}

TEST(FocusContainerTest, OtherKeysGoToTheFocusedControlOnly) {
    Probes probe;
    auto root = FocusContainer({probe("a"), probe("b")}, Layout::Row);
    // "a" handles ArrowUp. It records ArrowDown too but refuses it, so the root returns false, and
    // "b" never sees either key.
    EXPECT_TRUE(root->OnEvent(Event::ArrowUp)); // the probe takes it
    EXPECT_FALSE(root->OnEvent(Event::ArrowDown));
    EXPECT_EQ(probe.by_name["a"]->keys.size(), 2u);
    EXPECT_TRUE(probe.by_name["b"]->keys.empty());
    // In a row layout the two probes are drawn side by side, giving "ab".
    EXPECT_EQ(testing::rows_of(testing::draw(root->Render(), 10, 1)),
              std::vector<std::string>{"ab"});
}

TEST(FocusContainerTest, NothingToFocusTakesNoKeys) {
    auto root = FocusContainer({label("only text")});
    // A container with nothing focusable refuses Tab, so the key goes on to whatever holds the
    // container.
    EXPECT_FALSE(root->Focusable());
    EXPECT_FALSE(root->OnEvent(Event::Tab));
}

TEST(FocusContainerTest, AClickFocusesTheControlUnderIt) {
    bool first = false;
    bool second = false;
    auto root =
        FocusContainer({FocusContainer({Checkbox("one", &first)}), Checkbox("two", &second)});
    // The draw gives "one" row 0 and "two" row 1, so the click at (1, 1) lands on "two" and
    // toggles it.
    auto screen = testing::draw(root->Render(), 20, 2);
    ASSERT_TRUE(root->OnEvent(testing::click(1, 1)));
    EXPECT_TRUE(second);
    // The focus moved with the click: Tab goes on from "two" and wraps to "one".
    ASSERT_TRUE(root->OnEvent(Event::Tab));
    // After the Tab, the focus is on "one" inside the nested container, so Space toggles the first
    // box.
    ASSERT_TRUE(root->OnEvent(Event::Character(' ')));
    EXPECT_TRUE(first);
}

} // namespace
} // namespace zelto::ui
