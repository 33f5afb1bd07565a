/*
 * Builds the DeploymentEnvironment from the running system and provides the helpers every
 * deployment step shares: writing files and directories below the system root, turning child
 * output into log lines, and naming loggers and commands. Writes first map a path under the root
 * back to its absolute system form through system_path, then run inside refusing_links, which logs
 * a refused symbolic link and rethrows it as UnsafePathError.
 */
#include "services/deployment/context.hpp"

#include "i18n/manager.hpp"
#include "platform/paths.hpp"
#include "platform/system_files.hpp"
#include "platform/text.hpp"
#include "platform/utf8.hpp"
#include "runtime/task_set.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace zelto::services::deployment {

using i18n::_;

namespace {

// Joins system name, release, version and machine with single spaces; a failing uname gives an
// empty text.
std::string uname_text() {
    utsname name{};
    if (::uname(&name) != 0) return "";
    return std::string(name.sysname) + " " + name.release + " " + name.version + " " + name.machine;
}

// The first non-empty variable wins, then the password entry of the effective user, and "root"
// only when both fail.
std::string login_name() {
    for (const char* variable : {"LOGNAME", "USER", "LNAME", "USERNAME"})
        if (auto value = platform::env(variable); value && !value->empty()) return *value;
    if (const passwd* pw = getpwuid(geteuid()); pw != nullptr && pw->pw_name != nullptr)
        return pw->pw_name;
    return "root";
}

// Drops each invalid sequence and keeps the valid ones, stepping by each reported length, so a
// stray byte vanishes without breaking the text around it.
std::string without_invalid_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        auto sequence = platform::utf8_sequence_at(text, at);
        if (sequence.valid) out += text.substr(at, sequence.length);
        at += sequence.length;
    }
    return out;
}

// `path` as an absolute path of the system whose root is `root`.
std::filesystem::path system_path(const std::filesystem::path& root,
                                  const std::filesystem::path& path) {
    // This is purely lexical and resolves no link. An empty result (a relative path against an
    // absolute root) or one starting with ".." is not below the root. For example, with root
    // /srv/r, /srv/r/etc/x gives /etc/x, while /etc/x gives ../../etc/x and is refused.
    auto relative = path.lexically_normal().lexically_relative(root.lexically_normal());
    if (relative.empty() || *relative.begin() == "..")
        throw std::invalid_argument("not below the system root: " + path.string());
    return std::filesystem::path("/") / relative;
}

// Returns whatever the operation returns; other exceptions, such as filesystem errors, pass
// through unchanged.
template <class Operation> auto refusing_links(Operation operation) {
    try {
        return operation();
    } catch (const platform::LinkRefused& e) {
        service_logger()->error("拒绝跟随符号链接: {}", e.path().string());
        throw UnsafePathError(_("{path} is a symbolic link: it is not followed, for safety.",
                                {{"path", e.path().string()}}));
    }
}

} // namespace

void write_system_file(const DeploymentEnvironment& env, const std::filesystem::path& path,
                       std::string_view content, mode_t mode) {
    refusing_links([&] {
        // The root and the system path are passed separately so the writer can refuse links
        // anywhere between them.
        platform::write_file_below(env.root, system_path(env.root, path), content, mode);
    });
}

void create_system_directories(const DeploymentEnvironment& env,
                               const std::filesystem::path& path) {
    refusing_links(
        [&] { platform::create_directories_below(env.root, system_path(env.root, path)); });
}

std::filesystem::path DeploymentEnvironment::path(const std::filesystem::path& absolute) const {
    return platform::below_root(root, absolute);
}

DeploymentEnvironment make_environment(asio::any_io_executor executor,
                                       runtime::CommandRunner& runner,
                                       std::shared_ptr<runtime::Clock> clock) {
    auto root = platform::system_root();
    config::ConfigPaths paths = config::default_paths();
    // Only the machine-wide template is moved under the root; the user's own configuration paths
    // stay as given.
    paths.global_template = platform::below_root(root, paths.global_template);
    return DeploymentEnvironment{.executor = std::move(executor),
                                 .runner = runner,
                                 .clock = std::move(clock),
                                 .root = std::move(root),
                                 .config_paths = std::move(paths),
                                 .platform_text = uname_text(),
                                 .user_name = login_name()};
}

std::string output_line(std::string_view raw) {
    return std::string(platform::trim(without_invalid_utf8(raw)));
}

asio::awaitable<runtime::CommandResult>
stream_lines(runtime::CommandRunner& runner, runtime::Command command,
             std::function<void(const std::string& line)> on_line) {
    co_return co_await runner.stream(
        std::move(command), [&](std::string raw) -> asio::awaitable<void> {
            if (auto line = output_line(raw); !line.empty()) on_line(line);
            // Posting after each line lets other work on the loop run between lines of a chatty
            // child.
            co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
        });
}

log::Logger service_logger() {
    return log::get_logger("app.deployment.service");
}

log::Logger agent_logger() {
    return log::get_logger("app.deployment.agent");
}

bool cancelled() {
    return runtime::is_cancellation(std::current_exception());
}

runtime::Command command_of(std::vector<std::string> argv) {
    runtime::Command command;
    command.argv = std::move(argv);
    return command;
}

// Uses the same decoding and trimming as the streamed lines.
std::string error_text(const runtime::CommandResult& result) {
    return output_line(result.err);
}

std::string output_text(const runtime::CommandResult& result) {
    return output_line(result.out);
}

} // namespace zelto::services::deployment
