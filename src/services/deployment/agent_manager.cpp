/*
 * Sets up agents for a deployment: when local MCP runtime resources exist it installs, starts and
 * verifies those services, then stops the kelvane service, maps MCP paths to service IDs, writes
 * one metadata.yaml per application listed in mcp_to_app_config.toml, restarts the service, and
 * saves the first application's ID as the default app. Every step reports through a Progress built
 * from the deployment state and callback. Most failures are logged and become a FAILED status or a
 * skipped application. UnsafePathError is held past the service restart and then rethrown, and
 * cancellation is always rethrown unchanged.
 */
#include "services/deployment/agent_manager.hpp"

#include "config/manager.hpp"
#include "i18n/manager.hpp"
#include "log/manager.hpp"
#include "platform/files.hpp"
#include "runtime/task_set.hpp"
#include "services/deployment/metadata_yaml.hpp"

#include <algorithm>

namespace zelto::services::deployment {

namespace fs = std::filesystem;
using i18n::_;

namespace {

// "deploy"."data_dir" of the framework's configuration, or the default.
fs::path configured_data_dir(const DeploymentEnvironment& env) {
    // The default path is the result when the config file is missing, when it has no non-empty
    // data_dir, and when reading or parsing throws.
    const fs::path default_dir = env.path(DEFAULT_DATA_DIR);
    try {
        const fs::path config = env.path(KELVANE_CONFIG_PATH);
        // The error_code overload makes an unreadable location count as absent instead of
        // throwing.
        std::error_code ec;
        if (fs::exists(config, ec)) {
            auto document = toml::parse(platform::read_file(config));
            auto data_dir = document["deploy"]["data_dir"].value<std::string>();
            if (data_dir && !data_dir->empty()) return env.path(*data_dir);
        }
        agent_logger()->warn("kelvane 配置文件不存在或未配置 data_dir，使用默认路径: {}",
                             default_dir.string());
    } catch (const std::exception& e) {
        log::log_exception(agent_logger(),
                           "读取 kelvane 配置失败，使用默认路径: " + default_dir.string(), e);
    }
    return default_dir;
}

// Linear search on each entry's first element, so the earliest entry for a key wins. The pointer
// refers into `mapping` and stays valid only while it is unchanged.
const std::string* mapped(const McpMapping& mapping, const std::string& key) {
    auto found = std::find_if(mapping.begin(), mapping.end(),
                              [&](const auto& entry) { return entry.first == key; });
    return found == mapping.end() ? nullptr : &found->second;
}

std::string joined(const std::vector<std::string>& items) {
    std::string text;
    for (const auto& item : items)
        text += (text.empty() ? "" : ", ") + item;
    return text;
}

} // namespace

// data_dir_ is read once here; later configuration changes do not reach this manager.
AgentManager::AgentManager(const DeploymentEnvironment& env)
    : env_(env)
    , data_dir_(configured_data_dir(env))
    , resource_dir_(env.path(MCP_CENTER_DIR)) {}

fs::path AgentManager::mcp_template_dir() const {
    return data_dir_ / "semantics" / "mcp" / "template";
}
fs::path AgentManager::app_dir() const {
    return data_dir_ / "semantics" / "app";
}
fs::path AgentManager::app_config_path() const {
    return mcp_config_dir() / "mcp_to_app_config.toml";
}

// All three must exist. When any is missing, register_all skips the local install and verification
// steps.
bool AgentManager::has_local_mcp_runtime_resources() const {
    std::error_code ec;
    return fs::exists(resource_dir_, ec) && fs::exists(run_script_path(), ec) &&
           fs::exists(service_dir(), ec);
}

asio::awaitable<AgentInitStatus> AgentManager::initialize_agents(DeploymentState& state,
                                                                 ProgressCallback callback) {
    Progress progress(state, std::move(callback));
    progress.log(_("[bold blue]开始初始化智能体...[/bold blue]"));
    try {
        co_return co_await register_all(progress);
    } catch (const std::exception& e) {
        // Checked before logging, so a cancellation leaves as an exception instead of being
        // reported as FAILED.
        if (cancelled()) throw;
        log::log_exception(agent_logger(), "智能体初始化失败", e);
        // The refused path, in a line of its own that no markup in it can restyle.
        if (dynamic_cast<const UnsafePathError*>(&e) != nullptr)
            progress.log("✗ " + std::string(e.what()));
        progress.log("[red]" + _("智能体初始化失败") + "[/red]");
        co_return AgentInitStatus::FAILED;
    }
}

asio::awaitable<AgentInitStatus> AgentManager::register_all(Progress& progress) {
    // Each local step returning false ends with FAILED before the kelvane service is touched; a
    // failed stop is only a warning.
    if (has_local_mcp_runtime_resources()) {
        if (!co_await install_service_files(progress)) co_return AgentInitStatus::FAILED;
        if (!co_await start_mcp_servers(progress)) co_return AgentInitStatus::FAILED;
        if (!co_await verify_mcp_services(progress)) co_return AgentInitStatus::FAILED;
    } else {
        agent_logger()->info(
            "未检测到本地 mcp_center 运行资源，跳过本地 MCP 服务安装与校验，使用外部托管模式");
    }
    const bool stopped = co_await stop_kelvane_service(progress);
    if (!stopped) progress.log(_("[yellow]停止 kelvane 服务失败，但继续执行[/yellow]"));

    McpMapping mapping;
    std::optional<std::string> default_app;
    std::exception_ptr refused;
    try {
        mapping = prepare_mcp_service_mapping(progress);
        if (!mapping.empty()) default_app = write_app_metadata_to_filesystem(mapping, progress);
    } catch (const UnsafePathError&) {
        // The service comes back up before the run stops on the planted link.
        refused = std::current_exception();
    }
    // An empty mapping with no refusal gives FAILED here; a refused run goes on to the restart
    // even with an empty mapping.
    if (mapping.empty() && !refused) co_return AgentInitStatus::FAILED;

    const bool restarted = co_await start_kelvane_service(progress);
    if (!restarted) progress.log(_("[yellow]启动 kelvane 服务失败，请手动检查[/yellow]"));
    if (refused) std::rethrow_exception(refused);

    if (!default_app) {
        progress.log(_("[yellow]未能创建任何智能体[/yellow]"));
        co_return AgentInitStatus::SUCCESS;
    }
    try {
        // Only zelto.default_app is changed. If saving fails the result is still SUCCESS, since
        // the metadata is already written.
        config::save(env_.config_paths,
                     [&](config::ConfigModel& user) { user.zelto.default_app = *default_app; });
        progress.log(_("[bold green]智能体初始化完成! 默认 App ID: {app_id}[/bold green]",
                       {{"app_id", *default_app}}));
    } catch (const std::exception& e) {
        log::log_exception(agent_logger(), "更新默认智能体配置失败", e);
        progress.log(_("[bold yellow]智能体初始化完成，但默认 App 未写入配置[/bold yellow]"));
    }
    co_return AgentInitStatus::SUCCESS;
}

// Mappings from locally written MCP configs come first. The fallback maps each mcpPath of the
// application configs to itself, each path once. With no local mappings the fallback alone is
// used; otherwise it only fills paths the local ones lack. Example: local {"a"→"id-a"}, apps
// listing "a" and "b" give {"a"→"id-a", "b"→"b"}.
McpMapping AgentManager::prepare_mcp_service_mapping(Progress& progress) {
    McpMapping mapping = write_mcp_configs_to_filesystem(progress);
    McpMapping fallback;
    for (const auto& app : load_app_configs(progress))
        for (const auto& path : app.mcp_path)
            if (!mapped(fallback, path)) fallback.emplace_back(path, path);
    if (mapping.empty()) {
        if (!fallback.empty())
            agent_logger()->info("未找到本地 MCP 配置，已使用 mcp_to_app_config.toml 中的 mcpPath "
                                 "直接生成 Agent 配置");
        return fallback;
    }
    for (auto& entry : fallback)
        if (!mapped(mapping, entry.first)) mapping.push_back(std::move(entry));
    return mapping;
}

// A missing file or any read or parse error gives an empty list, logged rather than thrown. One
// entry that is not a table discards the whole list, and a file without an "applications" array
// gives zero applications with no error.
std::vector<AppConfig> AgentManager::load_app_configs(Progress& progress) {
    progress.log(_("[cyan]加载应用配置文件...[/cyan]"));
    std::error_code ec;
    if (!fs::exists(app_config_path(), ec)) {
        progress.log(
            _("[red]应用配置文件不存在: {path}[/red]", {{"path", app_config_path().string()}}));
        return {};
    }
    std::vector<AppConfig> apps;
    try {
        auto document = toml::parse(platform::read_file(app_config_path()));
        if (auto* list = document["applications"].as_array())
            for (const auto& entry : *list) {
                const auto* table = entry.as_table();
                if (!table) throw std::runtime_error("applications: an entry is not a table");
                apps.push_back(AppConfig::from_toml(*table));
            }
    } catch (const std::exception& e) {
        log::log_exception(agent_logger(), "加载应用配置失败", e);
        progress.log(_("[red]加载应用配置失败[/red]"));
        return {};
    }
    progress.log(
        _("[green]成功加载 {count} 个应用配置[/green]", {{"count", std::to_string(apps.size())}}));
    return apps;
}

// The application directory is created before any application is written. UnsafePathError leaves
// the loop and stops the run; any other error skips just that application. Only the first
// application (index 0) can become the default, so when it is skipped nothing is returned even if
// later ones are written.
std::optional<std::string> AgentManager::write_app_metadata_to_filesystem(const McpMapping& mapping,
                                                                          Progress& progress) {
    progress.log(_("[cyan]写入智能体元数据到文件系统...[/cyan]"));
    create_system_directories(env_, app_dir());
    std::optional<std::string> default_app;
    std::vector<std::pair<std::string, std::string>> written;
    const auto apps = load_app_configs(progress);
    for (std::size_t index = 0; index < apps.size(); ++index) {
        const auto& app = apps[index];
        try {
            auto app_id = write_single_app_metadata(app, mapping, progress);
            if (!app_id) continue;
            if (index == 0) default_app = app_id;
            written.emplace_back(app.name, *app_id);
        } catch (const UnsafePathError&) {
            throw;
        } catch (const std::exception& e) {
            log::log_exception(agent_logger(), "创建智能体元数据失败: " + app.name, e);
            progress.log(_("  [red]创建 {name} 元数据失败[/red]", {{"name", app.name}}));
        }
    }
    if (!written.empty()) {
        progress.log(_("[green]成功创建 {count} 个智能体[/green]",
                       {{"count", std::to_string(written.size())}}));
        for (const auto& [name, app_id] : written)
            agent_logger()->info("智能体: {} (ID: {})", name, app_id);
    }
    return default_app;
}

// Paths with no mapping are warned about, and the application is written if at least one path
// maps. Example: mcp_path a, b, c with only a and c mapped gives mcp_service [id-a, id-c] and a
// warning naming "b".
std::optional<std::string> AgentManager::write_single_app_metadata(const AppConfig& app,
                                                                   const McpMapping& mapping,
                                                                   Progress& progress) {
    progress.log(_("[magenta]创建智能体元数据: {name}[/magenta]", {{"name", app.name}}));
    AppMetadata metadata;
    std::vector<std::string> missing;
    for (const auto& path : app.mcp_path) {
        if (const auto* mcp_id = mapped(mapping, path))
            metadata.mcp_service.push_back(*mcp_id);
        else
            missing.push_back(path);
    }
    if (!missing.empty()) {
        progress.log(_("  [yellow]警告: 以下 MCP 服务未找到: {services}[/yellow]",
                       {{"services", joined(missing)}}));
        agent_logger()->warn("智能体 {} 的 MCP 服务未找到: {}", app.name, joined(missing));
    }
    if (metadata.mcp_service.empty()) {
        progress.log(_("  [red]{name} 没有可用的 MCP 服务[/red]", {{"name", app.name}}));
        return std::nullopt;
    }
    // This ID names the directory the metadata goes into and is what the caller records.
    metadata.id = new_uuid();
    metadata.name = app.name;
    metadata.description = app.description;
    metadata.author = env_.user_name;
    metadata.app_type = app.app_type;
    metadata.published = app.published;
    metadata.history_len = app.history_len;
    metadata.hashes = app.hashes;
    metadata.links = app.links;
    metadata.first_questions = app.first_questions;
    metadata.permission = app.permission;
    // UnsafePathError is reported and rethrown to stop the run; other write errors only skip this
    // application by returning nullopt.
    try {
        write_system_file(env_, app_dir() / metadata.id / "metadata.yaml", metadata_yaml(metadata),
                          DATA_FILE_MODE);
    } catch (const UnsafePathError&) {
        progress.log(_("  [red]{name} 元数据创建失败[/red]", {{"name", app.name}}));
        throw;
    } catch (const std::exception& e) {
        log::log_exception(agent_logger(), "写入智能体元数据失败: " + app.name, e);
        progress.log(_("  [red]{name} 元数据创建失败[/red]", {{"name", app.name}}));
        return std::nullopt;
    }
    progress.log(_("  [green]{name} 元数据创建成功 (ID: {app_id})[/green]",
                   {{"name", app.name}, {"app_id", metadata.id}}));
    return metadata.id;
}

} // namespace zelto::services::deployment
