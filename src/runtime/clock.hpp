#pragma once

// The program's clock: what the HTTP client's watchdog, the debounce of the settings
// screen, retries and pauses wait on. The steady clock and asio timers in the program, a
// clock the test moves by hand in tests of the time limits, so that they need no real
// waiting.

#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <functional>
#include <memory>

namespace zelto::runtime {

class Clock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    // Runs its callback once at or after the time set, on the loop, never from inside the
    // call that sets it. Setting it again replaces the time; destroying it cancels it.
    class Alarm {
    public:
        virtual ~Alarm() = default;
        virtual void set(TimePoint at) = 0;
        virtual void cancel() = 0;
    };

    virtual ~Clock() = default;
    virtual TimePoint now() const = 0;
    virtual std::unique_ptr<Alarm> make_alarm(std::function<void()> on_time) = 0;
};

// std::chrono::steady_clock, with asio timers on `executor`.
std::shared_ptr<Clock> make_steady_clock(boost::asio::any_io_executor executor);

} // namespace zelto::runtime
