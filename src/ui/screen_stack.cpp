#include "ui/screen_stack.hpp"

#include <ftxui/component/event.hpp>
#include <ftxui/dom/elements.hpp>

namespace zelto::ui {

using namespace ftxui;

ScreenStack::ScreenStack(Component main_screen) {
    Add(std::move(main_screen));
}

void ScreenStack::push(Component screen, ResultCallback on_result) {
    Add(std::move(screen));
    callbacks_.push_back(std::move(on_result));
}

void ScreenStack::pop(ScreenResult result) {
    if (children_.size() <= 1) return;
    // The screen may be the caller: keep it alive until the call returns.
    Component closing = children_.back();
    closing->Detach();
    ResultCallback callback = std::move(callbacks_.back());
    callbacks_.pop_back();
    if (callback) callback(std::move(result));
}

Element ScreenStack::Render() {
    Element shown = children_.front()->Render();
    for (std::size_t i = 1; i < children_.size(); ++i)
        shown = dbox({shown, children_[i]->Render() | clear_under | center});
    return shown;
}

bool ScreenStack::OnEvent(Event event) {
    Component current = children_.back();
    return current->OnEvent(std::move(event));
}

} // namespace zelto::ui
