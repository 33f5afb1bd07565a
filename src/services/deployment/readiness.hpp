#pragma once

// Step 8: wait until the new framework server's unit is active and its API answers, then
// register the deployment's models with it.

#include "services/deployment/context.hpp"

namespace zelto::services::deployment {

inline constexpr int SYSTEMD_CHECK_ATTEMPTS = 5;
inline constexpr auto SYSTEMD_CHECK_PAUSE = std::chrono::milliseconds(2000);
inline constexpr int API_CHECK_ATTEMPTS = 24;
inline constexpr auto API_CHECK_PAUSE = std::chrono::milliseconds(5000);

// The unit check, then (only when it passed) the API check.
asio::awaitable<bool> check_framework_service_health(const DeploymentEnvironment& env,
                                                     Progress& progress);

// Creates or updates the models and the global setting; problems are logged, never raised.
asio::awaitable<void> register_llm_models(const DeploymentEnvironment& env,
                                          const DeploymentConfig& config, Progress& progress);

// Step 8: fails only when the server does not come up.
asio::awaitable<bool> register_llm_models_step(const DeploymentEnvironment& env,
                                               const DeploymentConfig& config, Progress& progress);

} // namespace zelto::services::deployment
