#pragma once

#include "backend/tessal/stream.hpp"

#include <boost/asio/awaitable.hpp>

namespace zelto::backend {

// Receives the framework's waiting MCP steps while the chat stream is read. The stream
// reader calls an operation after the step's waiting text went to the consumer and waits
// for it before reading on, so an implementation must return promptly (hand the event to
// the user interface, do not wait for the user). The answer goes back to the server as a
// new request once the asking stream has ended.
class MCPEventHandler {
public:
    virtual ~MCPEventHandler() = default;

    // The server waits for the user to allow or refuse running a tool: the tool name is in
    // the event's flow, "risk" and "reason" in its content.
    virtual boost::asio::awaitable<void>
    handle_waiting_for_start(tessal::TessalStreamEvent event) = 0;

    // The server waits for missing tool parameters: "message" and "params" (name to value,
    // null or empty for the ones the user must supply) in the event's content.
    virtual boost::asio::awaitable<void>
    handle_waiting_for_param(tessal::TessalStreamEvent event) = 0;
};

} // namespace zelto::backend
