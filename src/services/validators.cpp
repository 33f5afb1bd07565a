/*
 * Checks settings against live servers before they are used: a chat endpoint with its model, an
 * embeddings endpoint, and a service reached through /api/user with an access token. APIValidator
 * holds the executor and the TLS choice that the chat and embedding checks build their clients
 * from; each check makes its own client with the caller's timeout and redirects off. The chat
 * check sends one plain request and then the probes of tool_call_probes in order, to name a
 * tool-calling type. The embedding check tries an OpenAI-style /embeddings request first and the
 * /embed route second. The connection check may fetch a token from /api/auth/login when none was
 * given and asks /api/user again with it.
 */
#include "services/validators.hpp"

#include "backend/error_body.hpp"
#include "backend/openai_api.hpp"
#include "backend/server_json.hpp"
#include "backend/tls.hpp"
#include "i18n/manager.hpp"
#include "log/manager.hpp"
#include "platform/text.hpp"
#include "runtime/http_client.hpp"
#include "runtime/task_set.hpp"

#include <algorithm>
#include <boost/asio/this_coro.hpp>
#include <pwd.h>
#include <unistd.h>
#include <cctype>
#include <exception>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace zelto::services {

using i18n::_;
using Json = nlohmann::ordered_json;
using std::chrono::milliseconds;

namespace {

constexpr std::string_view CHAT_PATH = "/chat/completions";
constexpr std::string_view EMBEDDINGS_PATH = "/embeddings";
constexpr std::string_view EMBED_ROUTE = "/embed";
constexpr std::string_view USER_ROUTE = "/api/user";
// One fixed sample input for both embedding routes; only the length of the vector it yields is
// read.
constexpr std::string_view EMBEDDING_SAMPLE_TEXT = "这是一个测试文本";
// Used only when the caller gives no max_tokens; the basic test reads nothing but whether choices
// came back.
constexpr int BASIC_TEST_MAX_TOKENS = 10;
// How the key is named in the message when it cannot be sent.
constexpr std::string_view KEY_SETTING = "api_key";

auto logger() {
    return log::get_logger("tool.validators");
}

// Also true for an empty text; is_valid_token_format checks the length before calling this.
bool all_hex(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](unsigned char c) { return std::isxdigit(c) != 0; });
}

// A failed ValidationResult carries an empty JSON object as its details.
ValidationResult failure(std::string message) {
    return {false, std::move(message), Json::object()};
}

// The connect, read and whole-request limits all get the same timeout.
backend::OpenAIApiOptions api_options(milliseconds timeout, bool verify) {
    backend::OpenAIApiOptions options;
    options.connect_timeout = timeout;
    options.read_timeout = timeout;
    options.request_timeout = timeout;
    options.verify_tls = verify;
    // A check judges the address given: a redirect elsewhere is the check's failure.
    options.follow_redirects = false;
    options.key_setting = std::string(KEY_SETTING);
    return options;
}

runtime::HttpClientOptions http_options(milliseconds timeout, bool verify) {
    runtime::HttpClientOptions options;
    options.connect_timeout = timeout;
    options.write_timeout = timeout;
    options.pool_timeout = timeout;
    options.read_timeout = timeout;
    options.verify_tls = verify;
    options.follow_redirects = false;
    // One request per check: nothing to gain from a pool, and nothing left open after it.
    options.max_connections = 1;
    return options;
}

// The first choice's message object, or null when the response has none.
const Json* first_message(const Json& response) {
    // Each level is type-checked before it is indexed, so a malformed answer yields null instead
    // of a JSON exception.
    if (!response.is_object()) return nullptr;
    auto choices = response.find("choices");
    if (choices == response.end() || !choices->is_array() || choices->empty()) return nullptr;
    const Json& choice = (*choices)[0];
    if (!choice.is_object()) return nullptr;
    auto message = choice.find("message");
    if (message == choice.end() || !message->is_object()) return nullptr;
    return &*message;
}

