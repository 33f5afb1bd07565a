// The MCP services' descriptions: read from the MCP centre, written into the framework's
// data directory one directory per MCP identifier.

#include "i18n/manager.hpp"
#include "log/manager.hpp"
#include "platform/files.hpp"
#include "services/deployment/agent_manager.hpp"
#include "services/deployment/mcp_loader.hpp"

#include <set>

namespace zelto::services::deployment {

namespace fs = std::filesystem;
using i18n::_;

// A missing centre directory is not an error here. It is logged, and an empty list comes back
// without the success line; other loader exceptions propagate.
std::vector<std::pair<std::string, McpConfig>> AgentManager::load_mcp_configs(Progress& progress) {
    progress.log(_("[cyan]加载 MCP 配置文件...[/cyan]"));
    std::vector<std::pair<std::string, McpConfig>> configs;
    try {
        configs = McpConfigLoader(mcp_config_dir()).load_all_configs();
    } catch (const ConfigError& e) {
        agent_logger()->warn("未找到本地 MCP 配置目录，进入外部托管兼容模式: {}", e.what());
        return configs;
    }
    progress.log(_("[green]成功加载 {count} 个 MCP 配置[/green]",
                   {{"count", std::to_string(configs.size())}}));
    return configs;
}

McpMapping AgentManager::write_mcp_configs_to_filesystem(Progress& progress) {
    progress.log(_("[cyan]写入 MCP 配置到文件系统...[/cyan]"));
    // The template directory is created up front, so it exists even when no service gets written.
    create_system_directories(env_, mcp_template_dir());
    McpMapping mapping;
    std::set<std::string> taken;
    for (auto& [name, config] : load_mcp_configs(progress)) {
        // A description without mcpServers gets one entry keyed by its subdirectory name with an
        // empty object, so front() here and in write_single_mcp_config has an element.
        if (config.mcp_servers.empty()) config.mcp_servers.emplace_back(name, Json::object());
        const std::string& server_id = config.mcp_servers.front().first;
        // Two services with one key would write the same directory. The first repeat aborts the
        // whole pass with ConfigError, and the services written before it stay on disk. A key is
        // reserved even when its write later fails.
        if (taken.contains(server_id)) {
            const std::string message =
                _("检测到重复的 mcpServers 内部键名: {server_id}。多个 MCP "
                  "配置不能共用同一个键名，否则会发生覆盖。请修改 "
                  "/usr/lib/kelvane/mcp_center/mcp_config 下对应配置，使其键名唯一。",
                  {{"server_id", server_id}});
            progress.log("[red]" + message + "[/red]");
            throw ConfigError(message);
        }
        taken.insert(server_id);
        // UnsafePathError ends the pass. Any other failure skips only this service, which is then
        // left out of the mapping.
        try {
            if (auto mcp_id = write_single_mcp_config(name, config, progress))
                mapping.emplace_back(name, *mcp_id);
        } catch (const UnsafePathError&) {
            throw;
        } catch (const std::exception& e) {
            log::log_exception(agent_logger(), "处理 MCP 配置失败: " + name, e);
            progress.log(_("  [red]处理 {name} 失败[/red]", {{"name", name}}));
        }
    }
    progress.log(_("[green]MCP 配置写入完成，成功 {count} 个[/green]",
                   {{"count", std::to_string(mapping.size())}}));
    return mapping;
}

// Returns the MCP id written under, or nullopt when the service was skipped or its write failed;
// only UnsafePathError escapes.
std::optional<std::string> AgentManager::write_single_mcp_config(const std::string& name,
                                                                 const McpConfig& config,
                                                                 Progress& progress) {
    progress.log(_("  [blue]写入 {name}...[/blue]", {{"name", name}}));
    if (config.mcp_servers.size() > 1)
        agent_logger()->warn("MCP 配置 {} 包含 {} 个服务，预期为 1 个", name,
                             config.mcp_servers.size());
    // Only the first server of the description is written; the others were reported above and are
    // dropped.
    const auto& [mcp_id, server] = config.mcp_servers.front();
    // An id that cannot serve as a directory name is skipped, not thrown, so one bad description
    // does not stop the others.
    if (!is_safe_path_name(mcp_id)) {
        agent_logger()->warn("MCP 标识不能用作目录名: {}", mcp_id);
        progress.log(_("[yellow]忽略不安全的名称: {name}[/yellow]", {{"name", mcp_id}}));
        progress.log(_("  [red]{name} 写入失败[/red]", {{"name", name}}));
        return std::nullopt;
    }
    const fs::path target = mcp_template_dir() / mcp_id;
    try {
        // Nests the normalized server under its id, adds the description's fields, and names the
        // deploying user as author.
        Json document = {{"mcpServers", {{mcp_id, normalize_mcp_config(server)}}},
                         {"name", config.name},
                         {"overview", config.overview},
                         {"description", config.description},
                         {"mcpType", config.mcp_type},
                         {"author", env_.user_name}};
        // Indent 4, non-ASCII kept as is, and invalid UTF-8 replaced instead of making dump()
        // throw.
        write_system_file(env_, target / "config.json",
                          document.dump(4, ' ', false, nlohmann::json::error_handler_t::replace),
                          DATA_FILE_MODE);
    } catch (const UnsafePathError&) {
        progress.log(_("  [red]{name} 写入失败[/red]", {{"name", name}}));
        throw;
    } catch (const std::exception& e) {
        log::log_exception(agent_logger(), "写入 MCP 配置失败: " + name, e);
        progress.log(_("  [red]{name} 写入失败[/red]", {{"name", name}}));
        return std::nullopt;
    }
    progress.log(_("  [green]{name} 写入成功 (MCP ID: {mcp_id}) -> {path}[/green]",
                   {{"name", name}, {"mcp_id", mcp_id}, {"path", target.string()}}));
    return mcp_id;
}

} // namespace zelto::services::deployment
