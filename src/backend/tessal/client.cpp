/*
 * Ties the framework's API managers to one chat client and streams chat answers. TessalChatClient
 * owns one HTTP manager and creates each API manager, plus the stream processor, on first use; the
 * API managers all share that HTTP manager. The model manager's admin check reads the cached user
 * record, so ensure_user_info_loaded must succeed before administrator calls can pass. A chat or
 * MCP reply builds a request from the current agent, the conversation id, the locale and the
 * configured chat model, then opens a streaming POST. read_events feeds each SSE line to a
 * TessalStreamReader and forwards status, stats and text chunks to the sink.
 */
#include "backend/tessal/client.hpp"

#include "backend/error_body.hpp"
#include "backend/openai_api.hpp"
#include "backend/tessal/constants.hpp"
#include "backend/tessal/exceptions.hpp"
#include "config/manager.hpp"
#include "i18n/manager.hpp"
#include "log/manager.hpp"
#include "platform/text.hpp"
#include "platform/utf8.hpp"
#include "runtime/http_error.hpp"
#include "runtime/task_set.hpp"

namespace zelto::backend::tessal {
using i18n::_;

namespace {

auto logger() {
    return log::get_logger("backend.tessal.client");
}

// A "data: " payload that is valid JSON but no object: the server broke the protocol.
// Without the space after the colon the line carries no event at all.
bool is_json_but_not_object(std::string_view line) {
    // Requires the space after the colon: "data:[1]" counts as no event at all.
    constexpr std::string_view prefix = "data: ";
    if (!line.starts_with(prefix)) return false;
    auto payload = platform::trim(line.substr(prefix.size()));
    // Object payloads are left to the reader. Otherwise "data: [1,2]" is true and "data: hello" is
    // false, because Json::accept checks validity without throwing.
    if (payload.empty() || payload.front() == '{') return false;
    return Json::accept(payload);
}

// Runs `body`, turning failures into the framework's typed errors; cancellation passes.
template <class Body>
asio::awaitable<void> as_framework_errors(Body body, const char* log_message) {
    // Catch clauses are tried in order. An existing TessalAPIError passes unchanged; HttpError
    // becomes TessalAPIError 500 "Network error"; JSON library errors become 500 "Data parsing
    // error". Other exceptions are rethrown as they are after the cancellation check, which runs
    // only in that last clause.
    try {
        co_await body();
    } catch (const TessalAPIError& e) {
        log::log_exception(logger(), log_message, e);
        throw;
    } catch (const runtime::HttpError& e) {
        log::log_exception(logger(), log_message, e);
        throw TessalAPIError(500, std::string("Network error: ") + e.what());
    } catch (const nlohmann::json::exception& e) {
        log::log_exception(logger(), log_message, e);
        throw TessalAPIError(500, std::string("Data parsing error: ") + e.what());
    } catch (const std::exception& e) {
        runtime::rethrow_if_cancelled();
        log::log_exception(logger(), log_message, e);
        throw;
    }
}

} // namespace

Json TessalApp::to_json() const {
    // Missing params are sent as an empty object.
    return Json{
        {"appId", app_id}, {"flowId", flow_id}, {"params", params.value_or(Json::object())}};
}

Json TessalChatRequest::to_json() const {
    Json body{{"question", question}, {"language", language}, {"llmId", llm_id}};
    // With an empty app id the whole "app" object, params included, is left out of the body.
    if (!app.app_id.empty()) body["app"] = app.to_json();
    if (!conversation_id.empty()) body["conversationId"] = conversation_id;
    return body;
}

// Masks the value of "Authorization" or "authorization" as "Bearer ***" whatever its scheme, and
// prints the rest verbatim. For example, Authorization "Bearer abc" and Accept "x" give
// "Authorization: Bearer ***, Accept: x".
std::string loggable_headers(const runtime::Headers& headers) {
    std::string text;
    for (const auto& [name, value] : headers) {
        if (!text.empty()) text += ", ";
        bool secret = name == "Authorization" || name == "authorization";
        text += name + ": " + (secret ? std::string("Bearer ***") : value);
    }
    return text;
}

TessalChatClient::TessalChatClient(asio::any_io_executor executor, std::string base_url,
                                   std::string auth_token, config::ConfigManager* config_manager)
    : http_manager(executor, std::move(base_url), std::move(auth_token))
    , executor_(std::move(executor))
    , config_manager_(config_manager) {
    logger()->info("Tessal 客户端初始化成功 - URL: {}", http_manager.base_url);
}

api::TessalUserManager& TessalChatClient::user_manager() {
    if (!user_manager_)
        user_manager_ =
            std::make_unique<api::TessalUserManager>(http_manager, config_manager_);
    return *user_manager_;
}

// The lambda reads user_info_ at call time, so a record loaded later takes effect. The model
// manager is owned by this client and does not outlive the captured this.
api::TessalModelManager& TessalChatClient::model_manager() {
    if (!model_manager_)
        model_manager_ = std::make_unique<api::TessalModelManager>(
            http_manager, [this] { return is_admin(); });
    return *model_manager_;
}

api::TessalAgentManager& TessalChatClient::agent_manager() {
    if (!agent_manager_)
        agent_manager_ = std::make_unique<api::TessalAgentManager>(http_manager);
    return *agent_manager_;
}

api::TessalConversationManager& TessalChatClient::conversation_manager() {
    if (!conversation_manager_)
        conversation_manager_ = std::make_unique<api::TessalConversationManager>(http_manager);
    return *conversation_manager_;
}

api::TessalMCPManager& TessalChatClient::mcp_manager() {
    if (!mcp_manager_) mcp_manager_ = std::make_unique<api::TessalMCPManager>(http_manager);
    return *mcp_manager_;
}

TessalStreamProcessor& TessalChatClient::stream_processor() {
    if (!stream_processor_) stream_processor_ = std::make_unique<TessalStreamProcessor>();
    return *stream_processor_;
}

// An empty id means no agent, and make_request then sends no "app" object.
void TessalChatClient::set_current_agent(std::string agent_id) {
    current_agent_id_ = std::move(agent_id);
    logger()->info("设置当前智能体ID: {}",
                   current_agent_id_.empty() ? "无智能体" : current_agent_id_);
}

asio::awaitable<bool> TessalChatClient::ensure_user_info_loaded() {
    // Cached after the first success. A failure leaves the cache empty, so the next call tries
    // again.
    if (user_info_) co_return true;
    logger()->info("开始加载用户信息...");
    auto record = co_await user_manager().get_user_info();
    if (!record) {
        logger()->warn("用户信息加载失败");
        co_return false;
    }
    user_info_ = std::move(*record);
    logger()->info("用户信息加载成功 - ID: {}, 用户名: {}", text_member(*user_info_, "userId"),
                   text_member(*user_info_, "userName"));
    co_return true;
}

// These accessors give empty text or false until the user record has been loaded.
std::string TessalChatClient::get_personal_token() const {
    return user_info_ ? text_member(*user_info_, "personalToken") : "";
}
std::string TessalChatClient::get_user_name() const {
    return user_info_ ? text_member(*user_info_, "userName") : "";
}
bool TessalChatClient::get_auto_execute_status() const {
    return user_info_ && flag_member(*user_info_, "autoExecute", false);
}
bool TessalChatClient::is_admin() const {
    return user_info_ && flag_member(*user_info_, "isAdmin", false);
}

asio::awaitable<void> TessalChatClient::activate_all_mcp_services() {
    co_await mcp_manager().activate_all_mcp();
}

asio::awaitable<bool> TessalChatClient::update_user_info(bool auto_execute) {
    bool updated = co_await user_manager().update_user_info(auto_execute);
    // The cache changes only after a successful update, and only when a record is already loaded.
    if (updated && user_info_) {
        (*user_info_)["autoExecute"] = auto_execute;
        logger()->info("已更新内存中的用户信息缓存");
    }
    co_return updated;
}

asio::awaitable<std::vector<ModelInfo>> TessalChatClient::get_available_models() {
    co_return co_await model_manager().get_available_models();
}

asio::awaitable<std::vector<TessalAgent>> TessalChatClient::get_available_agents() {
    co_return co_await agent_manager().get_available_agents();
}

void TessalChatClient::reset_conversation() {
    // Does nothing when the conversation manager has never been created.
    if (conversation_manager_) conversation_manager_->reset_conversation();
}

std::string TessalChatClient::configuration_hint() {
    return _("未配置 Chat 模型") + "\n\n" + _("配置步骤") + ":\n" + "  1. " +
           _("按 Ctrl+S 打开设置") + "\n" + "  2. " + _("确认后端为 Kelvane") + "\n" + "  3. " +
           _("点击") + " \"" + _("更改用户设置") + "\" " + _("按钮") + "\n" + "  4. " +
           _("切换到") + " \"" + _("大模型设置") + "\" " + _("标签页") + "\n" + "  5. " +
           _("使用 ↑↓ 键选择模型，空格激活，回车保存");
}

std::string TessalChatClient::chat_model_id() const {
    // Without a configuration manager the id is empty, and get_llm_response then refuses with the
    // configuration hint.
    return config_manager_ ? config_manager_->get_llm_chat_model() : "";
}

TessalChatRequest TessalChatClient::make_request(std::string question, std::optional<Json> params) {
    TessalChatRequest request;
    request.app = TessalApp{current_agent_id_, "", std::move(params)};
    request.question = std::move(question);
    request.conversation_id = conversation_manager().get_conversation_id();
    // Any locale that starts with "zh", such as "zh_CN", gives "zh"; every other locale gives
    // "en".
    request.language = i18n::get_locale().starts_with("zh") ? "zh" : "en";
    request.llm_id = chat_model_id();
    return request;
}

asio::awaitable<void> TessalChatClient::get_llm_response(std::string prompt, ChunkSink sink) {
    // Checked before any request is made, so an unconfigured client fails with 400 and the setup
    // steps.
    if (chat_model_id().empty()) throw TessalAPIError(400, configuration_hint());
    logger()->info("开始 Tessal 流式聊天请求");
    logger()->debug("提示内容长度: {}", prompt.size());
    const auto start = std::chrono::steady_clock::now();
    // Status tracking restarts for each chat, so statuses from an earlier answer are not carried
    // over.
    stream_processor().reset_status_tracking();
    co_await as_framework_errors(
        [&]() -> asio::awaitable<void> {
            const std::string id = conversation_manager().get_conversation_id();
            if (!id.empty())
                logger()->info("使用现有会话ID: {}", id);
            else
                logger()->info("没有会话ID，后端将自动创建新会话");
            // The lambda captures by reference, which is sound only because it is awaited here
            // before prompt and sink go out of scope.
            co_await stream_chat(make_request(std::move(prompt), std::nullopt), sink);
        },
        "Tessal 流式聊天请求失败");
    logger()->info("Tessal 流式聊天请求完成 - 耗时: {:.3f}s", log::seconds_since(start));
}

asio::awaitable<void> TessalChatClient::send_mcp_response(Json params, ChunkSink sink) {
    const std::string id = conversation_manager().get_conversation_id();
    // An MCP reply continues an existing conversation, so it is refused with 400 when no id is
    // known yet.
    if (id.empty()) throw TessalAPIError(400, _("无法确定会话 ID，请重试当前请求"));
    logger()->info("发送 MCP 响应 - 会话ID: {}, 参数类型: {}", id, params.type_name());
    const auto start = std::chrono::steady_clock::now();
    co_await as_framework_errors(
        [&]() -> asio::awaitable<void> {
            // The reply carries an empty question and puts the MCP parameters in the app's params.
            auto request = make_request("", std::move(params));
            logger()->debug("MCP 响应请求数据: {}", dump_untrusted(request.to_json()));
            co_await stream_chat(request, sink);
        },
        "MCP 响应请求失败");
    logger()->info("MCP 响应请求完成 - 耗时: {:.3f}s", log::seconds_since(start));
}

asio::awaitable<void> TessalChatClient::stream_chat(const TessalChatRequest& request,
                                                    ChunkSink& sink) {
    const std::string body = dump_untrusted(request.to_json());
    logger()->info("准备发送聊天请求 - URL: {}, 会话ID: {}", http_manager.url("/api/chat"),
                   request.conversation_id);
    logger()->debug("请求头: {}", loggable_headers(http_manager.build_headers()));
    logger()->debug("请求内容: {}", body);
    auto opened = co_await http_manager.open("POST", "/api/chat", body);
    const long status = opened.stream->status();
    logger()->info("收到聊天响应 - 状态码: {}", status);
    // An error body is read in full. Unless redirect_message yields a message for this status and
    // these headers, a body that is not UTF-8 is reported as a parsing error (500) instead of the
    // real status.
    if (status != HTTP_OK) {
        std::string text = co_await opened.stream->read_all();
        if (!redirect_message(status, opened.stream->headers()) && !platform::is_valid_utf8(text))
            throw TessalAPIError(500, "Data parsing error: the body of the HTTP " +
                                          std::to_string(status) + " answer is not valid UTF-8");
        throw TessalAPIError(static_cast<int>(status),
                             api::error_text(status, opened.stream->headers(), text));
    }
    co_await read_events(*opened.stream, sink);
}

asio::awaitable<void> TessalChatClient::read_events(runtime::HttpStream& stream, ChunkSink& sink) {
    TessalStreamReader reader(stream_processor());
    try {
        while (auto raw = co_await stream.next_line()) {
            // Invalid UTF-8 is repaired rather than rejected, and blank lines are skipped before
            // they reach the reader.
            std::string line =
                platform::is_valid_utf8(*raw) ? std::move(*raw) : platform::to_valid_utf8(*raw);
            if (platform::trim(line).empty()) continue;
            logger()->debug("收到 SSE 行: {}", platform::trim(line));
            TessalLineResult step = reader.feed_line(line);
            if (step.kind == TessalLineKind::malformed)
                throw TessalAPIError(500, "Data parsing error: " + step.problem);
            // Lines that are not events are normally ignored, but valid JSON that is no object
            // breaks the protocol and raises.
            if (step.kind == TessalLineKind::not_an_event &&
                is_json_but_not_object(platform::trim(line)))
                throw TessalAPIError(500, "Data parsing error: an event is not a JSON object");
            if (step.kind != TessalLineKind::event) continue;
            const TessalStreamEvent& event = *step.event;
            logger()->info("解析到事件 #{} - 类型: {}", reader.event_count(), event.event_type());
            // The conversation id is recorded before the stop check, so a stop event can still set
            // it.
            if (const auto& id = event.get_conversation_id(); !id.empty())
                conversation_manager().set_conversation_id(id);
            const TessalStreamOutput& out = step.output;
            // Breaking rather than returning still lets reader.finish below deliver a closing
            // message.
            if (out.stop) {
                if (out.stop_message) co_await sink(*out.stop_message);
                break;
            }
            // Order per event: status, then the MCP handler, then stats, then text; the handler
            // runs only when one is set.
            if (out.status) co_await sink(Chunk(ChunkKind::progress, *out.status));
            if (mcp_handler_ != nullptr && out.waiting == MCPWaiting::for_start)
                co_await mcp_handler_->handle_waiting_for_start(event);
            else if (mcp_handler_ != nullptr && out.waiting == MCPWaiting::for_param)
                co_await mcp_handler_->handle_waiting_for_param(event);
            if (out.stats) co_await sink(Chunk(ChunkKind::stats, *out.stats));
            if (out.text) {
                stream_processor().log_text_content(*out.text);
                co_await sink(*out.text);
            }
            if (!out.has_chunk()) logger()->info("事件无文本内容");
        }
    } catch (const std::exception& e) {
        // Errors are only logged and rethrown here; as_framework_errors in the caller converts
        // them.
        runtime::rethrow_if_cancelled();
        log::log_exception(logger(), "处理流式响应事件时出错", e);
        throw;
    }
    logger()->info("流式响应处理完成 - 事件数量: {}, 有内容: {}", reader.event_count(),
                   platform::bool_text(reader.has_content()));
    if (auto message = reader.finish()) co_await sink(std::move(*message));
}

asio::awaitable<void> TessalChatClient::stop() {
    // Without a conversation manager no conversation can have been started, so nothing is sent.
    if (!conversation_manager_) co_return;
    try {
        co_await conversation_manager_->stop_conversation();
    } catch (const TessalAPIError& e) {
        // Only TessalAPIError is downgraded to a warning; any other exception reaches the caller.
        logger()->warn("Failed to stop Tessal conversation gracefully: {}", e.what());
    }
}

asio::awaitable<void> TessalChatClient::interrupt() {
    logger()->info("中断 Tessal 客户端当前请求");
    co_await stop();
}

asio::awaitable<void> TessalChatClient::close() {
    // The conversation is stopped before the HTTP manager closes, so the stop request can still be
    // sent.
    co_await stop();
    co_await http_manager.close();
    logger()->info("Tessal 客户端已关闭");
}

} // namespace zelto::backend::tessal
