#pragma once

// Runs one coroutine on the program's loop until it ends, before or after the full-screen
// part: the loop is ready for the next run afterwards. It returns as soon as the coroutine
// has ended, leaving other work (a client's idle timers) for later runs. An exception of the
// coroutine is thrown here.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <exception>
#include <optional>

namespace zelto::programs {

template <class T> T run_to_end(boost::asio::io_context& io, boost::asio::awaitable<T> task) {
    std::exception_ptr error;
    std::optional<T> result;
    bool ended = false;
    boost::asio::co_spawn(io, std::move(task), [&](std::exception_ptr e, T value) {
        error = e;
        if (!e) result.emplace(std::move(value));
        ended = true;
    });
    while (!ended && io.run_one() > 0) {
    }
    io.restart();
    if (error) std::rethrow_exception(error);
    return std::move(*result);
}

// With a `limit`, a coroutine still running after it is cancelled, and its end awaited.
inline void run_to_end(boost::asio::io_context& io, boost::asio::awaitable<void> task,
                       std::optional<std::chrono::steady_clock::duration> limit = std::nullopt) {
    std::exception_ptr error;
    bool ended = false;
    boost::asio::cancellation_signal cancel;
    boost::asio::co_spawn(io, std::move(task),
                          boost::asio::bind_cancellation_slot(cancel.slot(),
                                                              [&](std::exception_ptr e) {
                                                                  error = e;
                                                                  ended = true;
                                                              }));
    if (limit) {
        const auto deadline = std::chrono::steady_clock::now() + *limit;
        while (!ended && io.run_one_until(deadline) > 0) {
        }
        if (!ended) cancel.emit(boost::asio::cancellation_type::terminal);
    }
    while (!ended && io.run_one() > 0) {
    }
    io.restart();
    if (error) std::rethrow_exception(error);
}

} // namespace zelto::programs
