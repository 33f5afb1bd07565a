/*
 * Sets up program logging on spdlog: one process-wide LogManager sends every named logger through
 * a shared distributing sink to a per-run file and, on request, standard error. Each line passes
 * through RedactingFormatter, which escapes control characters in the message, applies the fixed
 * pattern and then hides secrets in the whole line. A new file-backed manager creates its
 * timestamped file readable only by the owner, removes files dated before MAX_LOG_AGE ago and
 * empty leftovers; when no file can be made, a manager writing only to standard error at WARNING
 * or above takes its place. The free functions create the manager lazily and forward to it.
 */
#include "log/manager.hpp"

#include "log/redact.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/utf8.hpp"

#include <algorithm>
#include <ctime>
#include <cxxabi.h>
#include <fcntl.h>
#include <iostream>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <unistd.h>

namespace zelto::log {
namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

namespace {

// Level names as the log format spells them: DEBUG, INFO, WARNING, ERROR.
class UpperLevelFlag final : public spdlog::custom_flag_formatter {
public:
    // Registered as flag '*' so spdlog's warn and err print as WARNING and ERROR, the same names
    // LogLevel uses.
    void format(const spdlog::details::log_msg& msg, const std::tm&,
                spdlog::memory_buf_t& dest) override {
        std::string_view name = level_name(msg.level);
        dest.append(name.data(), name.data() + name.size());
    }
    // Stateless, so a clone is simply a new instance.
    std::unique_ptr<custom_flag_formatter> clone() const override {
        return std::make_unique<UpperLevelFlag>();
    }

private:
    static std::string_view level_name(spdlog::level::level_enum level) {
        switch (level) {
        case spdlog::level::trace:
            return "TRACE";
        case spdlog::level::debug:
            return "DEBUG";
        case spdlog::level::info:
            return "INFO";
        case spdlog::level::warn:
            return "WARNING";
        case spdlog::level::err:
            return "ERROR";
        case spdlog::level::critical:
            return "CRITICAL";
        default:
            return "NOTSET";
        }
    }
};

std::unique_ptr<spdlog::pattern_formatter> pattern() {
    auto formatter = std::make_unique<spdlog::pattern_formatter>();
    // %e adds milliseconds after the comma, %n the logger name, %* the level from UpperLevelFlag
    // and %v the escaped message.
    formatter->add_flag<UpperLevelFlag>('*').set_pattern("%Y-%m-%d %H:%M:%S,%e - %n - %* - %v");
    return formatter;
}

// The line format, with controls escaped in the message and secrets hidden in the finished
// line: no caller has to remember either, whatever it logs.
class RedactingFormatter final : public spdlog::formatter {
public:
    void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
        // One message, one line: what it quotes cannot break it or forge another.
        const std::string payload =
            escape_controls(std::string_view(msg.payload.data(), msg.payload.size()));
        // A copy with only the payload swapped; the local escaped string outlives the format call
        // that reads it.
        spdlog::details::log_msg one_line = msg;
        one_line.payload = spdlog::string_view_t(payload.data(), payload.size());
        spdlog::memory_buf_t line;
        // Escaping only the payload, before the pattern runs, leaves intact the line ending the
        // pattern formatter appends.
        pattern_->format(one_line, line);
        // Redaction runs on the finished line, so a secret in the logger name is hidden too.
        std::string redacted = redact_secrets(std::string_view(line.data(), line.size()));
        dest.append(redacted.data(), redacted.data() + redacted.size());
    }
    std::unique_ptr<spdlog::formatter> clone() const override {
        // A fresh instance builds its own pattern; nothing needs copying.
        return std::make_unique<RedactingFormatter>();
    }

private:
    std::unique_ptr<spdlog::pattern_formatter> pattern_ = pattern();
};

std::unique_ptr<spdlog::formatter> line_formatter() {
    return std::make_unique<RedactingFormatter>();
}

// Log lines quote what the program was given, keys and tokens among them: only
// the owner may read the file. Created here, so spdlog only ever appends to it.
void create_private_file(const fs::path& path) {
    // No O_TRUNC: an existing file of the same name keeps its lines; mode 0600 applies only when
    // the file is created here.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        throw fs::filesystem_error("cannot open", path,
                                   std::error_code(errno, std::generic_category()));
    ::close(fd);
}

