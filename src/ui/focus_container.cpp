/*
 * Implements the Tab-order container. move() steps through the focusable children; when they run
 * out, a nested container leaves the key unhandled for its parent, and the outermost one wraps
 * around through enter(). Entering a child walks down its active chain to the first container of
 * this kind, which starts at its edge. selected_ is the only state.
 */
#include "ui/focus_container.hpp"

#include <ftxui/component/event.hpp>
#include <ftxui/dom/elements.hpp>

namespace zelto::ui {
namespace {

using namespace ftxui;

class FocusContainerImpl : public ComponentBase {
public:
    FocusContainerImpl(Components children, Layout layout)
        : layout_(layout) {
        for (auto& child : children)
            Add(std::move(child));
    }

    Element Render() override {
        Elements elements;
        for (auto& child : children_)
            elements.push_back(child->Render());
        return layout_ == Layout::Column ? vbox(std::move(elements)) : hbox(std::move(elements));
    }

    bool OnEvent(Event event) override {
        if (event.is_mouse()) {
            for (auto& child : children_)
                if (child->OnEvent(event)) return true;
            return false;
        }
        if (!Focused()) return false;
        // The focused child sees keys first, so a child that handles Tab itself keeps it.
        if (auto active = ActiveChild(); active && active->OnEvent(event)) return true;
        if (event == Event::Tab) return move(+1);
        if (event == Event::TabReverse) return move(-1);
        return false;
    }

    // The selected child, or the next one that can take the focus when it cannot (it may
    // have been hidden or disabled since it was selected).
    Component ActiveChild() override {
        const int count = static_cast<int>(children_.size());
        for (int i = 0; i < count; ++i) {
            // The search goes forward from selected_ with wrap-around. With four children and
            // child 3 selected but unfocusable, child 0 is tried next.
            auto& child = children_[(selected_ + i) % count];
            if (child->Focusable()) return child;
        }
        return nullptr;
    }

    void SetActiveChild(ComponentBase* child) override {
        for (std::size_t i = 0; i < children_.size(); ++i)
            if (children_[i].get() == child) selected_ = static_cast<int>(i);
    }

    // Focuses the first control inside (step +1) or the last (step -1).
    void enter(int step) {
        const int count = static_cast<int>(children_.size());
        for (int i = 0; i < count; ++i) {
            const int index = step > 0 ? i : count - 1 - i;
            if (children_[index]->Focusable()) {
                select(index, step);
                return;
            }
        }
    }

private:
    bool move(int step) {
        const int count = static_cast<int>(children_.size());
        const int from = current_index();
        // There is no wrap-around here: with five children, Tab from index 4 leaves the loop at
        // once.
        for (int i = from + step; i >= 0 && i < count; i += step) {
            if (children_[i]->Focusable()) {
                select(i, step);
                return true;
            }
        }
        if (nested()) return false;
        enter(step);
        // After wrapping, the key counts as handled only if some child could take the focus.
        return Focusable();
    }

    int current_index() {
        auto active = ActiveChild();
        for (std::size_t i = 0; i < children_.size(); ++i)
            if (children_[i] == active) return static_cast<int>(i);
        // Falls back to selected_ when no child can take the focus.
        return selected_;
    }

    void select(int index, int step) {
        selected_ = index;
        enter_component(children_[index].get(), step);
    }

    // Down the active chain to the next container of ours, which starts at its edge.
    static void enter_component(ComponentBase* component, int step) {
        for (; component != nullptr; component = component->ActiveChild().get()) {
            // Wrappers such as a Renderer are passed through by way of their ActiveChild. The walk
            // stops at a null child.
            if (auto* container = dynamic_cast<FocusContainerImpl*>(component)) {
                container->enter(step);
                return;
            }
        }
    }

    bool nested() const {
        // Any ancestor container, not only the direct parent, makes this one nested, even with
        // wrappers in between.
        for (auto* parent = Parent(); parent != nullptr; parent = parent->Parent())
            if (dynamic_cast<FocusContainerImpl*>(parent) != nullptr) return true;
        return false;
    }

    Layout layout_;
    int selected_ = 0;
};

} // namespace

Component FocusContainer(Components children, Layout layout) {
    return std::make_shared<FocusContainerImpl>(std::move(children), layout);
}

} // namespace zelto::ui
