/*
 * Keeps screens as children of one component: the first child is the main screen and is never
 * removed, later children are drawn over it in push order, and events and focus go only to the
 * last child. Screens pushed as Full are remembered by pointer in full_.
 */
#include "ui/screen_stack.hpp"

#include <ftxui/component/event.hpp>
#include <ftxui/dom/elements.hpp>

namespace zelto::ui {

using namespace ftxui;

ScreenStack::ScreenStack(Component main_screen) {
    Add(std::move(main_screen));
}

void ScreenStack::push(Component screen, Placement placement) {
    if (placement == Placement::Full) full_.insert(screen.get());
    Add(std::move(screen));
}

void ScreenStack::remove(const Component& screen) {
    if (!screen || children_.empty() || screen == children_.front()) return;
    full_.erase(screen.get());
    // Detach takes the child out of children_; a component that is not a child is left alone,
    // though its pointer still leaves full_.
    if (screen->Parent() == this) screen->Detach();
}

std::optional<int> ScreenStack::rows() const {
    // box_ starts with y_min 0 and y_max -1, so before the first draw this gives 0 rows and no
    // value.
    const int rows = box_.y_max - box_.y_min + 1;
    if (rows <= 0) return std::nullopt;
    return rows;
}

Element ScreenStack::Render() {
    // Only the main screen's area is recorded in box_; each later child is layered with dbox,
    // cleared beneath, and centred unless it was pushed as Full.
    Element shown = children_.front()->Render() | reflect(box_);
    for (std::size_t i = 1; i < children_.size(); ++i)
        shown = dbox({shown, full_.contains(children_[i].get())
                                 ? children_[i]->Render() | clear_under
                                 : children_[i]->Render() | clear_under | center});
    return shown;
}

bool ScreenStack::OnEvent(Event event) {
    // The screen may close itself while it handles the event: keep it alive until it returns.
    Component current = children_.back();
    return current->OnEvent(std::move(event));
}

} // namespace zelto::ui
