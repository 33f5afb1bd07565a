#pragma once

#include "runtime/http_clock.hpp"

#include <boost/asio/awaitable.hpp>
#include <chrono>

namespace zelto::runtime {

// Waits `pause` on `time_source`: real time in the program, a hand-moved clock in tests, so that
// retry pauses cost a test nothing. Cancelling the caller ends the wait at once
// (operation_aborted).
boost::asio::awaitable<void> wait_on(HttpClock& time_source,
                                     std::chrono::steady_clock::duration pause);

} // namespace zelto::runtime
