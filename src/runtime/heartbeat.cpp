#include "runtime/heartbeat.hpp"

#include <boost/asio/steady_timer.hpp>

namespace zelto::runtime::detail {

asio::awaitable<void> beat_forever(std::chrono::steady_clock::duration period, Beat beat) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    // Counted from the start, so that a slow beat does not stretch the period.
    auto next = std::chrono::steady_clock::now();
    for (;;) {
        next += period;
        timer.expires_at(next);
        co_await timer.async_wait(asio::use_awaitable);
        co_await beat();
    }
}

} // namespace zelto::runtime::detail
