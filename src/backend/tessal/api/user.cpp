/*
 * Reads and updates the signed-in user's record and signs in again when the server refuses the
 * token. get_user_info calls fetch_user_info, which stores the last HTTP status in last_status_.
 * Only a 401 or 403 then leads to login, which sends the local account name as X-Remote-User,
 * takes the token from the answer, saves it in the configuration store when one is set, and
 * installs it on the shared HTTP manager before fetching once more. Both answers pass
 * envelope_problem: a "code" that is no number raises TessalAPIError 500, while every other
 * problem is logged and gives an empty result.
 */
#include "backend/tessal/api/user.hpp"

#include "backend/error_body.hpp"
#include "backend/openai_api.hpp"
#include "backend/server_json.hpp"
#include "backend/tessal/constants.hpp"
#include "backend/tessal/exceptions.hpp"
#include "config/manager.hpp"
#include "log/manager.hpp"
#include "platform/text.hpp"
#include "platform/utf8.hpp"
#include "runtime/task_set.hpp"

#include <charconv>
#include <cmath>
#include <pwd.h>
#include <unistd.h>

namespace zelto::backend::tessal::api {

namespace {

auto logger() {
    return log::get_logger("backend.tessal.services.user");
}

// Content type for the JSON body of update_user_info.
runtime::Headers json_type() {
    return {{"Content-Type", "application/json"}};
}

// Only the presence of these keys is checked, not their types.
constexpr const char* REQUIRED_FIELDS[] = {"userId", "userName", "isAdmin", "autoExecute"};

// Longest part of a server's "code" written into a message.
constexpr std::size_t MAX_CODE_TEXT = 64;

// The reason a record envelope is unusable, or empty when it is fine. A "code" that is no
// number is no answer of the protocol at all: that raises.
std::string envelope_problem(const Json& body, const char* not_object, const char* bad_code,
                             const char* result_not_object) {
    // Any non-object body, an array for example, is reported before any member is read.
    if (!body.is_object()) return not_object;
    auto code = envelope_code(body);
    // The code shown in messages is a bounded excerpt, or "400" when the key is absent, which
    // matches the default of envelope_code.
    std::string shown =
        body.contains("code") ? json_excerpt(body["code"], MAX_CODE_TEXT) : std::string("400");
    if (!code)
        throw TessalAPIError(500,
                             "Data parsing error: the answer's \"code\" is no number: " + shown);
    // The code is compared as a double, so 200.0 and "200" both pass. `bad_code` is a format
    // string with one {} that receives `shown`.
    if (*code != HTTP_OK) return fmt::format(fmt::runtime(bad_code), shown);
    auto result = body.find("result");
    if (result == body.end() || !result->is_object()) return result_not_object;
    return {};
}

} // namespace

// Absent counts as 400, so an envelope without "code" is an error. Text is trimmed and must parse
// completely: " 200 " gives 200, "200abc" gives nothing, and "inf" parses but is refused by
// isfinite. Booleans, null, arrays and objects give nothing.
std::optional<double> envelope_code(const Json& body) {
    auto code = body.find("code");
    if (code == body.end()) return 400;
    if (code->is_number()) return code->get<double>();
    if (code->is_string()) {
        std::string_view text = platform::trim(code->get_ref<const std::string&>());
        double value = 0;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (error == std::errc() && end == text.data() + text.size() && std::isfinite(value))
            return value;
    }
    return std::nullopt;
}

asio::awaitable<std::optional<Json>> TessalUserManager::get_user_info() {
    if (auto record = co_await fetch_user_info()) co_return record;
    // Status 0 means the request itself failed, which does not lead to a login; neither does any
    // other error status.
    if (last_status_ != HTTP_UNAUTHORIZED && last_status_ != HTTP_FORBIDDEN) co_return std::nullopt;
    logger()->info("用户信息请求认证失败，尝试自动登录");
    const bool logged_in = co_await login();
    if (!logged_in) {
        logger()->warn("自动登录失败，无法获取用户信息");
        co_return std::nullopt;
    }
    logger()->info("登录成功，重新获取用户信息");
    // The second answer is returned as it is, so at most one login happens per call.
    co_return co_await fetch_user_info();
}

asio::awaitable<std::optional<Json>> TessalUserManager::fetch_user_info() {
    const auto start = std::chrono::steady_clock::now();
    // Reset first, so that a transport failure cannot leave a 401 from an earlier call and set off
    // a login.
    last_status_ = 0;
    logger()->info("开始请求 Tessal 用户信息 API");
    const std::string url = http_.url("/api/user");
    runtime::HttpResponse response;
    try {
        response = co_await http_.send("GET", "/api/user");
    } catch (const std::exception& e) {
        runtime::rethrow_if_cancelled();
        log::log_exception(logger(), "Tessal 用户信息 API 请求异常", e);
        log::log_api_request(logger(), "GET", url, 500, log::seconds_since(start),
                             {{"error", e.what()}});
        logger()->warn("获取用户信息失败: {}", e.what());
        co_return std::nullopt;
    }
    // Stored before any check, so get_user_info also sees statuses whose body turns out to be
    // unusable.
    last_status_ = static_cast<int>(response.status);
    log::log_api_request(logger(), "GET", url, last_status_, log::seconds_since(start));
    if (response.status != HTTP_OK) {
        logger()->warn("获取用户信息失败: API 调用失败，状态码: {}", response.status);
        co_return std::nullopt;
    }
    Json body = parse_server_json(response.body);
    if (body.is_discarded()) {
        logger()->warn("获取用户信息失败: 响应 JSON 格式无效");
        co_return std::nullopt;
    }
    // The TessalAPIError that envelope_problem raises for a non-numeric code is not caught here
    // and passes through get_user_info.
    if (auto problem =
            envelope_problem(body, "用户信息响应格式无效：不是字典",
                             "用户信息 API 返回错误代码: {}", "用户信息 result 字段不是对象");
        !problem.empty()) {
        logger()->warn("{}", problem);
        co_return std::nullopt;
    }
    // The record is returned as a copy of body's "result" member.
    const Json& record = body["result"];
    for (const char* field : REQUIRED_FIELDS) {
        if (!record.contains(field)) {
            logger()->warn("用户信息缺少必要字段: {}", field);
            co_return std::nullopt;
        }
    }
    logger()->info("获取用户信息成功 - 用户ID: {}, 用户名: {}, 自动执行: {}, 管理员: {}",
                   text_member(record, "userId"), text_member(record, "userName"),
                   platform::bool_text(flag_member(record, "autoExecute", false)),
                   platform::bool_text(flag_member(record, "isAdmin", false)));
    co_return record;
}

// Takes the first non-empty value from LOGNAME, USER, LNAME and USERNAME in that order, then falls
// back to the account of the real user id. getpwuid's result is copied into a std::string at once.
std::optional<std::string> TessalUserManager::login_name() const {
    for (const char* name : {"LOGNAME", "USER", "LNAME", "USERNAME"})
        if (auto value = env_(name); value && !value->empty()) return value;
    if (const passwd* account = getpwuid(getuid());
        account != nullptr && account->pw_name != nullptr)
        return std::string(account->pw_name);
    return std::nullopt;
}

asio::awaitable<bool> TessalUserManager::login() {
    const auto start = std::chrono::steady_clock::now();
    logger()->info("开始请求 Tessal 登录 API");
    runtime::Headers extra;
    // When no name is found, the login is still attempted, just without the header.
    if (auto name = login_name())
        extra.emplace_back("X-Remote-User", *name);
    else
        logger()->warn("无法通过任何方法获取当前用户名，无法设置 X-Remote-User 请求头");
    const std::string url = http_.url("/api/auth/login");
    runtime::HttpResponse response;
    try {
        response = co_await http_.send("GET", "/api/auth/login", std::nullopt, extra);
    } catch (const std::exception& e) {
        runtime::rethrow_if_cancelled();
        log::log_exception(logger(), "Tessal 登录 API 请求异常", e);
        log::log_api_request(logger(), "GET", url, 500, log::seconds_since(start),
                             {{"error", e.what()}});
        co_return false;
    }
    log::log_api_request(logger(), "GET", url, static_cast<int>(response.status),
                         log::seconds_since(start));
    if (response.status != HTTP_OK) {
        logger()->warn("登录失败: 登录 API 调用失败，状态码: {}", response.status);
        co_return false;
    }
    Json body = parse_server_json(response.body);
    if (body.is_discarded()) {
        logger()->warn("登录失败: 登录响应 JSON 格式无效");
        co_return false;
    }
    if (auto problem =
            envelope_problem(body, "登录响应格式无效：不是字典", "登录 API 返回错误代码: {}",
                             "登录响应 result 字段不是对象");
        !problem.empty()) {
        logger()->warn("登录失败: {}", problem);
        co_return false;
    }
    // The token must be a string inside "result"; a number or a missing key fails the login.
    auto token = body["result"].find("token");
    if (token == body["result"].end() || !token->is_string()) {
        logger()->warn("登录失败: 登录响应缺少 token 字段");
        co_return false;
    }
    // A pasted or padded token must not carry its white space into a header.
    const std::string value(platform::trim(token->get_ref<const std::string&>()));
    if (!is_sendable_header_value(value)) {
        logger()->warn("登录失败: 登录响应的 token 含有换行符或 NUL 字符");
        co_return false;
    }
    logger()->info("登录成功，获取到 token");
    // Without a store the token still takes effect for this process but is not saved in the
    // configuration.
    if (store_ != nullptr) {
        store_->set_zelto_key(value);
        logger()->info("token 已保存到配置");
    } else {
        logger()->warn("配置管理器未设置，无法保存 token");
    }
    // Every manager that shares this HTTP manager uses the new token from now on; the current
    // client is dropped along with the old one.
    http_.auth_token = value;
    http_.client.reset();
    logger()->info("HTTP 管理器 token 已更新");
    co_return true;
}

// Sends only "autoExecute". Success is status HTTP_OK alone, since the body is never read. Every
// exception except cancellation gives false.
asio::awaitable<bool> TessalUserManager::update_user_info(bool auto_execute) {
    const auto start = std::chrono::steady_clock::now();
    logger()->info("开始请求 Tessal 用户信息更新 API - auto_execute: {}",
                   platform::bool_text(auto_execute));
    const std::string url = http_.url("/api/user");
    try {
        Json body = Json::object();
        body["autoExecute"] = auto_execute;
        auto response = co_await http_.send("POST", "/api/user", dump_untrusted(body), json_type());
        log::log_api_request(logger(), "POST", url, static_cast<int>(response.status),
                             log::seconds_since(start));
        if (response.status != HTTP_OK) {
            logger()->warn("更新用户信息失败: API 调用失败，状态码: {}", response.status);
            co_return false;
        }
    } catch (const std::exception& e) {
        runtime::rethrow_if_cancelled();
        log::log_exception(logger(), "Tessal 用户信息更新 API 请求异常", e);
        co_return false;
    }
    logger()->info("更新用户信息成功");
    co_return true;
}

} // namespace zelto::backend::tessal::api
