#pragma once

// Registration of the framework server's agents and MCP services through files in its data
// directory, with the systemd operations around it: install, start and verify the MCP
// centre's units, stop the framework unit before writing and start it afterwards.

#include "services/deployment/agent_records.hpp"
#include "services/deployment/context.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace zelto::services::deployment {

inline constexpr std::string_view KELVANE_CONFIG_PATH = "/etc/kelvane/config.toml";
inline constexpr std::string_view DEFAULT_DATA_DIR = "/var/lib/kelvane";
inline constexpr std::string_view MCP_CENTER_DIR = "/usr/lib/kelvane/mcp_center";
inline constexpr std::string_view SYSTEMD_UNIT_DIR = "/etc/systemd/system";

inline constexpr auto MCP_CHECK_PAUSE = std::chrono::milliseconds(100);
inline constexpr auto MCP_ACTIVATING_PAUSE = std::chrono::milliseconds(5000);
inline constexpr int MCP_ACTIVATING_RECHECKS = 6;
inline constexpr auto KELVANE_START_PAUSE = std::chrono::milliseconds(2000);
// The server's data files: readable by the service's own user.
inline constexpr mode_t DATA_FILE_MODE = 0644;

// mcpPath value -> MCP service identifier, in insertion order.
using McpMapping = std::vector<std::pair<std::string, std::string>>;

class AgentManager {
public:
    // Resolves the data directory from the framework's configuration (below the root).
    explicit AgentManager(const DeploymentEnvironment& env);

    // SUCCESS or FAILED; reports into `state` and stores the default agent in the user's
    // configuration.
    asio::awaitable<AgentInitStatus> initialize_agents(DeploymentState& state,
                                                       ProgressCallback callback);

    const std::filesystem::path& data_dir() const { return data_dir_; }
    std::filesystem::path mcp_template_dir() const;
    std::filesystem::path app_dir() const;
    std::filesystem::path mcp_config_dir() const { return resource_dir_ / "mcp_config"; }
    std::filesystem::path app_config_path() const;
    std::filesystem::path run_script_path() const { return resource_dir_ / "run.sh"; }
    std::filesystem::path service_dir() const { return resource_dir_ / "service"; }

    // The application list; reports what it found.
    std::vector<AppConfig> load_app_configs(Progress& progress);

private:
    bool has_local_mcp_runtime_resources() const;
    asio::awaitable<AgentInitStatus> register_all(Progress& progress);

    // MCP descriptions and agents (agent_manager.cpp, mcp_registration.cpp).
    McpMapping prepare_mcp_service_mapping(Progress& progress);
    std::vector<std::pair<std::string, McpConfig>> load_mcp_configs(Progress& progress);
    McpMapping write_mcp_configs_to_filesystem(Progress& progress);
    std::optional<std::string> write_single_mcp_config(const std::string& name,
                                                       const McpConfig& config, Progress& progress);
    std::optional<std::string> write_app_metadata_to_filesystem(const McpMapping& mapping,
                                                                Progress& progress);
    std::optional<std::string>
    write_single_app_metadata(const AppConfig& app, const McpMapping& mapping, Progress& progress);

    // systemd operations (systemd_ops.cpp).
    std::optional<std::vector<std::filesystem::path>>
    get_service_files(const std::string& operation, Progress& progress);
    asio::awaitable<bool> install_service_files(Progress& progress);
    asio::awaitable<bool> reload_systemd_daemon(Progress& progress);
    asio::awaitable<bool> start_mcp_servers(Progress& progress);
    asio::awaitable<void> cleanup_old_mcp_processes();
    asio::awaitable<void> stop_service(const std::string& unit);
    asio::awaitable<bool> verify_mcp_services(Progress& progress);
    asio::awaitable<bool> verify_single_service(const std::string& unit, Progress& progress);
    asio::awaitable<bool> kelvane_unit_exists();
    asio::awaitable<bool> stop_kelvane_service(Progress& progress);
    asio::awaitable<bool> start_kelvane_service(Progress& progress);

    const DeploymentEnvironment& env_;
    std::filesystem::path data_dir_;
    std::filesystem::path resource_dir_;
};

} // namespace zelto::services::deployment
