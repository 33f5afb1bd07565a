#include "config/manager.hpp"

#include "i18n/manager.hpp"
#include "log/manager.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"

#include <algorithm>
#include <iostream>
#include <utility>
#include <sys/stat.h>
#include <unistd.h>

namespace zelto::config {
namespace fs = std::filesystem;

namespace {

constexpr mode_t USER_FILE_MODE = 0600;
// Far above any real configuration; a link to an endless device stops here.
constexpr std::size_t MAX_CONFIG_BYTES = 16 * 1024 * 1024;

auto logger() {
    return log::get_logger("config.manager");
}


// A file's parsed JSON object; throws on a read error, invalid JSON or another JSON type.
Json read_json_object(const fs::path& path) {
    std::string text = platform::read_file(path, MAX_CONFIG_BYTES);
    Json parsed;
    try {
        parsed = Json::parse(text);
    } catch (const Json::parse_error& e) {
        throw parse_error_at(path, text, e.byte);
    }
    if (!parsed.is_object())
        throw std::runtime_error("the configuration is not a JSON object: " + path.string());
    return parsed;
}

// Whether something other than a regular file (after following links) sits at `path`.
bool is_special_file(const fs::path& path) {
    std::error_code ec;
    auto type = fs::status(path, ec).type();
    return !ec && type != fs::file_type::not_found && type != fs::file_type::regular;
}

std::string describe(const Json& value) {
    return value.is_string() ? value.get<std::string>() : dump_config(value);
}

// Adds every key of `defaults` missing from `target`, depth first in key order.
bool merge_missing(const Json& defaults, Json& target, const std::string& prefix) {
    bool added = false;
    for (const auto& [key, value] : defaults.items()) {
        std::string path = prefix.empty() ? key : prefix + "." + key;
        auto it = target.find(key);
        if (it == target.end()) {
            target[key] = value;
            logger()->info("添加缺失字段: {} = {}", path, describe(value));
            added = true;
        } else if (value.is_object() && it->is_object()) {
            added = merge_missing(value, *it, path) || added;
        }
    }
    return added;
}

// Puts into `target` what changed from `before` to `after`, key by key inside objects, so that
// what another process wrote meanwhile under other keys stays.
void apply_changes(Json& target, const Json& before, const Json& after) {
    for (const auto& [key, value] : after.items()) {
        auto old = before.find(key);
        auto current = target.find(key);
        if (old != before.end() && *old == value) continue;
        if (value.is_object() && old != before.end() && old->is_object() &&
            current != target.end() && current->is_object()) {
            apply_changes(*current, *old, value);
        } else {
            target[key] = value;
        }
    }
}

} // namespace

ConfigParseError::ConfigParseError(const fs::path& file, std::size_t line, std::size_t column,
                                   std::string_view kind)
    : std::runtime_error(
          fmt::format("{} at line {}, column {} of {}", kind, line, column, file.string()))
    , line_(line)
    , column_(column) {}

ConfigParseError parse_error_at(const fs::path& path, const std::string& text, std::size_t byte) {
    std::size_t offset = std::min(byte > 0 ? byte - 1 : 0, text.size());
    // The line starts after the last line break before the offending byte (the byte itself
    // may be a line break); at the very start there is none.
    std::size_t line_start = offset == 0 ? std::string::npos : text.rfind('\n', offset - 1);
    line_start = line_start == std::string::npos ? 0 : line_start + 1;
    auto line = 1 + std::count(text.begin(), text.begin() + static_cast<long>(offset), '\n');
    std::size_t column = offset - line_start + 1;
    std::string_view kind = byte >= text.size() ? "unexpected end of input" : "syntax error";
    return ConfigParseError(path, static_cast<std::size_t>(line), column, kind);
}

const ConfigPaths& default_paths() {
    static const ConfigPaths paths{platform::home_dir() / ".config" / "zelto" / "config.json",
                                   "/etc/zelto-assistant/config-template.json"};
    return paths;
}

fs::path ConfigManager::USER_CONFIG_DIR() {
    return default_paths().user_file.parent_path();
}
fs::path ConfigManager::USER_CONFIG_PATH() {
    return default_paths().user_file;
}
const fs::path ConfigManager::GLOBAL_CONFIG_DIR = "/etc/zelto-assistant";
const fs::path ConfigManager::GLOBAL_CONFIG_PATH = "/etc/zelto-assistant/config-template.json";

ConfigManager::ConfigManager()
    : ConfigManager(default_paths()) {}

ConfigManager::ConfigManager(ConfigPaths paths)
    : ConfigManager(paths, paths.user_file) {
    if (!fs::exists(config_path_)) ensure_user_config_exists();
}

ConfigManager::ConfigManager(ConfigPaths paths, fs::path bound)
    : paths_(std::move(paths))
    , config_path_(std::move(bound)) {
    load_settings();
}

ConfigManager ConfigManager::load_without_creating(ConfigPaths paths) {
    fs::path bound = paths.user_file;
    return ConfigManager(std::move(paths), std::move(bound));
}

ConfigManager ConfigManager::create_deployment_manager(ConfigPaths paths) {
    fs::path bound = paths.global_template;
    return ConfigManager(std::move(paths), std::move(bound));
}

void ConfigManager::load_settings() {
    if (!platform::link_chain_is_ours(config_path_)) {
        // Root with a HOME that another user controls would otherwise overwrite any file.
        read_only_ = true;
        logger()->warn("配置文件是不属于当前用户的符号链接，不保存: {}", config_path_.string());
        static bool told = false;
        if (!std::exchange(told, true))
            std::cerr << i18n::_("{path} is a symbolic link that is not yours or leads to a file "
                                 "that is not yours: the settings are read from it but not saved.",
                                 {{"path", config_path_.string()}})
                      << "\n";
    }
    read_settings();
    baseline_ = data.to_dict();
}

void ConfigManager::read_settings() {
    std::error_code ec;
    if (!fs::exists(config_path_, ec)) return;
    if (is_special_file(config_path_)) {
        // Neither readable nor safe to keep aside: left alone, and every write refuses it.
        std::string message =
            i18n::_("{path} is not a regular file: the default settings are used and not saved.",
                    {{"path", config_path_.string()}});
        std::cerr << message << "\n";
        logger()->warn("配置文件无法读取，使用默认配置: {}", message);
        data = ConfigModel{};
        damaged_ = false;
        return;
    }
    try {
        data = ConfigModel::from_dict(read_json_object(config_path_));
        damaged_ = false;
    } catch (const std::exception& e) {
        logger()->warn("配置文件无法读取，使用默认配置: {}: {}", config_path_.string(), e.what());
        data = ConfigModel{};
        damaged_ = true;
    }
}

void ConfigManager::preserve_damaged_file() {
    if (!damaged_) return;
    std::error_code ec;
    if (!fs::exists(config_path_, ec)) {
        damaged_ = false;
        return;
    }
    const fs::path backup = platform::keep_broken_copy(config_path_);
    logger()->warn("已保留损坏的配置文件: {}", backup.string());
    damaged_ = false;
}

// The caller has checked that no special file is in the way.
void ConfigManager::write_bound_file(const Json& dict) {
    preserve_damaged_file();
    mode_t mode = config_path_ == paths_.global_template ? GLOBAL_TEMPLATE_MODE : USER_FILE_MODE;
    platform::write_file_atomic(config_path_, dump_config(dict), mode);
}

void ConfigManager::save_settings(bool whole) {
    if (read_only_) {
        logger()->info("配置未保存（符号链接不属于当前用户）: {}", config_path_.string());
        return;
    }
    // Refused before any lock file is made or anything kept aside: a link to a FIFO or a
    // device is no copy.
    if (is_special_file(config_path_))
        throw fs::filesystem_error("not a regular file", config_path_,
                                   std::make_error_code(std::errc::invalid_argument));
    // Another process (a second chat screen, a set-default command) may have written the
    // file since it was read: under the lock, only this instance's own changes go over what
    // is there now.
    platform::FileLock lock(config_path_);
    const Json mine = data.to_dict();
    Json merged = mine;
    std::error_code ec;
    if (!whole && !damaged_ && fs::exists(config_path_, ec)) {
        try {
            merged = read_json_object(config_path_);
            apply_changes(merged, baseline_, mine);
        } catch (const std::exception& e) {
            logger()->warn("配置文件无法读取，以当前设置覆盖: {}: {}", config_path_.string(),
                           e.what());
            damaged_ = true;
            merged = mine;
        }
    }
    // Through the record: unknown keys go, missing ones come back with their defaults.
    data = ConfigModel::from_dict(merged);
    baseline_ = data.to_dict();
    write_bound_file(baseline_);
}

bool ConfigManager::ensure_user_config_exists() {
    if (fs::exists(paths_.user_file) || (is_user_file() && read_only_)) return false;
    logger()->info("用户配置文件不存在，尝试初始化配置");
    if (fs::exists(paths_.global_template)) {
        try {
            Json content = read_json_object(paths_.global_template);
            platform::write_file_atomic(paths_.user_file, dump_config(content), USER_FILE_MODE);
            logger()->info("已从全局模板复制配置到用户目录");
            if (is_user_file()) load_settings();
            return true;
        } catch (const std::exception& e) {
            logger()->warn("复制全局配置模板失败: {}，将创建默认配置", e.what());
        }
    }
    logger()->info("创建默认用户配置");
    data = ConfigModel{};
    platform::write_file_atomic(paths_.user_file, dump_config(data.to_dict()), USER_FILE_MODE);
    return true;
}

ConfigModel load(const ConfigPaths& paths) {
    return ConfigManager::load_without_creating(paths).data;
}

ConfigModel save(const ConfigPaths& paths, const std::function<void(ConfigModel&)>& change) {
    auto store = ConfigManager::load_without_creating(paths);
    store.apply(change);
    return store.data;
}

Json global_template_dict(const ConfigModel& data) {
    Json dict = data.to_dict();
    dict["zelto"]["api_key"] = "";
    dict["openai"]["api_key"] = "";
    return dict;
}

bool ConfigManager::create_global_template() {
    try {
        platform::write_file_atomic(paths_.global_template, dump_config(global_template_dict(data)),
                                    GLOBAL_TEMPLATE_MODE);
        logger()->info("全局配置模板已创建: {}", paths_.global_template.string());
        return true;
    } catch (const std::exception& e) {
        log::log_exception(logger(), "创建全局配置模板失败", e);
        return false;
    }
}

bool ConfigManager::validate_and_update_config() {
    if (is_user_file() && ensure_user_config_exists()) return true;
    if (!fs::exists(config_path_)) {
        logger()->info("配置文件不存在，创建默认配置");
        save_settings();
        return true;
    }
    Json parsed;
    try {
        parsed = read_json_object(config_path_);
    } catch (const std::exception& e) {
        bool unreadable = dynamic_cast<const fs::filesystem_error*>(&e) != nullptr;
        log::log_exception(logger(),
                           unreadable ? "配置文件读取失败，将重置为默认配置"
                                      : "配置文件格式错误，将重置为默认配置",
                           e);
        damaged_ = true;
        data = ConfigModel{};
        save_settings();
        return true;
    }
    if (!merge_missing(ConfigModel{}.to_dict(), parsed, "")) {
        logger()->info("配置文件完整，无需更新");
        return false;
    }
    data = ConfigModel::from_dict(parsed);
    save_settings(true); // the keys it added were not in the file
    logger()->info("配置文件已更新并保存");
    return true;
}

} // namespace zelto::config