spdlog::level::level_enum to_spdlog(LogLevel level) {
    switch (level) {
    case LogLevel::INFO:
        return spdlog::level::info;
    case LogLevel::WARNING:
        return spdlog::level::warn;
    case LogLevel::ERROR:
        return spdlog::level::err;
    default:
        // DEBUG, and any other value, maps to spdlog's debug.
        return spdlog::level::debug;
    }
}

std::string file_name_for(Clock::time_point started) {
    std::time_t t = Clock::to_time_t(started);
    std::tm tm{};
    localtime_r(&t, &tm);
    char stamp[32];
    // Local time to the second; two managers started in the same second share one file and both
    // append.
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
    return std::string(LOG_FILE_PREFIX) + stamp + std::string(LOG_FILE_SUFFIX);
}

bool is_log_file_name(std::string_view name) {
    // The length check rejects a name where prefix and suffix would overlap.
    return name.size() >= LOG_FILE_PREFIX.size() + LOG_FILE_SUFFIX.size() &&
           name.starts_with(LOG_FILE_PREFIX) && name.ends_with(LOG_FILE_SUFFIX);
}

// Midnight UTC of the YYYYMMDD date after the second hyphen of a log file's name,
// in seconds: far dates such as 9999 overflow a nanosecond time_point.
std::optional<std::time_t> date_of(const std::string& name) {
    auto first = name.find('-');
    auto second = first == std::string::npos ? first : name.find('-', first + 1);
    if (second == std::string::npos) return std::nullopt;
    std::string stem = name.substr(0, name.size() - LOG_FILE_SUFFIX.size());
    // std::min keeps substr from throwing when the second hyphen lies inside the suffix; a short
    // result fails the size check.
    std::string date = stem.substr(std::min(second + 1, stem.size()), 8);
    if (date.size() != 8 || !std::all_of(date.begin(), date.end(), ::isdigit)) return std::nullopt;
    std::tm tm{};
    // stoi cannot throw here: all eight characters were checked as digits.
    tm.tm_year = std::stoi(date.substr(0, 4)) - 1900;
    tm.tm_mon = std::stoi(date.substr(4, 2)) - 1;
    tm.tm_mday = std::stoi(date.substr(6, 2));
    const int year = tm.tm_year, month = tm.tm_mon, day = tm.tm_mday;
    // timegm reads the fields as UTC, so age compares whole UTC days regardless of the local time
    // in the name.
    std::time_t midnight = timegm(&tm);
    // timegm moves 31 February on to March; a date that moved never existed.
    if (tm.tm_year != year || tm.tm_mon != month || tm.tm_mday != day) return std::nullopt;
    return midnight;
}

// Log files dated before this are removed when a manager starts.
std::time_t age_cutoff(Clock::time_point now) {
    return Clock::to_time_t(now - MAX_LOG_AGE);
}

// False also for a file that vanished or cannot be measured.
bool is_empty_file(const fs::path& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    return !ec && size == 0;
}

std::string demangled_type(const std::exception& error) {
    const char* mangled = typeid(error).name();
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(
        abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    // Falls back to the mangled name when demangling fails; the buffer __cxa_demangle allocates is
    // released with free.
    return status == 0 && name ? name.get() : mangled;
}

} // namespace

