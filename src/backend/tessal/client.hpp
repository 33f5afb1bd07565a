#pragma once

#include "backend/base.hpp"
#include "backend/mcp_handler.hpp"
#include "backend/tessal/models.hpp"
#include "backend/tessal/api/agent.hpp"
#include "backend/tessal/api/conversation.hpp"
#include "backend/tessal/api/http.hpp"
#include "backend/tessal/api/mcp.hpp"
#include "backend/tessal/api/model.hpp"
#include "backend/tessal/api/user.hpp"
#include "backend/tessal/stream.hpp"

#include <memory>
#include <optional>
#include <string>

namespace zelto::config {
class ConfigManager;
}

namespace zelto::backend::tessal {

// The application part of a chat request.
struct TessalApp {
    std::string app_id;
    std::string flow_id;
    std::optional<Json> params;

    Json to_json() const;
};

struct TessalChatRequest {
    TessalApp app;
    std::string question;
    std::string conversation_id;
    std::string language = "zh";
    std::string llm_id;

    // Keys in the order the server documents; "app" only with an agent, "conversationId"
    // only with an id.
    Json to_json() const;
};

// The chat client of the Kelvane framework server: agents, a server-side conversation,
// MCP tool-call progress with confirmation and parameter requests, the user's profile and
// the framework's model administration, over the services that share one HTTP manager.
class TessalChatClient : public LLMClientBase {
public:
    TessalChatClient(asio::any_io_executor executor, std::string base_url,
                     std::string auth_token = "", config::ConfigManager* config_manager = nullptr);

    api::TessalHttpManager http_manager;

    api::TessalUserManager& user_manager();
    api::TessalModelManager& model_manager();
    api::TessalAgentManager& agent_manager();
    api::TessalConversationManager& conversation_manager();
    api::TessalMCPManager& mcp_manager();
    TessalStreamProcessor& stream_processor();

    void set_mcp_handler(MCPEventHandler* handler) { mcp_handler_ = handler; }
    void set_current_agent(std::string agent_id);
    const std::string& current_agent_id() const { return current_agent_id_; }

    asio::awaitable<bool> ensure_user_info_loaded();
    std::string get_personal_token() const;
    std::string get_user_name() const;
    bool get_auto_execute_status() const;
    bool is_admin() const;
    asio::awaitable<void> activate_all_mcp_services();
    asio::awaitable<bool> update_user_info(bool auto_execute);
    void clear_user_info_cache() { user_info_.reset(); }

    // Throws TessalAPIError 400 with the configuration hint when no chat model is set.
    asio::awaitable<void> get_llm_response(std::string prompt, ChunkSink sink) override;
    asio::awaitable<std::vector<ModelInfo>> get_available_models() override;
    asio::awaitable<std::vector<TessalAgent>> get_available_agents();
    // Answers a waiting MCP step of the current conversation and streams the continuation.
    asio::awaitable<void> send_mcp_response(Json params, ChunkSink sink);
    void reset_conversation() override;
    asio::awaitable<void> interrupt() override;
    asio::awaitable<void> close() override;

    // The text shown when no chat model is configured.
    static std::string configuration_hint();

private:
    std::string chat_model_id() const;
    TessalChatRequest make_request(std::string question, std::optional<Json> params);
    asio::awaitable<void> stream_chat(const TessalChatRequest& request, ChunkSink& sink);
    asio::awaitable<void> read_events(runtime::HttpStream& stream, ChunkSink& sink);
    asio::awaitable<void> stop();

    asio::any_io_executor executor_;
    config::ConfigManager* config_manager_;
    std::string current_agent_id_;
    std::optional<Json> user_info_;
    MCPEventHandler* mcp_handler_ = nullptr;
    std::unique_ptr<api::TessalUserManager> user_manager_;
    std::unique_ptr<api::TessalModelManager> model_manager_;
    std::unique_ptr<api::TessalAgentManager> agent_manager_;
    std::unique_ptr<api::TessalConversationManager> conversation_manager_;
    std::unique_ptr<api::TessalMCPManager> mcp_manager_;
    std::unique_ptr<TessalStreamProcessor> stream_processor_;
};

// Header values as they may be logged: the token of "Authorization" masked.
std::string loggable_headers(const runtime::Headers& headers);

} // namespace zelto::backend::tessal
