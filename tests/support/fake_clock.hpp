#pragma once

#include "runtime/clock.hpp"

#include <algorithm>
#include <map>
#include <memory>

namespace zelto::testing {

// A clock for the HTTP client's watchdog that moves only when the test says so. Alarms that
// come due run inside advance(), which the test calls between turns of the loop.
class FakeClock : public runtime::Clock {
public:
    TimePoint now() const override { return now_; }

    std::unique_ptr<Alarm> make_alarm(std::function<void()> on_time) override {
        return std::make_unique<FakeAlarm>(*this, std::move(on_time));
    }

    // Moves the time on by `step`, running every alarm due by then in the order of its time.
    void advance(std::chrono::steady_clock::duration step) {
        now_ += step;
        for (;;) {
            auto due = std::min_element(alarms_.begin(), alarms_.end(),
                                        [](auto& a, auto& b) { return a.second < b.second; });
            if (due == alarms_.end() || due->second > now_) return;
            FakeAlarm* alarm = due->first;
            alarms_.erase(due);
            alarm->on_time();
        }
    }

    // Alarms set and not yet run.
    std::size_t pending() const { return alarms_.size(); }

private:
    class FakeAlarm : public Alarm {
    public:
        FakeAlarm(FakeClock& clock, std::function<void()> on_time)
            : clock_(clock)
            , on_time_(std::move(on_time)) {}
        ~FakeAlarm() override { cancel(); }
        void set(TimePoint at) override { clock_.alarms_[this] = at; }
        void cancel() override { clock_.alarms_.erase(this); }
        void on_time() { on_time_(); }

    private:
        FakeClock& clock_;
        std::function<void()> on_time_;
    };

    TimePoint now_{std::chrono::hours(1)};
    std::map<FakeAlarm*, TimePoint> alarms_;
};

} // namespace zelto::testing
