/*
 * Repairs the user's configuration, then runs the deployment assistant on an io_context of its own
 * and reports how it ended. backend_init sets up logging and validates the configuration before
 * anything else, so the file is updated even when the terminal check fails. run_assistant builds a
 * Shell and an InitContext, gives the context a factory for the deployment environment, and runs
 * DeploymentApp until it returns. It hands back the context's outcome and sets the caller's
 * interrupted flag. A std::runtime_error becomes a printed message and status 1, while any other
 * std::exception is logged and rethrown.
 */
#include "programs/backend_init.hpp"

#include "app/init/deployment_app.hpp"
#include "config/manager.hpp"
#include "i18n/manager.hpp"
#include "log/manager.hpp"
#include "platform/paths.hpp"
#include "programs/terminal.hpp"
#include "runtime/command_runner.hpp"
#include "ui/sanitize.hpp"

#include <boost/asio/io_context.hpp>
#include <iostream>
#include <unistd.h>

namespace zelto::programs {

namespace asio = boost::asio;
using i18n::_;

namespace {

const char* const LOGGER_NAME = "tool.qz_backend_init";

// The assistant on a loop of its own; what it ended with.
std::string run_assistant(bool& interrupted) {
    // The environment factory captures io and runner by reference; both are declared before the
    // shell, context and assistant, so they are destroyed after them.
    asio::io_context io;
    runtime::ProcessRunner runner;
    app::ShellOptions options;
    options.logger_name = LOGGER_NAME;
    app::Shell shell(io, std::move(options));
    app::init::InitContext context(shell);
    // The machine-wide template lies below the system root, as every path of a deployment.
    context.config_paths.global_template =
        platform::below_root(platform::system_root(), context.config_paths.global_template);
    app::init::use_live_defaults(context);
    // True only when the effective user id is 0, as under sudo.
    context.is_root = ::geteuid() == 0;
    // Copied out of the context so that the lambda holds its own clock rather than a reference
    // into the context.
    auto clock = context.clock;
    context.environment = [&io, &runner, clock] {
        return services::deployment::make_environment(io.get_executor(), runner, clock);
    };
    app::init::DeploymentApp assistant(context);
    assistant.run();
    interrupted = assistant.interrupted();
    return context.outcome;
}

} // namespace

int backend_init(config::ConfigManager& config) {
    auto logger = log::get_logger(LOGGER_NAME);
    try {
        log::setup_logging(config.get_log_level());
        log::disable_console_output();
        logger->info("检查配置文件...");
        logger->info(config.validate_and_update_config() ? "配置文件已更新" : "配置文件检查完成");
        // Checked after the configuration update, so a run without a terminal still repairs the
        // file and then exits with 1.
        if (!has_terminal()) {
            std::cerr << _("The full-screen interface needs a terminal.") << "\n";
            return 1;
        }
        bool interrupted = false;
        const std::string outcome = run_assistant(interrupted);
        // Leaving the assistant early still counts as success (0), and no outcome is printed.
        if (interrupted) {
            logger->warn("用户中断部署");
            return 0;
        }
        logger->info("部署结果: {}", outcome);
        // An empty outcome prints nothing; otherwise the text goes through sanitize_for_terminal
        // first.
        if (!outcome.empty()) std::cout << ui::sanitize_for_terminal(outcome) << "\n";
        return 0;
    } catch (const std::runtime_error& e) {
        log::log_exception(logger, "部署过程中发生错误", e);
        std::cerr << _("错误：{error}", {{"error", ui::sanitize_for_terminal(e.what())}}) << "\n";
        return 1;
    } catch (const std::exception& e) {
        log::log_exception(logger, "未预期的错误", e);
        throw;
    }
}

} // namespace zelto::programs
