#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <exception>
#include <functional>
#include <type_traits>

namespace zelto::runtime {

namespace asio = boost::asio;

using Beat = std::function<asio::awaitable<void>()>;

namespace detail {
// Calls `beat` every `period`, from one period after the start, until cancelled.
asio::awaitable<void> beat_forever(std::chrono::steady_clock::duration period, Beat beat);
} // namespace detail

// Awaits `operation` and meanwhile calls `beat` every `period` (a screen that must stay
// current while a long, silent command runs). Gives the operation's result or error. An
// error thrown by `beat` cancels the operation and propagates once the operation has ended.
// Cancelling the caller cancels both.
//
// Unlike `operation || heartbeat` (asio's awaitable operators), an operation that throws
// ends the wait too.
template <typename T>
asio::awaitable<T> with_heartbeat(asio::awaitable<T> operation,
                                  std::chrono::steady_clock::duration period, Beat beat) {
    auto executor = co_await asio::this_coro::executor;
    auto group = asio::experimental::make_parallel_group(
        asio::co_spawn(executor, std::move(operation), asio::deferred),
        asio::co_spawn(executor, detail::beat_forever(period, std::move(beat)), asio::deferred));
    if constexpr (std::is_void_v<T>) {
        auto [order, operation_error, beat_error] =
            co_await group.async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
        if (order[0] == 1 || operation_error)
            std::rethrow_exception(order[0] == 1 ? beat_error : operation_error);
    } else {
        auto [order, operation_error, result, beat_error] =
            co_await group.async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
        // The heartbeat never ends first but by an error of its own.
        if (order[0] == 1) std::rethrow_exception(beat_error);
        if (operation_error) std::rethrow_exception(operation_error);
        co_return std::move(result);
    }
}

} // namespace zelto::runtime
