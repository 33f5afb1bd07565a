#pragma once

// The seam through which the program runs other programs (package tools, service control,
// installer scripts, an interactive coding tool): one interface, a real runner on
// ChildProcess, and a recording fake for tests (tests/fakes/fake_command_runner.hpp).

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zelto::runtime {

namespace asio = boost::asio;

// One line of a child's output as raw bytes, without its line feed.
using LineSink = std::function<asio::awaitable<void>(std::string line)>;

// A program to run, from an argument list: no shell is involved unless argv names one.
struct Command {
    // Program and arguments. When argv[0] has no slash it is looked up on our PATH.
    std::vector<std::string> argv;
    // Working directory of the child; nullopt keeps ours.
    std::optional<std::filesystem::path> cwd;
    // The whole of the child's standard input; nullopt gives it end of file at once.
    std::optional<std::string> stdin_text;
    // Standard error goes into the standard output stream, in the order it is written.
    bool merge_stderr = false;
    // When this has passed, the child is ended as on cancellation and CommandTimeout thrown.
    std::optional<std::chrono::milliseconds> time_limit;
    // The child's whole environment as "NAME=value" entries; nullopt inherits ours.
    std::optional<std::vector<std::string>> env;
};

// {"/bin/sh", "-c", line}: for the callers that do mean a shell command line.
Command shell_line(std::string line);

struct CommandResult {
    // The exit code, or -N when signal N ended the child.
    int exit_code = 0;
    // Standard output; empty when it was streamed.
    std::string out;
    // Standard error; empty with merge_stderr.
    std::string err;
};

// A command ran past its time limit; the child has been ended.
class CommandTimeout : public std::runtime_error {
public:
    CommandTimeout(std::string program, std::chrono::milliseconds limit);
    const std::string& program() const { return program_; }
    std::chrono::milliseconds limit() const { return limit_; }

private:
    std::string program_;
    std::chrono::milliseconds limit_;
};

// A command stopped (SIGTTIN, SIGTTOU, SIGSTOP, SIGTSTP) instead of running to its end: it
// would wait for ever for someone to continue it. The child has been ended.
class CommandStopped : public std::runtime_error {
public:
    CommandStopped(std::string program, int signal);
    const std::string& program() const { return program_; }
    int signal() const { return signal_; }

private:
    std::string program_;
    int signal_;
};

// Runs child processes without blocking the loop.
//
// A non-zero exit is no error: it is in the result. A program that cannot be started throws
// std::system_error carrying its errno (ENOENT when it is not found); a command past its
// time limit throws CommandTimeout; one that stops (run and stream) throws CommandStopped.
// Every call supports asio's per-operation cancellation: the child is ended first (SIGTERM
// to its process group, SIGKILL when it outlives a grace) and the call then throws
// boost::system::system_error with operation_aborted.
class CommandRunner {
public:
    virtual ~CommandRunner() = default;

    // Runs `command` to its end with standard output and error captured.
    virtual asio::awaitable<CommandResult> run(Command command) = 0;

    // As run(), but each line of standard output goes to `sink` as soon as it is complete,
    // in order; the next line is read when the sink has returned. The result's `out` is
    // empty. An error thrown by the sink ends the child and propagates.
    virtual asio::awaitable<CommandResult> stream(Command command, LineSink sink) = 0;

    // Runs an interactive program on our terminal: its standard streams are ours, not piped,
    // so stdin_text and merge_stderr are refused (std::invalid_argument). The caller hands the
    // terminal over first (restores its modes) and takes it back afterwards. While the program
    // runs, the terminal's interrupt and quit keys (SIGINT, SIGQUIT) are meant for it: like
    // system(3), this program does not die of them, although other signal sets registered
    // for them (a UI loop's) still see them. Returns the exit code.
    virtual asio::awaitable<int> run_on_terminal(Command command) = 0;
};

// The runner of the real program.
class ProcessRunner final : public CommandRunner {
public:
    // `stop_grace`: how long a child may take to end after SIGTERM before it gets SIGKILL.
    explicit ProcessRunner(std::chrono::milliseconds stop_grace = std::chrono::seconds(5))
        : stop_grace_(stop_grace) {}

    asio::awaitable<CommandResult> run(Command command) override;
    asio::awaitable<CommandResult> stream(Command command, LineSink sink) override;
    asio::awaitable<int> run_on_terminal(Command command) override;

private:
    std::chrono::milliseconds stop_grace_;
};

} // namespace zelto::runtime
