#pragma once

// What the screens of `zelto init` share: the shell, where the configuration lives, the seams
// of their checks and of the deployment engine, and the one run that may be going on.

#include "app/shell/endpoint_checks.hpp"
#include "app/shell/shell.hpp"
#include "config/manager.hpp"
#include "runtime/clock.hpp"
#include "services/deployment/context.hpp"
#include "services/deployment/models.hpp"

#include <functional>
#include <memory>
#include <string>

namespace zelto::app::init {

namespace deployment = services::deployment;

// The live model checks of the configuration screen; the configuration's own by default.
using ModelCheck =
    std::function<asio::awaitable<services::ValidationResult>(deployment::DeploymentConfig&)>;

// The deployment that runs, if any: the application asks before quitting ends it.
struct RunningDeployment {
    bool running = false;
    // Terminates the installer script and cancels the run.
    std::function<void()> stop;
};

struct InitContext {
    explicit InitContext(Shell& shell)
        : shell(shell) {}

    Shell& shell;
    config::ConfigPaths config_paths = config::default_paths();
    // The framework check of the connection screen.
    EndpointChecks checks;
    ModelCheck check_llm;
    ModelCheck check_embedding;
    // A fresh environment for each deployment service the screens make.
    std::function<deployment::DeploymentEnvironment()> environment;
    // Time of the delayed validations.
    std::shared_ptr<runtime::Clock> clock;
    // The process runs as the superuser (and may write the machine-wide template).
    bool is_root = false;
    // Ends the application.
    std::function<void()> quit;
    // What the application ended with, printed after the screens are gone.
    std::string outcome;
    std::shared_ptr<RunningDeployment> run = std::make_shared<RunningDeployment>();
    // What was typed on the connection screen: going back and coming again keeps it.
    struct ConnectDraft {
        std::string url;
        std::string token;
    } connect_draft;
};

// Fills what the caller left unset with the live checks and the steady clock.
void use_live_defaults(InitContext& context);

} // namespace zelto::app::init
