// The nine steps of a deployment run, in order; the first that fails ends the run.

#include "i18n/manager.hpp"
#include "runtime/task_set.hpp"
#include "services/deployment/agent_manager.hpp"
#include "services/deployment/opencode.hpp"
#include "services/deployment/readiness.hpp"
#include "services/deployment/repository.hpp"
#include "services/deployment/service.hpp"
#include "services/deployment/system_checks.hpp"

#include <sys/stat.h>

namespace zelto::services::deployment {

using i18n::_;

namespace {

// Mode for the config template and its backup when the template's own bits cannot be read, for
// example when it is missing or is not a regular file.
constexpr mode_t TEMPLATE_FILE_MODE = 0644;

// The permission bits of the file at `path`, not following a link; `fallback` when unknown.
mode_t file_mode_or(const std::filesystem::path& path, mode_t fallback) {
    // Uses lstat rather than stat, so a link at the path gives the fallback instead of its
    // target's bits. The mask keeps the permission, setuid, setgid and sticky bits, so 0100600
    // becomes 0600.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return fallback;
    return st.st_mode & 07777;
}

// A system file the configuration step must write; `failure` with the reason otherwise.
void write_or_raise(const DeploymentEnvironment& env, const std::filesystem::path& path,
                    std::string_view content, mode_t mode, std::string_view failure) {
    // Rewraps any failure as std::runtime_error carrying the translated `failure` id with the
    // original reason as {error}, so the caller's single catch can log it.
    try {
        write_system_file(env, path, content, mode);
    } catch (const std::exception& e) {
        throw std::runtime_error(i18n::_(failure, {{"error", e.what()}}));
    }
}

} // namespace

// Each step reports through `progress` and returns false on failure, and the first false ends the
// run before later steps start. total_steps is set first so every step begun counts against nine.
// Steps 5 and 8 open no step here.
asio::awaitable<bool> DeploymentService::run_steps(const DeploymentConfig& config,
                                                   Progress& progress) {
    state_.total_steps = TOTAL_STEPS;
    progress.begin_step(1, _("检查系统环境"), _("正在检查系统环境..."));
    if (!co_await check_environment(progress)) co_return false;

    progress.begin_step(2, _("配置 VRAK 软件源"), _("正在配置 update-VRAK 软件源..."));
    if (!co_await setup_vrak_repo(env_, progress)) co_return false;

    // Steps 3, 4 and 7 run packaged installer scripts through run_installer_script, which opens
    // the step itself and turns a script's exception into a logged false.
    if (!co_await run_installer_script(3, _("检查系统环境"), _("正在执行系统环境检查..."),
                                       resources_.env_check_script(), _("环境检查脚本"),
                                       i18n::N_("✗ 环境检查失败: {error}"), progress))
        co_return false;
    if (!co_await run_installer_script(4, _("安装依赖组件"), _("正在安装后端依赖组件..."),
                                       resources_.install_dependency_script(), _("依赖安装脚本"),
                                       i18n::N_("✗ 依赖安装失败: {error}"), progress))
        co_return false;

    // Step 5 is awaited but no result is tested, so only an exception from it can stop the run
    // here.
    co_await install_opencode_step(env_, progress);

    progress.begin_step(6, _("更新配置文件"), _("正在更新配置文件..."));
    if (!co_await generate_config_files(progress)) co_return false;

    if (!co_await run_installer_script(7, _("初始化配置和服务"), _("正在初始化配置和启动服务..."),
                                       resources_.init_config_script(), _("配置初始化脚本"),
                                       i18n::N_("✗ 配置初始化失败: {error}"), progress))
        co_return false;

    if (!co_await register_llm_models_step(env_, config, progress)) co_return false;

    progress.begin_step(9, _("初始化 Agent 服务"), _("正在初始化 Agent 和 MCP 服务..."));
    co_return co_await run_agent_init(progress);
}

// Three checks run in order, each stopping at the first miss with its own message: the
// distribution, the installer resources, then password-less sudo, which is the only one that runs
// a command.
asio::awaitable<bool> DeploymentService::check_environment(Progress& progress) {
    if (!detect_tarnix()) {
        progress.log(_("✗ 错误: 仅支持 Tarnix 操作系统"));
        co_return false;
    }
    progress.log(_("✓ 检测到 Tarnix 操作系统"));
    if (!resources_.check_installer_available()) {
        progress.log(_("✗ 错误: zelto-assistant-installer 包未安装或资源缺失"));
        progress.log(_("请先安装: sudo dnf install -y zelto-assistant-installer"));
        co_return false;
    }
    progress.log(_("✓ zelto-assistant-installer 资源可用"));
    const bool has_sudo = co_await check_sudo_privileges();
    if (!has_sudo) {
        progress.log(_("✗ 错误: 需要管理员权限"));
        co_return false;
    }
    progress.log(_("✓ 具有管理员权限"));
    co_return true;
}

asio::awaitable<bool>
DeploymentService::run_installer_script(int number, std::string step_name, std::string opening_line,
                                        const std::filesystem::path& script, std::string name,
                                        std::string_view failure, Progress& progress) {
    progress.begin_step(number, std::move(step_name), opening_line);
    try {
        co_return co_await scripts_.run(script, name, progress);
    } catch (const std::exception& e) {
        // A cancelled run rethrows so the awaiting task ends, rather than reporting an ordinary
        // step failure.
        if (cancelled()) throw;
        progress.log(_(failure, {{"error", e.what()}}));
        co_return false;
    }
}

asio::awaitable<bool> DeploymentService::generate_config_files(Progress& progress) {
    try {
        const auto template_path = resources_.config_template();
        const std::string original =
            DeploymentResourceManager::get_template_content(template_path);
        const std::string updated = DeploymentResourceManager::update_toml_values(original);
        // Written by this process rather than "sudo cp" and "sudo tee", which would follow a
        // link planted at either path.
        const mode_t mode = file_mode_or(template_path, TEMPLATE_FILE_MODE);
        // The backup holds the unmodified text and is written before the template, so a failed
        // rewrite leaves the previous contents recoverable. Both files take the template's current
        // mode, so 0600 stays 0600, with 0644 used when the mode cannot be read.
        write_or_raise(env_, template_path.string() + ".backup", original, mode,
                       i18n::N_("备份 config.toml 文件失败: {error}"));
        write_or_raise(env_, template_path, updated, mode,
                       i18n::N_("写入 config.toml 文件失败: {error}"));
        progress.log(_("✓ 更新 config.toml 配置文件"));
        co_return true;
    } catch (const std::exception& e) {
        if (cancelled()) throw;
        progress.log(_("✗ 更新配置文件失败: {error}", {{"error", e.what()}}));
        co_return false;
    }
}

asio::awaitable<bool> DeploymentService::run_agent_init(Progress& progress) {
    AgentManager agents(env_);
    // SKIPPED, reported when the agent packages are unavailable, still counts as success. FAILED,
    // and any status the switch does not list, fall through to the failure line.
    const AgentInitStatus status = co_await agents.initialize_agents(state_, progress.callback());
    switch (status) {
    case AgentInitStatus::SUCCESS:
        progress.log(_("✓ Agent 初始化完成"));
        co_return true;
    case AgentInitStatus::SKIPPED:
        progress.log(_("⚠ Agent 初始化已跳过（RPM 包不可用），但部署将继续进行"));
        co_return true;
    case AgentInitStatus::FAILED:
        break;
    }
    progress.log(_("✗ Agent 初始化失败"));
    co_return false;
}

} // namespace zelto::services::deployment
