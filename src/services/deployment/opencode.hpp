#pragma once

// The coding-agent tool "opencode" (npm package "opencode-ai"): installed when missing,
// with Node.js from the package manager and a reachable npm registry. Never fails the run.

#include "services/deployment/context.hpp"

#include <nlohmann/json.hpp>
#include <optional>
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

// The raw "npm_mirrors" member of the machine-wide template, to carry it over when the
// deployment rewrites the template from the user's configuration; nothing when absent.
std::optional<nlohmann::ordered_json> npm_mirror_list(const std::filesystem::path& global_template);

// Step 5.
asio::awaitable<void> install_opencode_step(const DeploymentEnvironment& env, Progress& progress);

} // namespace zelto::services::deployment
