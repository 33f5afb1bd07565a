#pragma once

#include "platform/paths.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zelto::services {

inline constexpr std::string_view SUPPORTED_SHELLS[] = {"bash", "zsh", "fish"};
inline constexpr std::string_view ROOT_COMMANDS[] = {
    "help", "version", "ask", "init", "logs", "llm", "set-default", "completion"};
inline constexpr std::string_view ASK_OPTIONS[] = {"--plain", "--agent", "--no-stdin"};
inline constexpr std::string_view SET_DEFAULT_SUBCOMMANDS[] = {"agent", "log-level", "locale"};

using Environment = platform::EnvLookup;
inline Environment process_environment() {
    return platform::env;
}

class UnsupportedShell : public std::invalid_argument {
public:
    explicit UnsupportedShell(const std::string& shell);
};

// "bash", "zsh" or "fish" from FISH_VERSION or SHELL; nothing when it cannot tell.
std::optional<std::string> detect_default_shell(const Environment& env = process_environment());

std::filesystem::path get_default_install_path(std::string_view shell,
                                               const Environment& env = process_environment());

// Writes the script (replacing any earlier one) and returns the path written.
// Throws std::filesystem::filesystem_error when it cannot be written.
std::filesystem::path
install_completion_script(std::string_view shell, const Environment& env = process_environment(),
                          const std::optional<std::filesystem::path>& destination = std::nullopt);

std::string get_install_hint(std::string_view shell, const std::filesystem::path& path);

std::string generate_completion_script(std::string_view shell);

} // namespace zelto::services
