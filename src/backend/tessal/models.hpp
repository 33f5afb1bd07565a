#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace zelto::backend::tessal {

using Json = nlohmann::ordered_json;

// One agent ("app") of the framework's catalogue.
struct TessalAgent {
    std::string app_id;
    std::string name;
    std::string author;
    std::string description;
    std::string icon;
    bool favorited = false;
    bool published = true;

    // Members of the wrong type take their defaults; "published" counts only when exactly true.
    static TessalAgent from_json(const Json& entry);
};

// One of the user's MCP services.
struct MCPService {
    std::string mcp_service_id; // "mcpserviceId" on the wire
    std::string name;
    std::string description;
    std::string author;
    bool is_active = false;
    std::string status;

    static MCPService from_json(const Json& entry);
};

// Reading members leniently: a missing member or one of another type gives `fallback`.
std::string text_member(const Json& object, const char* key, std::string fallback = "");
bool flag_member(const Json& object, const char* key, bool fallback);

} // namespace zelto::backend::tessal
