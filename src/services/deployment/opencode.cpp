/*
 * Carries out deployment step 5, installing the opencode-ai command with npm.
 * install_opencode_step first checks "which opencode". When it is absent, the step makes sure npm
 * exists, installing nodejs and npm with dnf if needed. It keeps the configured registry if that
 * answers a ping, or else sets the first mirror from the global template that npm accepts. Then it
 * runs "npm install -g opencode-ai" and verifies the command. Failures are logged and the step
 * returns normally, so the deployment goes on; each catch checks cancelled() first and rethrows a
 * cancellation.
 */
#include "services/deployment/opencode.hpp"

#include "config/model.hpp"
#include "i18n/manager.hpp"
#include "log/manager.hpp"
#include "platform/files.hpp"
#include "runtime/task_set.hpp"

#include <nlohmann/json.hpp>

namespace zelto::services::deployment {

using i18n::_;
using namespace std::chrono_literals;

namespace {

// Bounds the registry ping to 10 s.
constexpr auto NPM_PING_LIMIT = 10000ms;
// As the configuration store writes the template: readable by every user.

// Exit status 0 of `which <program>`; a failure to run it counts as not found.
asio::awaitable<bool> which(const DeploymentEnvironment& env, const std::string& program,
                            const char* failure_log) {
    // Any exception, including a failure to start "which", counts as not found, except a
    // cancellation, which is rethrown so the step stops.
    try {
        const auto result = co_await env.runner.run(command_of("which", program));
        co_return result.exit_code == 0;
    } catch (const std::exception& e) {
        if (cancelled()) throw;
        log::log_exception(service_logger(), failure_log, e);
        co_return false;
    }
}

asio::awaitable<bool> check_opencode_installed(const DeploymentEnvironment& env) {
    co_return co_await which(env, "opencode", "检查 opencode-ai 安装状态失败");
}

asio::awaitable<bool> install_nodejs(const DeploymentEnvironment& env, Progress& progress) {
    progress.log(_("正在检查 npm 安装状态..."));
    // Only npm is looked for; once npm is found, nodejs is not checked.
    const bool npm_found = co_await which(env, "npm", "检查 npm 安装状态失败");
    if (npm_found) {
        progress.log(_("✓ npm 已安装"));
        co_return true;
    }
    progress.log(_("正在通过 dnf 安装 nodejs 和 npm..."));
    bool installed = false;
    try {
        auto install = command_of({"dnf", "install", "-y", "nodejs", "npm"});
        // stderr is merged so that dnf's error lines reach the log through the same line callback.
        install.merge_stderr = true;
        auto result = co_await stream_lines(env.runner, std::move(install), [&](const auto& line) {
            progress.log(_("nodejs: {line}", {{"line", line}}));
        });
        installed = result.exit_code == 0;
        if (installed)
            progress.log(_("✓ nodejs 安装成功"));
        else
            progress.log(_("✗ nodejs 安装失败，返回码: {code}",
                           {{"code", std::to_string(result.exit_code)}}));
    } catch (const std::exception& e) {
        if (cancelled()) throw;
        log::log_exception(service_logger(), "安装 nodejs 失败", e);
        progress.log(_("✗ 安装 nodejs 时发生错误: {error}", {{"error", e.what()}}));
    }
    // A false result makes the caller skip the rest of the step.
    if (!installed) progress.log(_("⚠ nodejs 安装失败，跳过 opencode-ai 安装"));
    co_return installed;
}

// The registry npm is configured with answers a ping in time.
asio::awaitable<bool> check_npm_availability(const DeploymentEnvironment& env) {
    try {
        auto configured = co_await env.runner.run(command_of("npm", "config", "get", "registry"));
        const std::string registry = output_text(configured);
        // A failed query or an empty registry counts as unavailable, which sends the caller to the
        // mirror list.
        if (configured.exit_code != 0 || registry.empty()) co_return false;
        // The ping names the configured registry explicitly and carries a time limit, so an
        // unreachable registry does not stall the step.
        auto ping = command_of({"npm", "ping", "--registry", registry});
        ping.time_limit = NPM_PING_LIMIT;
        const auto pinged = co_await env.runner.run(std::move(ping));
        co_return pinged.exit_code == 0;
    } catch (const std::exception& e) {
        if (cancelled()) throw;
        log::log_exception(service_logger(), "检查 npm 可用性失败", e);
        co_return false;
    }
}

asio::awaitable<void> configure_npm_mirror(const DeploymentEnvironment& env, Progress& progress) {
    progress.log(_("正在检查 npm 可用性..."));
    const bool registry_answers = co_await check_npm_availability(env);
    if (registry_answers) {
        progress.log(_("✓ npm 官方源可用"));
        co_return;
    }
    progress.log(_("npm 官方源不可用，配置国内镜像源..."));
    // Mirrors are tried in the template's order, and the first one npm accepts is kept. A mirror
    // is not pinged, so being accepted only means "npm config set" exited with 0.
    for (const auto& mirror : read_npm_mirrors(env.config_paths.global_template)) {
        progress.log(_("尝试配置 {name}: {url}", {{"name", mirror.name}, {"url", mirror.url}}));
        try {
            auto set =
                co_await env.runner.run(command_of("npm", "config", "set", "registry", mirror.url));
            if (set.exit_code == 0) {
                progress.log(_("✓ 已配置 npm 镜像源: {name}", {{"name", mirror.name}}));
                co_return;
            }
        } catch (const std::exception& e) {
            if (cancelled()) throw;
            progress.log(
                _("配置 {name} 失败: {error}", {{"name", mirror.name}, {"error", e.what()}}));
        }
    }
    // Reached when the list is empty or every mirror failed; npm keeps its current registry.
    progress.log(_("⚠ 无法配置 npm 镜像源，将使用默认源"));
}

bool npm_chatter(const std::string& line) {
    return line.starts_with("npm WARN") || line.starts_with("npm notice");
}

asio::awaitable<bool> install_opencode(const DeploymentEnvironment& env, Progress& progress) {
    progress.log(_("正在全局安装 opencode-ai..."));
    try {
        auto install = command_of({"npm", "install", "-g", "opencode-ai"});
        install.merge_stderr = true;
        auto result = co_await stream_lines(env.runner, std::move(install), [&](const auto& line) {
            // npm's WARN and notice lines are kept out of the progress log, and every other line
            // is shown.
            if (!npm_chatter(line)) progress.log(_("npm: {line}", {{"line", line}}));
        });
        if (result.exit_code != 0) {
            progress.log(_("✗ opencode-ai 安装失败，返回码: {code}",
                           {{"code", std::to_string(result.exit_code)}}));
            co_return false;
        }
        // Exit code 0 is not enough on its own: "which" must then find the command.
        const bool verified = co_await check_opencode_installed(env);
        if (verified) co_return true;
        progress.log(_("✗ opencode-ai 安装后验证失败"));
    } catch (const std::exception& e) {
        if (cancelled()) throw;
        log::log_exception(service_logger(), "安装 opencode-ai 失败", e);
        progress.log(_("✗ 安装 opencode-ai 时发生错误: {error}", {{"error", e.what()}}));
    }
    co_return false;
}

} // namespace

std::vector<NpmMirror> read_npm_mirrors(const std::filesystem::path& global_template) {
    std::vector<NpmMirror> mirrors;
    const auto list = npm_mirror_list(global_template);
    if (!list || !list->is_array()) return mirrors;
    for (const auto& entry : *list) {
        if (!entry.is_object()) continue;
        auto text = [&entry](const char* key) {
            auto member = entry.find(key);
            return member != entry.end() && member->is_string() ? member->get<std::string>()
                                                                : std::string();
        };
        const std::string name = text("name");
        const std::string url = text("url");
        if (url.starts_with("https://") && url.find_first_of(" \t\r\n") == std::string::npos)
            mirrors.push_back({name.empty() ? url : name, url});
    }
    return mirrors;
}

std::optional<nlohmann::ordered_json>
npm_mirror_list(const std::filesystem::path& global_template) {
    std::error_code ec;
    // A missing template gives nullopt without a log line, while a read or parse error is logged
    // and also gives nullopt.
    if (!std::filesystem::exists(global_template, ec)) return std::nullopt;
    try {
        // ordered_json keeps the mirrors in file order, which is the order they are tried in.
        auto document = nlohmann::ordered_json::parse(platform::read_file(global_template));
        // The list is returned whatever its JSON type; read_npm_mirrors checks that it is an
        // array.
        if (auto list = document.find("npm_mirrors"); list != document.end()) return *list;
    } catch (const std::exception& e) {
        service_logger()->warn("读取 npm 镜像源列表失败: {}", e.what());
    }
    return std::nullopt;
}

asio::awaitable<void> install_opencode_step(const DeploymentEnvironment& env, Progress& progress) {
    progress.begin_step(5, _("安装 opencode-ai"), _("正在检查 opencode-ai 安装状态..."));
    try {
        const bool already_installed = co_await check_opencode_installed(env);
        if (already_installed) {
            progress.log(_("✓ opencode-ai 已安装，跳过安装步骤"));
            co_return;
        }
        progress.log(_("opencode-ai 未安装，开始安装流程..."));
        const bool have_npm = co_await install_nodejs(env, progress);
        // Without npm nothing more can be done, and install_nodejs has already logged why.
        if (!have_npm) co_return;
        co_await configure_npm_mirror(env, progress);
        const bool installed = co_await install_opencode(env, progress);
        // A failed install is only a warning; the step ends normally either way.
        if (installed)
            progress.log(_("✓ opencode-ai 安装完成"));
        else
            progress.log(_("⚠ opencode-ai 安装失败，但部署将继续进行"));
    } catch (const std::exception& e) {
        // Unexpected errors are logged and swallowed like the others, while a cancellation passes
        // through.
        if (cancelled()) throw;
        log::log_exception(service_logger(), "安装 opencode-ai 时发生异常", e);
        progress.log(_("⚠ 安装 opencode-ai 时发生异常: {error}", {{"error", e.what()}}));
    }
}

} // namespace zelto::services::deployment
