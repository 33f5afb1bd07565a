#pragma once

// Whether OpenAI-compatible traffic verifies TLS certificates.

#include "platform/paths.hpp"

#include <optional>
#include <string_view>

namespace zelto::backend {

inline constexpr std::string_view TRUTHY_VALUES[] = {"1", "on", "yes", "true"};
inline constexpr std::string_view FALSY_VALUES[] = {"0", "no", "off", "false"};
inline constexpr const char* SSL_SKIP_ENV_VAR = "QZ_SKIP_SSL_VERIFY";
inline constexpr const char* SSL_VERIFY_ENV_VAR = "QZ_SSL_VERIFY";

// An explicit flag wins, then QZ_SKIP_SSL_VERIFY, then QZ_SSL_VERIFY; verified unless one of
// them says no.
bool should_verify_ssl(std::optional<bool> verify_ssl = std::nullopt,
                       const platform::EnvLookup& env = platform::env);

} // namespace zelto::backend
