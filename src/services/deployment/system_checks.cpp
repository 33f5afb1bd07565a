/*
 * Answers three questions a deployment asks before changing the machine, using only the
 * environment's path mapping, command runner and clock. The distribution check reads the
 * os-release text, then looks for either release file, then falls back to the platform text. The
 * sudo check runs true through sudo_command and accepts only a zero exit. Stopping old services
 * queries each of three units in turn, pausing after each stop and once more at the end so systemd
 * can settle before later steps.
 */
#include "services/deployment/system_checks.hpp"

#include "log/manager.hpp"
#include "platform/files.hpp"
#include "platform/text.hpp"
#include "runtime/sleep.hpp"
#include "runtime/task_set.hpp"

#include <array>

namespace zelto::services::deployment {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr std::array<std::string_view, 3> OLD_UNITS{"qz-runtime", "qz-rag", "kelvane"};
constexpr auto STOP_PAUSE = 1000ms;

// Upper-cases only an ASCII lowercase first letter, so "kelvane" becomes "Kelvane"; an empty name
// is returned as it is.
std::string capitalised(std::string_view name) {
    std::string text(name);
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = char(text[0] - 'a' + 'A');
    return text;
}

} // namespace

bool detect_tarnix(const DeploymentEnvironment& env) {
    // A filesystem or read error ends the check with false without consulting the platform text.
    // The text is lowercased so that "Tarnix" in any case matches.
    try {
        const fs::path os_release = env.path("/etc/os-release");
        if (fs::exists(os_release)) {
            const std::string text = platform::to_lower(platform::read_file(os_release));
            if (text.find("tarnix") != std::string::npos ||
                text.find("morvik cloud kestrova") != std::string::npos)
                return true;
        }
        if (fs::exists(env.path("/etc/Tarnix-release")) || fs::exists(env.path("/etc/kvr-release")))
            return true;
    } catch (const std::exception& e) {
        service_logger()->warn("检测操作系统时发生错误: {}", e.what());
        return false;
    }
    return platform::to_lower(env.platform_text).find("tarnix") != std::string::npos;
}

asio::awaitable<bool> check_sudo_privileges(const DeploymentEnvironment& env) {
    try {
        auto result = co_await env.runner.run(sudo_command("true"));
        co_return result.exit_code == 0;
    } catch (const std::system_error& e) {
        if (cancelled()) throw;
        service_logger()->warn("检查 sudo 权限失败: {}", e.what());
        co_return false;
    }
}

asio::awaitable<bool> stop_old_services(const DeploymentEnvironment& env,
                                        const Progress& progress) {
    for (std::string_view unit_name : OLD_UNITS) {
        const std::string unit(unit_name);
        try {
            auto status_result =
                co_await env.runner.run(command_of("systemctl", "is-active", unit));
            const std::string status = output_text(status_result);
            // Only exit 0 with exactly "active" stops the unit. "inactive" and "failed" are logged
            // as not running, and any other status, such as "activating", only draws a warning.
            if (status_result.exit_code == 0 && status == "active") {
                progress.notify();
                auto stopped =
                    co_await env.runner.run(sudo_command("systemctl", "stop", unit));
                if (stopped.exit_code == 0)
                    service_logger()->info("旧的 {} 服务已停止", unit);
                else
                    service_logger()->warn("⚠ 停止 {} 服务时出现警告: {}", unit,
                                           error_text(stopped));
                co_await runtime::sleep_for(env.clock, STOP_PAUSE);
            } else if (status == "inactive" || status == "failed") {
                service_logger()->info("✓ 没有发现运行中的 {} 服务", unit);
            } else {
                service_logger()->warn("{} 服务状态: {}", capitalised(unit), status);
            }
        } catch (const std::system_error& e) {
            if (cancelled()) throw;
            service_logger()->warn("检查 {} 服务状态时发生错误: {}", unit, e.what());
        } catch (const runtime::CommandTimeout& e) {
            service_logger()->warn("检查 {} 服务状态时发生错误: {}", unit, e.what());
        } catch (const std::exception& e) {
            if (cancelled()) throw;
            log::log_exception(service_logger(), "处理 " + unit + " 服务时发生异常", e);
            co_return false;
        }
    }
    co_await runtime::sleep_for(env.clock, STOP_PAUSE);
    co_return true;
}

} // namespace zelto::services::deployment
