/*
 * Decides whether TLS certificates are checked. An explicit choice wins, then two yes/no
 * environment variables; with none of these set, checking stays on.
 */
#include "tool/validators.hpp"

#include <algorithm>
#include <cctype>
#include <string>

namespace zelto::tool {

namespace {

// True or false for a recognised yes/no value, nothing for anything else.
std::optional<bool> read_flag(const platform::EnvLookup& env, const char* name) {
    auto value = env(name);
    if (!value) return std::nullopt;
    std::string text = *value;
    // Surrounding blanks are trimmed and the case is folded before matching. A value of only
    // blanks is cleared entirely, because both erase calls then start at position 0.
    text.erase(0, text.find_first_not_of(" \t\r\n"));
    text.erase(text.find_last_not_of(" \t\r\n") + 1);
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    auto in = [&](const auto& values) {
        return std::find(std::begin(values), std::end(values), text) != std::end(values);
    };
    if (in(TRUTHY_VALUES)) return true;
    if (in(FALSY_VALUES)) return false;
    return std::nullopt;
}

} // namespace

bool should_verify_ssl(std::optional<bool> verify_ssl, const platform::EnvLookup& env) {
    if (verify_ssl) return *verify_ssl;
    // The skip variable is read first and inverted, so it wins over the verify variable when both
    // are set. A value in neither list counts as unset.
    if (auto skip = read_flag(env, SSL_SKIP_ENV_VAR)) return !*skip;
    if (auto verify = read_flag(env, SSL_VERIFY_ENV_VAR)) return *verify;
    return true;
}

} // namespace zelto::tool
