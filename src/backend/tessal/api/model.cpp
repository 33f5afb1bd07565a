/*
 * Wraps the framework's model endpoints in coroutines over a shared HTTP manager. The model list
 * is open to everyone and each entry becomes a ModelInfo. Creating, deleting, reading and changing
 * configurations first pass require_admin, which consults the injected check before any request is
 * sent. Create and delete go through change, which turns exceptions from sending into
 * TessalAPIError 500 and any status other than HTTP_OK into TessalAPIError with that status. The
 * global-setting update does the same inline, but logs its body and the answer on failure. Apart
 * from the permission check, the two reads return an empty or absent result instead of raising,
 * and each catch first calls rethrow_if_cancelled.
 */
#include "backend/tessal/api/model.hpp"

#include "backend/openai_api.hpp"
#include "backend/server_json.hpp"
#include "backend/tessal/constants.hpp"
#include "backend/tessal/exceptions.hpp"
#include "log/manager.hpp"
#include "runtime/task_set.hpp"

namespace zelto::backend::tessal::api {

namespace {
auto logger() {
    return log::get_logger("backend.tessal.services.model");
}

// Used twice in get_model_config: once for the URL that is logged and once for the request itself.
Endpoint model_config_endpoint(const std::string& llm_id) {
    return Endpoint("/api/llm/config").param("llmId", llm_id);
}
} // namespace

// Yields nothing for a non-object entry or one whose "llmId" is missing or not a string. The other
// fields are optional, and a field of the wrong type is skipped without notice.
std::optional<ModelInfo> model_from_entry(const Json& entry) {
    if (!entry.is_object()) return std::nullopt;
    auto id = entry.find("llmId");
    if (id == entry.end() || !id->is_string()) return std::nullopt;
    ModelInfo model;
    model.llm_id = id->get<std::string>();
    auto name = entry.find("modelName");
    // A missing, non-string or empty "modelName" falls back to the id, e.g.
    // {"llmId":"m1","modelName":""} gives the model name "m1".
    model.model_name = name != entry.end() && name->is_string() && !name->get<std::string>().empty()
                           ? name->get<std::string>()
                           : *model.llm_id;
    if (auto text = entry.find("llmDescription"); text != entry.end() && text->is_string())
        model.llm_description = text->get<std::string>();
    // "llmType" is handed to parse_llm_types whatever JSON type it has.
    if (auto types = entry.find("llmType"); types != entry.end())
        model.llm_type = parse_llm_types(*types);
    // Only integer values are taken, so a "maxTokens" of 4096.0 is dropped.
    if (auto tokens = entry.find("maxTokens"); tokens != entry.end() && tokens->is_number_integer())
        model.max_tokens = tokens->get<long>();
    return model;
}

// A manager built without a checker refuses every administrator call. The missing checker is
// tested first so that an empty std::function is never invoked.
void TessalModelManager::require_admin() const {
    if (!is_admin_) {
        logger()->warn("未设置管理员检查器，拒绝访问管理员接口");
        throw TessalPermissionError("未配置权限检查，无法访问管理员接口");
    }
    if (!is_admin_()) {
        logger()->warn("非管理员用户尝试访问管理员接口");
        throw TessalPermissionError("需要管理员权限才能执行此操作");
    }
}

asio::awaitable<std::vector<ModelInfo>> TessalModelManager::get_available_models() {
    const auto start = std::chrono::steady_clock::now();
    logger()->info("开始请求 Tessal 模型列表 API");
    // The URL is built only for the request log.
    const std::string url = http_.url("/api/llm/provider");
    std::vector<ModelInfo> models;
    try {
        auto response = co_await http_.send("GET", "/api/llm/provider");
        log::log_api_request(logger(), "GET", url, static_cast<int>(response.status),
                             log::seconds_since(start));
        // A failing status returns an empty list rather than raising, so callers cannot tell
        // failure from an empty catalogue.
        if (response.status != HTTP_OK) {
            logger()->warn("Tessal 模型列表 API 调用失败，返回空列表");
            co_return models;
        }
        // A parse failure thrown here lands in the catch below and also yields an empty list.
        Json body = parse_server_json_or_throw(response.body);
        if (!body.is_object() || !body.contains("result")) {
            logger()->warn("Tessal 模型列表 API 响应格式无效，返回空列表");
            co_return models;
        }
        if (!body["result"].is_array()) {
            logger()->warn("Tessal 模型列表 API result字段不是数组，返回空列表");
            co_return models;
        }
        // Entries that model_from_entry rejects are skipped, so the list can be shorter than the
        // "result" array.
        for (const auto& entry : body["result"])
            if (auto model = model_from_entry(entry)) models.push_back(std::move(*model));
    } catch (const std::exception& e) {
        // Cancellation escapes; every other exception is logged and becomes an empty list.
        runtime::rethrow_if_cancelled();
        log::log_exception(logger(), "Tessal 模型列表 API 请求异常", e);
        co_return std::vector<ModelInfo>{};
    }
    logger()->info("获取到 {} 个可用模型", models.size());
    co_return models;
}

// Shared by create and delete. A transport exception is logged with status 500 and raised as
// TessalAPIError 500. A status error raises with the real status and the message `failure` plus
// the number, e.g. a 404 on delete gives "删除大模型失败: HTTP 404".
asio::awaitable<void> TessalModelManager::change(std::string method, Endpoint endpoint,
                                                 std::optional<std::string> body,
                                                 const char* failure, const char* exception_log) {
    const auto start = std::chrono::steady_clock::now();
    const std::string url = http_.url(endpoint);
    runtime::HttpResponse response;
    try {
        response = co_await http_.send(method, endpoint, std::move(body));
    } catch (const std::exception& e) {
        runtime::rethrow_if_cancelled();
        log::log_exception(logger(), exception_log, e);
        log::log_api_request(logger(), method, url, 500, log::seconds_since(start),
                             {{"error", e.what()}});
        throw TessalAPIError(500, std::string("请求异常: ") + e.what());
    }
    // The status check sits outside the try, so its TessalAPIError is not caught and wrapped a
    // second time.
    log::log_api_request(logger(), method, url, static_cast<int>(response.status),
                         log::seconds_since(start));
    if (response.status != HTTP_OK) {
        std::string message = failure + std::to_string(response.status);
        logger()->error("{}", message);
        throw TessalAPIError(static_cast<int>(response.status), message);
    }
}

// Returns true only; every failure raises. A config without an id is logged with an empty string.
asio::awaitable<bool> TessalModelManager::create_or_update_model(LLMConfig config) {
    require_admin();
    const std::string id = config.id.value_or("");
    logger()->info("开始创建/更新大模型: {}", id);
    co_await change("PUT", "/api/llm", dump_untrusted(config.to_api_dict()),
                    "创建/更新大模型失败: HTTP ", "创建/更新大模型 API 请求异常");
    logger()->info("成功创建/更新大模型: {}", id);
    co_return true;
}

asio::awaitable<bool> TessalModelManager::delete_model(std::string llm_id) {
    require_admin();
    logger()->info("开始删除大模型: {}", llm_id);
    // The id travels as the "llmId" query parameter, and no body is sent.
    co_await change("DELETE", Endpoint("/api/llm").param("llmId", llm_id), std::nullopt,
                    "删除大模型失败: HTTP ", "删除大模型 API 请求异常");
    logger()->info("成功删除大模型: {}", llm_id);
    co_return true;
}

// Written out inline rather than through change so that a failure logs the URL, the request body
// and the response body. Unlike change, a transport exception is not recorded with
// log_api_request.
asio::awaitable<bool> TessalModelManager::update_global_setting(LLMGlobalSetting setting) {
    require_admin();
    logger()->info("开始修改全局 LLM 设置");
    // Serialised once and reused for the request and for the failure logs.
    const std::string body = dump_untrusted(setting.to_api_dict());
    const std::string url = http_.url("/api/llm/setting");
    logger()->debug("全局设置 URL: {}, 请求数据: {}", url, body);
    const auto start = std::chrono::steady_clock::now();
    runtime::HttpResponse response;
    try {
        response = co_await http_.send("PUT", "/api/llm/setting", body);
    } catch (const std::exception& e) {
        runtime::rethrow_if_cancelled();
        log::log_exception(logger(), "修改全局 LLM 设置 API 请求异常", e);
        throw TessalAPIError(500, std::string("请求异常: ") + e.what());
    }
    log::log_api_request(logger(), "PUT", url, static_cast<int>(response.status),
                         log::seconds_since(start));
    if (response.status != HTTP_OK) {
        logger()->error("全局设置 API 响应内容: {}", response.body);
        logger()->error("全局设置 API 调用失败 - URL: {}, 请求数据: {}, 响应状态: {}", url, body,
                        response.status);
        throw TessalAPIError(static_cast<int>(response.status),
                             "修改全局设置失败: HTTP " + std::to_string(response.status));
    }
    logger()->info("成功修改全局 LLM 设置");
    co_return true;
}

// require_admin runs outside the try, so a TessalPermissionError reaches the caller, while any
// later failure, parsing and from_api_response included, ends as an absent result.
asio::awaitable<std::optional<LLMConfig>> TessalModelManager::get_model_config(std::string llm_id) {
    require_admin();
    const auto start = std::chrono::steady_clock::now();
    const std::string url = http_.url(model_config_endpoint(llm_id));
    try {
        auto response = co_await http_.send("GET", model_config_endpoint(llm_id));
        log::log_api_request(logger(), "GET", url, static_cast<int>(response.status),
                             log::seconds_since(start));
        if (response.status != HTTP_OK) {
            logger()->warn("获取大模型配置失败: {}", response.status);
            co_return std::nullopt;
        }
        Json body = parse_server_json_or_throw(response.body);
        if (!body.is_object() || !body.contains("result")) {
            logger()->warn("获取大模型配置响应格式无效: {}", llm_id);
            co_return std::nullopt;
        }
        // A "result" that is present but not an object (an array or null, say) is treated as no
        // configuration.
        if (!body["result"].is_object()) {
            logger()->warn("获取大模型配置 result 字段不是对象: {}", llm_id);
            co_return std::nullopt;
        }
        auto config = LLMConfig::from_api_response(body["result"]);
        logger()->info("成功获取大模型配置: {}", llm_id);
        co_return config;
    } catch (const std::exception& e) {
        runtime::rethrow_if_cancelled();
        log::log_exception(logger(), "获取大模型配置 API 请求异常", e);
        logger()->error("获取大模型配置请求异常: {}", e.what());
        co_return std::nullopt;
    }
}

} // namespace zelto::backend::tessal::api
