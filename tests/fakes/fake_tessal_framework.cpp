/*
 * Implements TessalFramework, the built-in behaviour the fake falls back on when no scripted reply
 * answers a request. answer() dispatches on exact path and method to handlers that read and change
 * the framework's state: the agent and MCP catalogues, the user record, the login count and issued
 * tokens, the model store and the global setting. refuse_token and refuse_user_before_login are
 * separate gates that return a reply only when a request must be refused, so they are meant to be
 * consulted before answer(). Every reply goes out in the ok or failure envelope.
 */
#include "fakes/fake_tessal_framework.hpp"

#include "fakes/fake_tessal_events.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace zelto::fakes {

using nlohmann::json;
using nlohmann::ordered_json;
using tessal::failure;
using tessal::ok;

// The first matching pair wins, so a repeated parameter's later values are ignored; a present but
// empty parameter yields "", not nothing.
std::optional<std::string> TessalRequest::param(std::string_view name) const {
    for (const auto& [key, value] : query) {
        if (key == name) return value;
    }
    return std::nullopt;
}

namespace detail {

namespace {

// Includes the single space, so the header must read exactly "Bearer <token>", case and spacing
// included.
constexpr std::string_view BEARER = "Bearer ";
// The only provider values invalid_member accepts.
constexpr std::array<std::string_view, 3> PROVIDERS = {"openai", "ollama", "tei"};

// The 1-based page of a catalogue request; nothing for a value that is not one.
std::optional<std::size_t> page_number(const TessalRequest& request) {
    // No "page" parameter means page 1.
    const auto text = request.param("page");
    if (!text) return 1;
    // Digits only and at most six of them, so stoul cannot overflow or throw: "2" gives 2, while
    // "-1", " 1", "1a" and "1234567" give nothing.
    if (text->empty() || text->size() > 6 ||
        !std::all_of(text->begin(), text->end(), [](unsigned char c) { return std::isdigit(c); })) {
        return std::nullopt;
    }
    const std::size_t page = std::stoul(*text);
    if (page == 0) return std::nullopt;
    return page;
}

// begin is (page - 1) * size: with 20 items, a size of 16 and page 2, begin is 16 and the slice
// holds items 16 to 19. A page past the end, or a size of 0, gives an empty array rather than an
// error.
json page_of(const std::vector<json>& items, std::size_t page, std::size_t size) {
    json slice = json::array();
    const std::size_t begin = (page - 1) * size;
    for (std::size_t i = begin; i < items.size() && i < begin + size; ++i)
        slice.push_back(items[i]);
    return slice;
}

// The cast to unsigned char keeps bytes above 127 out of tolower's undefined negative range.
std::string lower(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

Reply method_not_allowed(const TessalRequest& request) {
    return failure(405, "Method " + request.method + " not allowed on " + request.path);
}

// The first member of `config` whose type is wrong, or "".
std::string invalid_member(const ordered_json& config) {
    // The checks run in a fixed order and report only the first failure. provider and ctxLength
    // must be present; the other members may be absent, but must have the right type when present.
    if (!config.is_object()) return "body";
    const auto provider = config.find("provider");
    if (provider == config.end() || !provider->is_string() ||
        std::find(PROVIDERS.begin(), PROVIDERS.end(), provider->get<std::string>()) ==
            PROVIDERS.end()) {
        return "provider";
    }
    const auto ctx = config.find("ctxLength");
    if (ctx == config.end() || !ctx->is_number_integer()) return "ctxLength";
    // Each of these may be missing; a present value that is not a string fails with its own name.
    for (const char* key : {"id", "modelName", "baseUrl", "apiKey", "llmDescription"}) {
        const auto it = config.find(key);
        if (it != config.end() && !it->is_string()) return key;
    }
    if (const auto it = config.find("maxTokens"); it != config.end() && !it->is_number_integer()) {
        return "maxTokens";
    }
    if (const auto it = config.find("llmType"); it != config.end()) {
        // An empty array passes; any non-string element fails the whole member.
        if (!it->is_array() ||
            !std::all_of(it->begin(), it->end(), [](const auto& t) { return t.is_string(); })) {
            return "llmType";
        }
    }
    if (const auto it = config.find("extraData"); it != config.end() && !it->is_object()) {
        return "extraData";
    }
    return "";
}

} // namespace

// The login path is exempt, so a client can still obtain a token. Either the required token or any
// token a login handed out is accepted.
std::optional<Reply> TessalFramework::refuse_token(const TessalRequest& request) const {
    if (!required_token || request.path == TESSAL_LOGIN_PATH) return std::nullopt;
    const std::string authorization = request.header("Authorization");
    // A missing header reads as an empty string here and falls through to the 401.
    if (authorization.starts_with(BEARER)) {
        const std::string token = authorization.substr(BEARER.size());
        if (token == *required_token || issued_tokens.contains(token)) return std::nullopt;
    }
    return failure(401, "Unauthorized: missing or invalid token");
}

// After one successful login the gate stays open; only GET /api/user is held back, so a POST to
// that path passes.
std::optional<Reply> TessalFramework::refuse_user_before_login(const TessalRequest& request) const {
    if (!user_requires_login || logins > 0) return std::nullopt;
    if (request.path != TESSAL_USER_PATH || request.method != "GET") return std::nullopt;
    return failure(401, "Not logged in");
}

// Paths compare exactly, without the query; a known path with the wrong method gets 405, an
// unknown one 404.
Reply TessalFramework::answer(const TessalRequest& request) {
    const std::string_view path = request.path;
    const std::string& method = request.method;
    if (path == TESSAL_STOP_PATH)
        return method == "POST" ? ok(json::object()) : method_not_allowed(request);
    if (path == TESSAL_APP_PATH)
        return method == "GET" ? agent_page(request) : method_not_allowed(request);
    if (path == TESSAL_MCP_PATH)
        return method == "GET" ? mcp_page(request) : method_not_allowed(request);
    // The prefix alone, with nothing after it, is not matched here and ends in the 404.
    if (path.starts_with(TESSAL_MCP_ITEM_PREFIX) && path.size() > TESSAL_MCP_ITEM_PREFIX.size()) {
        if (method != "POST") return method_not_allowed(request);
        return activate_mcp(request, path.substr(TESSAL_MCP_ITEM_PREFIX.size()));
    }
    if (path == TESSAL_USER_PATH) return user_record(request);
    if (path == TESSAL_LOGIN_PATH)
        return method == "GET" ? login(request) : method_not_allowed(request);
    if (path == TESSAL_LLM_PROVIDER_PATH) {
        return method == "GET" ? model_list() : method_not_allowed(request);
    }
    if (path == TESSAL_LLM_PATH) {
        if (method == "PUT") return model_put(request);
        if (method == "DELETE") return model_delete(request);
        return method_not_allowed(request);
    }
    if (path == TESSAL_LLM_CONFIG_PATH) {
        return method == "GET" ? model_config(request) : method_not_allowed(request);
    }
    if (path == TESSAL_LLM_SETTING_PATH) {
        return method == "PUT" ? model_setting(request) : method_not_allowed(request);
    }
    return failure(404, "Not found: " + method + " " + request.path);
}

// totalApps counts every agent, not just those on the page.
Reply TessalFramework::agent_page(const TessalRequest& request) const {
    const auto page = page_number(request);
    if (!page) return failure(400, "invalid page");
    return ok({{"applications", page_of(agents, *page, page_size)},
               {"currentPage", *page},
               {"totalApps", agents.size()}});
}

Reply TessalFramework::mcp_page(const TessalRequest& request) const {
    const auto page = page_number(request);
    if (!page) return failure(400, "invalid page");
    // The keyword matches case-insensitively as a substring of "name"; an entry without a string
    // name matches only when there is no keyword. totalCount counts the matches, not the whole
    // catalogue.
    const std::string keyword = lower(request.param("keyword").value_or(""));
    std::vector<json> matching;
    for (const auto& service : mcp_services) {
        const bool named =
            service.is_object() && service.contains("name") && service["name"].is_string();
        if (keyword.empty() || (named && lower(service["name"].get<std::string>()).find(keyword) !=
                                             std::string::npos)) {
            matching.push_back(service);
        }
    }
    return ok({{"services", page_of(matching, *page, page_size)},
               {"currentPage", *page},
               {"totalCount", matching.size()}});
}

// The body is checked before the lookup, so a bad body gets 400 even for an unknown id. "mcpEnv"
// is type-checked but not stored; only "isActive" of the first service with that id changes.
Reply TessalFramework::activate_mcp(const TessalRequest& request, std::string_view id) {
    const auto& body = request.json;
    if (!body || !body->is_object() || !body->contains("active") ||
        !(*body)["active"].is_boolean()) {
        return failure(400, "\"active\" must be true or false");
    }
    if (const auto env = body->find("mcpEnv"); env != body->end() && !env->is_object()) {
        return failure(400, "\"mcpEnv\" must be an object");
    }
    for (auto& service : mcp_services) {
        // value() with a null default means an entry without an id, or with one that is not a
        // string, never matches.
        if (service.is_object() && service.value("mcpserviceId", json()) == std::string(id)) {
            service["isActive"] = (*body)["active"];
            return ok({{"serviceId", id}});
        }
    }
    return failure(404, "MCP service not found: " + std::string(id));
}

// GET returns the whole record; POST changes only "autoExecute" and accepts no other member.
Reply TessalFramework::user_record(const TessalRequest& request) {
    if (request.method == "GET") return ok(user);
    if (request.method != "POST") return method_not_allowed(request);
    const auto& body = request.json;
    if (!body || !body->is_object() || !body->contains("autoExecute") ||
        !(*body)["autoExecute"].is_boolean()) {
        return failure(400, "\"autoExecute\" must be true or false");
    }
    user["autoExecute"] = (*body)["autoExecute"];
    return ok(json::object());
}

// The login is counted before the token is handed out, so a login without a token still opens the
// GET /api/user gate; a token given out is recorded so refuse_token accepts it from then on.
Reply TessalFramework::login(const TessalRequest& request) {
    const std::string remote_user = request.header("X-Remote-User");
    if (remote_user.empty()) return failure(401, "X-Remote-User header missing");
    if (!login_user.empty() && remote_user != login_user) {
        return failure(403, "Unknown user: " + remote_user);
    }
    ++logins;
    if (!login_token) return ok(json::object());
    issued_tokens.insert(*login_token);
    return ok({{"token", *login_token}});
}

// Only a literal true makes an administrator; a missing "isAdmin", or one with any other value,
// does not.
bool TessalFramework::is_admin() const {
    return user.is_object() && user.value("isAdmin", json()) == true;
}

// Every stored model has a string "id", because put_model sets one, so get<std::string> does not
// throw. The pointer points into the vector and is valid only until the next insertion or erase.
ordered_json* TessalFramework::find_model(std::string_view id) {
    for (auto& model : models) {
        if (model["id"].get<std::string>() == id) return &model;
    }
    return nullptr;
}

const ordered_json* TessalFramework::find_model(std::string_view id) const {
    for (const auto& model : models) {
        if (model["id"].get<std::string>() == id) return &model;
    }
    return nullptr;
}

// Returns {id, ""} on success or {"", message} on refusal. An existing id is replaced whole,
// keeping its position; nothing is merged.
std::pair<std::string, std::string> TessalFramework::put_model(const ordered_json& config) {
    if (const std::string bad = invalid_member(config); !bad.empty()) {
        return {"", "invalid model configuration: " + bad};
    }
    std::string id = config.value("id", std::string());
    // An empty "id" counts as absent. Generated numbers skip ids already stored: if "llm-1"
    // exists, the next made-up id is "llm-2".
    if (id.empty()) {
        do {
            id = "llm-" + std::to_string(next_model_number++);
        } while (find_model(id) != nullptr);
    }
    ordered_json stored = config;
    stored["id"] = id;
    if (ordered_json* existing = find_model(id)) {
        *existing = std::move(stored);
    } else {
        models.push_back(std::move(stored));
    }
    return {id, ""};
}

// No administrator check. The defaults fill the gaps: description "", llmType [], maxTokens 8192;
// modelName appears only if stored.
Reply TessalFramework::model_list() const {
    json list = json::array();
    for (const auto& model : models) {
        json entry = {{"llmId", model["id"]}};
        if (model.contains("modelName")) entry["modelName"] = model["modelName"];
        entry["llmDescription"] = model.value("llmDescription", "");
        entry["llmType"] = model.value("llmType", json::array());
        entry["maxTokens"] = model.value("maxTokens", 8192);
        entry["provider"] = model["provider"];
        list.push_back(std::move(entry));
    }
    return ok(list);
}

Reply TessalFramework::model_put(const TessalRequest& request) {
    if (!is_admin()) return failure(403, "Administrator rights required");
    // Only a body without JSON is caught here; put_model rejects a body that is JSON but not an
    // object.
    if (!request.json) return failure(400, "invalid model configuration: body");
    const auto [id, error] = put_model(ordered_json(*request.json));
    if (!error.empty()) return failure(400, error);
    return ok({{"llmId", id}});
}

// The id comes from the query parameter, not the body.
Reply TessalFramework::model_delete(const TessalRequest& request) {
    if (!is_admin()) return failure(403, "Administrator rights required");
    const auto id = request.param("llmId");
    if (!id || id->empty()) return failure(400, "llmId missing");
    const auto it = std::find_if(models.begin(), models.end(), [&](const ordered_json& model) {
        return model["id"].get<std::string>() == *id;
    });
    if (it == models.end()) return failure(404, "Model not found: " + *id);
    models.erase(it);
    return ok(json::object());
}

// Administrators only. The answer renames "id" to "llmId" and "extraData" to "extraConfig", with
// the same defaults as model_list.
Reply TessalFramework::model_config(const TessalRequest& request) const {
    if (!is_admin()) return failure(403, "Administrator rights required");
    const auto id = request.param("llmId");
    if (!id || id->empty()) return failure(400, "llmId missing");
    const ordered_json* model = find_model(*id);
    if (model == nullptr) return failure(404, "Model not found: " + *id);
    // The answer names the id "llmId" and the extra settings "extraConfig".
    ordered_json config = {{"llmId", *id},
                           {"provider", (*model)["provider"]},
                           {"ctxLength", (*model)["ctxLength"]},
                           {"baseUrl", model->value("baseUrl", "")},
                           {"apiKey", model->value("apiKey", "")}};
    if (model->contains("modelName")) config["modelName"] = (*model)["modelName"];
    config["maxTokens"] = model->value("maxTokens", 8192);
    config["llmDescription"] = model->value("llmDescription", "");
    config["llmType"] = model->value("llmType", ordered_json::array());
    config["extraConfig"] = model->value("extraData", ordered_json::object());
    return ok(json(config));
}

// The first loop checks every member before the second writes any, so a body with one bad member
// changes nothing. An empty object is accepted and changes nothing, and each value must name a
// stored model.
Reply TessalFramework::model_setting(const TessalRequest& request) {
    if (!is_admin()) return failure(403, "Administrator rights required");
    const auto& body = request.json;
    if (!body || !body->is_object()) return failure(400, "invalid setting");
    for (const auto& [key, value] : body->items()) {
        if (key != "functionLLM" && key != "embeddingLLM") {
            return failure(400, "unknown setting: " + key);
        }
        if (!value.is_string()) return failure(400, key + " must be a model id");
        if (find_model(value.get<std::string>()) == nullptr) {
            return failure(400, "Model not found: " + value.get<std::string>());
        }
    }
    for (const auto& [key, value] : body->items())
        global_setting[key] = value;
    return ok(json::object());
}

} // namespace detail
} // namespace zelto::fakes
