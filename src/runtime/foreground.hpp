#pragma once

// Job control for a child in a process group of its own: giving it the terminal's
// foreground until it ends or stops, as a shell's `fg` does.

#include "runtime/process.hpp"

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string_view>

namespace zelto::runtime {

// Makes the child's process group the terminal's foreground, writes `notice` to the terminal,
// continues the group and waits until the child exits (nullopt) or stops again (the signal).
// Then takes the foreground back and restores the terminal's modes, which the child may have
// changed. The caller has put the terminal in its normal modes first. Throws
// std::system_error when there is no controlling terminal; the child is then left as it was.
// Cancelling ends the wait, not the child.
asio::awaitable<std::optional<int>> run_in_foreground(ChildProcess& child, std::string_view notice);

} // namespace zelto::runtime