// Tests only that a non-empty choices array exists; the basic test does not look at the message
// inside it.
bool has_choices(const Json& response) {
    if (!response.is_object()) return false;
    auto choices = response.find("choices");
    return choices != response.end() && choices->is_array() && !choices->empty();
}

// The first choice's text; empty when it has none (a tool-call answer carries null).
std::string first_content(const Json& response) {
    const Json* message = first_message(response);
    if (message == nullptr) return {};
    auto content = message->find("content");
    if (content == message->end() || !content->is_string()) return {};
    return content->get<std::string>();
}

// Json::accept validates without building a tree, and an empty text is not accepted.
bool parses_as_json(std::string_view text) {
    return Json::accept(text);
}

bool contains_any(std::string_view text, std::initializer_list<std::string_view> needles) {
    return std::any_of(needles.begin(), needles.end(), [&](std::string_view needle) {
        return text.find(needle) != std::string_view::npos;
    });
}

bool has_tool_call(const Json& response) {
    const Json* message = first_message(response);
    if (message == nullptr) return false;
    auto calls = message->find("tool_calls");
    return calls != message->end() && calls->is_array() && !calls->empty();
}

// Strict: the whole first content must parse. A JSON object wrapped in prose or code fences fails
// the structured_output and json_mode probes.
bool content_is_json(const Json& response) {
    std::string content = first_content(response);
    return !content.empty() && parses_as_json(content);
}

// Loose: the content passes if it parses, or if its lowercase form contains "json", "{" or "}". An
// empty content fails both tests.
bool content_looks_like_json(const Json& response) {
    std::string content = first_content(response);
    return parses_as_json(content) || contains_any(platform::to_lower(content), {"json", "{", "}"});
}

// Matches the text reply the ollama probe asks for. The search is case-sensitive, so "Function"
// alone fails, while "function" or "call" anywhere in the text passes.
bool content_names_function(const Json& response) {
    return contains_any(first_content(response),
                        {"FUNCTION_CALL:", "get_current_time", "function", "call"});
}

// For probes any server may refuse: an error means only that this way is unsupported, and the next
// probe is tried.
bool absorbs_every_error(const std::exception&) {
    return true;
}

// A server without guided decoding refuses the field; any other failure is the endpoint's.
bool absorbs_unsupported_guided_json(const std::exception& error) {
    return contains_any(platform::to_lower(error.what()),
                        {"extra_body", "guided_json", "not supported"});
}

Json user_message(std::string_view text) {
    return {{"role", "user"}, {"content", text}};
}

Json string_property() {
    return {{"type", "string"}};
}

// One way of asking for a tool call or structured output; the first that works names the
// endpoint's tool-calling type.
struct Probe {
    std::string_view type;
    Json fields; // the request body after "model", before "max_tokens"
    int default_max_tokens;
    // Judges a reply that did arrive; a reply that fails moves on to the next probe, just like an
    // absorbed error.
    bool (*succeeded)(const Json& response);
    // Decides whether a thrown error means "unsupported", so the next probe runs, or ends the
    // whole detection.
    bool (*absorbs)(const std::exception& error);
};

