/*
 * Runs the LLM configuration tool for the superuser and restarts the kelvane service when the tool
 * reports a change. llm_config checks for a terminal, then for effective user id 0, and then runs
 * LLMConfigApp on one io_context. Only when config_result is true does it restart the service
 * through systemctl on a second loop, driven by run_to_end. restart_kelvane_service turns a
 * missing systemctl, a start error or a non-zero exit into a RestartResult that carries a message,
 * and closing_line picks the final line from that result. The exit status is 1 for a missing
 * terminal, missing permission, interruption or an exception, and 0 otherwise, even when the
 * restart fails.
 */
#include "programs/llm_config.hpp"

#include "app/shell/error_text.hpp"
#include "app/llm_config/llm_config_app.hpp"
#include "config/manager.hpp"
#include "i18n/manager.hpp"
#include "platform/text.hpp"
#include "programs/run_to_end.hpp"
#include "programs/terminal.hpp"
#include "runtime/task_set.hpp"

#include <iostream>
#include <system_error>
#include <unistd.h>

namespace zelto::programs {

namespace asio = boost::asio;
using i18n::_;

namespace {

const char* const LOGGER_NAME = "tool.qz_llm_config";

// Returns platform::trim's result as an owned string; it is used to pick the first non-empty text
// among stderr and stdout.
std::string trimmed(const std::string& text) {
    return std::string(platform::trim(text));
}

} // namespace

PermissionCheck check_admin_permission(uid_t effective_uid) {
    // Allowed with no errors; otherwise the two lines give the reason and the sudo hint that
    // llm_config prints under its heading.
    if (effective_uid == 0) return {true, {}};
    return {false, {_("需要管理员权限才能管理 LLM 配置"), _("请使用 'sudo zelto llm' 运行")}};
}

asio::awaitable<RestartResult> restart_kelvane_service(runtime::CommandRunner& runner,
                                                       log::Logger logger) {
    runtime::CommandResult result;
    std::exception_ptr error;
    runtime::Command command;
    // argv[0] has no slash, so the runner looks systemctl up on the search path.
    command.argv = std::vector<std::string>{"systemctl", "restart", "kelvane"};
    try {
        result = co_await runner.run(std::move(command));
    } catch (const std::system_error& e) {
        // The runner looks the program up on the search path: ENOENT means it is not there.
        if (e.code() == std::errc::no_such_file_or_directory)
            co_return RestartResult{false, _("未找到 systemctl，跳过重启后端服务")};
        // Kept for the code below, so that both catch clauses share a single path for logging and
        // reporting.
        error = std::current_exception();
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        // Runs before logging; whatever it rethrows leaves this coroutine instead of becoming a
        // RestartResult.
        runtime::rethrow_if_cancelled(error);
        log::log_exception(logger, "重启后端服务失败", error);
        co_return RestartResult{false,
                                _("重启后端失败: {error}", {{"error", app::error_what(error)}})};
    }
    // A non-zero exit is reported, not thrown. The details are stderr, else stdout, else the bare
    // code: for example, exit 5 with no output gives "5".
    if (result.exit_code == 0) co_return RestartResult{true, _("已重启后端服务")};
    std::string details = trimmed(result.err);
    if (details.empty()) details = trimmed(result.out);
    if (details.empty()) details = std::to_string(result.exit_code);
    logger->warn("systemctl restart kelvane 失败: {}", details);
    co_return RestartResult{false, _("重启后端失败: {error}", {{"error", details}})};
}

std::string closing_line(const RestartResult& restart) {
    if (restart.success) return _("✓ LLM 配置管理完成");
    return _("⚠ The configuration was saved, but the service was not restarted: restart it by "
             "hand with \"sudo systemctl restart kelvane\".");
}

int llm_config(config::ConfigManager& config) {
    auto logger = log::get_logger(LOGGER_NAME);
    try {
        log::setup_logging(config.get_log_level());
        log::disable_console_output();
        logger->info("启动 LLM 配置工具");
        // Without a terminal nothing else matters: one line, as for the chat interface.
        if (!has_terminal()) {
            std::cerr << _("The full-screen interface needs a terminal.") << "\n";
            return 1;
        }
        // geteuid() is used, so the check passes under sudo even when the real uid is not 0.
        const PermissionCheck permission = check_admin_permission(::geteuid());
        if (!permission.allowed) {
            std::cerr << _("错误：无法启动 LLM 配置工具") << "\n";
            for (const auto& text : permission.errors)
                std::cerr << "  - " << text << "\n";
            return 1;
        }
        asio::io_context io;
        bool changed = false;
        {
            app::ShellOptions options;
            options.logger_name = LOGGER_NAME;
            app::Shell shell(io, std::move(options));
            app::llm_config::LLMConfigApp tool(shell, config);
            tool.run();
            // An interrupted tool exits with 1, unlike backend_init, which returns 0 for an
            // interruption.
            if (tool.interrupted()) {
                std::cerr << "\n" << _("配置已取消") << "\n";
                return 1;
            }
            changed = tool.config_result();
        }
        if (!changed) {
            std::cout << _("LLM 配置管理已退出") << "\n";
            return 0;
        }
        // A loop of its own: what the screens left behind is not waited for.
        asio::io_context restart_io;
        runtime::ProcessRunner runner;
        // Any exception the coroutine does not turn into a RestartResult is rethrown here by
        // run_to_end and reaches the catch below.
        const RestartResult restart =
            run_to_end(restart_io, restart_kelvane_service(runner, logger));
        (restart.success ? std::cout : std::cerr) << restart.message << "\n";
        (restart.success ? std::cout : std::cerr) << closing_line(restart) << "\n";
        return 0;
    } catch (const std::exception& e) {
        log::log_exception(logger, "LLM 配置工具发生异常", e);
        std::cerr << _("错误：{error}", {{"error", e.what()}}) << "\n";
        return 1;
    }
}

} // namespace zelto::programs
