#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <memory>

namespace zelto::runtime {

namespace asio = boost::asio;

// A one-shot timer: `callback` runs on the loop after the delay unless cancelled first.
// Destroying the handle does not cancel it; call cancel().
class OneShotTimer {
public:
    OneShotTimer() = default;
    void cancel();
    bool pending() const { return state_ && !state_->done; }

private:
    struct State {
        explicit State(asio::any_io_executor ex)
            : timer(std::move(ex)) {}
        asio::steady_timer timer;
        bool done = false;
    };
    explicit OneShotTimer(std::shared_ptr<State> state)
        : state_(std::move(state)) {}
    friend OneShotTimer run_after(asio::any_io_executor, std::chrono::steady_clock::duration,
                                  std::function<void()>);

    std::shared_ptr<State> state_;
};

OneShotTimer run_after(asio::any_io_executor executor, std::chrono::steady_clock::duration delay,
                       std::function<void()> callback);

} // namespace zelto::runtime
