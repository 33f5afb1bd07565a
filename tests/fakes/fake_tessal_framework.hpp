#pragma once

// The built-in behaviour of the fake framework server apart from the chat stream: token
// check, agent and MCP-service catalogues, user record and login, and the model store. It
// is plain state with a function from request to reply, no sockets and no locking: the
// server serialises calls.

#include "fakes/fake_openai.hpp"

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelto::fakes {

inline constexpr std::string_view TESSAL_CHAT_PATH = "/api/chat";
inline constexpr std::string_view TESSAL_STOP_PATH = "/api/stop";
inline constexpr std::string_view TESSAL_APP_PATH = "/api/app";
inline constexpr std::string_view TESSAL_MCP_PATH = "/api/mcp";
// Followed by a service id: POST /api/mcp/{id} (de)activates it.
inline constexpr std::string_view TESSAL_MCP_ITEM_PREFIX = "/api/mcp/";
inline constexpr std::string_view TESSAL_USER_PATH = "/api/user";
inline constexpr std::string_view TESSAL_LOGIN_PATH = "/api/auth/login";
inline constexpr std::string_view TESSAL_LLM_PATH = "/api/llm";
inline constexpr std::string_view TESSAL_LLM_PROVIDER_PATH = "/api/llm/provider";
inline constexpr std::string_view TESSAL_LLM_CONFIG_PATH = "/api/llm/config";
inline constexpr std::string_view TESSAL_LLM_SETTING_PATH = "/api/llm/setting";

// The page size of both catalogues, as the framework uses it.
inline constexpr std::size_t TESSAL_PAGE_SIZE = 16;
// What GET /api/auth/login answers by default.
inline constexpr std::string_view TESSAL_LOGIN_TOKEN = "fake-login-token";

// One request as the fake framework received it.
struct TessalRequest : RecordedRequest {
    // The query parameters, decoded, in the order sent.
    std::vector<std::pair<std::string, std::string>> query;

    // The first value of a query parameter, or nothing when absent.
    std::optional<std::string> param(std::string_view name) const;
};

namespace detail {

struct TessalFramework {
    std::size_t page_size = TESSAL_PAGE_SIZE;
    std::vector<nlohmann::json> agents;
    std::vector<nlohmann::json> mcp_services;

    nlohmann::json user = {{"userId", "fake-user"},
                           {"userName", "Fake User"},
                           {"isAdmin", false},
                           {"autoExecute", false}};
    // GET /api/user answers 401 until a login succeeded.
    bool user_requires_login = false;
    std::size_t logins = 0;
    // What the login hands out; nothing: an answer without "token".
    std::optional<std::string> login_token = std::string(TESSAL_LOGIN_TOKEN);
    // The only X-Remote-User the login accepts; empty: any non-empty name.
    std::string login_user;

    // When set, every request but the login needs "Bearer " and this token or one the
    // login handed out.
    std::optional<std::string> required_token;
    std::set<std::string> issued_tokens;

    // Model configurations in the request form (PUT /api/llm bodies), each with its "id".
    std::vector<nlohmann::ordered_json> models;
    std::size_t next_model_number = 1;
    nlohmann::ordered_json global_setting = nlohmann::ordered_json::object();

    // A 401 reply when the request lacks an accepted token.
    std::optional<Reply> refuse_token(const TessalRequest& request) const;
    // The 401 of GET /api/user before any login, when asked for.
    std::optional<Reply> refuse_user_before_login(const TessalRequest& request) const;

    // The built-in answer to any request but POST /api/chat.
    Reply answer(const TessalRequest& request);

    // Stores a configuration as PUT /api/llm does; returns its id, or the reason it is
    // refused.
    std::pair<std::string, std::string> put_model(const nlohmann::ordered_json& config);

private:
    Reply agent_page(const TessalRequest& request) const;
    Reply mcp_page(const TessalRequest& request) const;
    Reply activate_mcp(const TessalRequest& request, std::string_view id);
    Reply user_record(const TessalRequest& request);
    Reply login(const TessalRequest& request);
    Reply model_list() const;
    Reply model_put(const TessalRequest& request);
    Reply model_delete(const TessalRequest& request);
    Reply model_config(const TessalRequest& request) const;
    Reply model_setting(const TessalRequest& request);
    bool is_admin() const;
    nlohmann::ordered_json* find_model(std::string_view id);
    const nlohmann::ordered_json* find_model(std::string_view id) const;
};

} // namespace detail
} // namespace zelto::fakes
