/*
 * Converts log levels to and from their upper-case names, matched exactly and case-sensitively.
 */
#include "log/level.hpp"

namespace zelto::log {

namespace {

constexpr std::string_view LOG_LEVEL_VALUES[] = {"DEBUG", "INFO", "WARNING", "ERROR"};

} // namespace

std::string_view to_value(LogLevel level) {
    // Indexes by enum position, so the table order must match the declaration order.
    return LOG_LEVEL_VALUES[static_cast<int>(level)];
}

std::optional<LogLevel> log_level_from_value(std::string_view value) {
    for (LogLevel level : ALL_LOG_LEVELS)
        if (to_value(level) == value) return level;
    return std::nullopt;
}

} // namespace zelto::log
