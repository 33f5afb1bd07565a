/*
 * Connects the framework client's MCP waiting events to the chat screen. install_handler gives
 * each framework client a TUIMCPEventHandler whose switch messages are posted to the shell's
 * executor, and these put a confirmation or parameter widget in the input area. The widget's
 * answer comes back the same posted way and is checked against the current conversation and the
 * busy flag. An admitted answer removes the waiting block, restores the input line and is sent as
 * a screen request task whose reply StreamView renders as a continuation. handlers_ keeps each
 * handler alive while its client may call it, and the destructor detaches them.
 */
#include "app/chat/mcp_exchange.hpp"

#include "app/shell/error_text.hpp"
#include "backend/tessal/client.hpp"
#include "backend/tessal/mcp_tags.hpp"
#include "i18n/manager.hpp"
#include "platform/text.hpp"

#include <boost/asio/post.hpp>

namespace zelto::app {

using backend::tessal::Json;
using backend::tessal::TessalChatClient;
using i18n::_;

namespace {

// The continuation as the output area's producer: blank pieces are no content, and only the
// client's own progress and statistics pieces are shown as such.
asio::awaitable<void> forward_piece(const services::OutputSink& sink, backend::Chunk chunk) {
    // A piece that is empty or whitespace only is dropped before the sink sees it.
    if (platform::trim(chunk.text).empty()) co_return;
    co_await sink(std::move(chunk.text), services::output_kind(chunk.kind));
}

asio::awaitable<void> continuation(TessalChatClient& client, Json params,
                                   services::OutputSink sink) {
    // The lambda holds `sink` by reference. That is valid for the pieces delivered during the
    // co_await below, because `sink` lives in this coroutine's frame until then.
    backend::ChunkSink pieces = [&sink](backend::Chunk chunk) {
        return forward_piece(sink, std::move(chunk));
    };
    co_await client.send_mcp_response(std::move(params), std::move(pieces));
}

Json confirm_answer(bool confirmed) {
    // A refusal becomes {"confirm": false}.
    return Json{{"confirm", confirmed}};
}

// A cancelled form (nullopt) gives an empty object. Otherwise each entered name maps to its value,
// so [("a","1")] gives {"a":"1"}, and a repeated name keeps its last value.
Json parameter_answer(const std::optional<MCPParameterValues>& params) {
    Json answer = Json::object();
    if (params)
        for (const auto& [name, value] : *params)
            answer[name] = value;
    return answer;
}

} // namespace

MCPExchange::MCPExchange(Shell& shell, StreamView& stream, MCPExchangeHooks hooks)
    : shell_(shell)
    , stream_(stream)
    , hooks_(std::move(hooks))
    , logger_(log::get_logger("app.tui")) {}

// Each client that is still alive and is a framework client gets a null handler, so it never calls
// into a handler freed with this object. Expired clients are skipped.
MCPExchange::~MCPExchange() {
    for (auto& [weak_client, handler] : handlers_)
        if (auto client = weak_client.lock())
            if (auto* tessal = ChatClientAccess::framework(client))
                tessal->set_mcp_handler(nullptr);
}

template <class Message>
std::function<void(Message)> MCPExchange::poster(void (MCPExchange::*handle)(const Message&)) {
    // The message is copied into a task posted to the shell's executor, and the member runs only
    // if the exchange still exists. If the exchange is not owned by a shared_ptr, the weak pointer
    // is empty and no message is ever handled.
    return [weak = weak_from_this(), executor = shell_.executor(), handle](Message message) {
        asio::post(executor, [weak, handle, message = std::move(message)] {
            if (auto self = weak.lock()) ((*self).*handle)(message);
        });
    };
}

void MCPExchange::install_handler(const std::shared_ptr<backend::LLMClientBase>& client) {
    auto* tessal = ChatClientAccess::framework(client);
    // A client that is not the framework's gets no handler and never shows a widget.
    if (!tessal) return;
    // Forget the handlers of clients that are gone, and the one this client replaces: it is
    // not running, since a handler returns before the stream reads on.
    std::erase_if(handlers_, [&](const auto& entry) {
        auto held = entry.first.lock();
        // An entry goes when its client has expired or when it is this same client, which receives
        // a fresh handler below.
        return !held || held == client;
    });
    auto confirm = poster(&MCPExchange::handle_switch_to_mcp_confirm);
    auto parameter = poster(&MCPExchange::handle_switch_to_mcp_parameter);
    // The handler splits the MCPSwitch variant: a confirmation request goes to the confirm poster,
    // and every other message is taken as a parameter request.
    auto handler = std::make_unique<TUIMCPEventHandler>(
        [confirm, parameter](MCPSwitch message) {
            if (auto* ask = std::get_if<SwitchToMCPConfirm>(&message))
                confirm(std::move(*ask));
            else
                parameter(std::get<SwitchToMCPParameter>(std::move(message)));
        },
        tessal);
    // The address stays valid after the unique_ptr moves into the vector, because the handler
    // object itself does not move.
    tessal->set_mcp_handler(handler.get());
    handlers_.emplace_back(client, std::move(handler));
}

// ---- the input area -------------------------------------------------------------------------

void MCPExchange::handle_switch_to_mcp_confirm(const SwitchToMCPConfirm& message) {
    // Answers from the widget go through poster, so they are handled on the loop after the
    // widget's key handling has returned. The widget header requires this before the widget is
    // swapped away.
    replace_input_with_mcp_widget(MCPConfirmWidget(message.event, "mcp-confirm",
                                                   shell_.stylesheet(),
                                                   poster(&MCPExchange::handle_mcp_confirm_result),
                                                   hooks_.now),
                                  MCPMode::confirm);
}

void MCPExchange::handle_switch_to_mcp_parameter(const SwitchToMCPParameter& message) {
    replace_input_with_mcp_widget(
        MCPParameterWidget(message.event, "mcp-parameter", shell_.stylesheet(),
                           poster(&MCPExchange::handle_mcp_parameter_result)),
        MCPMode::parameter);
}

void MCPExchange::replace_input_with_mcp_widget(ftxui::Component widget, MCPMode mode) {
    try {
        // mode_ is set before the swap. If the swap throws, restore_normal_input puts it back to
        // normal, and a second failure is only logged, so no exception leaves the message handler.
        mode_ = mode;
        hooks_.replace_input_area(std::move(widget));
    } catch (const std::exception& e) {
        log::log_exception(logger_, "替换输入组件失败", e);
        try {
            restore_normal_input();
        } catch (const std::exception& again) {
            log::log_exception(logger_, "恢复正常输入失败", again);
        }
    }
}

void MCPExchange::restore_normal_input() {
    // mode_ returns to normal even when showing the input line throws.
    mode_ = MCPMode::normal;
    try {
        hooks_.restore_input_line();
    } catch (const std::exception& e) {
        log::log_exception(logger_, "恢复正常输入组件失败", e);
    }
}

// ---- taking an answer -----------------------------------------------------------------------

std::string MCPExchange::get_current_conversation_id() const {
    try {
        // current_client is used rather than get_llm_client, so asking for the id never creates a
        // client. A non-framework client or any exception yields an empty id.
        auto* tessal = ChatClientAccess::framework(hooks_.current_client());
        return tessal ? tessal->conversation_manager().get_conversation_id() : std::string();
    } catch (const std::exception& e) {
        logger_->debug("获取会话 ID 失败: {}", e.what());
        return {};
    }
}

bool MCPExchange::is_conversation_ready(const std::string& conversation_id) const {
    const std::string current = get_current_conversation_id();
    if (current.empty()) {
        logger_->warn("忽略 MCP 事件：当前会话尚未建立");
        return false;
    }
    // An answer with an empty id matches any current conversation. An answer for "c1" while "c2"
    // is current is ignored.
    if (!conversation_id.empty() && conversation_id != current) {
        logger_->info("忽略 MCP 事件：会话 ID 不匹配 ({} != {})", conversation_id, current);
        return false;
    }
    return true;
}

bool MCPExchange::answer_admissible(const std::string& conversation_id) const {
    // A refused answer leaves mode_ and the widget as they are, so the user can press again once
    // the stream has ended.
    return is_conversation_ready(conversation_id) && !hooks_.processing();
}

void MCPExchange::handle_mcp_confirm_result(const MCPConfirmResult& result) {
    if (!answer_admissible(result.conversation_id)) return;
    take_answer(confirm_answer(result.confirmed));
}

void MCPExchange::handle_mcp_parameter_result(const MCPParameterResult& result) {
    if (!answer_admissible(result.conversation_id)) return;
    take_answer(parameter_answer(result.params));
}

void MCPExchange::take_answer(Json params) {
    // The waiting block goes and the input line returns before the send starts, and start_answer
    // sets the busy flag for the send's duration.
    stream_.remove_waiting_block();
    restore_normal_input();
    hooks_.start_answer(send_mcp_response(std::move(params)));
}

// ---- sending it -----------------------------------------------------------------------------

asio::awaitable<void> MCPExchange::send_mcp_response(Json params) {
    std::exception_ptr error;
    try {
        auto llm_client = hooks_.get_llm_client();
        // "MCP response sent" is printed only when the stream produced nothing and the client is a
        // framework one. A false from a non-framework client has already printed its own error.
        if (!co_await handle_mcp_response_stream(std::move(params), llm_client) &&
            ChatClientAccess::framework(llm_client))
            hooks_.append_plain("💡 " + _("MCP response sent"));
    } catch (...) {
        error = std::current_exception();
    }
    if (!error) co_return;
    // A cancellation is passed on so the request task ends as cancelled. Any other error is logged
    // and shown as one line, and a failure to show that line is only logged.
    runtime::rethrow_if_cancelled(error);
    log::log_exception(logger_, "发送 MCP 响应失败", error);
    try {
        hooks_.append_plain(
            _("❌ Failed to send MCP response: {error}", {{"error", format_error_message(error)}}));
    } catch (const std::exception& e) {
        log::log_exception(logger_, "无法显示错误信息", e);
    }
}

asio::awaitable<bool>
MCPExchange::handle_mcp_response_stream(Json params,
                                        std::shared_ptr<backend::LLMClientBase> llm_client) {
    auto* tessal = ChatClientAccess::framework(llm_client);
    if (!tessal) {
        logger_->error("当前客户端不支持 MCP 响应功能");
        hooks_.append_plain(_("❌ Current client does not support MCP response"));
        co_return false;
    }
    // The producer keeps llm_client captured so the client outlives the stream, although only
    // `tessal` is called. `params` is copied into each continuation.
    StreamProducer produce = [tessal, llm_client,
                              params = std::move(params)](services::OutputSink sink) {
        return continuation(*tessal, params, std::move(sink));
    };
    const StreamOutcome outcome = co_await stream_.render(std::move(produce), true);
    if (outcome.end == StreamEnd::cancelled) {
        hooks_.append_plain("🚫 " + _("MCP response cancelled"));
        // The cancellation is shown as a line and then thrown, so the caller sees a cancellation
        // rather than a result.
        throw boost::system::system_error(asio::error::operation_aborted);
    }
    if (outcome.end == StreamEnd::timed_out) {
        // The stream view ends a timed-out stream quietly; for an answer it is a failed send.
        logger_->warn("MCP 响应流超时");
        hooks_.append_plain(_("❌ Failed to send MCP response: {error}",
                              {{"error", _("Request timeout, please try again later")}}));
        // Returning true keeps send_mcp_response from also printing "sent".
        co_return true;
    }
    // False when no content arrived, which makes the caller report the response as sent.
    co_return outcome.received_any_content;
}

} // namespace zelto::app
