#pragma once

// Facts about the machine a deployment needs: the distribution, password-less sudo, and the
// services of an earlier deployment still running.

#include "services/deployment/context.hpp"

namespace zelto::services::deployment {

// Whether this is the supported distribution: the os-release text, a release file, or the
// platform text.
bool detect_tarnix(const DeploymentEnvironment& env);

// "sudo -n true" succeeds.
asio::awaitable<bool> check_sudo_privileges(const DeploymentEnvironment& env);

// Stops the units of an earlier deployment that are active. Reports failure only on an
// unexpected error; its messages go to the log file.
asio::awaitable<bool> stop_old_services(const DeploymentEnvironment& env, const Progress& progress);

} // namespace zelto::services::deployment