// Order matters: detection stops at the first success, so a server passing both function_call and
// json_mode is reported as function_call. Only the vllm probe lets errors through: one not naming
// extra_body, guided_json or "not supported" ends detection and fails the check.
std::vector<Probe> tool_call_probes() {
    Json function_call{{"messages", Json::array({user_message("请调用函数获取当前时间")})},
                       {"tools", Json::array({{{"type", "function"},
                                               {"function",
                                                {{"name", "get_current_time"},
                                                 {"description", "获取当前时间"},
                                                 {"parameters",
                                                  {{"type", "object"},
                                                   {"properties", Json::object()},
                                                   {"required", Json::array()}}}}}}})},
                       {"tool_choice", "auto"}};
    Json structured_output{
        {"messages", Json::array({user_message("请返回状态信息的JSON")})},
        {"response_format",
         {{"type", "json_schema"},
          {"json_schema",
           {{"name", "status_response"},
            {"description", "Status response in JSON format"},
            {"strict", true},
            {"schema",
             {{"type", "object"},
              {"properties", {{"status", string_property()}, {"timestamp", string_property()}}},
              {"required", Json::array({"status"})},
              {"additionalProperties", false}}}}}}}};
    Json json_mode{
        {"messages", Json::array({{{"role", "system"}, {"content", "你必须返回有效的JSON格式"}},
                                  user_message("请返回包含status字段的JSON对象")})},
        {"response_format", {{"type", "json_object"}}}};
    Json vllm{{"messages", Json::array({user_message("请返回状态信息的JSON")})},
              {"guided_json",
               {{"type", "object"},
                {"properties", {{"status", string_property()}, {"message", string_property()}}},
                {"required", Json::array({"status"})}}}};
    Json ollama{
        {"messages", Json::array({user_message(
                         "\n你是一个助手，可以调用函数。当需要调用函数时，请按以下格式回复：\n"
                         "FUNCTION_CALL: get_current_time()\n\n"
                         "现在请调用 get_current_time 函数获取当前时间。\n")})}};
    std::vector<Probe> probes;
    probes.push_back(
        {"function_call", std::move(function_call), 50, has_tool_call, absorbs_every_error});
    probes.push_back({"structured_output", std::move(structured_output), 50, content_is_json,
                      absorbs_every_error});
    probes.push_back({"json_mode", std::move(json_mode), 50, content_is_json, absorbs_every_error});
    probes.push_back(
        {"vllm", std::move(vllm), 50, content_looks_like_json, absorbs_unsupported_guided_json});
    probes.push_back(
        {"ollama", std::move(ollama), 100, content_names_function, absorbs_every_error});
    return probes;
}

// What every chat request of one check shares.
struct ChatShape {
    // A reference, so the shape must not outlive the model string it was built from.
    const std::string& model;
    std::optional<int> max_tokens;
    std::optional<double> temperature;

    // Fields are copied after "model", so a field named "model" would replace it. max_tokens and
    // temperature are set last and override any field of the same name. With max_tokens unset, the
    // given default applies: 50 for most probes, 100 for ollama, 10 for the basic test.
    Json body(const Json& fields, int default_max_tokens) const {
        Json body{{"model", model}};
        for (const auto& [key, value] : fields.items())
            body[key] = value;
        body["max_tokens"] = max_tokens.value_or(default_max_tokens);
        if (temperature) body["temperature"] = *temperature;
        return body;
    }
};

Json basic_test_body(const ChatShape& shape) {
    return shape.body({{"messages", Json::array({user_message("请回复'测试成功'")})}},
                      BASIC_TEST_MAX_TOKENS);
}

// The details carry supports_function_call and detected_function_call_type, which is "none" when
// no probe succeeded.
ValidationResult llm_success(const std::optional<std::string>& type) {
    std::string message = _("LLM 配置验证成功");
    message += type ? _(" - 支持工具调用，类型: {func_type}", {{"func_type", *type}})
                    : _(" - 不支持工具调用");
    return {true,
            std::move(message),
            {{"supports_function_call", type.has_value()},
             {"detected_function_call_type", type.value_or("none")}}};
}

ValidationResult llm_failure(const std::exception& error) {
    log::log_exception(logger(), "LLM 配置验证失败", error);
    return failure(_("LLM 配置验证失败: {error}", {{"error", error.what()}}));
}

