#pragma once

// Live checks of endpoints before they are saved or used: a chat model (does it answer, and
// which style of tool calling does it support), an embedding model (OpenAI style or the
// "/embed" route of a text-embeddings server) and a framework server (address and token).
// Each check answers with a flag and one translated line for the user; model checks add a
// details map. A failed check never raises; cancellation of the awaiting coroutine
// (operation_aborted) always does.

#include "platform/paths.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelto::services {

namespace asio = boost::asio;

inline constexpr int HTTP_OK = 200;
inline constexpr int HTTP_UNAUTHORIZED = 401;
inline constexpr int HTTP_FORBIDDEN = 403;
inline constexpr int HTTP_NOT_FOUND = 404;

// Framework tokens: 32 hex digits (short-term), or "sk-" and 32 hex digits (long-term).
inline constexpr std::size_t TOKEN_HEX_LENGTH = 32;
inline constexpr std::string_view TOKEN_LONG_TERM_PREFIX = "sk-";
inline constexpr std::size_t TOKEN_LONG_TERM_LENGTH = 35;

inline constexpr std::chrono::milliseconds DEFAULT_VALIDATION_TIMEOUT = std::chrono::seconds(30);
inline constexpr std::chrono::milliseconds QZ_CONNECTION_TIMEOUT = std::chrono::seconds(10);

// Outcome of a model check. `details` is an empty object unless `success`.
struct ValidationResult {
    bool success = false;
    std::string message;
    nlohmann::ordered_json details = nlohmann::ordered_json::object();
};

// Outcome of the framework server check. `token` is the one a check without a token got
// by logging in; empty otherwise.
struct ConnectionResult {
    bool success = false;
    std::string message;
    std::string token = {};
};

// Checks of OpenAI-compatible endpoints. Holds only the TLS decision: every check makes its
// own connections and drops them before it returns.
class APIValidator {
public:
    // The TLS decision is taken once, here.
    explicit APIValidator(asio::any_io_executor executor,
                          std::optional<bool> verify_ssl = std::nullopt,
                          const platform::EnvLookup& env = platform::env);

    bool verify_ssl() const { return verify_ssl_; }

    // The ids of the models GET <endpoint>/models lists, in its order; empty when the
    // server lists none or does not answer (logged).
    asio::awaitable<std::vector<std::string>>
    list_models(std::string endpoint, std::string api_key,
                std::chrono::milliseconds timeout = DEFAULT_VALIDATION_TIMEOUT);

    // Basic chat request, then tool-calling probes in a fixed order until one succeeds.
    // Details on success: "supports_function_call", "detected_function_call_type" (one of
    // "function_call", "structured_output", "json_mode", "vllm", "ollama", "none").
    // `timeout` bounds every phase of each request.
    asio::awaitable<ValidationResult>
    validate_llm_config(std::string endpoint, std::string api_key, std::string model,
                        std::chrono::milliseconds timeout = DEFAULT_VALIDATION_TIMEOUT,
                        std::optional<int> max_tokens = std::nullopt,
                        std::optional<double> temperature = std::nullopt);

    // OpenAI-style embeddings, else the "/embed" route of a text-embeddings server.
    // Details on success: "type" ("openai" or "corvel"), "dimension",
    // "sample_embedding_length". Raises the parse error when "/embed" answers 200 with a
    // body that is not JSON.
    asio::awaitable<ValidationResult>
    validate_embedding_config(std::string endpoint, std::string api_key, std::string model,
                              std::chrono::milliseconds timeout = DEFAULT_VALIDATION_TIMEOUT);

private:
    asio::any_io_executor executor_;
    bool verify_ssl_;
};

// Checks a framework server: address form, token form, then GET <address>/api/user with the
// token. Without a token, a refusal (401 or 403) is followed by a login as the program signs
// in at start: GET <address>/api/auth/login with the login name in "X-Remote-User"; the
// token it hands out is checked in turn and given back in the result. Certificates are
// always verified. Runs on the awaiting coroutine's executor; `timeout` bounds every phase
// of each request. `login_name` is the local user's when empty.
asio::awaitable<ConnectionResult>
validate_qz_connection(std::string base_url, std::string access_token,
                       std::chrono::milliseconds timeout = QZ_CONNECTION_TIMEOUT,
                       std::string login_name = {});

// The name the framework knows the local user by: LOGNAME, USER, LNAME or USERNAME, else
// the account's name; empty when there is none.
std::string local_login_name(const platform::EnvLookup& env = platform::env);

// Empty or blank, 32 hex digits, or "sk-" and 32 hex digits; blanks around it are ignored.
bool is_valid_token_format(std::string_view token);

// The translated message for a non-200 status of the framework server.
std::string http_error_message(int status_code);

} // namespace zelto::services