LogManager::LogManager(fs::path log_dir, LogLevel level, Clock::time_point started)
    : dir_(std::move(log_dir))
    , level_(to_spdlog(level))
    , sinks_(std::make_shared<spdlog::sinks::dist_sink_st>()) {
    // create_directories and create_private_file throw filesystem_error, which create() turns into
    // the standard-error fallback.
    fs::create_directories(dir_);
    file_ = dir_ / file_name_for(started);
    create_private_file(file_);
    try {
        // false: open for appending, keeping any lines already present.
        file_sink_ = std::make_shared<spdlog::sinks::basic_file_sink_st>(file_.string(), false);
    } catch (const spdlog::spdlog_ex& e) {
        // Rethrown as filesystem_error so the one catch in create() covers this failure too.
        throw fs::filesystem_error(e.what(), file_,
                                   std::make_error_code(std::errc::permission_denied));
    }
    file_sink_->set_formatter(line_formatter());
    sinks_->add_sink(file_sink_);
    // Called after the file sink is added, so the sink gets the level as well.
    set_level(level);
    // Runs after the sink exists, so the clean-up's own messages land in the new file.
    cleanup_old_logs(Clock::now());
    // true, because the new file is still empty at this point and must not be removed.
    remove_empty_logs(true);
}

LogManager::LogManager(fs::path log_dir, LogLevel level, spdlog::sink_ptr console)
    : dir_(std::move(log_dir))
    , level_(to_spdlog(level))
    , floor_(spdlog::level::warn)
    , sinks_(std::make_shared<spdlog::sinks::dist_sink_st>()) {
    console->set_formatter(line_formatter());
    sinks_->add_sink(std::move(console));
    set_level(level);
}

std::unique_ptr<LogManager> LogManager::standard_error_only(fs::path log_dir, LogLevel level) {
    auto console = std::make_shared<spdlog::sinks::stderr_sink_st>();
    return std::unique_ptr<LogManager>(new LogManager(std::move(log_dir), level, console));
}

Logger LogManager::get_logger(const std::string& name) {
    if (auto it = loggers_.find(name); it != loggers_.end()) return it->second;
    // Every logger shares sinks_, so adding or removing a sink reaches all existing loggers.
    auto logger = std::make_shared<spdlog::logger>(name, sinks_);
    logger->set_level(level_);
    // Every line reaches the file at once: a crash or a reader in another process
    // must see everything logged so far.
    logger->flush_on(spdlog::level::trace);
    loggers_.emplace(name, logger);
    return logger;
}

void LogManager::set_level(LogLevel level) {
    // The floor wins over a lower request: DEBUG on a standard-error-only manager becomes warn.
    // The level goes on the distributing sink, each child sink and each cached logger, since each
    // filters separately.
    level_ = std::max(to_spdlog(level), floor_);
    sinks_->set_level(level_);
    for (const auto& sink : sinks_->sinks())
        sink->set_level(level_);
    for (auto& [name, logger] : loggers_)
        logger->set_level(level_);
}

std::vector<fs::path> LogManager::log_files() const {
    std::vector<fs::path> files;
    // The iterator form without an error code throws filesystem_error; cleanup_old_logs and
    // read_latest_logs catch it.
    for (const auto& entry : fs::directory_iterator(dir_)) {
        std::error_code ec;
        if (entry.is_regular_file(ec) && is_log_file_name(entry.path().filename().string()))
            files.push_back(entry.path());
    }
    return files;
}

void LogManager::cleanup_old_logs(Clock::time_point now) {
    auto logger = get_logger("log.manager");
    try {
        const std::time_t cutoff = age_cutoff(now);
        for (const auto& path : log_files()) {
            if (path == file_) continue;
            std::string name = path.filename().string();
            auto date = date_of(name);
            if (!date) {
                logger->warn("无法解析日志文件名: {}", name);
                continue;
            }
            // A date at or after the cutoff is kept; a name without a parsable date is warned
            // about and kept.
            if (*date >= cutoff) continue;
            std::error_code ec;
            // remove returns false with no error for a file already gone, so only a real failure
            // warns.
            if (fs::remove(path, ec))
                logger->info("已删除旧日志文件: {}", name);
            else if (ec)
                logger->warn("无法删除日志文件 {}: {}", name, ec.message());
        }
    } catch (const fs::filesystem_error& e) {
        log_exception(logger, "清理旧日志文件时出错", e);
    }
}

