#pragma once

// Pauses of background tasks on a clock seam: the steady clock in the program, a clock the
// test moves by hand in tests, so that debounces and retry pauses need no real waiting.

#include "runtime/clock.hpp"

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>

namespace zelto::runtime {

// Completes once `delay` has passed on `clock`. Cancelling the awaiting task ends it at once
// with operation_aborted.
boost::asio::awaitable<void> sleep_for(std::shared_ptr<Clock> clock,
                                       std::chrono::steady_clock::duration delay);

} // namespace zelto::runtime
