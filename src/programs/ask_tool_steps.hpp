#pragma once

// The framework's tool steps that wait for the user during `zelto ask`. The stream reader
// only records the waiting step; once the asking stream has ended, the answer is asked for
// on the terminal (/dev/tty, so that it works while standard input and output are pipes), or,
// with no terminal, the step is refused and standard error says so.

#include "backend/mcp_handler.hpp"
#include "backend/tessal/stream.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <iosfwd>
#include <nlohmann/json.hpp>
#include <optional>

namespace zelto::programs {

struct WaitingStep {
    enum class Kind { confirmation, parameters };
    Kind kind;
    backend::tessal::TessalStreamEvent event;
};

class AskToolSteps final : public backend::MCPEventHandler {
public:
    boost::asio::awaitable<void>
    handle_waiting_for_start(backend::tessal::TessalStreamEvent event) override;
    boost::asio::awaitable<void>
    handle_waiting_for_param(backend::tessal::TessalStreamEvent event) override;

    // The step that waits, once; the latest one when several asked.
    std::optional<WaitingStep> take();

private:
    std::optional<WaitingStep> waiting_;
};

// The answer the server gets for `step`: {"confirm": true|false} for a confirmation, the
// given values for parameters. Asked on /dev/tty when it opens (default no; end of input
// refuses); without it the refusal ({"confirm": false} or {}), said on `errors`.
boost::asio::awaitable<nlohmann::ordered_json>
answer_waiting_step(const WaitingStep& step, boost::asio::any_io_executor executor,
                    std::ostream& errors);

} // namespace zelto::programs
