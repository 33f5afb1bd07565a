#pragma once

#include "i18n/manager.hpp"
#include "log/level.hpp"

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <spdlog/logger.h>
#include <spdlog/sinks/dist_sink.h>
#include <string>
#include <utility>
#include <vector>

namespace zelto::log {

using Logger = std::shared_ptr<spdlog::logger>;

inline constexpr std::string_view LOG_FILE_PREFIX = "zelto-assistant-";
inline constexpr std::string_view LOG_FILE_SUFFIX = ".log";
inline constexpr auto MAX_LOG_AGE = std::chrono::hours(24 * 7);

// Notices that get_latest_logs returns in place of log lines.
inline constexpr std::string_view NO_LOG_FILE = i18n::N_("未找到日志文件");
inline constexpr std::string_view NO_VALID_LOG_FILE = i18n::N_("未找到有效的日志文件");
inline constexpr std::string_view READ_LOG_FAILED = i18n::N_("读取日志文件失败: {e}");

// The end of the newest non-empty log file, or why there is none.
struct LatestLogs {
    std::vector<std::string> lines;    // each with its line end
    std::optional<std::string> notice; // one of the notices above, untranslated
    std::string error;                 // fills {e} of READ_LOG_FAILED
};

// One log file per run in one directory, shared by every named logger.
class LogManager {
public:
    // Creates `log_dir`, opens this run's file (named from `started`), applies `level`,
    // then removes old and empty files of earlier runs.
    LogManager(std::filesystem::path log_dir, LogLevel level,
               std::chrono::system_clock::time_point started = std::chrono::system_clock::now());

    // For a run whose log directory or file cannot be created: lines at WARNING and
    // above go to standard error, nothing to any file. `log_dir` is only searched by
    // the readers of earlier logs.
    static std::unique_ptr<LogManager> standard_error_only(std::filesystem::path log_dir,
                                                           LogLevel level);

    Logger get_logger(const std::string& name);
    void set_level(LogLevel level);

    LatestLogs read_latest_logs(long max_lines = 1000) const;
    std::vector<std::string> get_latest_logs(long max_lines = 1000) const;
    void cleanup_empty_logs();
    void enable_console_output();
    void disable_console_output();

    const std::filesystem::path& current_log_file() const { return file_; }
    const std::filesystem::path& log_dir() const { return dir_; }

private:
    LogManager(std::filesystem::path log_dir, LogLevel level, spdlog::sink_ptr console);
    void cleanup_old_logs(std::chrono::system_clock::time_point now);
    void remove_empty_logs(bool keep_current);
    std::vector<std::filesystem::path> log_files() const;

    std::filesystem::path dir_;
    std::filesystem::path file_;
    spdlog::level::level_enum level_;
    // No threshold may go below this one (WARNING when there is no file to write).
    spdlog::level::level_enum floor_ = spdlog::level::trace;
    std::shared_ptr<spdlog::sinks::dist_sink_st> sinks_;
    std::shared_ptr<spdlog::sinks::sink> file_sink_;
    std::map<std::string, Logger, std::less<>> loggers_;
};

// The process-wide manager under ~/.cache/zelto/logs, created on first use.
LogManager& manager();

// Creates the manager with `level` (DEBUG when none is given), or applies a level that
// differs from the one applied last.
void setup_logging(std::optional<LogLevel> level = std::nullopt);
Logger get_logger(const std::string& name);
std::vector<std::string> get_latest_logs(long max_lines = 1000);
void cleanup_empty_logs();
void enable_console_output();
void disable_console_output();

// Fills the first logging-style "%s" of a (translated) message with `value`.
std::string fill_percent_s(std::string text, std::string_view value);

// Extra values of an API-request line, written name=value in order.
using Extras = std::vector<std::pair<std::string, std::string>>;
inline std::string flag(bool value) {
    return value ? "True" : "False";
}

// Seconds since `start`, for the duration of an API-request line.
inline double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// "API请求 - GET <url> - HTTP 200 (0.123s) <extras>" at INFO.
void log_api_request(const Logger& logger, std::string_view method, std::string_view url,
                     int status, std::optional<double> duration_seconds = std::nullopt,
                     const Extras& extras = {});

// "<message>: <error>" at ERROR, followed by the error's type and text.
void log_exception(const Logger& logger, std::string_view message, const std::exception& error);
// The same for a caught error of any type.
void log_exception(const Logger& logger, std::string_view message, const std::exception_ptr& error);

} // namespace zelto::log
