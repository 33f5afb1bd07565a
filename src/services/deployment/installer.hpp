#pragma once

// The installer package and its scripts: installing the package, and running one script with
// its output in the log, a heartbeat while it is silent, and termination on request.

#include "services/deployment/context.hpp"
#include "services/deployment/resources.hpp"

#include <boost/asio/steady_timer.hpp>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace zelto::services::deployment {

inline constexpr std::string_view INSTALLER_PACKAGE = "zelto-assistant-installer";

// "sudo dnf install -y zelto-assistant-installer", then the availability check again.
// (ok, messages for the user).
asio::awaitable<std::pair<bool, std::vector<std::string>>>
install_installer_package(const DeploymentEnvironment& env, DeploymentResourceManager& resources,
                          const ProgressCallback& callback);

class ScriptRunner {
public:
    explicit ScriptRunner(const DeploymentEnvironment& env)
        : env_(env) {}

    // Runs "sudo bash <file name>" in the script's directory; true when it exits with 0.
    // `name` is the script's display name. Ends in operation_aborted after cancel().
    asio::awaitable<bool> run(const std::filesystem::path& script, const std::string& name,
                              Progress& progress);

    // Terminates the script now running, if any; true when there was one.
    bool cancel();
    bool running() const { return stop_request_ != nullptr; }

private:
    asio::awaitable<bool> run_script(const std::filesystem::path& script, const std::string& name,
                                     Progress& progress);

    const DeploymentEnvironment& env_;
    asio::steady_timer* stop_request_ = nullptr;
};

} // namespace zelto::services::deployment
