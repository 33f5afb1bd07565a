/*
 * Builds the chat client for the configured backend from the settings store, and copies a
 * conversation from an old client to a new one.
 */
#include "backend/factory.hpp"

#include "backend/openai.hpp"
#include "backend/tessal/client.hpp"
#include "config/manager.hpp"

namespace zelto::backend {

std::unique_ptr<LLMClientBase> BackendFactory::create_client(config::ConfigManager& store,
                                                             asio::any_io_executor executor) {
    switch (store.get_backend()) {
    case config::Backend::OPENAI:
        return std::make_unique<OpenAIClient>(std::move(executor), store.get_base_url(),
                                              store.get_model(), store.get_api_key(),
                                              std::nullopt, store.get_max_context_chars());
    // KELVANE, and any value the switch does not name, falls through to the TessalChatClient
    // below.
    case config::Backend::KELVANE:
        break;
    }
    return std::make_unique<tessal::TessalChatClient>(std::move(executor), store.get_zelto_url(),
                                                      store.get_zelto_key(), &store);
}

void carry_over_conversation(const LLMClientBase& previous, LLMClientBase& next) {
    const auto* from = dynamic_cast<const OpenAIClient*>(&previous);
    auto* to = dynamic_cast<OpenAIClient*>(&next);
    // The history is copied only when both clients are OpenAIClient; any other pair leaves the new
    // client's conversation as it is.
    if (from && to) to->conversation_history = from->conversation_history;
}

} // namespace zelto::backend
