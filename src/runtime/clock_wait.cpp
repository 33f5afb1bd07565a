#include "runtime/clock_wait.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <memory>

namespace zelto::runtime {

namespace asio = boost::asio;

namespace {

// A timer that would never expire, woken by the clock's alarm. The alarm's callback may run
// after the waiting frame is gone (an alarm already due when the wait is cancelled), so it
// reaches the timer only through a weak pointer. (Declared out here: GCC 12 lays out
// coroutine frames wrongly around classes local to the coroutine.)
struct Wake {
    explicit Wake(asio::any_io_executor executor)
        : timer(std::move(executor), asio::steady_timer::time_point::max()) {}
    asio::steady_timer timer;
    bool due = false;
};

} // namespace

boost::asio::awaitable<void> wait_on(HttpClock& time_source,
                                     std::chrono::steady_clock::duration pause) {
    // Awaited in a statement of its own: GCC 12 mishandles an await inside call arguments.
    asio::any_io_executor executor = co_await asio::this_coro::executor;
    auto wake = std::make_shared<Wake>(std::move(executor));
    auto alarm = time_source.make_alarm([weak = std::weak_ptr<Wake>(wake)] {
        if (auto wake = weak.lock()) {
            wake->due = true;
            wake->timer.cancel();
        }
    });
    alarm->set(time_source.now() + pause);
    boost::system::error_code ec;
    co_await wake->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (!wake->due) throw boost::system::system_error(ec ? ec : asio::error::operation_aborted);
}

} // namespace zelto::runtime