// Sends the probes in order; the type of the first that succeeds, or nothing. Errors a probe
// does not absorb go on to the caller.
asio::awaitable<std::optional<std::string>> detect_tool_call_type(backend::OpenAIApi& api,
                                                                  const ChatShape& shape) {
    // Each probe's own failure is caught here; a thrown error either skips to the next probe or,
    // if not absorbed, leaves the loop.
    for (const Probe& probe : tool_call_probes()) {
        Json response;
        bool answered = true;
        try {
            response = co_await api.post_json(CHAT_PATH,
                                              shape.body(probe.fields, probe.default_max_tokens));
        } catch (const std::exception& e) {
            // A cancelled check stops at once instead of being taken for an unsupported probe.
            runtime::rethrow_if_cancelled();
            // `throw;` passes the original exception on; validate_llm_config catches it and turns
            // it into llm_failure.
            if (!probe.absorbs(e)) throw;
            answered = false;
        }
        if (answered && probe.succeeded(response)) co_return std::string(probe.type);
    }
    co_return std::nullopt;
}

// sample_embedding_length repeats the dimension. Any type other than "openai" gets the second
// wording.
ValidationResult embedding_success(std::string_view type, std::size_t dimension) {
    const std::string size = std::to_string(dimension);
    std::string message =
        type == "openai"
            ? _("OpenAI Embedding 配置验证成功 - 维度: {dimension}", {{"dimension", size}})
            : _("Corvel Embedding 配置验证成功 - 维度: {dimension}", {{"dimension", size}});
    return {true,
            std::move(message),
            {{"type", type}, {"dimension", dimension}, {"sample_embedding_length", dimension}}};
}

// Floats asked for explicitly: only the vector's length matters, and a base64 answer would
// hide it.
Json openai_embedding_body(const std::string& model) {
    return {{"model", model}, {"input", EMBEDDING_SAMPLE_TEXT}, {"encoding_format", "float"}};
}

runtime::HttpRequest corvel_request(const std::string& endpoint, const std::string& api_key,
                                    milliseconds timeout) {
    runtime::HttpRequest request;
    request.method = "POST";
    request.url = platform::without_trailing_slashes(endpoint) + std::string(EMBED_ROUTE);
    request.headers.emplace_back("Content-Type", "application/json");
    if (std::string_view key = platform::trim(api_key); !key.empty())
        request.headers.emplace_back("Authorization", "Bearer " + std::string(key));
    request.body =
        backend::dump_untrusted(Json{{"inputs", EMBEDDING_SAMPLE_TEXT}, {"normalize", true}});
    request.timeout = timeout;
    return request;
}

// Length of the first vector of an OpenAI embeddings response; nothing when there is none.
std::optional<std::size_t> openai_dimension(const Json& response) {
    if (!response.is_object()) return std::nullopt;
    auto data = response.find("data");
    if (data == response.end() || !data->is_array() || data->empty()) return std::nullopt;
    const Json& first = (*data)[0];
    if (!first.is_object()) return std::nullopt;
    auto vector = first.find("embedding");
    if (vector == first.end() || !vector->is_array() || vector->empty()) return std::nullopt;
    return vector->size();
}

// Length of the first vector of a "/embed" response (an array of arrays).
std::optional<std::size_t> corvel_dimension(const Json& response) {
    // An empty outer array or an empty first vector gives nothing, as a missing answer does.
    if (!response.is_array() || response.empty()) return std::nullopt;
    const Json& first = response[0];
    if (!first.is_array() || first.empty()) return std::nullopt;
    return first.size();
}

// Any error except cancellation is logged and becomes nothing, so the caller falls back to the
// /embed route. The client is closed on both paths.
asio::awaitable<std::optional<std::size_t>>
openai_embedding_dimension(asio::any_io_executor executor, const std::string& endpoint,
                           const std::string& api_key, const std::string& model,
                           milliseconds timeout, bool verify) {
    backend::OpenAIApi api(executor, endpoint, api_key, api_options(timeout, verify));
    std::optional<std::size_t> dimension;
    try {
        dimension =
            openai_dimension(co_await api.post_json(EMBEDDINGS_PATH, openai_embedding_body(model)));
    } catch (const std::exception& e) {
        runtime::rethrow_if_cancelled();
        log::log_exception(logger(), "OpenAI Embedding 配置验证失败", e);
    }
    api.close();
    co_return dimension;
}

