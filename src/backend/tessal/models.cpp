/*
 * Turns JSON entries of the framework's agent catalogue and MCP service list into TessalAgent and
 * MCPService values. Each member is read through text_member or flag_member, so a missing member
 * or one of another type gives a default instead of throwing.
 */
#include "backend/tessal/models.hpp"

namespace zelto::backend::tessal {

std::string text_member(const Json& object, const char* key, std::string fallback) {
    if (!object.is_object()) return fallback;
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : fallback;
}

bool flag_member(const Json& object, const char* key, bool fallback) {
    if (!object.is_object()) return fallback;
    auto it = object.find(key);
    return it != object.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

TessalAgent TessalAgent::from_json(const Json& entry) {
    TessalAgent agent;
    agent.app_id = text_member(entry, "appId");
    agent.name = text_member(entry, "name");
    agent.author = text_member(entry, "author");
    agent.description = text_member(entry, "description");
    agent.icon = text_member(entry, "icon");
    agent.favorited = flag_member(entry, "favorited", false);
    // "published" is the one member that defaults to true when it is absent. A present member
    // counts only when it is the boolean true, so "published": null or "published": "yes" both
    // give false.
    auto published = entry.find("published");
    agent.published =
        published == entry.end() || (published->is_boolean() && published->get<bool>());
    return agent;
}

MCPService MCPService::from_json(const Json& entry) {
    MCPService service;
    service.mcp_service_id = text_member(entry, "mcpserviceId");
    service.name = text_member(entry, "name");
    service.description = text_member(entry, "description");
    service.author = text_member(entry, "author");
    service.is_active = flag_member(entry, "isActive", false);
    service.status = text_member(entry, "status");
    return service;
}

} // namespace zelto::backend::tessal
