#pragma once

// The coding-agent tool "opencode" (npm package "opencode-ai"): installed when missing,
// with Node.js from the package manager and a reachable npm registry. Never fails the run.

#include "services/deployment/context.hpp"

#include <string>
#include <vector>

namespace zelto::services::deployment {

struct NpmMirror {
    std::string name;
    std::string url;
};

// The "npm_mirrors" list of the machine-wide template ([{"name", "url"}], https only); empty
// when there is none.
std::vector<NpmMirror> read_npm_mirrors(const std::filesystem::path& global_template);

// Step 5.
asio::awaitable<void> install_opencode_step(const DeploymentEnvironment& env, Progress& progress);

} // namespace zelto::services::deployment
