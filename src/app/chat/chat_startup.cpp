// The chat screen's start-up check of the stored backend, the settings-fix loop it falls back
// to, and the choice of the agent.

#include "app/dialogs/agent_selection.hpp"
#include "app/shell/error_text.hpp"
#include "app/chat/settings.hpp"
#include "app/chat/chat_screen.hpp"
#include "backend/tessal/client.hpp"
#include "i18n/manager.hpp"
#include "log/manager.hpp"

namespace zelto::app {

using i18n::_;

namespace {

// Bounds only the OpenAI chat-model check; the framework path passes no timeout of its own.
constexpr std::chrono::seconds START_CHECK_TIMEOUT{10};
constexpr std::chrono::milliseconds NOTIFICATION_DURATION{1000};

} // namespace

// Unlike get_llm_client, a std::exception thrown while getting the client is logged and turned
// into null, so open_settings can still show the settings screen when no client can be built.
std::shared_ptr<backend::LLMClientBase> IntelligentTerminal::client_or_null() {
    try {
        return get_llm_client();
    } catch (const std::exception& e) {
        log::log_exception(logger_, "获取 LLM 客户端失败", e);
        return nullptr;
    }
}

// ---- the start-up check ---------------------------------------------------------------------

asio::awaitable<void> IntelligentTerminal::validate_and_setup_configuration() {
    // The exception is kept and handled after the catch because a coroutine cannot co_await inside
    // a handler, and the settings loop below must be awaited.
    std::exception_ptr error;
    try {
        // Only a passing check goes on to the agent; a failed check and a caught error both fall
        // through to the toast and the settings loop.
        if (co_await validate_backend_configuration(config_manager_.get_backend())) {
            co_await setup_agent_after_validation();
            co_return;
        }
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        // rethrow_if_cancelled runs first, so an error it rethrows leaves before logging and
        // before the settings screen opens.
        runtime::rethrow_if_cancelled(error);
        log::log_exception(logger_, "配置验证过程中发生错误", error);
    }
    show_config_validation_notification();
    co_await show_settings_for_config_fix();
}

// Answers whether the stored connection settings work. OpenAI is checked by one chat-model request
// against the stored URL, key and model within START_CHECK_TIMEOUT. Any other backend must be the
// framework client, and it passes when its user record loads. Errors not rethrown by
// rethrow_if_cancelled are logged and count as a failure.
asio::awaitable<bool> IntelligentTerminal::validate_backend_configuration(config::Backend backend) {
    logger_->info("开始验证后端配置: {}", config::to_value(backend));
    std::exception_ptr error;
    try {
        if (backend == config::Backend::OPENAI) {
            const services::ValidationResult result = co_await options_.checks.chat_model(
                config_manager_.get_base_url(), config_manager_.get_api_key(),
                config_manager_.get_model(), START_CHECK_TIMEOUT);
            logger_->info("OpenAI 配置验证结果: {}", result.success);
            co_return result.success;
        }
        // A throw here, for example from a backend that cannot be built, is caught below and
        // yields false.
        auto client = get_llm_client();
        auto* tessal = ChatClientAccess::framework(client);
        if (!tessal) {
            logger_->warn("LLM 客户端不是 TessalChatClient 类型");
            co_return false;
        }
        // Lengths only: the tokens themselves never reach the log.
        logger_->info("Tessal 验证前状态 - 配置 token 长度: {}, http_token 长度: {}",
                      config_manager_.get_zelto_key().size(),
                      tessal->http_manager.auth_token.size());
        const bool valid = co_await tessal->ensure_user_info_loaded();
        logger_->info("Tessal 配置验证结果: {}", valid);
        // MCP services are activated only after the user record has loaded; a failed check leaves
        // them untouched.
        if (valid) co_await tessal->activate_all_mcp_services();
        co_return valid;
    } catch (...) {
        error = std::current_exception();
    }
    runtime::rethrow_if_cancelled(error);
    log::log_exception(logger_, "验证后端配置时发生错误", error);
    co_return false;
}

// A one-second error toast, shown after every failed check, both at start-up and in the settings
// loop.
void IntelligentTerminal::show_config_validation_notification() {
    shell_.toasts().show(_("Backend configuration validation failed, please check and modify"),
                         NOTIFICATION_DURATION, {.title = _("Configuration Error"), .error = true});
}

// The settings screen comes back until the configuration passes; leaving it without a fix
// re-opens it after the next failed check. Ctrl+Q quits at any time.
asio::awaitable<void> IntelligentTerminal::show_settings_for_config_fix() {
    std::exception_ptr error;
    try {
        // What was typed on a screen left without saving comes back on the next one.
        auto draft = std::make_shared<SettingsDraft>();
        // Each round opens settings, syncs the key, and checks again. Only a passing check leaves
        // the loop, so the coroutine ends only by success, by an error, or by cancellation.
        for (;;) {
            // Awaiting the screen's result waits for it and for whatever it opened: closing it
            // closes those too.
            co_await open_settings(draft);
            // The sync comes before the check, so the framework client checks with the key just
            // saved rather than with its old key and cached user record.
            sync_client_token_state();
            const bool valid =
                co_await validate_backend_configuration(config_manager_.get_backend());
            if (valid) {
                co_await setup_agent_after_validation();
                co_return;
            }
            show_config_validation_notification();
        }
    } catch (...) {
        error = std::current_exception();
    }
    runtime::rethrow_if_cancelled(error);
    log::log_exception(logger_, "显示设置页面时发生错误", error);
}

// The client may be null here, because the settings screen must open even when no client could be
// made. `required` is true whenever a draft is passed, as the fix loop always does. The screen's
// bool result is not used.
asio::awaitable<void> IntelligentTerminal::open_settings(std::shared_ptr<SettingsDraft> draft) {
    auto client = client_or_null();
    SettingsOptions options{.checks = options_.checks,
                            .clock = options_.clock,
                            .refresh_client = [this] { refresh_llm_client(); },
                            .draft = draft,
                            .required = draft != nullptr};
    // The client and options are captured by value, so the factory stays valid whenever
    // shell_.show calls it.
    auto make = [this, client, options](Dismiss<bool> done) {
        return SettingsScreen::make(shell_, config_manager_, client, options, std::move(done));
    };
    co_await shell_.show<bool>(std::move(make), ui::Placement::Full);
}

// After the settings screen: a framework client still holding an old key takes the stored one
// and forgets its connection and user record.
void IntelligentTerminal::sync_client_token_state() {
    // Looks only at a client already made: clients_.current() never builds one. With no client
    // yet, or with a non-framework backend, there is nothing to sync.
    auto* tessal = ChatClientAccess::framework(clients_.current());
    if (!tessal) return;
    const std::string& key = config_manager_.get_zelto_key();
    auto& http = tessal->http_manager;
    // Equal keys mean the client is already in step, and its connection and cached user record are
    // kept.
    if (key == http.auth_token) return;
    logger_->info("检测到 token 状态不一致，同步中... (配置: {}字符, 客户端: {}字符)", key.size(),
                  http.auth_token.size());
    http.auth_token = key;
    http.client.reset();
    tessal->clear_user_info_cache();
    logger_->info("客户端 token 状态已同步");
}

// ---- the agent ------------------------------------------------------------------------------

asio::awaitable<void> IntelligentTerminal::setup_agent_after_validation() {
    // Runs only for a stored default agent whose name still equals its id, that is, one not yet
    // named by the server. For example, {"a1","a1"} is looked up, while {"a1","Writer"} and an
    // empty id return at once.
    if (current_agent_.first.empty() || current_agent_.first != current_agent_.second) co_return;
    std::exception_ptr error;
    try {
        // A throw from get_llm_client inside this call also lands here, because that call sits
        // outside the callee's own try.
        co_await update_agent_name_from_list();
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        runtime::rethrow_if_cancelled(error);
        log::log_exception(logger_, "设置智能体时发生错误", error);
    }
}

// The stored default agent gets the server's name, or is dropped when the server no longer
// offers it.
asio::awaitable<void> IntelligentTerminal::update_agent_name_from_list() {
    auto* tessal = ChatClientAccess::framework(get_llm_client());
    if (!tessal) co_return;
    std::vector<backend::tessal::TessalAgent> agents;
    std::exception_ptr error;
    try {
        // If the list cannot be fetched, the stored agent is kept as it is, and only a warning is
        // logged.
        agents = co_await tessal->get_available_agents();
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        runtime::rethrow_if_cancelled(error);
        logger_->warn("无法更新智能体名称: {}", error_what(error));
        co_return;
    }
    // The first server agent with the same id wins and gives its name. The client is pointed at
    // that agent too.
    for (const auto& agent : agents) {
        if (agent.app_id != current_agent_.first) continue;
        current_agent_ = {agent.app_id, agent.name};
        tessal->set_current_agent(agent.app_id);
        co_return;
    }
    // Reached also when the server returns an empty list: the agent falls back to no_agent(), and
    // both the stored default and the client's agent are cleared.
    logger_->warn("配置的默认智能体 '{}' 不存在，回退到智能问答并清理配置", current_agent_.first);
    current_agent_ = dialogs::no_agent();
    config_manager_.set_default_app("");
    tessal->set_current_agent("");
}

asio::awaitable<void> IntelligentTerminal::show_agent_selection() {
    auto client = get_llm_client();
    auto* tessal = ChatClientAccess::framework(client);
    // The no-agent entry always comes first, so resize(1) below can drop just the fetched entries.
    // A non-framework client gets only this one entry.
    std::vector<dialogs::AgentPair> agents{dialogs::no_agent()};
    std::exception_ptr error;
    try {
        if (tessal) {
            const auto listed = co_await tessal->get_available_agents();
            // Server entries with an empty id or an empty name are left out of the list.
            for (const auto& agent : listed)
                if (!agent.app_id.empty() && !agent.name.empty())
                    agents.emplace_back(agent.app_id, agent.name);
        }
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        runtime::rethrow_if_cancelled(error);
        agents.resize(1);
        logger_->warn("获取智能体列表失败，使用默认选项: {}", error_what(error));
    }
    // The dialog gets a function reading the stack's row count when it is called, rather than a
    // number fixed now.
    ui::ScreenStack* stack = &shell_.screens();
    auto make = [this, agents, stack](Dismiss<dialogs::AgentPair> done) {
        return dialogs::AgentSelectionDialog(
            agents, std::move(done), current_agent_, [stack] { return stack->rows(); },
            shell_.stylesheet());
    };
    // An empty optional means the dialog was closed without a choice, and then nothing changes.
    const std::optional<dialogs::AgentPair> chosen =
        co_await shell_.show<dialogs::AgentPair>(std::move(make));
    if (chosen) on_agent_selected(*chosen);
}

// current_agent_ is updated even when no framework client exists yet. The conversation is reset
// only when the id changed and a conversation id is already held. Choosing the same id again only
// replaces the stored pair.
void IntelligentTerminal::on_agent_selected(const dialogs::AgentPair& agent) {
    const bool changed = current_agent_.first != agent.first;
    current_agent_ = agent;
    auto* tessal = ChatClientAccess::framework(clients_.current());
    if (!tessal) return;
    tessal->set_current_agent(agent.first);
    if (!changed || tessal->conversation_manager().get_conversation_id().empty()) return;
    tessal->reset_conversation();
    // A question of the conversation just dropped can no longer be answered.
    if (mcp_->widget_shown()) mcp_->restore_normal_input();
    logger_->info("智能体已变更，已重置会话");
    try {
        // The notice is styled with MCP_PROGRESS_CLASS and followed by a blank line. A failure
        // while showing it is only logged, and the agent change stands.
        output_->append(std::make_shared<MarkdownOutput>(
            _("Agent changed, conversation has been reset"), shell_.stylesheet(), nullptr,
            std::string(MCP_PROGRESS_CLASS)));
        append_plain("");
        stream_.scroll_to_end_now();
    } catch (const std::exception& e) {
        log::log_exception(logger_, "显示智能体变更提示失败", e);
    }
}

} // namespace zelto::app
