#include "backend/factory.hpp"

#include "backend/openai.hpp"
#include "config/manager.hpp"
#include "i18n/manager.hpp"

#include <stdexcept>

namespace zelto::backend {
using i18n::_;

std::unique_ptr<LLMClientBase> BackendFactory::create_client(config::ConfigManager& store,
                                                             asio::any_io_executor executor) {
    switch (store.get_backend()) {
    case config::Backend::OPENAI:
        return std::make_unique<OpenAIClient>(std::move(executor), store.get_base_url(),
                                              store.get_model(), store.get_api_key());
    case config::Backend::KELVANE:
        break;
    }
    throw std::runtime_error(
        _("The Kelvane framework backend is not available in this version yet."));
}

} // namespace zelto::backend