// A transport error or a non-200 status gives nothing; timeouts are not logged. Only
// runtime::HttpError is caught here.
asio::awaitable<std::optional<std::size_t>>
corvel_embedding_dimension(asio::any_io_executor executor, const std::string& endpoint,
                           const std::string& api_key, milliseconds timeout, bool verify) {
    runtime::HttpResponse response;
    bool answered = true;
    {
        // The block ends the client's life before the answer is parsed, so no connection stays
        // open meanwhile.
        runtime::HttpClient client(executor, http_options(timeout, verify));
        try {
            response = co_await client.request(corvel_request(endpoint, api_key, timeout));
        } catch (const runtime::HttpError& e) {
            if (e.kind() != runtime::HttpErrorKind::Timeout)
                log::log_exception(logger(), "Corvel Embedding 配置验证失败", e);
            answered = false;
        }
    }
    if (!answered || response.status != HTTP_OK) co_return std::nullopt;
    // A 200 answer that is not JSON is a broken server, not a missing route: its parse
    // error goes to the caller.
    co_return corvel_dimension(backend::parse_server_json_or_throw(response.body));
}

// Turns the body's code into text for the error message: a string as it is, "null" when the code
// is absent, and anything else through backend::json_excerpt.
std::string code_text(const Json& body) {
    auto code = body.find("code");
    if (code == body.end()) return "null";
    if (code->is_string()) return code->get<std::string>();
    return backend::json_excerpt(*code);
}

ConnectionResult connection_error(const std::exception& error) {
    log::log_exception(logger(), "验证 Kelvane 连接时发生异常", error);
    return {false, _("连接验证失败: {error}", {{"error", error.what()}})};
}

// The header value for a token, without the white space around it (a pasted line break
// would end the header).
std::string bearer(const std::string& token) {
    return "Bearer " + std::string(platform::trim(token));
}

// Trailing slashes are cut before /api/user is added. The Authorization header is sent only when
// the trimmed token is non-empty.
runtime::HttpRequest user_request(std::string base_url, const std::string& access_token,
                                  milliseconds timeout) {
    runtime::HttpRequest request;
    request.method = "GET";
    request.url = platform::without_trailing_slashes(std::move(base_url)) + std::string(USER_ROUTE);
    if (!platform::trim(access_token).empty())
        request.headers.emplace_back("Authorization", bearer(access_token));
    request.timeout = timeout;
    return request;
}

// Errors where no answer came map to two fixed messages: one for connection, DNS and TLS errors,
// one for timeouts. Other kinds are logged and reported with their own text.
ConnectionResult transport_failure(const runtime::HttpError& error) {
    switch (error.kind()) {
    case runtime::HttpErrorKind::ConnectRefused:
    case runtime::HttpErrorKind::Connect:
    case runtime::HttpErrorKind::Dns:
    case runtime::HttpErrorKind::Tls:
        return {false, _("无法连接到服务，请检查 URL 和网络连接")};
    case runtime::HttpErrorKind::Timeout:
        return {false, _("连接超时，请检查网络连接或服务状态")};
    default:
        return connection_error(error);
    }
}

// Redirects are not followed, so a 3xx arrives here and is checked first. Success then needs
// status 200, a JSON object, and a body field code equal to 200. A 200 answer with code 401
// reports "401".
ConnectionResult user_response_outcome(const runtime::HttpResponse& response) {
    if (auto redirect = backend::redirect_message(response.status, response.headers))
        return {false, *redirect};
    if (response.status != HTTP_OK)
        return {false, http_error_message(static_cast<int>(response.status))};
    Json body = backend::parse_server_json(response.body);
    if (body.is_discarded()) return {false, _("服务返回的数据格式不正确")};
    if (!body.is_object())
        return connection_error(
            std::runtime_error("the response of " + std::string(USER_ROUTE) +
                               " is JSON but not an object: " + body.type_name()));
    // The comparison is numeric: a string "200" does not count and falls through to the code
    // message.
    if (auto code = body.find("code"); code != body.end() && *code == HTTP_OK) {
        logger()->info("Kelvane 服务连接成功");
        return {true, _("连接成功")};
    }
    return {false, _("服务返回错误代码: {code}", {{"code", code_text(body)}})};
}

