#pragma once

// What every part of a deployment run works with: the loop, the command runner, the clock of
// its pauses, the system root its paths are taken below, and the progress it reports.

#include "config/manager.hpp"
#include "log/manager.hpp"
#include "runtime/command_runner.hpp"
#include "runtime/clock.hpp"
#include "services/deployment/models.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zelto::services::deployment {

inline constexpr std::string_view LOCAL_DEPLOYMENT_HOST = "127.0.0.1";
inline constexpr int LOCAL_DEPLOYMENT_PORT = 8002;

struct DeploymentEnvironment {
    asio::any_io_executor executor;
    runtime::CommandRunner& runner;
    // The clock of every pause.
    std::shared_ptr<runtime::Clock> clock;
    // Every absolute system path the deployment reads or writes is taken below it.
    std::filesystem::path root = "/";
    // The user's configuration file; the machine-wide template below `root`.
    config::ConfigPaths config_paths;
    // The framework API of the server being deployed.
    std::string framework_url = "http://127.0.0.1:8002";
    // The platform identification text (uname), lower-cased by its reader.
    std::string platform_text;
    // Written as author into the server's data files.
    std::string user_name;

    std::filesystem::path path(const std::filesystem::path& absolute) const;
};

// The program's environment: ZELTO_SYSTEM_ROOT, the user's configuration paths, uname and
// the login name.
DeploymentEnvironment make_environment(asio::any_io_executor executor,
                                       runtime::CommandRunner& runner,
                                       std::shared_ptr<runtime::Clock> clock);

// A symbolic link stands where the deployment would write: the step stops, naming the path.
class UnsafePathError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Files below the system root (paths as DeploymentEnvironment::path gives them), written
// without following a link that someone else planted on the way (platform/system_files).
// A refused link throws UnsafePathError; other failures std::filesystem::filesystem_error.
void write_system_file(const DeploymentEnvironment& env, const std::filesystem::path& path,
                       std::string_view content, mode_t mode);
void create_system_directories(const DeploymentEnvironment& env,
                               const std::filesystem::path& path);

// Adds lines to a run's state and tells the callback of each.
class Progress {
public:
    Progress(DeploymentState& state, ProgressCallback callback)
        : state_(state)
        , callback_(std::move(callback)) {}

    void log(std::string_view line) {
        state_.add_log(line);
        notify();
    }
    void notify() const {
        if (callback_) callback_(state_);
    }
    // Sets the step's number and name, then logs its opening line.
    void begin_step(int number, std::string name, std::string_view opening_line) {
        state_.current_step = number;
        state_.current_step_name = std::move(name);
        log(opening_line);
    }
    bool has_callback() const { return static_cast<bool>(callback_); }
    DeploymentState& state() { return state_; }
    const ProgressCallback& callback() const { return callback_; }

private:
    DeploymentState& state_;
    ProgressCallback callback_;
};

// A child's output line as the log shows it: undecodable bytes dropped, trimmed.
std::string output_line(std::string_view raw);

// Runs `command` with its output line by line into `on_line` (empty lines skipped), yielding
// to the loop after each.
asio::awaitable<runtime::CommandResult>
stream_lines(runtime::CommandRunner& runner, runtime::Command command,
             std::function<void(const std::string& line)> on_line);

// The log-file loggers of the run and of agent registration.
log::Logger service_logger();
log::Logger agent_logger();

// Inside a catch block: the exception is the cancellation of the awaiting task, which every
// handler passes on.
bool cancelled();

// An argument list as a command to run.
runtime::Command command_of(std::vector<std::string> argv);

// The same from single words: command_of("systemctl", "is-active", unit).
template <class... Words>
requires(sizeof...(Words) > 1) runtime::Command command_of(const Words&... words) {
    return command_of(std::vector<std::string>{std::string(words)...});
}

// A command run as root through sudo, which never prompts for a password (-n): cached
// credentials may expire during a long run, and a prompt would stop the child for good behind
// the full-screen interface. Without credentials sudo fails at once with its own message.
template <class... Words> runtime::Command sudo_command(const Words&... words) {
    return command_of(std::vector<std::string>{"sudo", "-n", std::string(words)...});
}

// A command's trimmed error output, decoded as UTF-8.
std::string error_text(const runtime::CommandResult& result);
// A command's trimmed standard output, decoded as UTF-8.
std::string output_text(const runtime::CommandResult& result);

} // namespace zelto::services::deployment
