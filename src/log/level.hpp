#pragma once

#include <optional>
#include <string_view>

namespace zelto::log {

enum class LogLevel { DEBUG, INFO, WARNING, ERROR };

inline constexpr LogLevel ALL_LOG_LEVELS[] = {LogLevel::DEBUG, LogLevel::INFO, LogLevel::WARNING,
                                              LogLevel::ERROR};

// The name written to the configuration and accepted on the command line ("DEBUG", ...).
std::string_view to_value(LogLevel level);
std::optional<LogLevel> log_level_from_value(std::string_view value);

} // namespace zelto::log
