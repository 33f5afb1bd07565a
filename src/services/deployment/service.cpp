/*
 * Drives a deployment end to end and holds its state. It checks prerequisites, points the user's
 * configuration at the local server, runs stop_old_services and then run_steps, and marks state_
 * as running, failed or completed. After a successful run it saves the LLM choice into the user's
 * record and writes the machine-wide template from that record, keeping any existing npm mirror
 * list. Configuration and template errors are logged, not raised, so they never change the
 * deployment result.
 */
#include "services/deployment/service.hpp"

#include "config/manager.hpp"
#include "i18n/manager.hpp"
#include "log/manager.hpp"
#include "platform/text.hpp"
#include "runtime/task_set.hpp"
#include "services/deployment/opencode.hpp"
#include "services/deployment/system_checks.hpp"

namespace zelto::services::deployment {

using i18n::_;

DeploymentService::DeploymentService(DeploymentEnvironment env)
    : env_(std::move(env))
    , resources_(env_.root)
    , scripts_(env_) {}

bool DeploymentService::detect_tarnix() const {
    return deployment::detect_tarnix(env_);
}

asio::awaitable<bool> DeploymentService::check_sudo_privileges() {
    co_return co_await deployment::check_sudo_privileges(env_);
}

asio::awaitable<std::pair<bool, std::vector<std::string>>>
DeploymentService::check_and_install_dependencies(ProgressCallback callback) {
    // A local state, so the dependency check never touches state_ of a deployment.
    DeploymentState state;
    state.current_step_name = _("检查部署依赖");
    Progress progress(state, callback);
    // Messages are sent only when a caller asked for progress.
    auto log = [&](std::string_view line) {
        if (progress.has_callback()) progress.log(line);
    };
    log(_("正在检查部署环境依赖..."));
    // Checked in order: operating system, then installer package (installing it if missing), then
    // sudo. The first failure returns its message.
    if (!detect_tarnix()) co_return std::pair{false, std::vector{_("仅支持 Tarnix 操作系统")}};
    if (!resources_.check_installer_available()) {
        log(_("缺少 zelto-assistant-installer 包，正在尝试安装..."));
        auto installed = co_await install_installer_package(env_, resources_, callback);
        // A failed installation is returned unchanged, with its own messages.
        if (!installed.first) co_return installed;
    }
    const bool has_sudo = co_await check_sudo_privileges();
    if (!has_sudo)
        co_return std::pair{false, std::vector{_("需要管理员权限，请确保可以使用 sudo")}};
    log(_("✓ 部署环境依赖检查完成"));
    co_return std::pair{true, std::vector<std::string>{}};
}

void DeploymentService::point_user_at_local_server() {
    // Failures are logged and swallowed, so deploy goes on even if the user's record cannot be
    // updated.
    try {
        config::save(env_.config_paths,
                     [&](config::ConfigModel& user) { user.zelto.base_url = env_.framework_url; });
        service_logger()->info("已更新当前用户 Kelvane URL: {}", env_.framework_url);
    } catch (const std::exception& e) {
        log::log_exception(service_logger(), "更新当前用户配置时发生异常", e);
    }
}

asio::awaitable<bool> DeploymentService::deploy(DeploymentConfig config,
                                                ProgressCallback callback) {
    // Runs before state_ is reset, so the user's saved server URL points at env.framework_url
    // before any step reads the configuration.
    point_user_at_local_server();
    Progress progress(state_, std::move(callback));
    try {
        service_logger()->info("开始部署 Kelvane");
        state_.reset();
        state_.is_running = true;
        // Short-circuits: the steps are not run when stopping the old services fails.
        if (!co_await stop_old_services(env_, progress) || !co_await run_steps(config, progress)) {
            state_.is_running = false;
            state_.is_failed = true;
            progress.notify();
            co_return false;
        }
        state_.is_running = false;
        state_.is_completed = true;
        progress.log(_("✓ Kelvane 部署完成！"));
        // Written only after success; its own failures are logged and do not change the result.
        write_global_template(config, progress);
        progress.notify();
        service_logger()->info("部署完成");
        co_return true;
    } catch (const std::exception& e) {
        // Cancellation propagates to the caller, which leaves state_ marked running.
        if (cancelled()) throw;
        log::log_exception(service_logger(), "部署过程中发生错误", e);
        state_.is_running = false;
        state_.is_failed = true;
        state_.error_message = _("部署过程中发生异常");
        progress.log(_("✗ 部署失败"));
        co_return false;
    }
}

void DeploymentService::cancel_deployment() {
    // Logs only when scripts_.cancel() reports that something was stopped.
    if (scripts_.cancel()) service_logger()->info("部署进程已终止");
}

void DeploymentService::write_global_template(const DeploymentConfig& config, Progress& progress) {
    try {
        // The record returned by save, not the deployment config, is the source of the template
        // below.
        const config::ConfigModel user =
            config::save(env_.config_paths, [&](config::ConfigModel& record) {
                record.openai.base_url = config.llm.endpoint;
                record.openai.model = config.llm.model;
                record.openai.api_key = config.llm.api_key;
                std::string chat_model(platform::trim(config.llm.model));
                // Uses the same "default-llm" fallback as model registration, so llm_chat names
                // the id the server was given.
                record.zelto.llm_chat = chat_model.empty() ? "default-llm" : chat_model;
            });

        const auto& template_path = env_.config_paths.global_template;
        config::Json dict = config::global_template_dict(user);
        // The mirror list is read from the existing template before that file is overwritten;
        // without this it would be lost.
        if (const auto mirrors = npm_mirror_list(template_path)) dict["npm_mirrors"] = *mirrors;
        try {
            write_system_file(env_, template_path, config::dump_config(dict),
                              config::GLOBAL_TEMPLATE_MODE);
        } catch (const std::exception& e) {
            log::log_exception(service_logger(), "创建全局配置模板失败", e);
            progress.log(_("⚠ 全局配置模板创建失败，可能影响其他用户使用"));
            // A write failure returns here, so the success message is never logged after it.
            return;
        }
        progress.log(_("✓ 全局配置模板创建成功，其他用户可正常使用"));
    } catch (const std::exception& e) {
        log::log_exception(service_logger(), "创建全局配置模板时发生异常", e);
        progress.log(_("⚠ 配置模板创建异常，可能影响其他用户使用"));
    }
}

} // namespace zelto::services::deployment
