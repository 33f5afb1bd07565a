#pragma once

// The chat screen's side of a waiting MCP step: the switch messages of TUIMCPEventHandler put
// a confirmation or parameter widget in the input line's place; the widget's answer is taken
// only once the stream that asked has ended (the busy flag is clear) and only for the
// current conversation, then sent to the server, and the stream that follows it is rendered
// as a continuation, so the step that waited completes in the progress block showing it.
//
// An answer that is not taken leaves the widget in place to be used again. That is the
// guarantee that a tool never runs on a key pressed while an answer is still streaming.

#include "app/chat/client_access.hpp"
#include "app/chat/mcp_event_handler.hpp"
#include "app/chat/mcp_widgets.hpp"
#include "app/shell/shell.hpp"
#include "app/chat/stream_view.hpp"
#include "backend/tessal/models.hpp"

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zelto::app {

// Which widget occupies the input area.
enum class MCPMode { normal, confirm, parameter };

// What the exchange needs of the chat screen.
struct MCPExchangeHooks {
    // The client if one was made; never makes one.
    std::function<std::shared_ptr<backend::LLMClientBase>()> current_client;
    // The client as the screen hands it out for a request.
    std::function<std::shared_ptr<backend::LLMClientBase>()> get_llm_client;
    // The busy flag.
    std::function<bool()> processing;
    // Sets the busy flag and starts `task` as one of the screen's request tasks: Ctrl+C
    // cancels it, its end clears the flag.
    std::function<void(asio::awaitable<void> task)> start_answer;
    // The input area shows the widget, with the focus, or the input line again.
    std::function<void(ftxui::Component widget)> replace_input_area;
    std::function<void()> restore_input_line;
    // A plain line at the end of the output area.
    std::function<void(std::string text)> append_plain;
    // The clock of the confirmation widget's type-ahead guard; the steady clock when empty.
    WidgetClock now;
};

class MCPExchange : public std::enable_shared_from_this<MCPExchange> {
public:
    MCPExchange(Shell& shell, StreamView& stream, MCPExchangeHooks hooks);
    // Takes its handlers back from the clients that still hold them.
    ~MCPExchange();
    MCPExchange(const MCPExchange&) = delete;
    MCPExchange& operator=(const MCPExchange&) = delete;

    // A new handler for `client` when it is the framework's (each time the client is
    // handed out); the one it replaces is dropped.
    void install_handler(const std::shared_ptr<backend::LLMClientBase>& client);

    void handle_switch_to_mcp_confirm(const SwitchToMCPConfirm& message);
    void handle_switch_to_mcp_parameter(const SwitchToMCPParameter& message);
    void handle_mcp_confirm_result(const MCPConfirmResult& result);
    void handle_mcp_parameter_result(const MCPParameterResult& result);

    // The input line comes back in the widget's place (also when the question is dropped).
    void restore_normal_input();

    MCPMode mode() const { return mode_; }
    bool widget_shown() const { return mode_ != MCPMode::normal; }

private:
    void replace_input_with_mcp_widget(ftxui::Component widget, MCPMode mode);
    // Messages from handlers and widgets run on the loop, after the code that sent them.
    template <class Message>
    std::function<void(Message)> poster(void (MCPExchange::*handle)(const Message&));
    std::string get_current_conversation_id() const;
    bool is_conversation_ready(const std::string& conversation_id) const;
    bool answer_admissible(const std::string& conversation_id) const;
    void take_answer(backend::tessal::Json params);
    asio::awaitable<void> send_mcp_response(backend::tessal::Json params);
    asio::awaitable<bool>
    handle_mcp_response_stream(backend::tessal::Json params,
                               std::shared_ptr<backend::LLMClientBase> llm_client);

    Shell& shell_;
    StreamView& stream_;
    MCPExchangeHooks hooks_;
    log::Logger logger_;
    MCPMode mode_ = MCPMode::normal;
    // The framework client holds its handler by address: each lives as long as its client
    // may still call it.
    std::vector<
        std::pair<std::weak_ptr<backend::LLMClientBase>, std::unique_ptr<TUIMCPEventHandler>>>
        handlers_;
};

} // namespace zelto::app
