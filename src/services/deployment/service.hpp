#pragma once

// The engine behind deploying a framework server on this machine: the checks before a run,
// and the run of nine steps that installs, configures and starts the server, registers its
// models and agents, and points the user's configuration at it.
//
//     DeploymentService service(make_environment(executor, runner, clock));
//     auto [ok, problems] = co_await service.check_and_install_dependencies(on_progress);
//     bool deployed = co_await service.deploy(config, on_progress);
//
// Everything runs on the caller's loop. Cancelling the task that awaits deploy() interrupts
// whatever the run awaits; cancel_deployment() first ends an installer script that runs.

#include "services/deployment/context.hpp"
#include "services/deployment/installer.hpp"
#include "services/deployment/resources.hpp"

#include <string>
#include <utility>
#include <vector>

namespace zelto::services::deployment {

inline constexpr int TOTAL_STEPS = 9;

class DeploymentService {
public:
    explicit DeploymentService(DeploymentEnvironment env);
    // The script runner refers to the environment held here.
    DeploymentService(const DeploymentService&) = delete;
    DeploymentService& operator=(const DeploymentService&) = delete;

    // Distribution, installer package (installed when missing), password-less sudo.
    // (ok, messages for the user).
    asio::awaitable<std::pair<bool, std::vector<std::string>>>
    check_and_install_dependencies(ProgressCallback callback = {});

    bool detect_tarnix() const;
    asio::awaitable<bool> check_sudo_privileges();

    // The whole run; true when every step succeeded. May run again after a failure.
    asio::awaitable<bool> deploy(DeploymentConfig config, ProgressCallback callback = {});

    // Terminates the installer script now running, if any.
    void cancel_deployment();

    const DeploymentState& state() const { return state_; }
    DeploymentResourceManager& resource_manager() { return resources_; }
    const DeploymentEnvironment& environment() const { return env_; }

private:
    asio::awaitable<bool> run_steps(const DeploymentConfig& config, Progress& progress);
    asio::awaitable<bool> check_environment(Progress& progress);
    asio::awaitable<bool> run_installer_script(int number, std::string step_name,
                                               std::string opening_line,
                                               const std::filesystem::path& script,
                                               std::string name, std::string_view failure,
                                               Progress& progress);
    asio::awaitable<bool> generate_config_files(Progress& progress);
    asio::awaitable<bool> run_agent_init(Progress& progress);
    void point_user_at_local_server();
    void write_global_template(const DeploymentConfig& config, Progress& progress);

    DeploymentEnvironment env_;
    DeploymentState state_;
    DeploymentResourceManager resources_;
    ScriptRunner scripts_;
};

} // namespace zelto::services::deployment
