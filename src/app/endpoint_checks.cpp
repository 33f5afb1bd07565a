/*
 * Builds the real set of endpoint checks. chat_model runs a services::APIValidator per call with a
 * captured executor and environment lookup, and framework forwards to
 * services::validate_qz_connection. Callers can hold either callable and invoke it any number of
 * times.
 */
#include "app/endpoint_checks.hpp"

namespace zelto::app {

namespace asio = boost::asio;

namespace {

// A new validator is made for each check and lives in this coroutine's frame until the result is
// returned.
asio::awaitable<services::ValidationResult> check_chat_model(asio::any_io_executor executor,
                                                             platform::EnvLookup env,
                                                             std::string endpoint,
                                                             std::string key, std::string model,
                                                             std::chrono::milliseconds timeout) {
    services::APIValidator validator(executor, std::nullopt, env);
    co_return co_await validator.validate_llm_config(std::move(endpoint), std::move(key),
                                                     std::move(model), timeout);
}

} // namespace

EndpointChecks live_endpoint_checks(asio::any_io_executor executor,
                                    const platform::EnvLookup& env) {
    EndpointChecks checks;
    // The executor and env are captured by value, so the callable stays usable after
    // live_endpoint_checks returns.
    checks.chat_model = [executor, env](std::string endpoint, std::string key, std::string model,
                                        std::chrono::milliseconds timeout) {
        return check_chat_model(executor, env, std::move(endpoint), std::move(key),
                                std::move(model), timeout);
    };
    // Takes the URL and token by value and moves them straight into the connection check.
    checks.framework = [](std::string url, std::string token) {
        return services::validate_qz_connection(std::move(url), std::move(token));
    };
    return checks;
}

} // namespace zelto::app
