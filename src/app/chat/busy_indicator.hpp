#pragma once

// The input area's line while a question or a command runs: a spinner, the seconds it has
// run for and what runs. While active it asks for a redraw every TICK, so it is drawn at most
// ten times a second; idle, it sets no timer at all.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <string>

namespace zelto::app {

class BusyIndicator {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds TICK{100};

    BusyIndicator(boost::asio::any_io_executor executor, std::function<void()> redraw);

    // `label` says what runs ("Running: df -h"); shown as given, after it was made safe.
    void start(std::string label, Clock::time_point now = Clock::now());
    void stop();
    bool active() const { return active_; }

    // The line at `now`; empty when idle.
    std::string text(Clock::time_point now = Clock::now()) const;

private:
    void tick();

    boost::asio::steady_timer timer_;
    std::function<void()> redraw_;
    bool active_ = false;
    std::string label_;
    Clock::time_point started_;
};

} // namespace zelto::app
