/*
 * Runs a callback once after a delay; the timer's handler and cancel() share one state whose done
 * flag lets the callback run at most once.
 */
#include "runtime/timers.hpp"

namespace zelto::runtime {

void OneShotTimer::cancel() {
    if (!state_ || state_->done) return;
    state_->done = true;
    state_->timer.cancel();
}

OneShotTimer run_after(asio::any_io_executor executor, std::chrono::steady_clock::duration delay,
                       std::function<void()> callback) {
    auto state = std::make_shared<OneShotTimer::State>(std::move(executor));
    state->timer.expires_after(delay);
    state->timer.async_wait([state, callback = std::move(callback)](boost::system::error_code ec) {
        // The done check also stops a callback whose wait finished just before cancel() was
        // called.
        if (ec || state->done) return;
        state->done = true;
        callback();
    });
    return OneShotTimer(state);
}

} // namespace zelto::runtime
