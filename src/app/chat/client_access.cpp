/*
 * Owns the program's one chat client in client_, shared by all members. get builds it on first
 * call, through the injected factory when one is given and BackendFactory otherwise. renew
 * replaces it and carries a held conversation over, and framework narrows any client to the
 * framework type with dynamic_cast.
 */
#include "app/chat/client_access.hpp"

#include "backend/factory.hpp"
#include "backend/tessal/client.hpp"

namespace zelto::app {

ChatClientAccess::ChatClientAccess(config::ConfigManager& config,
                                   boost::asio::any_io_executor executor, ClientFactory make)
    : config_(config)
    , executor_(std::move(executor))
    , make_(std::move(make)) {}

std::shared_ptr<backend::LLMClientBase> ChatClientAccess::make() {
    if (make_) return make_(config_, executor_);
    return backend::BackendFactory::create_client(config_, executor_);
}

std::shared_ptr<backend::LLMClientBase> ChatClientAccess::get() {
    if (!client_) client_ = make();
    return client_;
}

std::shared_ptr<backend::LLMClientBase> ChatClientAccess::renew() {
    // If make throws, client_ is left empty, because the old client was already moved into
    // `previous`.
    auto previous = std::move(client_);
    client_ = make();
    if (previous) backend::carry_over_conversation(*previous, *client_);
    return client_;
}

backend::tessal::TessalChatClient*
ChatClientAccess::framework(const std::shared_ptr<backend::LLMClientBase>& client) {
    // dynamic_cast yields null both for another backend and for an empty pointer.
    return dynamic_cast<backend::tessal::TessalChatClient*>(client.get());
}

} // namespace zelto::app
