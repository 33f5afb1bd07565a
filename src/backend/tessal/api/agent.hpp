#pragma once

#include "backend/tessal/models.hpp"
#include "backend/tessal/api/http.hpp"

#include <vector>

namespace zelto::backend::tessal::api {

// The framework's agent catalogue, read page by page.
class TessalAgentManager {
public:
    explicit TessalAgentManager(TessalHttpManager& http)
        : http_(http) {}

    // The published agents in server order; empty on any failure (callers then offer
    // plain chat only).
    asio::awaitable<std::vector<TessalAgent>> get_available_agents();

private:
    TessalHttpManager& http_;
};

} // namespace zelto::backend::tessal::api
