/*
 * Decides whether TLS certificates are verified, reading yes/no words through an injected
 * environment lookup so a caller can pass its own environment. Each source is tried in turn, and
 * only a recognised value settles the answer; an unset or unrecognised variable falls through to
 * the next source.
 */
#include "backend/tls.hpp"

#include "platform/text.hpp"

#include <algorithm>
#include <string>

namespace zelto::backend {

namespace {

// True or false for a recognised yes/no value, nothing for anything else.
std::optional<bool> read_flag(const platform::EnvLookup& env, const char* name) {
    auto value = env(name);
    if (!value) return std::nullopt;
    // Trimmed and lowercased first, so " Yes " matches "yes".
    std::string text = platform::to_lower(platform::trim(*value));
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
    // The skip flag is inverted: QZ_SKIP_SSL_VERIFY=1 returns false even when QZ_SSL_VERIFY=1,
    // because it is read first.
    if (auto skip = read_flag(env, SSL_SKIP_ENV_VAR)) return !*skip;
    if (auto verify = read_flag(env, SSL_VERIFY_ENV_VAR)) return *verify;
    return true;
}

} // namespace zelto::backend
