#pragma once

#include "backend/base.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <memory>

namespace zelto::config {
class ConfigManager;
}

namespace zelto::backend {

// Builds the chat client named by the configuration's current backend. Nothing is
// cached: each call returns a new client, which the caller owns and closes.
class BackendFactory {
public:
    static std::unique_ptr<LLMClientBase> create_client(config::ConfigManager& store,
                                                        asio::any_io_executor executor);
};

// A conversation `previous` held on this side (the OpenAI-compatible client sends it whole
// with each question) goes on in `next`; the framework keeps its conversations on the server,
// so nothing moves there.
void carry_over_conversation(const LLMClientBase& previous, LLMClientBase& next);

} // namespace zelto::backend
