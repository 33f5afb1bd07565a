/*
 * Lists the framework's MCP services page by page and activates them, all through the shared
 * TessalHttpManager. Every answer must be depth-limited JSON with a "result" object. Shape errors
 * raise the local ParseError, and the catch blocks turn each failure into a TessalAPIError: a
 * non-200 status keeps its status, while parse errors and other failures become 500 with a "Data
 * parsing error" or "Network error" prefix. activate_all_mcp calls get_mcp_services, keeps the
 * inactive services that are ready, and activates them one at a time.
 */
#include "backend/tessal/api/mcp.hpp"

#include "backend/openai_api.hpp"
#include "backend/server_json.hpp"
#include "backend/tessal/constants.hpp"
#include "backend/tessal/exceptions.hpp"
#include "log/manager.hpp"
#include "runtime/task_set.hpp"

namespace zelto::backend::tessal::api {

namespace {

auto logger() {
    return log::get_logger("backend.tessal.services.mcp");
}

// Raised for an answer that is not the JSON expected; becomes "Data parsing error: ...".
class ParseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The returned reference points into body, so body must outlive it; callers keep the parsed Json
// in a named variable.
const Json& result_object(const Json& body) {
    if (!body.is_object()) throw ParseError("response is not a JSON object");
    auto result = body.find("result");
    if (result == body.end() || !result->is_object())
        throw ParseError("response has no \"result\" object");
    return *result;
}

Json parse(const std::string& text) {
    // A document that is not JSON or nests too deeply is discarded here rather than built.
    Json body = parse_server_json(text);
    if (body.is_discarded()) throw ParseError("response is not valid JSON");
    return body;
}

} // namespace

asio::awaitable<std::vector<MCPService>> TessalMCPManager::get_mcp_services() {
    const auto start = std::chrono::steady_clock::now();
    logger()->info("开始请求所有 MCP 服务列表（自动分页）");
    std::vector<MCPService> services;
    int page = 1;
    // url is updated on every page, so the error log names the page that failed.
    std::string url = http_.url("/api/mcp");
    try {
        for (; page <= MAX_PAGES; ++page) {
            logger()->info("请求第 {} 页 MCP 服务列表", page);
            const Endpoint endpoint =
                Endpoint("/api/mcp").param("page", std::to_string(page)).param("keyword", "");
            url = http_.url(endpoint);
            auto response = co_await http_.send("GET", endpoint);
            if (response.status != HTTP_OK) {
                const std::string text = error_text(response);
                log::log_api_request(logger(), "GET", url, static_cast<int>(response.status),
                                     log::seconds_since(start), {{"error", text}});
                throw TessalAPIError(static_cast<int>(response.status), text);
            }
            const Json body = parse(response.body);
            const Json& result = result_object(body);
            std::size_t count = 0;
            // A missing "services" counts as zero services and ends paging. One that is present
            // but not an array, or holds a non-object, fails the whole listing.
            if (auto list = result.find("services"); list != result.end()) {
                if (!list->is_array()) throw ParseError("\"services\" is not an array");
                for (const auto& entry : *list) {
                    if (!entry.is_object()) throw ParseError("a service is not an object");
                    services.push_back(MCPService::from_json(entry));
                    ++count;
                }
            }
            log::log_api_request(
                logger(), "GET", url, 200, log::seconds_since(start),
                {{"page", std::to_string(page)}, {"service_count", std::to_string(count)}});
            logger()->info("第 {} 页获取 {} 个服务", page, count);
            // A full page asks for one more page; the loop also ends when the loop condition
            // passes MAX_PAGES.
            if (count < static_cast<std::size_t>(ITEMS_PER_PAGE)) {
                logger()->info("已到达最后一页");
                break;
            }
        }
    } catch (const TessalAPIError&) {
        throw;
    } catch (const ParseError& e) {
        log::log_exception(logger(), "MCP 列表响应解析异常", e);
        throw TessalAPIError(500, std::string("Data parsing error: ") + e.what());
    } catch (const std::exception& e) {
        runtime::rethrow_if_cancelled();
        log::log_exception(logger(), "MCP 列表 API 请求异常", e);
        log::log_api_request(logger(), "GET", url, 500, log::seconds_since(start),
                             {{"error", e.what()}});
        throw TessalAPIError(500, std::string("Network error: ") + e.what());
    }
    logger()->info("获取所有 MCP 服务列表完成 - 总页数: {}, 总服务数: {}, 耗时: {:.3f}s",
                   std::min(page, MAX_PAGES), services.size(), log::seconds_since(start));
    co_return services;
}

asio::awaitable<std::string> TessalMCPManager::activate_mcp(std::string mcp_id, bool active,
                                                            Json mcp_env) {
    const auto start = std::chrono::steady_clock::now();
    logger()->info("开始激活/停用 MCP 服务 - mcpId: {}, active: {}", mcp_id, active);
    // The request body has two members: "active" with the flag and "mcpEnv" with the given value.
    const Json body{{"active", active}, {"mcpEnv", std::move(mcp_env)}};
    logger()->debug("MCP 激活请求数据: {}", dump_untrusted(body));
    const Endpoint endpoint = Endpoint("/api/mcp").segment(mcp_id);
    const std::string url = http_.url(endpoint);
    std::string service_id;
    try {
        // An id the list gave in another type reads as empty: posting to "/api/mcp/" would
        // address the collection instead of one service.
        if (mcp_id.empty()) throw ParseError("the MCP service has no id: nothing was sent");
        auto response = co_await http_.send("POST", endpoint, dump_untrusted(body));
        if (response.status != HTTP_OK) {
            const std::string text = error_text(response);
            log::log_api_request(logger(), "POST", url, static_cast<int>(response.status),
                                 log::seconds_since(start), {{"error", text}});
            throw TessalAPIError(static_cast<int>(response.status), text);
        }
        const Json answer = parse(response.body);
        const Json& result = result_object(answer);
        auto id = result.find("serviceId");
        // serviceId must be a JSON string; a number or null is treated as a parse error.
        if (id == result.end() || !id->is_string())
            throw ParseError("response has no \"serviceId\"");
        service_id = id->get<std::string>();
    } catch (const TessalAPIError&) {
        throw;
    } catch (const ParseError& e) {
        log::log_exception(logger(), "MCP 激活响应解析异常", e);
        log::log_api_request(logger(), "POST", url, 500, log::seconds_since(start),
                             {{"error", e.what()}});
        throw TessalAPIError(500, std::string("Data parsing error: ") + e.what());
    } catch (const std::exception& e) {
        runtime::rethrow_if_cancelled();
        log::log_exception(logger(), "MCP 激活 API 请求异常", e);
        log::log_api_request(logger(), "POST", url, 500, log::seconds_since(start),
                             {{"error", e.what()}});
        throw TessalAPIError(500, std::string("Network error: ") + e.what());
    }
    // The success entry is written only after the try, once serviceId has been read.
    log::log_api_request(logger(), "POST", url, 200, log::seconds_since(start),
                         {{"serviceId", service_id}});
    logger()->info("MCP 服务激活/停用成功 - serviceId: {}", service_id);
    co_return service_id;
}

asio::awaitable<void> TessalMCPManager::activate_all_mcp() {
    const auto start = std::chrono::steady_clock::now();
    logger()->info("开始激活所有可用的 MCP 服务");
    try {
        auto services = co_await get_mcp_services();
        logger()->info("获取到 {} 个 MCP 服务", services.size());
        std::erase_if(services, [](const MCPService& service) {
            // Only services that are inactive and whose status is exactly "ready" are kept.
            return service.is_active || service.status != "ready";
        });
        logger()->info("筛选出 {} 个需要激活的 MCP 服务", services.size());
        if (services.empty()) {
            logger()->info("没有需要激活的 MCP 服务");
            co_return;
        }
        // Services are activated one after another. The first failure stops the loop: earlier
        // activations stay in place and later ones are not tried.
        for (const auto& service : services) {
            try {
                auto id = co_await activate_mcp(service.mcp_service_id, true);
                logger()->info("成功激活 MCP 服务 - {} (serviceId: {})", service.name, id);
            } catch (const TessalAPIError& e) {
                log::log_exception(
                    logger(),
                    "激活 MCP 服务失败 - " + service.name + " (" + service.mcp_service_id + ")", e);
                throw;
            }
        }
        logger()->info("激活所有可用 MCP 服务完成 - 激活数: {}, 耗时: {:.3f}s", services.size(),
                       log::seconds_since(start));
    } catch (const TessalAPIError&) {
        // Errors from get_mcp_services and activate_mcp are already TessalAPIError, so they pass
        // through unchanged.
        throw;
    } catch (const std::exception& e) {
        runtime::rethrow_if_cancelled();
        log::log_exception(logger(), "激活所有 MCP 服务异常", e);
        // Other failures become 500; a cancellation that rethrow_if_cancelled recognises leaves
        // before this point.
        throw TessalAPIError(500, std::string("Activate all MCP error: ") + e.what());
    }
}

} // namespace zelto::backend::tessal::api
