#include "config/manager.hpp"

#include "log/manager.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"

#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

namespace zelto::config {
namespace fs = std::filesystem;

namespace {

constexpr mode_t USER_FILE_MODE = 0600;
constexpr mode_t TEMPLATE_MODE = 0644;

auto logger() {
    return log::get_logger("config.manager");
}

// A file's parsed JSON object; throws on a read error, invalid JSON or another JSON type.
Json read_json_object(const fs::path& path) {
    Json parsed = Json::parse(platform::read_file(path));
    if (!parsed.is_object())
        throw std::runtime_error("the configuration is not a JSON object: " + path.string());
    return parsed;
}

std::string local_timestamp() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &tm);
    return text;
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

} // namespace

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

ConfigManager ConfigManager::create_deployment_manager(ConfigPaths paths) {
    fs::path bound = paths.global_template;
    return ConfigManager(std::move(paths), std::move(bound));
}

void ConfigManager::load_settings() {
    std::error_code ec;
    if (!fs::exists(config_path_, ec)) return;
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
    // Never over an earlier copy: two repairs within one second get distinct names.
    const std::string base = config_path_.string() + ".broken-" + local_timestamp();
    fs::path backup = base;
    for (int n = 1; fs::exists(backup); ++n)
        backup = base + "-" + std::to_string(n);
    // A hard link keeps the bytes even when the file itself is unreadable to us.
    fs::create_hard_link(config_path_, backup, ec);
    if (ec) fs::copy_file(config_path_, backup);
    fs::permissions(backup, fs::perms::owner_read | fs::perms::owner_write);
    logger()->warn("已保留损坏的配置文件: {}", backup.string());
    damaged_ = false;
}

void ConfigManager::write_bound_file(const Json& dict) {
    preserve_damaged_file();
    mode_t mode = config_path_ == paths_.global_template ? TEMPLATE_MODE : USER_FILE_MODE;
    platform::write_file_atomic(config_path_, dump_config(dict), mode);
}

void ConfigManager::save_settings() {
    write_bound_file(data.to_dict());
}

bool ConfigManager::ensure_user_config_exists() {
    if (fs::exists(paths_.user_file)) return false;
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

bool ConfigManager::create_global_template() {
    try {
        Json dict = data.to_dict();
        dict["zelto"]["api_key"] = "";
        platform::write_file_atomic(paths_.global_template, dump_config(dict), TEMPLATE_MODE);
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
    save_settings();
    logger()->info("配置文件已更新并保存");
    return true;
}

} // namespace zelto::config
