#pragma once

// The stack of screens of a full-screen application. The bottom screen is the main one;
// each pushed screen is modal: it is drawn centred over the screens below it, takes every
// event and the focus, and is closed by pop() with an optional result for whoever pushed it.

#include <any>
#include <ftxui/component/component_base.hpp>
#include <functional>
#include <vector>

namespace zelto::ui {

using ScreenResult = std::any;
using ResultCallback = std::function<void(ScreenResult)>;

class ScreenStack : public ftxui::ComponentBase {
public:
    explicit ScreenStack(ftxui::Component main_screen);

    void push(ftxui::Component screen, ResultCallback on_result = {});
    // Closes the top screen (never the main one) and hands `result` to its callback.
    void pop(ScreenResult result = {});

    std::size_t depth() const { return children_.size(); }
    ftxui::Component top() const { return children_.back(); }

    ftxui::Element Render() override;
    bool OnEvent(ftxui::Event event) override;
    ftxui::Component ActiveChild() override { return children_.back(); }
    bool Focusable() const override { return true; }

private:
    std::vector<ResultCallback> callbacks_; // one per pushed screen
};

} // namespace zelto::ui
