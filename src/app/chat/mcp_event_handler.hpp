#pragma once

// The chat screen's receiver of the framework's waiting MCP steps. The framework client calls
// it from inside its stream reading and waits for it, so it only queues a switch message for
// the screen and returns: the stream goes on while the input line turns into a widget.

#include "backend/mcp_handler.hpp"
#include "log/manager.hpp"

#include <functional>
#include <string_view>
#include <variant>

namespace zelto::backend::tessal {
class TessalChatClient;
}

namespace zelto::app {

// Show the confirmation widget for this waiting step.
struct SwitchToMCPConfirm {
    backend::tessal::TessalStreamEvent event;
};
// Show the parameter widget for this waiting step.
struct SwitchToMCPParameter {
    backend::tessal::TessalStreamEvent event;
};
using MCPSwitch = std::variant<SwitchToMCPConfirm, SwitchToMCPParameter>;

// Queues a message for the application; must not run the application's work itself.
using MCPSwitchPoster = std::function<void(MCPSwitch)>;

class TUIMCPEventHandler : public backend::MCPEventHandler {
public:
    // One handler per framework client it is installed on.
    TUIMCPEventHandler(MCPSwitchPoster tui_app, backend::tessal::TessalChatClient* tessal_client);

    boost::asio::awaitable<void>
    handle_waiting_for_start(backend::tessal::TessalStreamEvent event) override;
    boost::asio::awaitable<void>
    handle_waiting_for_param(backend::tessal::TessalStreamEvent event) override;

    backend::tessal::TessalChatClient* client() const { return tessal_client_; }

private:
    void post(MCPSwitch message, std::string_view failure);

    MCPSwitchPoster tui_app_;
    backend::tessal::TessalChatClient* tessal_client_;
    log::Logger logger_;
};

} // namespace zelto::app
