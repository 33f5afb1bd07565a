/*
 * Runs the agent-selection sub-command: it refuses to start without a terminal or with a backend
 * other than Kelvane, fetches the agent list on a private io_context, finds the configured default
 * in it, shows the full-screen selector, then stores and reports the choice. get_agent_list puts
 * the no-agent entry first, so the list is never empty, and a failed fetch shrinks it back to that
 * entry. The same io_context first drives the fetch through run_to_end and then the selector's
 * shell, one after the other.
 */
#include "programs/agent_selector.hpp"

#include "app/agent_selector/agent_selector_app.hpp"
#include "app/chat/client_access.hpp"
#include "app/shell/error_text.hpp"
#include "backend/factory.hpp"
#include "backend/tessal/client.hpp"
#include "i18n/manager.hpp"
#include "programs/run_to_end.hpp"
#include "programs/terminal.hpp"
#include "runtime/task_set.hpp"
#include "ui/sanitize.hpp"

#include <algorithm>
#include <iostream>

namespace zelto::programs {

namespace asio = boost::asio;
using i18n::_;

namespace {

const char* const LOGGER_NAME = "tool.select_agent";

// The name a user reads: the no-agent entry's in their language. The server chose the others:
// printed after the screen is gone, they must not reach the terminal as controls.
std::string shown_name(const AgentPair& agent) {
    // An empty id marks the no-agent entry, so its label comes from the translation rather than
    // from the pair.
    return agent.first.empty() ? _("智能问答") : ui::sanitize_for_terminal(agent.second);
}

} // namespace

asio::awaitable<std::vector<AgentPair>>
get_agent_list(config::ConfigManager& store, log::Logger logger, asio::any_io_executor executor) {
    // The no-agent entry goes first: the logged count subtracts it, and resize(1) on failure keeps
    // only it.
    std::vector<AgentPair> agents{app::dialogs::no_agent()};
    std::shared_ptr<backend::LLMClientBase> client;
    std::exception_ptr error;
    try {
        client = backend::BackendFactory::create_client(store, executor);
        // When framework() yields no client, no agents are asked for and the list holds just the
        // no-agent entry.
        if (auto* tessal = app::ChatClientAccess::framework(client)) {
            const auto listed = co_await tessal->get_available_agents();
            for (const auto& agent : listed)
                agents.emplace_back(agent.app_id, agent.name);
        }
        logger->info("成功获取到 {} 个智能体", agents.size() - 1);
    } catch (...) {
        // Stored rather than handled here, so that the client below is closed on both paths; a
        // coroutine cannot co_await inside a catch handler.
        error = std::current_exception();
    }
    if (error) {
        runtime::rethrow_if_cancelled(error);
        logger->warn("获取智能体列表失败，使用默认选项: {}", app::error_what(error));
        // Agents appended before the failure are dropped as well.
        agents.resize(1);
    }
    // Null when create_client itself threw. A failed close only reaches the debug log; the list is
    // still returned.
    if (client) {
        try {
            co_await client->close();
        } catch (const std::exception& e) {
            logger->debug("关闭客户端失败: {}", e.what());
        }
    }
    co_return agents;
}

AgentPair get_current_agent(const config::ConfigManager& store,
                            const std::vector<AgentPair>& agents) {
    const std::string& configured = store.get_default_app();
    const auto found = std::find_if(agents.begin(), agents.end(),
                                    [&](const AgentPair& a) { return a.first == configured; });
    // A configured id the server no longer publishes falls back to the no-agent entry; e.g. a
    // configured "abc" missing from the list yields no_agent().
    return found == agents.end() ? app::dialogs::no_agent() : *found;
}

std::optional<AgentPair> run_agent_selector(asio::io_context& io, std::vector<AgentPair> agents,
                                            AgentPair current) {
    app::ShellOptions options;
    options.logger_name = LOGGER_NAME;
    // The shell runs on the same io_context the fetch used.
    app::Shell shell(io, std::move(options));
    app::AgentSelectorApp selector(shell, std::move(agents), std::move(current));
    return selector.run();
}

void handle_agent_selection(config::ConfigManager& store, const std::optional<AgentPair>& chosen,
                            std::ostream& out) {
    if (!chosen) {
        out << _("已取消选择") << "\n";
        return;
    }
    // The no-agent entry stores an empty id.
    store.set_default_app(chosen->first);
    out << _("✓ 默认智能体已设置为: {name}", {{"name", shown_name(*chosen)}}) << "\n";
    if (!chosen->first.empty())
        out << _("  App ID: {app_id}", {{"app_id", ui::sanitize_for_terminal(chosen->first)}})
            << "\n";
    else
        out << _("  已设置为智能问答模式（无智能体）") << "\n";
}

int select_agent(config::ConfigManager& store) {
    log::setup_logging(store.get_log_level());
    // The console stays free for the selector and the printed result.
    log::disable_console_output();
    auto logger = log::get_logger(LOGGER_NAME);
    // Without a terminal nothing else matters: one line, as for the chat interface.
    if (!has_terminal()) {
        std::cerr << _("The full-screen interface needs a terminal.") << "\n";
        return 1;
    }
    // Checked before any client is created, so no network work happens on a backend that cannot
    // list agents.
    if (store.get_backend() != config::Backend::KELVANE) {
        std::cerr << _("错误: 智能体功能需要使用 Kelvane") << "\n"
                  << _("请先运行以下命令切换后端：") << "\n"
                  << _("  zelto  # 然后按下 Ctrl+S 进入设置界面切换到 Kelvane") << "\n";
        return 1;
    }
    try {
        asio::io_context io;
        std::vector<AgentPair> agents =
            run_to_end(io, get_agent_list(store, logger, io.get_executor()));
        AgentPair current = get_current_agent(store, agents);
        std::optional<AgentPair> chosen = run_agent_selector(io, std::move(agents), current);
        handle_agent_selection(store, chosen, std::cout);
        return 0;
    } catch (const std::exception& e) {
        log::log_exception(logger, "智能体选择功能发生错误", e);
        // The exception text may come from the server, so controls are removed before it reaches
        // the terminal.
        std::cerr << _("错误: {error}", {{"error", ui::sanitize_for_terminal(e.what())}}) << "\n";
        return 1;
    }
}

} // namespace zelto::programs
