/*
 * Installs the installer package with dnf through non-prompting sudo, and runs deployment scripts
 * as root while streaming their output into progress. install_installer_package keeps a short tail
 * of the output to explain a failure, and after a zero exit it still checks that the resources
 * appeared. ScriptRunner::run wraps run_script and turns any non-cancellation exception into a
 * logged false. run_script races the script against a stop-request timer that cancel() fires,
 * refreshing listeners with a heartbeat meanwhile.
 */
#include "services/deployment/installer.hpp"

#include "i18n/manager.hpp"
#include "log/manager.hpp"
#include "runtime/heartbeat.hpp"
#include "runtime/task_set.hpp"

#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <deque>

namespace zelto::services::deployment {

namespace fs = std::filesystem;
using i18n::_;
using namespace std::chrono_literals;

namespace {

// Only this many last lines of the merged output go into the failure message.
constexpr std::size_t INSTALL_OUTPUT_TAIL = 5;
constexpr auto HEARTBEAT_PERIOD = 1000ms;

// Clears the runner's pointer to the stop request when the script's frame ends, however it
// ends.
struct ForgetOnExit {
    // This refers to ScriptRunner's own member, so clearing it makes a later cancel() return false
    // instead of touching a timer that no longer exists.
    asio::steady_timer*& request;
    ~ForgetOnExit() { request = nullptr; }
};

} // namespace

asio::awaitable<std::pair<bool, std::vector<std::string>>>
install_installer_package(const DeploymentEnvironment& env, DeploymentResourceManager& resources,
                          const ProgressCallback& callback) {
    // A private state; without a callback, log() records nothing, so the install runs silently.
    DeploymentState state;
    Progress progress(state, callback);
    auto log = [&](std::string_view line) {
        if (progress.has_callback()) progress.log(line);
    };
    log(_("正在安装 zelto-assistant-installer..."));
    try {
        auto install = sudo_command("dnf", "install", "-y", INSTALLER_PACKAGE);
        install.merge_stderr = true;
        std::deque<std::string> output;
        auto result = co_await stream_lines(env.runner, std::move(install), [&](const auto& line) {
            output.push_back(line);
            if (output.size() > INSTALL_OUTPUT_TAIL) output.pop_front();
            log(_("安装: {line}", {{"line", line}}));
        });
        // A zero exit is not enough on its own: resources still missing make the install a failure
        // with its own message.
        if (result.exit_code == 0) {
            if (!resources.check_installer_available())
                co_return std::pair{
                    false, std::vector{_("zelto-assistant-installer 安装后资源文件仍然缺失")}};
            log(_("✓ zelto-assistant-installer 安装成功"));
            co_return std::pair{true, std::vector<std::string>{}};
        }
        std::vector<std::string> messages{_("安装 zelto-assistant-installer 失败")};
        if (!output.empty()) {
            messages.push_back(_("安装输出:"));
            messages.insert(messages.end(), output.begin(), output.end());
        }
        co_return std::pair{false, std::move(messages)};
    } catch (const std::exception& e) {
        // Cancellation is rethrown so the awaiting task stops; any other exception becomes a
        // failure result carrying its text.
        if (cancelled()) throw;
        log::log_exception(service_logger(), "安装 zelto-assistant-installer 时发生异常", e);
        co_return std::pair{false,
                            std::vector{_("安装过程中发生异常: {error}", {{"error", e.what()}})}};
    }
}

asio::awaitable<bool> ScriptRunner::run(const fs::path& script, const std::string& name,
                                        Progress& progress) {
    try {
        // Any exception other than cancellation, from the file check to the runner, ends here as a
        // logged false.
        co_return co_await run_script(script, name, progress);
    } catch (const std::exception& e) {
        if (cancelled()) throw;
        log::log_exception(service_logger(), "运行脚本失败: " + script.string(), e);
        progress.log(_("✗ 运行{name}时发生错误: {error}", {{"name", name}, {"error", e.what()}}));
        co_return false;
    }
}

asio::awaitable<bool> ScriptRunner::run_script(const fs::path& script, const std::string& name,
                                               Progress& progress) {
    // A missing script is reported and fails before sudo is started.
    if (!fs::exists(script)) {
        progress.log(_("✗ 脚本文件不存在: {path}", {{"path", script.string()}}));
        co_return false;
    }
    // The script runs by its file name from its own directory, so relative paths inside it resolve
    // next to it.
    auto command = sudo_command("bash", script.filename().string());
    command.cwd = script.parent_path();
    command.merge_stderr = true;

    // cancel() ends this wait, and the group then ends the script.
    asio::steady_timer stop_request(env_.executor, asio::steady_timer::time_point::max());
    stop_request_ = &stop_request;
    const ForgetOnExit forget{stop_request_};

    auto script_run = [&]() -> asio::awaitable<runtime::CommandResult> {
        // wait_for_one completes when either operation finishes and cancels the other; order[0] is
        // 0 when the script finished first and 1 for the stop request.
        auto [order, run_error, result, stop_error] =
            co_await asio::experimental::make_parallel_group(
                asio::co_spawn(env_.executor,
                               stream_lines(env_.runner, std::move(command),
                                            [&](const std::string& line) { progress.log(line); }),
                               asio::deferred),
                stop_request.async_wait(asio::deferred))
                .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
        // A stop request becomes an operation_aborted error thrown to run()'s handler.
        if (order[0] == 1) throw boost::system::system_error(asio::error::operation_aborted);
        if (run_error) std::rethrow_exception(run_error);
        co_return std::move(result);
    };
    runtime::CommandResult result;
    // The heartbeat resends the state every second, so a listener keeps hearing from the run while
    // the script prints nothing.
    if (progress.has_callback())
        result = co_await runtime::with_heartbeat(script_run(), HEARTBEAT_PERIOD,
                                                  [&]() -> asio::awaitable<void> {
                                                      progress.notify();
                                                      co_return;
                                                  });
    else
        result = co_await script_run();

    // Only exit code 0 counts as success; any other code is logged.
    if (result.exit_code == 0) {
        progress.log(_("✓ {name}执行成功", {{"name", name}}));
        co_return true;
    }
    progress.log(_("✗ {name}执行失败，返回码: {code}",
                   {{"name", name}, {"code", std::to_string(result.exit_code)}}));
    co_return false;
}

// Returns false when no script is running or the timer's cancel throws. True means only that the
// stop was requested, not that the script has already ended.
bool ScriptRunner::cancel() {
    if (!stop_request_) return false;
    try {
        stop_request_->cancel();
    } catch (const std::exception& e) {
        service_logger()->warn("终止部署进程时发生错误: {}", e.what());
        return false;
    }
    return true;
}

} // namespace zelto::services::deployment
