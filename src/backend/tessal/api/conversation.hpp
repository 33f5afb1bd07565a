#pragma once

#include "backend/tessal/api/http.hpp"

#include <optional>
#include <string>

namespace zelto::backend::tessal::api {

// The server-side conversation of one chat client: the id the server reported, so that
// later questions and MCP answers continue it, and the request that stops a run.
class TessalConversationManager {
public:
    explicit TessalConversationManager(TessalHttpManager& http)
        : http_(http) {}

    std::string get_conversation_id() const { return id_.value_or(""); }
    // Ignored when empty or unchanged.
    void set_conversation_id(const std::string& id);
    // The next question starts a new conversation.
    void reset_conversation();
    // Stops the server's current run for this user; never opens a new connection pool.
    // Throws TessalAPIError.
    asio::awaitable<void> stop_conversation();

private:
    TessalHttpManager& http_;
    std::optional<std::string> id_;
};

} // namespace zelto::backend::tessal::api
