#include "runtime/clock_wait.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <memory>

namespace zelto::runtime {

namespace asio = boost::asio;

boost::asio::awaitable<void> wait_on(HttpClock& clock,
                                     std::chrono::steady_clock::duration duration) {
    // The alarm wakes a timer that would otherwise never expire. Its callback may run after
    // this frame is gone (an alarm already due when the wait is cancelled), so it reaches the
    // timer only through a weak pointer.
    struct Wake {
        explicit Wake(asio::any_io_executor executor)
            : timer(std::move(executor), asio::steady_timer::time_point::max()) {}
        asio::steady_timer timer;
        bool due = false;
    };
    auto wake = std::make_shared<Wake>(co_await asio::this_coro::executor);
    auto alarm = clock.make_alarm([weak = std::weak_ptr<Wake>(wake)] {
        if (auto wake = weak.lock()) {
            wake->due = true;
            wake->timer.cancel();
        }
    });
    alarm->set(clock.now() + duration);
    try {
        co_await wake->timer.async_wait(asio::use_awaitable);
    } catch (const boost::system::system_error&) {
        if (!wake->due) throw;
    }
}

} // namespace zelto::runtime
