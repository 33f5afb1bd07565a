#pragma once

#include "backend/tessal/models.hpp"
#include "backend/tessal/api/http.hpp"

#include <vector>

namespace zelto::backend::tessal::api {

// The user's MCP services and their activation. Failures raise TessalAPIError.
class TessalMCPManager {
public:
    explicit TessalMCPManager(TessalHttpManager& http)
        : http_(http) {}

    // Every service, page by page, in server order.
    asio::awaitable<std::vector<MCPService>> get_mcp_services();
    // Turns one service on or off; returns the "serviceId" the server answers.
    asio::awaitable<std::string> activate_mcp(std::string mcp_id, bool active,
                                              Json mcp_env = Json::object());
    // Activates every service that is ready but not active, in list order; stops at the
    // first failure.
    asio::awaitable<void> activate_all_mcp();

private:
    TessalHttpManager& http_;
};

} // namespace zelto::backend::tessal::api
