#include "runtime/command_runner.hpp"

#include "i18n/manager.hpp"
#include "log/manager.hpp"
#include "runtime/process.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <csignal>
#include <exception>

namespace zelto::runtime {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Reads what the caller wants of the child's standard output: all of it, or line by line.
using OutputReader = std::function<asio::awaitable<std::string>(ChildProcess&)>;

ProcessOptions process_options(Command command) {
    ProcessOptions options;
    options.argv = std::move(command.argv);
    options.cwd = std::move(command.cwd);
    options.env = std::move(command.env);
    options.merge_stderr = command.merge_stderr;
    if (command.stdin_text) {
        options.stdin_mode = ProcessOptions::Stdin::Text;
        options.stdin_text = std::move(*command.stdin_text);
    } else {
        options.stdin_mode = ProcessOptions::Stdin::Close;
    }
    return options;
}

asio::awaitable<CommandResult> collect(ChildProcess& child, const OutputReader& read_output) {
    CommandResult result;
    result.out = co_await read_output(child);
    result.err = co_await child.stderr_text();
    result.exit_code = co_await child.wait();
    co_return result;
}

// How often a child is checked for having stopped.
constexpr auto STOP_POLL = std::chrono::milliseconds(100);

// Completes with the signal that stopped the child. A stopped child waits for someone to
// continue it, which nobody here will: it touched the terminal from behind the screen (a
// password prompt) or was stopped from outside. Never completes when `watch` is false.
asio::awaitable<int> stop_of(ChildProcess& child, bool watch) {
    asio::steady_timer timer(co_await asio::this_coro::executor, SteadyClock::time_point::max());
    for (;;) {
        if (watch) timer.expires_after(STOP_POLL);
        co_await timer.async_wait(asio::use_awaitable);
        if (auto signal = child.take_stop()) co_return *signal;
    }
}

// How a supervised child ended: with its result, past its time limit, or stopped.
struct Ending {
    std::optional<CommandResult> result;
    std::optional<int> stop_signal;
};

// The child's outputs and status, unless `time_limit` passed or the child stopped first.
asio::awaitable<Ending> collect_within(ChildProcess& child, const OutputReader& read_output,
                                       std::optional<std::chrono::milliseconds> time_limit,
                                       bool watch_stops) {
    auto executor = co_await asio::this_coro::executor;
    asio::steady_timer limit(executor,
                             time_limit ? SteadyClock::now() + *time_limit : SteadyClock::time_point::max());
    auto [order, run_error, result, limit_error, stop_error, stop_signal] =
        co_await asio::experimental::make_parallel_group(
            asio::co_spawn(executor, collect(child, read_output), asio::deferred),
            limit.async_wait(asio::deferred),
            asio::co_spawn(executor, stop_of(child, watch_stops), asio::deferred))
            .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    if (order[0] == 0 && !run_error) co_return Ending{std::move(result), std::nullopt};
    if (order[0] == 1 && !limit_error) co_return Ending{};
    if (order[0] == 2 && !stop_error) co_return Ending{std::nullopt, stop_signal};
    std::rethrow_exception(order[0] == 0 ? run_error : stop_error);
}

// Runs the child to its end within `time_limit`. On any error, cancellation, timeout or stop
// the child is terminated before the error is thrown, so that nothing outlives the call.
asio::awaitable<CommandResult> supervise(ProcessOptions options,
                                         std::optional<std::chrono::milliseconds> time_limit,
                                         OutputReader read_output,
                                         std::chrono::milliseconds stop_grace) {
    const std::string program = options.argv.empty() ? std::string() : options.argv.front();
    // A child on our terminal is in our process group: its stops are the user's job control.
    const bool watch_stops = !options.share_terminal;
    auto child = ChildProcess::start(co_await asio::this_coro::executor, std::move(options));

    Ending ending;
    std::exception_ptr error;
    try {
        ending = co_await collect_within(*child, read_output, time_limit, watch_stops);
    } catch (...) {
        error = std::current_exception();
    }
    if (ending.result) co_return std::move(*ending.result);

    // A cancelled caller still waits for the child to end, or it would outlive the call.
    co_await asio::this_coro::reset_cancellation_state();
    auto logger = log::get_logger("runtime.command");
    if (ending.stop_signal)
        logger->warn("{} stopped (signal {}); ending it", program, *ending.stop_signal);
    else if (!error)
        logger->warn("{} ran past its time limit of {} ms; ending it", program,
                     time_limit->count());
    co_await child->terminate(stop_grace);
    if (ending.stop_signal) throw CommandStopped(program, *ending.stop_signal);
    if (!error) throw CommandTimeout(program, *time_limit);
    std::rethrow_exception(error);
}

} // namespace

Command shell_line(std::string line) {
    Command command;
    command.argv = {"/bin/sh", "-c", std::move(line)};
    return command;
}

CommandTimeout::CommandTimeout(std::string program, std::chrono::milliseconds limit)
    : std::runtime_error(program + " did not finish within " + std::to_string(limit.count()) +
                         " ms")
    , program_(std::move(program))
    , limit_(limit) {}

CommandStopped::CommandStopped(std::string program, int signal)
    : std::runtime_error(i18n::_("{program} stopped (signal {signal}), most likely waiting for "
                                 "input on the terminal such as a password; it was ended.",
                                 {{"program", program}, {"signal", std::to_string(signal)}}))
    , program_(std::move(program))
    , signal_(signal) {}

asio::awaitable<CommandResult> ProcessRunner::run(Command command) {
    auto limit = command.time_limit;
    co_return co_await supervise(
        process_options(std::move(command)), limit,
        [](ChildProcess& child) { return child.read_stdout_all(); }, stop_grace_);
}

asio::awaitable<CommandResult> ProcessRunner::stream(Command command, LineSink sink) {
    auto limit = command.time_limit;
    OutputReader by_line =
        [sink = std::move(sink)](ChildProcess& child) -> asio::awaitable<std::string> {
        while (auto line = co_await child.read_line()) {
            if (line->ends_with('\n')) line->pop_back();
            co_await sink(std::move(*line));
        }
        co_return std::string();
    };
    co_return co_await supervise(process_options(std::move(command)), limit, std::move(by_line),
                                 stop_grace_);
}

asio::awaitable<int> ProcessRunner::run_on_terminal(Command command) {
    if (command.stdin_text || command.merge_stderr)
        throw std::invalid_argument("a program on the terminal reads and writes it directly");
    auto limit = command.time_limit;
    ProcessOptions options = process_options(std::move(command));
    options.stdin_mode = ProcessOptions::Stdin::Inherit;
    options.share_terminal = true;
    // Registered and never waited on: asio's handler takes these signals in our place, and
    // they are dropped with the set. The child gets default dispositions all the same.
    asio::signal_set shield(co_await asio::this_coro::executor, SIGINT, SIGQUIT);
    auto result = co_await supervise(
        std::move(options), limit,
        [](ChildProcess&) -> asio::awaitable<std::string> { co_return std::string(); },
        stop_grace_);
    co_return result.exit_code;
}

} // namespace zelto::runtime
