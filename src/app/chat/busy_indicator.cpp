/*
 * Drives the busy line. start stores the sanitised label and the start time and, when idle, begins
 * a timer that re-arms itself and asks for a redraw every TICK. stop clears active_ and cancels
 * the timer. text derives the frame and the seconds from elapsed time, so the spinner does not
 * depend on how often it is drawn.
 */
#include "app/chat/busy_indicator.hpp"

#include "i18n/manager.hpp"
#include "ui/sanitize.hpp"

#include <array>
#include <string_view>

namespace zelto::app {

namespace {

constexpr std::array<std::string_view, 10> SPINNER = {"⠋", "⠙", "⠹", "⠸", "⠼",
                                                      "⠴", "⠦", "⠧", "⠇", "⠏"};

} // namespace

BusyIndicator::BusyIndicator(boost::asio::any_io_executor executor, std::function<void()> redraw)
    : timer_(executor)
    , redraw_(std::move(redraw)) {}

void BusyIndicator::start(std::string label, Clock::time_point now) {
    label_ = ui::sanitize_for_terminal(label);
    started_ = now;
    // A start while already active only replaces the label and the start time, so no second timer
    // chain begins.
    if (active_) return;
    active_ = true;
    tick();
}

void BusyIndicator::stop() {
    active_ = false;
    timer_.cancel();
    if (redraw_) redraw_();
}

void BusyIndicator::tick() {
    timer_.expires_after(TICK);
    timer_.async_wait([this](boost::system::error_code error) {
        // Cancelling ends the chain with an error. The active_ check catches a wait that completed
        // before stop.
        if (error || !active_) return;
        if (redraw_) redraw_();
        tick();
    });
}

std::string BusyIndicator::text(Clock::time_point now) const {
    if (!active_) return {};
    const auto elapsed = std::max(Clock::duration::zero(), now - started_);
    // For example, 1250 ms elapsed gives 12 ticks, so frame 2 and 1 second.
    const auto frame = static_cast<std::size_t>(elapsed / TICK) % SPINNER.size();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
    // The seconds before the label, which a narrow screen cuts at its end.
    return std::string(SPINNER[frame]) + " " +
           i18n::_("{seconds} s", {{"seconds", std::to_string(seconds)}}) + " · " + label_;
}

} // namespace zelto::app
