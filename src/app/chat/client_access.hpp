#pragma once

// The chat client of a program: made on first use, renewed after the connection settings
// changed, and asked for what only some backends offer instead of being cast.

#include "backend/base.hpp"
#include "config/manager.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <functional>
#include <memory>

namespace zelto::backend::tessal {
class TessalChatClient;
}

namespace zelto::app {

using ClientFactory = std::function<std::shared_ptr<backend::LLMClientBase>(
    config::ConfigManager&, boost::asio::any_io_executor)>;

class ChatClientAccess {
public:
    // `make` builds a client for the configuration; BackendFactory when empty.
    ChatClientAccess(config::ConfigManager& config, boost::asio::any_io_executor executor,
                     ClientFactory make = {});

    // The client, made on first use.
    std::shared_ptr<backend::LLMClientBase> get();
    // The client if one was made.
    const std::shared_ptr<backend::LLMClientBase>& current() const { return client_; }
    // A new client for the configuration as it is now; a conversation the old client held on
    // this side carries over.
    std::shared_ptr<backend::LLMClientBase> renew();

    // The framework client behind `client`, for what only the framework offers (agents, the
    // user record, answers to MCP questions); null for any other backend.
    static backend::tessal::TessalChatClient*
    framework(const std::shared_ptr<backend::LLMClientBase>& client);

private:
    std::shared_ptr<backend::LLMClientBase> make();

    config::ConfigManager& config_;
    boost::asio::any_io_executor executor_;
    ClientFactory make_;
    std::shared_ptr<backend::LLMClientBase> client_;
};

} // namespace zelto::app
