/*
 * Builds a tab widget from a bar and a page container that share the caller's `selected` integer.
 * TabBar draws the titles, marks the selected one and turns clicks and Left/Right keys into writes
 * through that pointer. Container::Tab shows the page at the same index. FocusContainer joins bar
 * and page for focus and events, while the outer Renderer draws them stacked with a separator
 * between.
 */
#include "ui/tabs.hpp"

#include "ui/focus_container.hpp"
#include "ui/scroll_window.hpp"

#include <algorithm>
#include <ftxui/component/component.hpp>
#include <ftxui/component/event.hpp>
#include <ftxui/dom/elements.hpp>

namespace zelto::ui {
namespace {

using namespace ftxui;

class TabBar : public ComponentBase {
public:
    TabBar(std::vector<std::string> titles, int* selected, TabsOptions options)
        : titles_(std::move(titles))
        , selected_(selected)
        , options_(std::move(options))
        , boxes_(titles_.size()) {}

    Element Render() override {
        const bool focused = Focused();
        // Clamped, so an out-of-range index held by the caller marks the nearest title without
        // being written back.
        const int current = selected();
        Elements items;
        for (int i = 0; i < static_cast<int>(titles_.size()); ++i) {
            if (i > 0) items.push_back(text("│"));
            Element title = options_.title.apply(text(" " + titles_[i] + " "));
            if (i == current) {
                title = options_.selected_title.apply(title | bold | underlined);
                // The inverted highlight and `focus` appear only while the bar itself has the
                // focus.
                if (focused) title = title | inverted | focus;
            }
            items.push_back(title | reflect(boxes_[i]));
        }
        items.push_back(filler());
        return options_.bar.apply(hbox(std::move(items)));
    }

    bool OnEvent(Event event) override {
        if (event.is_mouse()) {
            const int clicked = clicked_item(event, boxes_);
            // A click that hit no title is left unhandled, so other components can take it.
            if (clicked < 0) return false;
            TakeFocus();
            return choose(clicked);
        }
        if (!Focused()) return false;
        // At the ends choose() refuses: with 3 tabs and tab 0 selected, Left calls choose(-1),
        // which returns false, so the key passes on.
        if (event == Event::ArrowLeft) return choose(selected() - 1);
        if (event == Event::ArrowRight) return choose(selected() + 1);
        return false;
    }

    bool Focusable() const override { return !titles_.empty(); }

private:
    int selected() const {
        return std::clamp(*selected_, 0, std::max(0, static_cast<int>(titles_.size()) - 1));
    }

    bool choose(int index) {
        if (index < 0 || index >= static_cast<int>(titles_.size())) return false;
        // on_change runs only on a real change; choosing the current tab still reports the event
        // as handled.
        if (index != *selected_) {
            *selected_ = index;
            if (options_.on_change) options_.on_change();
        }
        return true;
    }

    std::vector<std::string> titles_;
    int* selected_;
    TabsOptions options_;
    std::vector<Box> boxes_; // sized once: reflect() keeps references into it
};

} // namespace

Component Tabs(std::vector<TabPage> pages, int* selected, TabsOptions options) {
    std::vector<std::string> titles;
    Components contents;
    for (auto& page : pages) {
        titles.push_back(std::move(page.title));
        contents.push_back(std::move(page.content));
    }
    auto bar = std::make_shared<TabBar>(std::move(titles), selected, std::move(options));
    auto page = Container::Tab(std::move(contents), selected);
    auto container = FocusContainer({bar, page});
    // The Renderer draws bar and page itself; the container only routes focus and events.
    return Renderer(container, [bar, page] {
        return vbox({bar->Render(), separator(), page->Render() | flex});
    });
}

} // namespace zelto::ui
