/*
 * Answers commands from per-argument-list scripts instead of starting programs. run(), stream()
 * and run_on_terminal() all go through answer(), which picks the next reply, records the command
 * in ran_ before it can throw or suspend, delivers the output, then waits on a steady timer for
 * the scripted run time. The recorded entry's end is later set by index, not by reference, because
 * other commands may push onto ran_ while this coroutine is suspended. A start error, a time limit
 * shorter than the run, or cancellation each mark the entry before the exception leaves.
 */
#include "fakes/fake_command_runner.hpp"

#include "runtime/task_set.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <stdexcept>

namespace zelto::fakes {

using runtime::Command;
using runtime::CommandResult;
using Clock = std::chrono::steady_clock;

std::string RanCommand::line() const {
    std::string joined;
    // Words are joined with single spaces; an empty argv gives "".
    for (const auto& word : command.argv)
        joined += (joined.empty() ? "" : " ") + word;
    return joined;
}

void FakeCommandRunner::on(std::vector<std::string> argv, FakeReply reply) {
    scripts_[std::move(argv)].replies.push_back(std::move(reply));
}

std::vector<std::string> FakeCommandRunner::lines() const {
    std::vector<std::string> lines;
    for (const auto& command : ran_)
        lines.push_back(command.line());
    return lines;
}

// An unknown list gets otherwise_. A known list has at least one reply, since on() pushes one when
// it creates the entry. next moves only while it is short of the last index, so with two replies
// the runs get reply 0, reply 1, reply 1, and so on.
FakeReply FakeCommandRunner::next_reply(const std::vector<std::string>& argv) {
    auto found = scripts_.find(argv);
    if (found == scripts_.end()) return otherwise_;
    Script& script = found->second;
    const FakeReply& reply = script.replies[script.next];
    if (script.next + 1 < script.replies.size()) ++script.next;
    return reply;
}

asio::awaitable<CommandResult> FakeCommandRunner::run(Command command) {
    co_return co_await answer(std::move(command), nullptr, false);
}

asio::awaitable<CommandResult> FakeCommandRunner::stream(Command command, runtime::LineSink sink) {
    co_return co_await answer(std::move(command), &sink, false);
}

asio::awaitable<int> FakeCommandRunner::run_on_terminal(Command command) {
    // The check comes before answer(), so a rejected call is not recorded in ran_.
    if (command.stdin_text || command.merge_stderr)
        throw std::invalid_argument("a program on the terminal reads and writes it directly");
    co_return (co_await answer(std::move(command), nullptr, true)).exit_code;
}

asio::awaitable<CommandResult>
FakeCommandRunner::answer(Command command, const runtime::LineSink* sink, bool on_terminal) {
    const FakeReply reply = next_reply(command.argv);
    const auto limit = command.time_limit;
    const bool merge = command.merge_stderr;
    // The index stays valid after later push_backs; a reference into ran_ would not.
    const std::size_t index = ran_.size();
    ran_.push_back({std::move(command), on_terminal, RanCommand::End::Exited});
    auto end_as = [this, index](RanCommand::End end) { ran_[index].end = end; };

    // A start error delivers no output and leaves the entry marked NotStarted.
    if (reply.start_error) {
        end_as(RanCommand::End::NotStarted);
        throw std::system_error(std::make_error_code(*reply.start_error),
                                "cannot start " + ran_[index].line());
    }

    CommandResult result{.exit_code = reply.exit_code, .out = reply.out, .err = reply.err};
    // Example: out "a\n" and err "b\n" give out "a\nb\n" and an empty err.
    if (merge) result.out += std::exchange(result.err, {});
    bool timed_out = false;
    try {
        if (sink) {
            std::size_t start = 0;
            // Lines reach the sink without their '\n'. A trailing newline adds no empty line, but
            // "a\n\nb" gives "a", "", "b".
            while (start < result.out.size()) {
                std::size_t end = result.out.find('\n', start);
                if (end == std::string::npos) end = result.out.size();
                co_await (*sink)(result.out.substr(start, end - start));
                start = end + 1;
            }
            // The streamed text has already gone to the sink, so the result carries none of it.
            result.out.clear();
        }
        asio::steady_timer running(co_await asio::this_coro::executor);
        // A hanging reply never reaches its exit time, so only the limit or cancellation ends the
        // wait.
        const auto exits_at = reply.hangs ? Clock::time_point::max() : Clock::now() + reply.lasts;
        // Example: lasts 500ms with a 100ms limit waits 100ms and then throws CommandTimeout. A
        // run that would end before the limit waits its full time.
        timed_out = limit && Clock::now() + *limit < exits_at;
        running.expires_at(timed_out ? Clock::now() + *limit : exits_at);
        co_await running.async_wait(asio::use_awaitable);
    } catch (...) {
        // Errors from the sink or the timer are rethrown unchanged; only cancellation is marked
        // Cancelled.
        end_as(runtime::is_cancellation(std::current_exception()) ? RanCommand::End::Cancelled
                                                                  : RanCommand::End::Exited);
        throw;
    }
    if (timed_out) {
        end_as(RanCommand::End::TimedOut);
        throw runtime::CommandTimeout(ran_[index].command.argv.front(), *limit);
    }
    co_return result;
}

} // namespace zelto::fakes
