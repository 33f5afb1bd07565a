#pragma once

// Runs one coroutine on the program's loop until it ends, before or after the full-screen
// part: the loop is ready for the next run afterwards. It returns as soon as the coroutine
// has ended, leaving other work (a client's idle timers) for later runs. An exception of the
// coroutine is thrown here.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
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

inline void run_to_end(boost::asio::io_context& io, boost::asio::awaitable<void> task) {
    std::exception_ptr error;
    bool ended = false;
    boost::asio::co_spawn(io, std::move(task), [&](std::exception_ptr e) {
        error = e;
        ended = true;
    });
    while (!ended && io.run_one() > 0) {
    }
    io.restart();
    if (error) std::rethrow_exception(error);
}

} // namespace zelto::programs