void LogManager::remove_empty_logs(bool keep_current) {
    auto logger = get_logger("log.manager");
    std::error_code ec;
    fs::directory_iterator it(dir_, ec), end;
    // The error-code forms end the loop quietly on an unreadable folder.
    for (; !ec && it != end; it.increment(ec)) {
        const fs::path& path = it->path();
        if (!is_log_file_name(path.filename().string())) continue;
        if (keep_current && path == file_) continue;
        if (!is_empty_file(path)) continue;
        std::error_code remove_ec;
        fs::remove(path, remove_ec);
        // A file removed meanwhile by another process is not reported.
        if (remove_ec && remove_ec != std::errc::no_such_file_or_directory)
            logger->warn("无法删除空日志文件 {}: {}", path.filename().string(),
                         remove_ec.message());
    }
}

void LogManager::cleanup_empty_logs() {
    remove_empty_logs(false);
}

void LogManager::enable_console_output() {
    for (const auto& sink : sinks_->sinks())
        if (sink != file_sink_) return;
    auto console = std::make_shared<spdlog::sinks::stderr_sink_st>();
    console->set_formatter(line_formatter());
    sinks_->add_sink(console);
}

void LogManager::disable_console_output() {
    // Keeps only the file sink; on a standard-error-only manager no sink remains and nothing is
    // written.
    sinks_->set_sinks(file_sink_ ? std::vector<spdlog::sink_ptr>{file_sink_}
                                 : std::vector<spdlog::sink_ptr>{});
}

LatestLogs LogManager::read_latest_logs(long max_lines) const {
    std::vector<fs::path> files;
    try {
        files = log_files();
    } catch (const fs::filesystem_error&) {
    }
    if (files.empty()) return {{}, std::string(NO_LOG_FILE), {}};
    std::optional<fs::path> newest;
    fs::file_time_type newest_time;
    for (const auto& path : files) {
        std::error_code ec;
        // Empty and unmeasurable files are skipped; ec is checked because file_size returns a huge
        // value on error.
        if (fs::file_size(path, ec) == 0 || ec) continue;
        auto time = fs::last_write_time(path, ec);
        if (ec) continue;
        // Newest by modification time; a tie goes to the larger path, so the choice is
        // deterministic.
        if (!newest || time > newest_time || (time == newest_time && path > *newest)) {
            newest = path;
            newest_time = time;
        }
    }
    if (!newest) return {{}, std::string(NO_VALID_LOG_FILE), {}};
    std::string content;
    try {
        content = platform::read_file(*newest);
    } catch (const std::exception& e) {
        return {{}, std::string(READ_LOG_FAILED), e.what()};
    }
    if (!platform::is_valid_utf8(content))
        return {{}, std::string(READ_LOG_FAILED), "invalid UTF-8 in " + newest->string()};
    std::vector<std::string> lines;
    // Each line keeps its '\n'; a last line without one is kept as is, and empty content yields no
    // lines.
    for (size_t start = 0; start < content.size();) {
        size_t end = content.find('\n', start);
        end = end == std::string::npos ? content.size() : end + 1;
        lines.push_back(content.substr(start, end - start));
        start = end;
    }
    if (max_lines > 0 && lines.size() > static_cast<size_t>(max_lines))
        lines.erase(lines.begin(), lines.end() - max_lines);
    return {std::move(lines), std::nullopt, {}};
}

std::vector<std::string> LogManager::get_latest_logs(long max_lines) const {
    LatestLogs result = read_latest_logs(max_lines);
    // A notice becomes a single line, with its first "{e}" replaced by the error text.
    if (!result.notice) return std::move(result.lines);
    std::string notice = *result.notice;
    if (auto pos = notice.find("{e}"); pos != std::string::npos)
        notice.replace(pos, 3, result.error);
    return {notice};
}

// The single manager with the level last applied.
struct LogManagerSingleton {
    std::unique_ptr<LogManager> manager;
    std::optional<LogLevel> applied_level;
};

