#pragma once

#include "backend/tessal/models.hpp"
#include "backend/tessal/api/http.hpp"
#include "platform/paths.hpp"

#include <optional>

namespace zelto::config {
class ConfigManager;
}

namespace zelto::backend::tessal::api {

// The signed-in user's record, the automatic sign-in when the server refuses the token
// (the new token is stored in the configuration), and the auto-execute preference.
class TessalUserManager {
public:
    TessalUserManager(TessalHttpManager& http, config::ConfigManager* store,
                      platform::EnvLookup env = platform::env)
        : http_(http)
        , store_(store)
        , env_(std::move(env)) {}

    // The "result" record ("userId", "userName", "isAdmin", "autoExecute", ...), signing in
    // once when the token is refused; absent on failure. Never raises for network or
    // format problems, except a "code" that is no number: TessalAPIError 500.
    asio::awaitable<std::optional<Json>> get_user_info();
    asio::awaitable<bool> update_user_info(bool auto_execute);

private:
    asio::awaitable<std::optional<Json>> fetch_user_info();
    asio::awaitable<bool> login();
    std::optional<std::string> login_name() const;

    TessalHttpManager& http_;
    config::ConfigManager* store_;
    platform::EnvLookup env_;
    int last_status_ = 0;
};

// The "code" of an envelope: a number or a text holding one (200.0 and "200" are 200);
// absent counts as 400. Nothing for a value that is neither.
std::optional<double> envelope_code(const Json& body);

} // namespace zelto::backend::tessal::api
