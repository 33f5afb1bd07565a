/*
 * Reads the framework's agent list one page at a time from GET /api/app?page=N through the shared
 * TessalHttpManager. Each body goes through the depth-limited parser, and agents_of_page keeps the
 * entries that have an id and a name. On page 1 it also records totalApps. Paging stops at the
 * first page with fewer than ITEMS_PER_PAGE kept agents, or after MAX_PAGES. Unpublished agents
 * are removed at the end. Any failure along the way returns an empty list rather than the pages
 * gathered so far.
 */
#include "backend/tessal/api/agent.hpp"

#include "backend/server_json.hpp"
#include "backend/tessal/constants.hpp"
#include "log/manager.hpp"
#include "runtime/task_set.hpp"

#include <algorithm>

namespace zelto::backend::tessal::api {

namespace {

auto logger() {
    return log::get_logger("backend.tessal.services.agent");
}

// The kept agents of one page; an invalid structure counts as an empty page.
std::vector<TessalAgent> agents_of_page(const Json& body, int page, long* total_apps) {
    // When the structure is wrong, an empty vector comes back, and the caller treats that as a
    // short page, which ends paging.
    std::vector<TessalAgent> agents;
    if (!body.is_object()) {
        logger()->warn("第 {} 页响应格式无效：不是字典", page);
        return agents;
    }
    auto result = body.find("result");
    if (result == body.end() || !result->is_object()) {
        logger()->warn("第 {} 页 result 字段不是对象", page);
        return agents;
    }
    auto applications = result->find("applications");
    if (applications == result->end() || !applications->is_array()) {
        logger()->warn("第 {} 页 applications 字段不是数组", page);
        return agents;
    }
    for (const auto& entry : *applications) {
        if (!entry.is_object()) continue;
        TessalAgent agent = TessalAgent::from_json(entry);
        // Dropped entries are not counted, and the caller's last-page test counts only kept
        // agents.
        if (agent.app_id.empty() || agent.name.empty()) {
            logger()->debug("跳过无效的智能体信息: {}", json_excerpt(entry));
            continue;
        }
        agents.push_back(std::move(agent));
    }
    // total_apps is written only on page 1, and is 0 when totalApps is missing or not an integer.
    // It is used only for logging.
    if (page == 1) {
        auto total = result->find("totalApps");
        *total_apps = total != result->end() && total->is_number_integer() ? total->get<long>() : 0;
        logger()->info("总共有 {} 个应用需要获取", *total_apps);
    }
    auto current = result->find("currentPage");
    // The log shows the server's currentPage when it is an integer, otherwise the requested page
    // number.
    logger()->info("获取第 {} 页完成，本页获得 {} 个智能体",
                   current != result->end() && current->is_number_integer() ? current->get<long>()
                                                                            : page,
                   agents.size());
    return agents;
}

} // namespace

asio::awaitable<std::vector<TessalAgent>> TessalAgentManager::get_available_agents() {
    const auto start = std::chrono::steady_clock::now();
    logger()->info("开始请求 Tessal 智能体列表 API");
    std::vector<TessalAgent> all;
    long total_apps = 0;
    int page = 1;
    try {
        for (;; ++page) {
            // The check runs before each request, so pages 1 to MAX_PAGES are fetched at most.
            // Stopping here skips the "all pages fetched" log.
            if (page > MAX_PAGES) {
                logger()->warn("已达到最大页数限制({}页)，停止请求", MAX_PAGES);
                break;
            }
            const Endpoint endpoint = Endpoint("/api/app").param("page", std::to_string(page));
            auto response = co_await http_.send("GET", endpoint);
            log::log_api_request(logger(), "GET", http_.url(endpoint),
                                 static_cast<int>(response.status), log::seconds_since(start),
                                 {{"page", std::to_string(page)}});
            if (response.status != HTTP_OK) {
                std::string reason = "API 调用失败，状态码: " + std::to_string(response.status);
                logger()->warn("获取第 {} 页失败: {}", page, reason);
                // Throwing sends every failure through the catch below, so one bad page discards
                // all earlier pages too.
                throw std::runtime_error(reason);
            }
            Json body = parse_server_json(response.body);
            if (body.is_discarded()) throw std::runtime_error("响应 JSON 格式无效");
            auto agents = agents_of_page(body, page, &total_apps);
            // A page of exactly ITEMS_PER_PAGE kept agents asks for one more page, and an empty or
            // short answer to that request ends the loop.
            const bool last = agents.size() < static_cast<std::size_t>(ITEMS_PER_PAGE);
            std::move(agents.begin(), agents.end(), std::back_inserter(all));
            if (last) {
                logger()->info("已获取所有页面，共 {} 页", page);
                break;
            }
        }
    } catch (const std::exception& e) {
        // rethrow_if_cancelled may leave here by throwing; otherwise the failure is logged and
        // swallowed.
        runtime::rethrow_if_cancelled();
        log::log_exception(logger(), "Tessal 智能体列表 API 请求异常", e);
        // The failure is logged as status 500 against /api/app without a page, whatever the real
        // cause was.
        log::log_api_request(logger(), "GET", http_.url("/api/app"), 500, log::seconds_since(start),
                             {{"error", e.what()}});
        logger()->warn("Tessal 智能体列表 API 请求异常，返回空列表");
        co_return std::vector<TessalAgent>{};
    }
    const auto gathered = all.size();
    // Filtering happens after all pages are gathered, so `gathered` counts every kept agent,
    // published or not.
    std::erase_if(all, [](const TessalAgent& agent) { return !agent.published; });
    logger()->info(
        "获取智能体列表完成 - 总耗时: {:.3f}s, 总应用数: {}, 智能体数: {}, 已发布智能体: {}",
        log::seconds_since(start), total_apps, gathered, all.size());
    co_return all;
}

} // namespace zelto::backend::tessal::api
