#pragma once

// The stack of screens of a full-screen application. The bottom screen is the main one;
// each pushed screen is modal: it is drawn centred over the screens below it and takes every
// event and the focus. (The application shell hands a screen's result to whoever showed it.)

#include <ftxui/component/component_base.hpp>
#include <ftxui/screen/box.hpp>
#include <optional>
#include <set>
#include <vector>

namespace zelto::ui {

// Where a pushed screen is drawn: centred at its own size over the screens below (a dialog),
// or over the whole area (a screen of its own, such as the settings).
enum class Placement { Centred, Full };

class ScreenStack : public ftxui::ComponentBase {
public:
    explicit ScreenStack(ftxui::Component main_screen);

    void push(ftxui::Component screen, Placement placement = Placement::Centred);
    // Closes `screen` wherever it is in the stack; never the main screen.
    void remove(const ftxui::Component& screen);

    std::size_t depth() const { return children_.size(); }
    // Rows of the area the stack was last drawn in; none before the first draw. Screens that
    // size themselves by the screen (a list showing as many rows as fit) read it.
    std::optional<int> rows() const;
    ftxui::Component top() const { return children_.back(); }

    ftxui::Element Render() override;
    bool OnEvent(ftxui::Event event) override;
    ftxui::Component ActiveChild() override { return children_.back(); }
    bool Focusable() const override { return true; }

private:
    ftxui::Box box_{0, -1, 0, -1}; // empty until drawn
    std::set<const ftxui::ComponentBase*> full_;
};

} // namespace zelto::ui