// The check's outcome with the status that gave it (0 when no answer came).
struct UserAnswer {
    ConnectionResult result;
    // request_user sets 0 when a transport error left no answer, so the caller's 401/403 test
    // cannot fire for it.
    int status = 0;
};

asio::awaitable<UserAnswer> request_user(std::string base_url, std::string access_token,
                                         milliseconds timeout) {
    runtime::HttpResponse response;
    std::optional<ConnectionResult> failed;
    {
        // TLS is verified for every request of the connection check; APIValidator's setting does
        // not reach these free functions.
        runtime::HttpClient client(co_await asio::this_coro::executor,
                                   http_options(timeout, /*verify=*/true));
        try {
            response =
                co_await client.request(user_request(std::move(base_url), access_token, timeout));
        } catch (const runtime::HttpError& e) {
            failed = transport_failure(e);
        }
    }
    if (failed) co_return UserAnswer{*failed, 0};
    co_return UserAnswer{user_response_outcome(response), static_cast<int>(response.status)};
}

std::string login_refused_message(const std::string& name) {
    return _("The server needs a token and did not log in \"{name}\": enter an access token.",
             {{"name", name}});
}

std::string logged_in_message(const std::string& name) {
    return _("Connected: logged in as \"{name}\"", {{"name", name}});
}

// The token "/api/auth/login" hands out to `login_name`, or empty (logged) when it does not.
std::string login_token(const runtime::HttpResponse& response) {
    if (response.status != HTTP_OK) {
        logger()->warn("登录失败: 登录 API 调用失败，状态码: {}", response.status);
        return {};
    }
    Json body = backend::parse_server_json(response.body);
    if (!body.is_object() || !body.contains("result") || !body["result"].is_object()) {
        logger()->warn("登录失败: 登录响应格式无效");
        return {};
    }
    auto token = body["result"].find("token");
    if (token == body["result"].end() || !token->is_string()) {
        logger()->warn("登录失败: 登录响应缺少 token 字段");
        return {};
    }
    // The trimmed value is what gets checked and returned.
    std::string value(platform::trim(token->get_ref<const std::string&>()));
    // It goes into a header and into the configuration file: one printable line only.
    if (value.empty() || std::any_of(value.begin(), value.end(), [](unsigned char c) {
            return c < 0x20 || c == 0x7F;
        })) {
        logger()->warn("登录失败: 登录响应的 token 无法使用");
        return {};
    }
    return value;
}

// Sends the name in X-Remote-User only when it is non-empty and free of control characters;
// otherwise the request goes without that header and the server decides. A transport error gives
// an empty token with a warning.
asio::awaitable<std::string> request_login(std::string base_url, std::string login_name,
                                           milliseconds timeout) {
    runtime::HttpRequest request;
    request.method = "GET";
    request.url = platform::without_trailing_slashes(std::move(base_url)) + "/api/auth/login";
    const bool sendable = std::none_of(login_name.begin(), login_name.end(),
                                       [](unsigned char c) { return c < 0x20 || c == 0x7F; });
    if (!login_name.empty() && sendable)
        request.headers.emplace_back("X-Remote-User", std::move(login_name));
    else
        logger()->warn("无法获取当前用户名，登录请求不带 X-Remote-User 请求头");
    request.timeout = timeout;
    runtime::HttpResponse response;
    {
        runtime::HttpClient client(co_await asio::this_coro::executor,
                                   http_options(timeout, /*verify=*/true));
        try {
            response = co_await client.request(std::move(request));
        } catch (const runtime::HttpError& e) {
            logger()->warn("登录请求失败: {}", e.what());
            co_return std::string();
        }
    }
    co_return login_token(response);
}

} // namespace

