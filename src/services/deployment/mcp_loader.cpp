/*
 * Lists the centre directory and parses each subdirectory's config.json into an McpConfig, paired
 * with the subdirectory's name.
 */
#include "services/deployment/mcp_loader.hpp"

#include "log/manager.hpp"
#include "platform/files.hpp"

namespace zelto::services::deployment {

namespace fs = std::filesystem;

std::vector<std::pair<std::string, McpConfig>> McpConfigLoader::load_all_configs() {
    std::error_code ec;
    // A path that cannot be inspected counts as missing. A failure while listing afterwards throws
    // the iterator's filesystem error, not ConfigError.
    if (!fs::is_directory(config_dir_, ec))
        throw ConfigError("配置目录不存在: " + config_dir_.string());
    std::vector<std::pair<std::string, McpConfig>> configs;
    for (const auto& entry : fs::directory_iterator(config_dir_)) {
        if (!entry.is_directory(ec)) continue;
        const std::string name = entry.path().filename().string();
        const fs::path file = entry.path() / "config.json";
        if (!fs::exists(file, ec)) continue;
        // A parse or conversion error affects only this file, which is logged and left out.
        try {
            auto document = Json::parse(platform::read_file(file));
            configs.emplace_back(name, McpConfig::from_json(document, name));
        } catch (const std::exception& e) {
            log::log_exception(agent_logger(), "加载 MCP 配置失败: " + file.string(), e);
        }
    }
    if (configs.empty())
        agent_logger()->warn("未找到有效的 MCP 配置文件在: {}", config_dir_.string());
    else
        agent_logger()->info("共加载了 {} 个 MCP 配置", configs.size());
    return configs;
}

} // namespace zelto::services::deployment
