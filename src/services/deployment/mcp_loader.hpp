#pragma once

// Reads the MCP descriptions the server's packages install into the MCP centre: one
// subdirectory per service, each with a "config.json".

#include "services/deployment/agent_records.hpp"
#include "services/deployment/context.hpp"

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace zelto::services::deployment {

class McpConfigLoader {
public:
    explicit McpConfigLoader(std::filesystem::path config_dir)
        : config_dir_(std::move(config_dir)) {}

    // (subdirectory name, description) in listing order. A subdirectory without a
    // "config.json" is skipped, one that cannot be read is logged and skipped. Throws
    // ConfigError when the directory does not exist.
    std::vector<std::pair<std::string, McpConfig>> load_all_configs();

private:
    std::filesystem::path config_dir_;
};

} // namespace zelto::services::deployment