// verify_ssl_ is fixed once, from the argument and the environment through
// backend::should_verify_ssl, and every later chat and embedding check uses it.
APIValidator::APIValidator(asio::any_io_executor executor, std::optional<bool> verify_ssl,
                           const platform::EnvLookup& env)
    : executor_(std::move(executor))
    , verify_ssl_(backend::should_verify_ssl(verify_ssl, env)) {
    logger()->debug("SSL 验证状态: {}", log::flag(verify_ssl_));
}

// Returns the ids listed by /models. An unsendable key, a failed request or a malformed listing
// gives an empty list, and entries without a string id are skipped.
asio::awaitable<std::vector<std::string>>
APIValidator::list_models(std::string endpoint, std::string api_key, milliseconds timeout) {
    std::vector<std::string> ids;
    if (!backend::is_sendable_header_value(platform::trim(api_key))) co_return ids;
    backend::OpenAIApi api(executor_, endpoint, api_key, api_options(timeout, verify_ssl_));
    try {
        const Json listing = co_await api.get_json("/models");
        const auto data = listing.is_object() ? listing.find("data") : listing.end();
        if (listing.is_object() && data != listing.end() && data->is_array())
            for (const auto& entry : *data)
                if (entry.is_object() && entry.contains("id") && entry["id"].is_string())
                    ids.push_back(entry["id"].get<std::string>());
    } catch (const std::exception& e) {
        runtime::rethrow_if_cancelled();
        logger()->warn("获取模型列表失败: {}", e.what());
    }
    co_return ids;
}

// A basic chat request must first return choices, and only then are the probes sent on the same
// client. A failure of the basic request is reported without its reason, while an error a probe
// lets through ends in llm_failure with its text. Absorbed probe failures do not fail the check:
// it then succeeds without tool-call support.
asio::awaitable<ValidationResult>
APIValidator::validate_llm_config(std::string endpoint, std::string api_key, std::string model,
                                  milliseconds timeout, std::optional<int> max_tokens,
                                  std::optional<double> temperature) {
    logger()->info("开始验证 LLM 配置 - 端点: {}, 模型: {}", endpoint, model);
    if (!backend::is_sendable_header_value(platform::trim(api_key)))
        co_return failure(backend::unsendable_setting_message(KEY_SETTING));
    backend::OpenAIApi api(executor_, endpoint, api_key, api_options(timeout, verify_ssl_));
    const ChatShape shape{model, max_tokens, temperature};
    ValidationResult result;
    try {
        Json basic;
        bool answered = true;
        try {
            basic = co_await api.post_json(CHAT_PATH, basic_test_body(shape));
        } catch (const std::exception&) {
            runtime::rethrow_if_cancelled();
            answered = false;
        }
        if (!answered) {
            result = failure(_("基本对话测试失败"));
        } else if (!has_choices(basic)) {
            result = failure(_("对话响应为空"));
        } else {
            result = llm_success(co_await detect_tool_call_type(api, shape));
        }
    } catch (const std::exception& e) {
        runtime::rethrow_if_cancelled();
        result = llm_failure(e);
    }
    // Reached on every path except cancellation, since both catch blocks only rethrow a
    // cancellation.
    api.close();
    co_return result;
}

// Tries the OpenAI-style route first and the /embed route only when that gives no dimension. When
// both fail, one generic message is returned, and the reasons go only to the log.
asio::awaitable<ValidationResult> APIValidator::validate_embedding_config(std::string endpoint,
                                                                          std::string api_key,
                                                                          std::string model,
                                                                          milliseconds timeout) {
    logger()->info("开始验证 Embedding 配置 - 端点: {}", endpoint);
    if (!backend::is_sendable_header_value(platform::trim(api_key)))
        co_return failure(backend::unsendable_setting_message(KEY_SETTING));
    const auto openai_dimension =
        co_await openai_embedding_dimension(executor_, endpoint, api_key, model, timeout, verify_ssl_);
    if (openai_dimension) co_return embedding_success("openai", *openai_dimension);
    const auto corvel_dimension =
        co_await corvel_embedding_dimension(executor_, endpoint, api_key, timeout, verify_ssl_);
    if (corvel_dimension) co_return embedding_success("corvel", *corvel_dimension);
    co_return failure(_("无法连接到 Embedding 模型服务。"));
}

