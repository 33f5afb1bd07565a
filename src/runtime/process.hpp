#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace zelto::runtime {

namespace asio = boost::asio;

namespace detail {
struct ProcessState;
}

// How to start a child process.
struct ProcessOptions {
    // Program and arguments. When argv[0] has no slash it is looked up on the PATH of this
    // process (not of `env`).
    std::vector<std::string> argv;
    // Working directory of the child; nullopt keeps ours.
    std::optional<std::filesystem::path> cwd;
    // Inherit: the child shares our standard input.
    // Close:   the child reads end-of-file at once (its stdin is /dev/null).
    // Text:    the child reads `stdin_text`, written asynchronously, then end-of-file. A child
    //          that exits without reading it all is not an error.
    enum class Stdin { Inherit, Close, Text } stdin_mode = Stdin::Inherit;
    std::string stdin_text;
    // Send stderr into the stdout pipe (stderr_text() is then empty).
    bool merge_stderr = false;
    // The child's whole environment as "NAME=value" entries; nullopt inherits ours.
    std::optional<std::vector<std::string>> env;
    // The child gets our terminal, for an interactive program: its standard streams are ours
    // (nothing is piped, so its output cannot be read; stdin_mode must be Inherit and
    // merge_stderr false), and it stays in our process group, so that it is in the
    // terminal's foreground whenever we are and job control (Ctrl+Z, fg) treats us both as
    // one job.
    bool share_terminal = false;
};

// {"/bin/sh", "-c", line}.
ProcessOptions shell_command(std::string line);

// A piece of a child's output: whole lines (a line longer than the piece's limit comes in
// parts), from one stream, as raw bytes.
struct OutputPiece {
    std::string text;
    bool from_stderr = false;
};

// A running child process with its stdout and stderr piped to us, driven by one io_context.
//
// The child starts with an empty signal mask and default signal dispositions, inherits no
// descriptor besides its standard ones, and (unless it shares our terminal) leads a process
// group of its own, so that terminate() and the destructor reach everything a shell command
// started (pipelines, commands a shell waits for).
//
// stderr is read from the moment of start() into a buffer, so a child writing a lot of it
// never stalls while the caller streams stdout; the first 64 MiB are kept, the rest is
// read and dropped.
//
// Every awaitable runs on the executor given to start() and never blocks it. Each supports
// asio's per-operation cancellation: a cancelled await throws boost::system::system_error
// with asio::error::operation_aborted, loses no output and leaves the object usable (a
// clean-up coroutine, or one that reset its cancellation state, may then call
// terminate()). At most one read (read_line or read_stdout_all) may be pending at a time.
class ChildProcess {
public:
    // Starts the child at once. Throws std::system_error carrying the errno when it cannot
    // be started: program not found or not executable, bad working directory, empty argv,
    // options that share_terminal does not allow (EINVAL).
    static std::unique_ptr<ChildProcess> start(asio::any_io_executor executor,
                                               ProcessOptions options);

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // A child still running is killed with its process group (SIGKILL) and reaped on the
    // executor once the kill has taken effect (or, should the loop go away first, as it is
    // destroyed), so no orphan or zombie is left behind. Never waits: SIGKILL takes effect a
    // moment later, or much later for a child stuck in the kernel (a hung network file system).
    ~ChildProcess();

    pid_t pid() const;

    // The next stdout line with its line end (a line ends at LF; the last one may lack it),
    // as raw bytes; nullopt at end of file.
    asio::awaitable<std::optional<std::string>> read_line();
    // The next output of either stream, whichever has whole lines first, in pieces of at most
    // `max_bytes` holding as many lines as are ready; nullopt once both streams ended. From
    // the first call on, stderr is also kept for this (as well as for stderr_text()), and a
    // child writing stderr faster than the caller reads it is held up, not buffered without
    // bound. Not to be mixed with read_line(). With `wait_limit`, a piece with no text comes
    // back when nothing arrived within it.
    asio::awaitable<std::optional<OutputPiece>>
    read_output(std::size_t max_bytes,
                std::optional<std::chrono::steady_clock::duration> wait_limit = std::nullopt);
    // All stdout not read yet, up to end of file.
    asio::awaitable<std::string> read_stdout_all();
    // All of stderr; completes at stderr's end of file. Empty with merge_stderr.
    asio::awaitable<std::string> stderr_text();

    // Waits for the child to exit: its exit code, or -N when signal N killed it.
    asio::awaitable<int> wait();
    // The status wait() gives if the child has exited by now (checked without blocking).
    std::optional<int> exit_status() const;

    // The signal that stopped the child, when it has stopped since the last call (each stop
    // is reported once); nullopt while it runs and after it exited. A child in a process
    // group of its own stops when it touches the terminal from the background (SIGTTIN,
    // SIGTTOU) and waits there until it is given the terminal and continued.
    std::optional<int> take_stop();

    // Sends SIGTERM to the child's process group, waits up to `grace`, then sends SIGKILL and
    // waits up to `kill_grace`. Returns the status, or nullopt if even SIGKILL did not end the
    // child in time. Whatever is left of the group when the child exits is killed too. A child
    // that had already exited just gives its status.
    asio::awaitable<std::optional<int>>
    terminate(std::chrono::milliseconds grace = std::chrono::seconds(5),
              std::chrono::milliseconds kill_grace = std::chrono::seconds(2));

private:
    explicit ChildProcess(std::shared_ptr<detail::ProcessState> state);

    // Shared with the background stderr reader and stdin writer, which may outlive us by
    // one loop turn.
    std::shared_ptr<detail::ProcessState> state_;
};

} // namespace zelto::runtime
