#pragma once

// Short notifications shown over the bottom right corner of the screen for a few seconds.

#include "ui/stylesheet.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <cstdint>
#include <ftxui/dom/elements.hpp>
#include <functional>
#include <list>
#include <memory>
#include <string>

namespace zelto::ui {

struct ToastOptions {
    // A bold first line, when not empty.
    std::string title{};
    // Drawn in the error style.
    bool error = false;
};

class Toasts {
public:
    static constexpr std::chrono::milliseconds DEFAULT_DURATION{3000};

    // `changed` runs whenever a toast appears or goes, to redraw the screen.
    Toasts(boost::asio::any_io_executor executor, std::function<void()> changed, Style style = {},
           Style error_style = {});
    ~Toasts();

    // Untrusted text is made safe for the terminal here.
    void show(std::string text, std::chrono::milliseconds duration = DEFAULT_DURATION,
              ToastOptions options = {});
    std::size_t size() const { return shown_->size(); }

    // `screen` with the toasts drawn over its bottom right corner, each boxed by `style`
    // (rounded when the style has no border).
    ftxui::Element over(ftxui::Element screen) const;

private:
    struct Toast;
    boost::asio::any_io_executor executor_;
    std::function<void()> changed_;
    Style style_;
    Style error_style_;
    // Shared with the expiry timers, which may fire after the Toasts are gone.
    std::shared_ptr<std::list<Toast>> shown_;
};

} // namespace zelto::ui