// The URL scheme and the token format are checked before anything is sent. With no token and a 401
// or 403 answer, a login is tried for login_name, or the local user when it is empty, and
// /api/user is asked again with the token it hands out. Only when that second request succeeds is
// the token returned in result.token.
asio::awaitable<ConnectionResult>
validate_qz_connection(std::string base_url, std::string access_token, milliseconds timeout,
                       std::string login_name) {
    if (!base_url.starts_with("http://") && !base_url.starts_with("https://"))
        co_return ConnectionResult{false, _("服务 URL 必须以 http:// 或 https:// 开头")};
    if (!is_valid_token_format(access_token)) {
        logger()->warn("访问令牌格式无效");
        co_return ConnectionResult{false, _("访问令牌格式无效")};
    }
    ConnectionResult result;
    try {
        // Computed before access_token is moved into request_user.
        const bool may_log_in = platform::trim(access_token).empty();
        UserAnswer answer = co_await request_user(base_url, std::move(access_token), timeout);
        result = std::move(answer.result);
        // Only an answered 401 or 403 leads to a login; a transport failure or any other status is
        // returned as it is.
        if (may_log_in && (answer.status == HTTP_UNAUTHORIZED || answer.status == HTTP_FORBIDDEN)) {
            logger()->info("未提供访问令牌，尝试登录");
            if (login_name.empty()) login_name = local_login_name();
            std::string token = co_await request_login(base_url, login_name, timeout);
            if (token.empty()) {
                // A refused login keeps the first answer's failure flag but replaces its message.
                result.message = login_refused_message(login_name);
            } else {
                UserAnswer again = co_await request_user(base_url, token, timeout);
                result = std::move(again.result);
                if (result.success) {
                    logger()->info("登录成功，已获得访问令牌");
                    result.token = std::move(token);
                    result.message = logged_in_message(login_name);
                }
            }
        }
    } catch (const std::exception& e) {
        runtime::rethrow_if_cancelled();
        result = connection_error(e);
    }
    co_return result;
}

// Environment variables come first, in this order, then the password-database entry of the real
// user id. The result is empty when none of them gives a name.
std::string local_login_name(const platform::EnvLookup& env) {
    for (const char* name : {"LOGNAME", "USER", "LNAME", "USERNAME"})
        if (auto value = env(name); value && !value->empty()) return *value;
    if (const passwd* account = ::getpwuid(::getuid());
        account != nullptr && account->pw_name != nullptr)
        return account->pw_name;
    return {};
}

// A blank token is valid, since a login may follow. Otherwise the trimmed token must be
// TOKEN_HEX_LENGTH hex digits, or TOKEN_LONG_TERM_LENGTH characters made of TOKEN_LONG_TERM_PREFIX
// followed only by hex digits.
bool is_valid_token_format(std::string_view token) {
    token = platform::trim(token);
    if (token.empty()) return true;
    if (token.size() == TOKEN_HEX_LENGTH) return all_hex(token);
    return token.size() == TOKEN_LONG_TERM_LENGTH && token.starts_with(TOKEN_LONG_TERM_PREFIX) &&
           all_hex(token.substr(TOKEN_LONG_TERM_PREFIX.size()));
}

// Three statuses get their own message; any other, 500 for example, gets the generic text with its
// number.
std::string http_error_message(int status_code) {
    switch (status_code) {
    case HTTP_UNAUTHORIZED:
        return _("访问令牌无效或已过期");
    case HTTP_FORBIDDEN:
        return _("访问权限不足");
    case HTTP_NOT_FOUND:
        return _("API 接口不存在，请检查服务版本");
    default:
        return _("服务响应异常，状态码: {status_code}",
                 {{"status_code", std::to_string(status_code)}});
    }
}

} // namespace zelto::services
