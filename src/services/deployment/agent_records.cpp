/*
 * Turns the packages' loosely typed MCP descriptions (JSON) and application entries (TOML) into
 * McpConfig and AppConfig records, falling back to defaults for missing or mistyped members
 * instead of failing. The helpers in the anonymous namespace each coerce one kind of value: a
 * text, a truth value, a whole number, a timeout, a link's text, a published flag, a history
 * length, first questions and a permission. normalize_mcp_config overlays one server's members on
 * fixed defaults and then repairs the types of the known members.
 */
#include "services/deployment/agent_records.hpp"

#include "platform/text.hpp"

#include <cmath>
#include <uuid/uuid.h>

namespace zelto::services::deployment {

namespace {

// Only a string member counts, so a number or null under `key` yields `fallback`; for example,
// {"name": 5} read from directory "x" gives "x".
std::string text_or(const Json& document, const char* key, const std::string& fallback) {
    auto found = document.find(key);
    return found != document.end() && found->is_string() ? found->get<std::string>() : fallback;
}

// Non-string values, such as an integer or a table, also give the fallback, because
// value<std::string> converts no other node type.
std::string toml_text_or(const toml::table& table, std::string_view key, std::string fallback) {
    if (auto value = table[key].value<std::string>()) return *value;
    return fallback;
}

// Loose truthiness: null, false, 0, 0.0, "" and empty arrays or objects are false, and everything
// else is true, including the string "false".
bool truth_of(const Json& value) {
    if (value.is_null()) return false;
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_number_integer() || value.is_number_unsigned()) return value.get<long long>() != 0;
    if (value.is_number_float()) return value.get<double>() != 0.0;
    if (value.is_string()) return !value.get_ref<const std::string&>().empty();
    return !value.empty();
}

// Accepts only an optional sign followed by decimal digits once trimmed, so "12abc", "1.5" and a
// lone "-" give nullopt; an out-of-range value thrown by stol is caught and also gives nullopt.
std::optional<long> whole_number(const std::string& text) {
    std::string_view trimmed = platform::trim(text);
    if (trimmed.empty()) return std::nullopt;
    std::size_t at = trimmed[0] == '-' || trimmed[0] == '+' ? 1 : 0;
    if (at == trimmed.size()) return std::nullopt;
    for (std::size_t i = at; i < trimmed.size(); ++i)
        if (trimmed[i] < '0' || trimmed[i] > '9') return std::nullopt;
    try {
        return std::stol(std::string(trimmed));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Integers pass unchanged and a finite float is truncated toward zero (2.9 becomes 2, -2.9 becomes
// -2). A digit string is parsed ("30" becomes 30). Anything else, including NaN, infinity, "abc"
// or null, becomes 60.
Json timeout_of(const Json& value) {
    if (value.is_number_integer() || value.is_number_unsigned()) return value;
    if (value.is_number_float() && std::isfinite(value.get<double>()))
        return static_cast<long long>(std::trunc(value.get<double>()));
    if (value.is_string())
        if (auto number = whole_number(value.get<std::string>())) return *number;
    return 60;
}

// A TOML node's text form for "title" and "url" of a link.
std::string node_text(const toml::node* node) {
    if (!node) return "";
    if (auto text = node->value<std::string>()) return *text;
    if (auto number = node->value<int64_t>()) return std::to_string(*number);
    // std::to_string writes six decimals (1.5 becomes "1.500000"). A table, an array or a date
    // gives "", which makes the caller drop the link.
    if (auto number = node->value<double>()) return std::to_string(*number);
    if (auto flag = node->value<bool>()) return *flag ? "True" : "False";
    return "";
}

// An absent node or an unhandled type means published. A string is false only for "0", "no" or
// "false" in any case and with any surrounding spaces, so " No " is false but "off" is true. A
// number is false only when it is zero.
bool published_of(const toml::node* node) {
    if (!node) return true;
    if (auto flag = node->value_exact<bool>()) return *flag;
    if (auto text = node->value_exact<std::string>()) {
        auto word = platform::to_lower(platform::trim(*text));
        if (word == "0" || word == "no" || word == "false") return false;
        return true;
    }
    if (auto number = node->value<double>()) return *number != 0.0;
    return true;
}

// "historyLen" takes precedence over "dialogRounds" even when its value cannot be read, and then 3
// is used. A float truncates (4.7 becomes 4), true and false become 1 and 0, and a string parses
// as a whole number ("5" gives 5, "five" gives 3).
long history_len_of(const toml::table& entry) {
    const toml::node* node = entry.get("historyLen");
    if (!node) node = entry.get("dialogRounds");
    if (!node) return 3;
    if (auto number = node->value_exact<int64_t>()) return static_cast<long>(*number);
    if (auto number = node->value_exact<double>())
        return std::isfinite(*number) ? static_cast<long>(std::trunc(*number)) : 3;
    if (auto flag = node->value_exact<bool>()) return *flag ? 1 : 0;
    if (auto text = node->value_exact<std::string>()) return whole_number(*text).value_or(3);
    return 3;
}

std::vector<std::string> first_questions_of(const toml::table& entry) {
    const toml::node* node = nullptr;
    // The first key present wins even if it yields no questions, so an empty first_questions array
    // hides recommendedQuestions.
    for (const char* key : {"first_questions", "firstQuestions", "recommendedQuestions"})
        if ((node = entry.get(key))) break;
    std::vector<std::string> questions;
    if (!node) return questions;
    // Non-string items and blank strings are skipped without counting toward MAX_FIRST_QUESTIONS,
    // so ["", "a", "b", "c", "d"] keeps a, b and c.
    auto take = [&](const toml::node& item) {
        if (questions.size() >= MAX_FIRST_QUESTIONS) return;
        if (auto text = item.value_exact<std::string>()) {
            auto trimmed = platform::trim(*text);
            if (!trimmed.empty()) questions.emplace_back(trimmed);
        }
    };
    // A single string is accepted as a one-question list.
    if (auto* list = node->as_array())
        for (const auto& item : *list)
            take(item);
    else
        take(*node);
    return questions;
}

AppPermission permission_of(const toml::node* node) {
    AppPermission permission;
    const auto* table = node ? node->as_table() : nullptr;
    if (!table) return permission;
    // "visibility" is used when "type" is absent or an empty string. A non-string "type" is kept
    // and ends as "public" below.
    const toml::node* type = table->get("type");
    if (!type || (type->is_string() && type->value<std::string>()->empty()))
        type = table->get("visibility");
    auto type_text = type ? type->value_exact<std::string>() : std::nullopt;
    permission.type = type_text && !type_text->empty() ? *type_text : "public";
    const toml::node* users = table->get("users");
    // "authorizedUsers" is read only when "users" is absent; non-string entries are dropped.
    if (!users) users = table->get("authorizedUsers");
    if (const auto* list = users ? users->as_array() : nullptr)
        for (const auto& user : *list)
            if (auto name = user.value<std::string>()) permission.users.push_back(*name);
    return permission;
}

} // namespace

// Texts fall back to the subdirectory's name, so a description without "name" is still named after
// its directory.
McpConfig McpConfig::from_json(const Json& document, const std::string& directory_name) {
    McpConfig config;
    config.name = text_or(document, "name", directory_name);
    config.description = text_or(document, "description", directory_name);
    config.overview = text_or(document, "overview", directory_name);
    config.mcp_type = text_or(document, "mcpType", "sse");
    config.author = text_or(document, "author", "Tarnix");
    auto servers = document.find("mcpServers");
    auto legacy = document.find("config");
    // A non-empty "mcpServers" object wins, and a non-object server value becomes an empty object.
    // Only without it is the flat "config" object used, keyed by the directory name. With neither,
    // mcp_servers stays empty.
    if (servers != document.end() && servers->is_object() && !servers->empty()) {
        for (const auto& [key, value] : servers->items())
            config.mcp_servers.emplace_back(key, value.is_object() ? value : Json::object());
    } else if (legacy != document.end() && legacy->is_object() && !legacy->empty()) {
        config.mcp_servers.emplace_back(directory_name, *legacy);
    }
    return config;
}

// Unlike the MCP description, a missing name stays empty here. mcpPath keeps only its non-empty
// strings, in order.
AppConfig AppConfig::from_toml(const toml::table& entry) {
    AppConfig app;
    app.app_type = toml_text_or(entry, "appType", "agent");
    app.name = toml_text_or(entry, "name", "");
    app.description = toml_text_or(entry, "description", "");
    app.version = toml_text_or(entry, "version", "1.0.0");
    app.author = toml_text_or(entry, "author", "Tarnix");
    app.icon = toml_text_or(entry, "icon", "");
    if (const auto* paths = entry["mcpPath"].as_array())
        for (const auto& item : *paths)
            if (auto text = item.value_exact<std::string>(); text && !text->empty())
                app.mcp_path.push_back(*text);
    app.published = published_of(entry.get("published"));
    app.history_len = history_len_of(entry);
    if (const auto* hashes = entry["hashes"].as_table())
        for (const auto& [key, value] : *hashes)
            if (auto text = value.value_exact<std::string>())
                app.hashes.emplace_back(std::string(key.str()), *text);
    // A link needs both a non-empty trimmed title and a non-empty trimmed url; non-table items are
    // ignored.
    if (const auto* links = entry["links"].as_array())
        for (const auto& item : *links)
            if (const auto* link = item.as_table()) {
                std::string title(platform::trim(node_text(link->get("title"))));
                std::string url(platform::trim(node_text(link->get("url"))));
                if (!title.empty() && !url.empty()) app.links.push_back({title, url});
            }
    app.first_questions = first_questions_of(entry);
    app.permission = permission_of(entry.get("permission"));
    return app;
}

// The defaults come first so every result carries these eight members; the server's own members
// then overwrite them, and unknown members are kept.
Json normalize_mcp_config(const Json& server) {
    Json config = {{"env", Json::object()},
                   {"autoApprove", Json::array()},
                   {"autoInstall", true},
                   {"timeout", 60},
                   {"url", ""},
                   {"disabled", false},
                   {"description", ""},
                   {"headers", Json::object()}};
    if (server.is_object())
        for (const auto& [key, value] : server.items())
            config[key] = value;
    // When "auto_install" is present it decides autoInstall, even if "autoInstall" was also given,
    // and it is removed from the result.
    if (auto legacy = config.find("auto_install"); legacy != config.end()) {
        const bool install = truth_of(*legacy);
        config.erase(legacy);
        config["autoInstall"] = install;
    }
    // Known members of the wrong type are reset rather than rejected; for example, "env": "x"
    // becomes {}.
    if (!config["autoApprove"].is_array()) config["autoApprove"] = Json::array();
    if (!config["env"].is_object()) config["env"] = Json::object();
    if (!config["headers"].is_object()) config["headers"] = Json::object();
    // autoInstall ends as a bool and timeout as an integer; for example, "timeout": "90" becomes
    // 90 and "timeout": 1.5 becomes 1.
    config["autoInstall"] = truth_of(config["autoInstall"]);
    config["timeout"] = timeout_of(config["timeout"]);
    return config;
}

std::string new_uuid() {
    uuid_t id;
    uuid_generate_random(id);
    // uuid_unparse_lower writes 36 characters plus a terminating NUL.
    char text[37];
    uuid_unparse_lower(id, text);
    return text;
}

bool is_safe_path_name(const std::string& name) {
    // The explicit length 2 puts the NUL byte into the set, which a plain literal would end
    // before.
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\0", 2)) == std::string::npos;
}

} // namespace zelto::services::deployment
