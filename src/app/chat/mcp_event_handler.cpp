/*
 * Turns the framework client's two waiting-MCP callbacks into switch messages. Each handler wraps
 * its event in SwitchToMCPConfirm or SwitchToMCPParameter, passes it to the poster, and finishes
 * at once without waiting. A std::exception thrown by the poster is logged with the handler's own
 * text instead of reaching the stream.
 */
#include "app/chat/mcp_event_handler.hpp"

namespace zelto::app {

TUIMCPEventHandler::TUIMCPEventHandler(MCPSwitchPoster tui_app,
                                       backend::tessal::TessalChatClient* tessal_client)
    : tui_app_(std::move(tui_app))
    , tessal_client_(tessal_client)
    , logger_(log::get_logger("app.tui_mcp_handler")) {}

boost::asio::awaitable<void>
TUIMCPEventHandler::handle_waiting_for_start(backend::tessal::TessalStreamEvent event) {
    post(SwitchToMCPConfirm{std::move(event)}, "处理用户确认请求时发生错误");
    co_return;
}

boost::asio::awaitable<void>
TUIMCPEventHandler::handle_waiting_for_param(backend::tessal::TessalStreamEvent event) {
    post(SwitchToMCPParameter{std::move(event)}, "处理用户参数输入请求时发生错误");
    co_return;
}

// The stream must go on whatever happens to the message.
void TUIMCPEventHandler::post(MCPSwitch message, std::string_view failure) {
    // The message is moved into the poster, so it is gone once posted, even when posting fails.
    try {
        tui_app_(std::move(message));
    } catch (const std::exception& e) {
        log::log_exception(logger_, failure, e);
    }
}

} // namespace zelto::app
