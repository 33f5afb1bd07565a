#pragma once

#include "platform/paths.hpp"

#include <map>
#include <string>

namespace zelto::testing {

// An environment holding exactly `vars`, for operations that take one.
inline platform::EnvLookup env_of(std::map<std::string, std::string> vars) {
    return [vars](const char* name) -> std::optional<std::string> {
        auto it = vars.find(name);
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
}

} // namespace zelto::testing
