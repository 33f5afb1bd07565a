#pragma once

// The records of agent and MCP registration: an MCP description of the MCP centre, an
// application of its application list, and the metadata written for one agent, with the
// normalisation rules that turn the packages' loosely typed files into them.

#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/toml.hpp"

namespace zelto::services::deployment {

using Json = nlohmann::ordered_json;

inline constexpr std::size_t MAX_FIRST_QUESTIONS = 3;

// A configuration problem of the MCP centre (a missing directory, a duplicate key).
class ConfigError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct McpConfig {
    std::string name;
    std::string description;
    std::string overview;
    // Server key -> its configuration, in file order.
    std::vector<std::pair<std::string, Json>> mcp_servers;
    std::string mcp_type = "sse";
    std::string author = "Tarnix";

    // From a "config.json" in the subdirectory `directory_name`.
    static McpConfig from_json(const Json& document, const std::string& directory_name);
};

struct AppLink {
    std::string title;
    std::string url;
};

struct AppPermission {
    std::string type = "public";
    std::vector<std::string> users;
};

struct AppConfig {
    std::string app_type = "agent";
    std::string name;
    std::string description;
    std::vector<std::string> mcp_path;
    bool published = true;
    std::string version = "1.0.0";
    std::string author = "Tarnix";
    long history_len = 3;
    std::string icon;
    std::vector<std::pair<std::string, std::string>> hashes;
    std::vector<AppLink> links;
    std::vector<std::string> first_questions;
    AppPermission permission;

    // One entry of the application list.
    static AppConfig from_toml(const toml::table& entry);
};

struct AppMetadata {
    std::string type = "app";
    std::string id; // a new UUID (version 4) when made by make_app_metadata
    std::string name;
    std::string description;
    std::string author = "Tarnix";
    std::string app_type = "agent";
    bool published = true;
    long history_len = 3;
    std::vector<std::string> mcp_service;
    std::vector<std::pair<std::string, std::string>> hashes;
    std::vector<AppLink> links;
    std::vector<std::string> first_questions;
    AppPermission permission;
};

// The defaults of an MCP server's configuration overlaid with its own members, with the
// types of the known members made right.
Json normalize_mcp_config(const Json& server);

// A new random UUID in its 36-character form.
std::string new_uuid();

// A name taken from a directory listing or from server data, usable as one path component:
// not empty, not "." or "..", without "/" or NUL.
bool is_safe_path_name(const std::string& name);

} // namespace zelto::services::deployment
