// The systemd operations of agent registration: the MCP centre's units and the framework
// unit. Every command is an argument list; unit file names go in as single arguments.

#include "i18n/manager.hpp"
#include "log/manager.hpp"
#include "platform/files.hpp"
#include "platform/text.hpp"
#include "runtime/sleep.hpp"
#include "runtime/task_set.hpp"
#include "services/deployment/agent_manager.hpp"

#include <algorithm>

namespace zelto::services::deployment {

namespace fs = std::filesystem;
using i18n::_;

namespace {

constexpr std::string_view SERVICE_SUFFIX = ".service";
constexpr mode_t UNIT_FILE_MODE = 0644;
// Upper bound passed to read_file when copying a unit file: 1 << 20 bytes, that is 1 MiB.
constexpr std::size_t MAX_UNIT_FILE_BYTES = std::size_t{1} << 20;

// Strips the suffix by length alone, so callers pass only names already checked to end in
// ".service"; for example, "foo.service" gives "foo".
std::string unit_name(const fs::path& file) {
    std::string name = file.filename().string();
    return name.substr(0, name.size() - SERVICE_SUFFIX.size());
}

// Wraps a translated text in the same markup tags that the other messages carry inline.
std::string red(const std::string& text) {
    return "[red]" + text + "[/red]";
}

using i18n::N_;

// What a systemctl step shows (message ids, translated when shown) and logs.
struct StepTexts {
    std::string_view succeeded;
    std::string_view failed; // with {error}: the command's own error text
    std::string_view crashed;
    std::string_view logged; // the log line of a step that could not run
};

// One table per systemctl step, so that report and report_error word success, failure and errors
// the same way for each step.
constexpr StepTexts DAEMON_RELOAD{N_("[green]systemd 配置重新加载成功[/green]"),
                                  N_("[red]systemd 配置重新加载失败: {error}[/red]"),
                                  N_("[red]重新加载 systemd 配置时发生异常[/red]"),
                                  "重新加载 systemd 配置失败"};
constexpr StepTexts KELVANE_STOP{N_("[green]kelvane 服务已停止[/green]"),
                                 N_("[red]停止 kelvane 服务失败: {error}[/red]"),
                                 N_("[red]停止 kelvane 服务时发生异常[/red]"),
                                 "停止 kelvane 服务失败"};
constexpr StepTexts KELVANE_START{N_("[green]kelvane 服务已启动[/green]"),
                                  N_("[red]启动 kelvane 服务失败: {error}[/red]"),
                                  N_("[red]启动 kelvane 服务时发生异常[/red]"),
                                  "启动 kelvane 服务失败"};

// Reports a step's finished command; true on exit status 0.
bool report(const runtime::CommandResult& result, const StepTexts& texts, Progress& progress) {
    // Success depends on the exit status alone; a failure fills {error} from error_text of the
    // result.
    if (result.exit_code == 0) {
        progress.log(_(texts.succeeded));
        return true;
    }
    progress.log(_(texts.failed, {{"error", error_text(result)}}));
    return false;
}

// Reports a step that could not run; a cancellation goes on.
void report_error(const std::exception& e, const StepTexts& texts, Progress& progress) {
    // The bare throw rethrows the exception being handled, so this may be called only from inside
    // a catch block; a cancellation escapes before anything is logged.
    if (cancelled()) throw;
    log::log_exception(agent_logger(), texts.logged, e);
    progress.log(_(texts.crashed));
}

} // namespace

// Lists the candidate unit files of service_dir(). nullopt means there is nothing to do, either
// because there is no directory or no usable file, and callers then succeed without acting.
// `operation` is only the text inserted into the skip messages.
std::optional<std::vector<fs::path>> AgentManager::get_service_files(const std::string& operation,
                                                                     Progress& progress) {
    std::error_code ec;
    if (!fs::is_directory(service_dir(), ec)) {
        agent_logger()->warn("服务配置目录不存在: {}", service_dir().string());
        progress.log(_("[yellow]服务配置目录不存在: {dir}，跳过{operation}[/yellow]",
                       {{"dir", service_dir().string()}, {"operation", operation}}));
        return std::nullopt;
    }
    std::vector<fs::path> files;
    // An error opening the directory goes to `ec` rather than throwing, so an unopenable directory
    // yields no files.
    for (const auto& entry : fs::directory_iterator(service_dir(), ec)) {
        const std::string name = entry.path().filename().string();
        // A bare ".service" would leave an empty unit name, so it is skipped along with non-unit
        // files.
        if (!name.ends_with(SERVICE_SUFFIX) || name.size() == SERVICE_SUFFIX.size()) continue;
        // A leading dash is refused so that no name can be read by systemctl as an option. These
        // names are reported, while non-unit files are skipped silently.
        if (!is_safe_path_name(name) || name.starts_with("-")) {
            agent_logger()->warn("忽略不安全的服务文件名: {}", name);
            progress.log(_("[yellow]忽略不安全的名称: {name}[/yellow]", {{"name", name}}));
            continue;
        }
        files.push_back(entry.path());
    }
    if (files.empty()) {
        progress.log(
            _("[yellow]未找到服务配置文件，跳过{operation}[/yellow]", {{"operation", operation}}));
        return std::nullopt;
    }
    return files;
}

// Copies each listed unit into the systemd unit directory. An UnsafePathError aborts the whole
// install by rethrowing; any other failure is logged and the next file is tried. systemd is
// reloaded only when at least one copy worked, and a failed reload fails the install. If nothing
// was copied, the install succeeds without reloading.
asio::awaitable<bool> AgentManager::install_service_files(Progress& progress) {
    progress.log(_("[cyan]安装 systemd 服务文件...[/cyan]"));
    auto files = get_service_files(_("服务文件安装"), progress);
    if (!files) co_return true;
    int copied = 0;
    for (const auto& file : *files) {
        const std::string name = file.filename().string();
        progress.log(_("  [blue]复制服务文件: {name}[/blue]", {{"name", name}}));
        try {
            // Copied by this process rather than "sudo cp", which would follow a link planted
            // at the unit's place.
            write_system_file(env_, env_.path(SYSTEMD_UNIT_DIR) / name,
                              platform::read_file(file, MAX_UNIT_FILE_BYTES), UNIT_FILE_MODE);
            progress.log(_("    [green]{name} 复制成功[/green]", {{"name", name}}));
            ++copied;
        } catch (const UnsafePathError& e) {
            progress.log(_("    [red]{name} 复制失败: {error}[/red]",
                           {{"name", name}, {"error", e.what()}}));
            throw;
        } catch (const std::exception& e) {
            log::log_exception(agent_logger(), "复制服务文件失败: " + name, e);
            progress.log(_("    [red]{name} 复制失败: {error}[/red]",
                           {{"name", name}, {"error", e.what()}}));
        }
    }
    if (copied > 0) {
        const bool reloaded = co_await reload_systemd_daemon(progress);
        if (!reloaded) co_return false;
        progress.log(
            _("[green]成功安装 {count} 个服务文件[/green]", {{"count", std::to_string(copied)}}));
    }
    co_return true;
}

// Returns report's verdict on the reload; an error other than cancellation is logged and gives
// false.
asio::awaitable<bool> AgentManager::reload_systemd_daemon(Progress& progress) {
    progress.log(_("[cyan]重新加载 systemd 配置...[/cyan]"));
    try {
        co_return report(co_await env_.runner.run(sudo_command("systemctl", "daemon-reload")),
                         DAEMON_RELOAD, progress);
    } catch (const std::exception& e) {
        report_error(e, DAEMON_RELOAD, progress);
    }
    co_return false;
}

// Requires the run script to exist, then stops any still-active units named by the service files,
// then runs the script with bash. stderr is merged into stdout so the output logged on a non-zero
// exit includes error text.
asio::awaitable<bool> AgentManager::start_mcp_servers(Progress& progress) {
    progress.log(_("[cyan]启动 MCP Server 进程...[/cyan]"));
    std::error_code ec;
    if (!fs::exists(run_script_path(), ec)) {
        progress.log(
            _("[red]MCP 启动脚本不存在: {path}[/red]", {{"path", run_script_path().string()}}));
        co_return false;
    }
    co_await cleanup_old_mcp_processes();
    const std::string script = run_script_path().string();
    progress.log(_("  [blue]执行命令: {cmd}[/blue]", {{"cmd", "bash " + script}}));
    try {
        // Built from an argument list, so a script path with spaces stays a single argument to
        // bash.
        auto command = command_of({"bash", script});
        command.merge_stderr = true;
        auto result = co_await env_.runner.run(std::move(command));
        if (result.exit_code == 0) {
            progress.log(_("[green]MCP Server 启动脚本执行成功[/green]"));
            co_return true;
        }
        progress.log(_("[red]MCP Server 启动脚本执行失败 (返回码: {code})[/red]",
                       {{"code", std::to_string(result.exit_code)}}));
        agent_logger()->error("MCP Server 启动脚本执行失败: bash {}\n{}", script,
                              output_line(result.out));
    } catch (const std::exception& e) {
        if (cancelled()) throw;
        log::log_exception(agent_logger(), "执行 MCP Server 启动脚本失败", e);
        progress.log(red(_("执行 MCP Server 启动脚本失败")));
    }
    co_return false;
}

// Uses the same name filter as get_service_files but reports nothing, and simply returns when the
// directory is missing.
asio::awaitable<void> AgentManager::cleanup_old_mcp_processes() {
    std::error_code ec;
    if (!fs::is_directory(service_dir(), ec)) co_return;
    for (const auto& entry : fs::directory_iterator(service_dir(), ec)) {
        const std::string name = entry.path().filename().string();
        if (name.ends_with(SERVICE_SUFFIX) && is_safe_path_name(name) && !name.starts_with("-"))
            co_await stop_service(unit_name(entry.path()));
    }
}

// Best effort: stops the unit only if is-active prints "active", ignores the stop's exit status,
// and logs any non-cancel error at debug level only.
asio::awaitable<void> AgentManager::stop_service(const std::string& unit) {
    try {
        auto status = co_await env_.runner.run(command_of("systemctl", "is-active", unit));
        if (output_text(status) == "active") {
            co_await env_.runner.run(sudo_command("systemctl", "stop", unit));
            agent_logger()->debug("已停止旧服务: {}", unit);
        }
    } catch (const std::exception& e) {
        if (cancelled()) throw;
        agent_logger()->debug("静默停止服务时发生异常: {}", e.what());
    }
}

asio::awaitable<bool> AgentManager::verify_mcp_services(Progress& progress) {
    progress.log(_("[cyan]验证 MCP Server 服务状态...[/cyan]"));
    auto files = get_service_files(_("服务验证"), progress);
    if (!files) co_return true;
    // Every unit is checked even after one fails, so the final message names all failing units,
    // joined with ", ".
    std::vector<std::string> failed;
    for (const auto& file : *files) {
        const std::string unit = unit_name(file);
        try {
            const bool running = co_await verify_single_service(unit, progress);
            if (!running) failed.push_back(unit);
        } catch (const std::exception& e) {
            if (cancelled()) throw;
            log::log_exception(agent_logger(), "验证服务失败: " + unit, e);
            progress.log(_("    [red]验证 {file} 时发生异常[/red]", {{"file", unit}}));
            failed.push_back(unit);
        }
    }
    if (failed.empty()) {
        progress.log(_("[green]MCP Server 服务验证完成[/green]"));
        co_return true;
    }
    std::string names;
    for (const auto& unit : failed)
        names += (names.empty() ? "" : ", ") + unit;
    agent_logger()->error("关键服务状态异常: {}，停止初始化", names);
    progress.log(_("[red]关键服务状态异常: {services}，停止初始化[/red]", {{"services", names}}));
    co_return false;
}

asio::awaitable<bool> AgentManager::verify_single_service(const std::string& unit,
                                                          Progress& progress) {
    // Each round pauses MCP_CHECK_PAUSE, then reads systemctl status. Running means exit 0 plus
    // "active (running)"; "failed" or "code=exited" means a failed start, and anything without
    // "activating" is an unexpected state. While still activating, the loop waits
    // MCP_ACTIVATING_PAUSE more and retries, giving up after round MCP_ACTIVATING_RECHECKS. With
    // that constant at 2, rounds 0, 1 and 2 run, making three status queries.
    for (int check = 0;; ++check) {
        co_await runtime::sleep_for(env_.clock, MCP_CHECK_PAUSE);
        if (check == 0)
            progress.log(_("  [magenta]检查服务状态: {name}[/magenta]", {{"name", unit}}));
        else
            progress.log(_("    [dim]{name} 重新检查状态... (第 {count} 次)[/dim]",
                           {{"name", unit}, {"count", std::to_string(check)}}));
        // Declared outside the try so the checks below can read it after the call.
        runtime::CommandResult result;
        try {
            result = co_await env_.runner.run(command_of("systemctl", "status", unit));
        } catch (const std::exception& e) {
            if (cancelled()) throw;
            log::log_exception(agent_logger(), "检查服务状态失败: " + unit, e);
            progress.log(_("    [red]检查 {name} 状态失败[/red]", {{"name", unit}}));
            co_return false;
        }
        const std::string status = platform::to_lower(output_line(result.out));
        if (result.exit_code == 0 && status.find("active (running)") != std::string::npos) {
            progress.log(_("    [green]{name} 运行正常[/green]", {{"name", unit}}));
            co_return true;
        }
        // Tested before "activating", so a status line mentioning both counts as a failed start.
        if (status.find("failed") != std::string::npos ||
            status.find("code=exited") != std::string::npos) {
            progress.log(_("    [red]{name} 启动失败[/red]", {{"name", unit}}));
            agent_logger()->error("{} 启动失败: {}", unit, status);
            co_return false;
        }
        if (status.find("activating") == std::string::npos) {
            progress.log(_("    [red]{name} 状态异常[/red]", {{"name", unit}}));
            agent_logger()->error("{} 状态异常: {}", unit, status);
            co_return false;
        }
        if (check == MCP_ACTIVATING_RECHECKS) {
            progress.log(_("    [red]{name} 启动超时 (30秒)[/red]", {{"name", unit}}));
            co_return false;
        }
        co_await runtime::sleep_for(env_.clock, MCP_ACTIVATING_PAUSE);
    }
}

// Only the output is searched for the unit file name; the exit status is ignored, and errors
// propagate to the caller's catch.
asio::awaitable<bool> AgentManager::kelvane_unit_exists() {
    auto listed =
        co_await env_.runner.run(command_of("systemctl", "list-unit-files", "kelvane.service"));
    co_return output_line(listed.out).find("kelvane.service") != std::string::npos;
}

// A missing unit, or one that is not active, counts as success; only a stop that ran and exited
// non-zero, or an error, gives false.
asio::awaitable<bool> AgentManager::stop_kelvane_service(Progress& progress) {
    progress.log(_("[cyan]停止 kelvane 服务...[/cyan]"));
    try {
        if (!co_await kelvane_unit_exists()) {
            progress.log(_("[yellow]kelvane 服务不存在，跳过停止操作[/yellow]"));
            co_return true;
        }
        auto status = co_await env_.runner.run(command_of("systemctl", "is-active", "kelvane"));
        if (output_text(status) != "active") {
            progress.log(_("[green]kelvane 服务未运行，无需停止[/green]"));
            co_return true;
        }
        co_return report(co_await env_.runner.run(sudo_command("systemctl", "stop", "kelvane")),
                         KELVANE_STOP, progress);
    } catch (const std::exception& e) {
        report_error(e, KELVANE_STOP, progress);
    }
    co_return false;
}

asio::awaitable<bool> AgentManager::start_kelvane_service(Progress& progress) {
    progress.log(_("[cyan]启动 kelvane 服务...[/cyan]"));
    try {
        if (!co_await kelvane_unit_exists()) {
            progress.log(_("[yellow]kelvane 服务不存在，跳过启动操作[/yellow]"));
            co_return true;
        }
        const bool started = report(
            co_await env_.runner.run(sudo_command("systemctl", "start", "kelvane")),
            KELVANE_START, progress);
        // The pause follows only a successful start, giving the service time to come up before the
        // caller goes on.
        if (started) co_await runtime::sleep_for(env_.clock, KELVANE_START_PAUSE);
        co_return started;
    } catch (const std::exception& e) {
        report_error(e, KELVANE_START, progress);
    }
    co_return false;
}

} // namespace zelto::services::deployment
