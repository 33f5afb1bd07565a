#include "ui/log_view.hpp"

#include "ui/scroll_window.hpp"
#include "ui/text.hpp"
#include "ui/viewport.hpp"

#include <algorithm>
#include <ftxui/component/event.hpp>

namespace zelto::ui {
namespace {

using namespace ftxui;

class LogViewImpl : public ComponentBase {
public:
    LogViewImpl(const std::vector<std::string>* lines, LogViewOptions options)
        : lines_(lines)
        , options_(std::move(options)) {}

    Element Render() override {
        const bool focused = Focused();
        return options_.style.apply(
            window_of_rows([this, focused](int height) { return layout(height, focused); }, &box_));
    }

    bool OnEvent(Event event) override {
        if (clicked_in(event, box_)) {
            TakeFocus();
            return true;
        }
        if (event.is_mouse()) {
            const int rows = wheel_rows(event, box_);
            if (rows != 0) scroll_to(top_ + rows);
            return rows != 0;
        }
        if (!Focused()) return false;
        const int page = std::max(1, height_ - 1);
        if (event == Event::ArrowUp)
            scroll_to(top_ - 1);
        else if (event == Event::ArrowDown)
            scroll_to(top_ + 1);
        else if (event == Event::PageUp)
            scroll_to(top_ - page);
        else if (event == Event::PageDown)
            scroll_to(top_ + page);
        else if (event == Event::Home)
            scroll_to(0);
        else if (event == Event::End)
            scroll_to(total());
        else
            return false;
        return true;
    }

    bool Focusable() const override { return true; }

private:
    int total() const { return static_cast<int>(lines_->size()); }

    // Following is decided here, against the lines there are now: a line that arrives later
    // must not count as the user having scrolled away from the end.
    void scroll_to(int top) {
        top_ = clamp_top(top, height_, total());
        following_ = top_ == last_top(height_, total());
    }

    Element layout(int height, bool focused) {
        height_ = height;
        top_ = following_ ? last_top(height, total()) : clamp_top(top_, height, total());
        // A log cleared or shrunk under a view that was scrolled up shows its end again.
        if (top_ == last_top(height, total())) following_ = true;
        Elements rows;
        for (int i = top_; i < std::min(total(), top_ + height); ++i) {
            const std::string safe = expand_tabs(sanitize_for_terminal((*lines_)[i]));
            Element line = options_.render_line ? options_.render_line(safe) : text(safe);
            rows.push_back(hbox({focused ? text("▌") | bold : text(" "), clip(std::move(line))}));
        }
        rows.push_back(filler());
        return vbox(std::move(rows));
    }

    const std::vector<std::string>* lines_;
    LogViewOptions options_;
    Box box_;
    int top_ = 0;
    int height_ = 0;
    bool following_ = true;
};

} // namespace

Component LogView(const std::vector<std::string>* lines, LogViewOptions options) {
    return std::make_shared<LogViewImpl>(lines, std::move(options));
}

} // namespace zelto::ui
