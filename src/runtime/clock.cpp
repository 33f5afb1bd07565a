#include "runtime/clock.hpp"

#include <boost/asio/steady_timer.hpp>

namespace zelto::runtime {

namespace {

class SteadyAlarm : public Clock::Alarm {
public:
    SteadyAlarm(boost::asio::any_io_executor executor, std::function<void()> on_time)
        : timer_(std::move(executor))
        , on_time_(std::make_shared<std::function<void()>>(std::move(on_time))) {}

    void set(Clock::TimePoint at) override {
        timer_.expires_at(at);
        // The handler keeps the callback alive: it may run after this alarm is gone when the
        // timer had already expired, and the callback guards what it refers to itself.
        timer_.async_wait([on_time = on_time_](boost::system::error_code ec) {
            if (!ec) (*on_time)();
        });
    }
    void cancel() override { timer_.cancel(); }

private:
    boost::asio::steady_timer timer_;
    std::shared_ptr<std::function<void()>> on_time_;
};

class SteadyClock : public Clock {
public:
    explicit SteadyClock(boost::asio::any_io_executor executor)
        : executor_(std::move(executor)) {}

    TimePoint now() const override { return std::chrono::steady_clock::now(); }
    std::unique_ptr<Alarm> make_alarm(std::function<void()> on_time) override {
        return std::make_unique<SteadyAlarm>(executor_, std::move(on_time));
    }

private:
    boost::asio::any_io_executor executor_;
};

} // namespace

std::shared_ptr<Clock> make_steady_clock(boost::asio::any_io_executor executor) {
    return std::make_shared<SteadyClock>(std::move(executor));
}

} // namespace zelto::runtime
