/*
 * Builds the live EndpointChecks. Each member returns a coroutine, so the caller decides when the
 * check runs and can cancel it. The chat model check and the model list each create a new
 * APIValidator from the captured executor and environment lookup, while the framework check calls
 * the connection validator directly.
 */
#include "app/shell/endpoint_checks.hpp"

namespace zelto::app {

namespace asio = boost::asio;

namespace {

// The model list always uses this fixed limit; the chat model check takes its limit from the
// caller.
constexpr std::chrono::seconds MODEL_LIST_TIMEOUT{10};

asio::awaitable<services::ValidationResult> check_chat_model(asio::any_io_executor executor,
                                                             platform::EnvLookup env,
                                                             std::string endpoint,
                                                             std::string key, std::string model,
                                                             std::chrono::milliseconds timeout) {
    services::APIValidator validator(executor, std::nullopt, env);
    co_return co_await validator.validate_llm_config(std::move(endpoint), std::move(key),
                                                     std::move(model), timeout);
}

asio::awaitable<std::vector<std::string>> list_models(asio::any_io_executor executor,
                                                      platform::EnvLookup env,
                                                      std::string endpoint, std::string key) {
    services::APIValidator validator(executor, std::nullopt, env);
    co_return co_await validator.list_models(std::move(endpoint), std::move(key),
                                             MODEL_LIST_TIMEOUT);
}

} // namespace

EndpointChecks live_endpoint_checks(asio::any_io_executor executor,
                                    const platform::EnvLookup& env) {
    EndpointChecks checks;
    // The executor and env are captured by copy, so the checks stay usable after the caller's
    // arguments are gone.
    checks.chat_model = [executor, env](std::string endpoint, std::string key, std::string model,
                                        std::chrono::milliseconds timeout) {
        return check_chat_model(executor, env, std::move(endpoint), std::move(key),
                                std::move(model), timeout);
    };
    // The framework check needs neither the executor nor the environment lookup.
    checks.framework = [](std::string url, std::string token) {
        return services::validate_qz_connection(std::move(url), std::move(token));
    };
    checks.list_models = [executor, env](std::string endpoint, std::string key) {
        return list_models(executor, env, std::move(endpoint), std::move(key));
    };
    return checks;
}

} // namespace zelto::app
