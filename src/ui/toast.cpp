/*
 * Keeps the shown toasts in a list held by shared_ptr. Each show appends a toast with a fresh id
 * and starts a steady_timer whose handler holds only a weak_ptr to that list, removes its toast by
 * id and calls `changed`. over stacks the boxes in the bottom right corner. The destructor cancels
 * the timers, and their handlers then return on the error code.
 */
#include "ui/toast.hpp"

#include "ui/sanitize.hpp"

#include <boost/asio/steady_timer.hpp>

namespace zelto::ui {

using namespace ftxui;

struct Toasts::Toast {
    std::uint64_t id;
    std::string text;
    std::string title;
    bool error;
    std::shared_ptr<boost::asio::steady_timer> timer;
};

// error_style is layered over the base style through Style::over.
Toasts::Toasts(boost::asio::any_io_executor executor, std::function<void()> changed, Style style,
               Style error_style)
    : executor_(std::move(executor))
    , changed_(std::move(changed))
    , style_(std::move(style))
    , error_style_(error_style.over(style_))
    , shown_(std::make_shared<std::list<Toast>>()) {}

Toasts::~Toasts() {
    for (auto& toast : *shown_)
        toast.timer->cancel();
}

void Toasts::show(std::string text, std::chrono::milliseconds duration, ToastOptions options) {
    // The counter is shared by every Toasts instance, so ids never repeat among them.
    static std::uint64_t next_id = 1;
    const std::uint64_t id = next_id++;
    auto timer = std::make_shared<boost::asio::steady_timer>(executor_, duration);
    shown_->push_back({id, sanitize_for_terminal(text), sanitize_for_terminal(options.title),
                       options.error, timer});
    // A weak pointer means a timer firing after the Toasts is destroyed finds no list and does
    // nothing.
    std::weak_ptr<std::list<Toast>> shown = shown_;
    timer->async_wait([shown, id, changed = changed_](boost::system::error_code ec) {
        auto list = shown.lock();
        if (ec || !list) return;
        list->remove_if([id](const Toast& toast) { return toast.id == id; });
        if (changed) changed();
    });
    if (changed_) changed_();
}

Element Toasts::over(Element screen) const {
    if (shown_->empty()) return screen;
    Elements boxes;
    for (const auto& toast : *shown_) {
        Style look = toast.error ? error_style_ : style_;
        if (!look.border) look.border = BorderKind::Rounded;
        Element body = paragraph(toast.text);
        if (!toast.title.empty()) body = vbox({text(toast.title) | bold, body});
        boxes.push_back(look.apply(hbox({text(" "), body, text(" ")}) |
                                   ftxui::size(WIDTH, LESS_THAN, 50)) |
                        clear_under);
    }
    Element column = vbox(std::move(boxes));
    // Fillers above and to the left push the column into the bottom right corner; the blank cell
    // on its right and the blank row below keep it off the edge.
    return dbox({screen, vbox({filler(), hbox({filler(), column, text(" ")}), text(" ")})});
}

} // namespace zelto::ui
