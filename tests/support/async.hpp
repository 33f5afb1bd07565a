#pragma once

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <exception>
#include <optional>
#include <stdexcept>
#include <type_traits>

namespace zelto::testing {

namespace asio = boost::asio;

// Runs one coroutine on `io` to its end and returns its result (or rethrows its error).
// Throws when it is still running after `limit`: that is how a hang shows in a test.
// `cancel_when`, polled on the loop, emits a terminal cancellation once it returns true.
template <typename T, typename Predicate = bool (*)()>
T run_on(
    asio::io_context& io, asio::awaitable<T> task,
    std::chrono::milliseconds limit = std::chrono::seconds(5),
    Predicate cancel_when = [] { return false; }) {
    using Result = std::conditional_t<std::is_void_v<T>, bool, T>;
    std::optional<Result> result;
    std::exception_ptr error;
    bool done = false;
    asio::cancellation_signal cancel;
    auto finish = [&](std::exception_ptr e, auto... value) {
        done = true;
        error = e;
        if constexpr (sizeof...(value) > 0) {
            if (!e) result.emplace(std::move(value)...);
        }
    };
    asio::co_spawn(io, std::move(task), asio::bind_cancellation_slot(cancel.slot(), finish));
    io.restart();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool cancelled = false;
    while (!done && std::chrono::steady_clock::now() < deadline) {
        io.run_one_for(std::chrono::milliseconds(5));
        if (!cancelled && !done && cancel_when()) {
            cancelled = true;
            cancel.emit(asio::cancellation_type::terminal);
        }
    }
    if (!done) throw std::runtime_error("still running after the time limit");
    if (error) std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>) return std::move(*result);
}

} // namespace zelto::testing