namespace {

LogManagerSingleton& singleton() {
    // Never destroyed: the exit clean-up and late log lines may run during exit.
    static auto* holder = new LogManagerSingleton();
    return *holder;
}

fs::path default_log_dir() {
    return platform::home_dir() / ".cache" / "zelto" / "logs";
}

// Without a log file the program still runs: commands that save nothing must work
// without a writable home.
LogManager& create(std::optional<LogLevel> level) {
    auto& holder = singleton();
    // A missing level means DEBUG, but applied_level records none, so a later setup_logging with
    // any level still applies it.
    const LogLevel applied = level.value_or(LogLevel::DEBUG);
    try {
        holder.manager = std::make_unique<LogManager>(default_log_dir(), applied);
    } catch (const fs::filesystem_error& e) {
        holder.manager = LogManager::standard_error_only(default_log_dir(), applied);
        // This warning reaches only standard error, as WARNING passes the floor.
        holder.manager->get_logger("log.manager")
            ->warn("无法创建日志文件，日志只写到标准错误: {}", e.what());
    }
    holder.applied_level = level;
    return *holder.manager;
}

// Whether the folder holds what a new manager's clean-up removes or warns about: an empty
// log file, one older than MAX_LOG_AGE or one whose name carries no date. A folder that
// cannot be read counts too, so that its warning still shows.
bool needs_cleanup(const fs::path& dir, Clock::time_point now) {
    const std::time_t cutoff = age_cutoff(now);
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!is_log_file_name(name)) continue;
        if (is_empty_file(it->path())) return true;
        auto date = date_of(name);
        if (!date || *date < cutoff) return true;
    }
    // A missing folder has nothing to clean; any other read error counts as needing clean-up.
    return ec && ec != std::errc::no_such_file_or_directory;
}

} // namespace

LogManager& manager() {
    auto& holder = singleton();
    // Created on demand at DEBUG when nothing has called setup_logging yet.
    return holder.manager ? *holder.manager : create(std::nullopt);
}

void setup_logging(std::optional<LogLevel> level) {
    auto& holder = singleton();
    if (!holder.manager) {
        create(level);
        return;
    }
    // No level, or the one already applied, leaves the manager unchanged.
    if (!level || holder.applied_level == level) return;
    holder.manager->set_level(*level);
    holder.applied_level = level;
}

Logger get_logger(const std::string& name) {
    return manager().get_logger(name);
}
std::vector<std::string> get_latest_logs(long max_lines) {
    return manager().get_latest_logs(max_lines);
}
void cleanup_empty_logs() {
    // Without a manager, one look at the folder: a new manager (a new file, its sink and
    // three passes over the folder) only when it has something to remove or report.
    if (!singleton().manager && !needs_cleanup(default_log_dir(), Clock::now())) return;
    manager().cleanup_empty_logs();
}
void enable_console_output() {
    manager().enable_console_output();
}
void disable_console_output() {
    manager().disable_console_output();
}

std::string fill_percent_s(std::string text, std::string_view value) {
    // Only the first "%s" is replaced; text without one returns unchanged.
    if (auto pos = text.find("%s"); pos != std::string::npos) text.replace(pos, 2, value);
    return text;
}

void log_api_request(const Logger& logger, std::string_view method, std::string_view url,
                     int status, std::optional<double> duration_seconds, const Extras& extras) {
    // Three decimals: 0.25 seconds prints as " (0.250s)".
    std::string duration = duration_seconds ? fmt::format(" ({:.3f}s)", *duration_seconds) : "";
    std::string extra;
    for (const auto& [name, value] : extras) {
        if (!extra.empty()) extra += ' ';
        // Pairs are joined as name=value with single spaces, such as "id=7 n=2".
        extra += name + "=" + value;
    }
    logger->info("API请求 - {} {} - HTTP {}{} {}", method, url, status, duration, extra);
}

void log_exception(const Logger& logger, std::string_view message, const std::exception& error) {
    // The second line pairs the demangled type name with what(), so the exception's type shows in
    // the log.
    logger->error("{}: {}\n{}: {}", message, error.what(), demangled_type(error), error.what());
}

void log_exception(const Logger& logger, std::string_view message,
                   const std::exception_ptr& error) {
    try {
        // Rethrowing recovers the concrete type; anything not derived from std::exception is
        // logged as an unknown error.
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        log_exception(logger, message, e);
    } catch (...) {
        logger->error("{}: unknown error", message);
    }
}

} // namespace zelto::log
