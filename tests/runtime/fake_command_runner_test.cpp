/*
 * Checks FakeCommandRunner, which answers CommandRunner calls from a script of FakeReply values
 * registered per argv with on(), and from otherwise() for anything unscripted. It records every
 * call in ran() and lines() with its command, how it ended and whether it ran on the terminal.
 * Replies for one argv are used in turn and the last one repeats. Replies can print, complain on
 * stderr, exit with a code, take time or hang. A hanging reply ends only by cancellation or by the
 * command's time limit, and the last test combines a reply that takes time with
 * runtime::with_heartbeat.
 */
#include "fakes/fake_command_runner.hpp"
#include "runtime/heartbeat.hpp"
#include "support/async.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/system/system_error.hpp>
#include <gtest/gtest.h>

namespace zelto::fakes {
namespace {

using namespace std::chrono_literals;
using runtime::Command;
using runtime::CommandResult;
using End = RanCommand::End;

// Builds a Command from argv and optional stdin text; every other field keeps its default.
Command command(std::vector<std::string> argv, std::optional<std::string> stdin_text = {}) {
    Command c;
    c.argv = std::move(argv);
    c.stdin_text = std::move(stdin_text);
    return c;
}

class FakeCommandRunnerTest : public ::testing::Test {
protected:
    template <typename T> T run(asio::awaitable<T> task) {
        return zelto::testing::run_on(io_, std::move(task));
    }
    // Collects every line the fake streams for `c`, in order.
    std::vector<std::string> streamed(Command c) {
        std::vector<std::string> lines;
        run(runner_.stream(std::move(c), [&lines](std::string line) -> asio::awaitable<void> {
            lines.push_back(std::move(line));
            co_return;
        }));
        return lines;
    }

    asio::io_context io_;
    FakeCommandRunner runner_;
};

TEST_F(FakeCommandRunnerTest, AnswersFromTheScriptAndRecordsWhatRanWithItsInput) {
    // exits() sets the code and complains() sets stderr; a reply without them gives code 0 and no
    // stderr.
    runner_.on({"sudo", "-n", "true"}, FakeReply().exits(1).complains("a password is required\n"));
    runner_.on({"sudo", "tee", "/etc/x.repo"}, FakeReply().prints("[x]\n"));

    CommandResult check = run(runner_.run(command({"sudo", "-n", "true"})));
    EXPECT_EQ(check.exit_code, 1);
    EXPECT_EQ(check.err, "a password is required\n");
    CommandResult tee = run(runner_.run(command({"sudo", "tee", "/etc/x.repo"}, "[x]\n")));
    EXPECT_EQ(tee.out, "[x]\n");

    // lines() shows each recorded call as its argv joined by single spaces.
    EXPECT_EQ(runner_.lines(), (std::vector<std::string>{"sudo -n true", "sudo tee /etc/x.repo"}));
    // The record keeps the whole command, stdin included, so a test can check what a program was
    // fed.
    EXPECT_EQ(runner_.ran()[0].command.stdin_text, std::nullopt);
    EXPECT_EQ(runner_.ran()[1].command.stdin_text, "[x]\n");
}

TEST_F(FakeCommandRunnerTest, AnswersForOneCommandComeInTurnAndTheLastStays) {
    const std::vector<std::string> status = {"systemctl", "is-active", "kelvane"};
    // Two replies for one argv: the first call gets the first reply, and every later call gets the
    // second.
    runner_.on(status, FakeReply().exits(3).prints("activating\n"));
    runner_.on(status, FakeReply().prints("active\n"));
    std::vector<std::string> outs;
    for (int i = 0; i < 3; ++i)
        outs.push_back(run(runner_.run(command(status))).out);
    EXPECT_EQ(outs, (std::vector<std::string>{"activating\n", "active\n", "active\n"}));
}

TEST_F(FakeCommandRunnerTest, AnUnscriptedProgramIsNotFoundUnlessToldOtherwise) {
    try {
        run(runner_.run(command({"dnf", "repolist"})));
        ADD_FAILURE() << "ran";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
    }
    // The failed call is still recorded, with End::NotStarted.
    EXPECT_EQ(runner_.ran().at(0).end, End::NotStarted);

    // A default FakeReply for unscripted commands: exit code 0 and no output.
    runner_.otherwise(FakeReply());
    EXPECT_EQ(run(runner_.run(command({"dnf", "repolist"}))).exit_code, 0);
}

TEST_F(FakeCommandRunnerTest, StreamGivesTheOutputLineByLine) {
    runner_.on({"bash", "s.sh"}, FakeReply().prints("one\n\ntwo").complains("warn\n"));
    // prints() text is split at LF; the blank line is kept and "two" comes through without a line
    // end.
    EXPECT_EQ(streamed(command({"bash", "s.sh"})), (std::vector<std::string>{"one", "", "two"}));

    Command merged = command({"bash", "s.sh"});
    merged.merge_stderr = true;
    // With merging, stderr is appended after all of stdout, so "warn" joins the unfinished last
    // line: "twowarn".
    EXPECT_EQ(streamed(merged), (std::vector<std::string>{"one", "", "twowarn"}))
        << "stderr follows stdout as written";
}

TEST_F(FakeCommandRunnerTest, AHangingCommandEndsOnlyByCancellationOrItsTimeLimit) {
    runner_.on({"sudo", "bash", "init.sh"}, FakeReply::hang());

    const auto started = std::chrono::steady_clock::now();
    try {
        // The predicate cancels the run once 50 ms have passed; the hanging reply would otherwise
        // never end.
        zelto::testing::run_on(io_, runner_.run(command({"sudo", "bash", "init.sh"})), 5s,
                               [&] { return std::chrono::steady_clock::now() - started > 50ms; });
        ADD_FAILURE() << "ended";
    } catch (const boost::system::system_error& e) {
        EXPECT_EQ(e.code(), asio::error::operation_aborted);
    }
    // Each record says how the call ended: Cancelled here, TimedOut below.
    EXPECT_EQ(runner_.ran().at(0).end, End::Cancelled);

    Command limited = command({"sudo", "bash", "init.sh"});
    limited.time_limit = 50ms;
    // A 50 ms limit on a hanging reply throws CommandTimeout, as the real runner does.
    EXPECT_THROW(run(runner_.run(limited)), runtime::CommandTimeout);
    EXPECT_EQ(runner_.ran().at(1).end, End::TimedOut);
}

TEST_F(FakeCommandRunnerTest, ALongSilentScriptKeepsTheHeartbeatGoing) {
    // takes(350ms) keeps the call running that long after "started" is printed.
    runner_.on({"sudo", "bash", "deploy.sh"}, FakeReply().prints("started\n").takes(350ms));
    int beats = 0;
    auto beat = [&beats]() -> asio::awaitable<void> {
        ++beats;
        co_return;
    };
    auto lines = std::make_shared<std::vector<std::string>>();
    CommandResult result = run(
        runtime::with_heartbeat(runner_.stream(command({"sudo", "bash", "deploy.sh"}),
                                               [lines](std::string line) -> asio::awaitable<void> {
                                                   lines->push_back(std::move(line));
                                                   co_return;
                                               }),
                                100ms, beat));
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(*lines, std::vector<std::string>{"started"});
    EXPECT_GE(beats, 3);
}

TEST_F(FakeCommandRunnerTest, TerminalRunsAreRecordedAsSuch) {
    runner_.on({"/usr/bin/opencode", "."}, FakeReply().exits(2));
    // A terminal run returns the exit code itself and is marked on_terminal.
    EXPECT_EQ(run(runner_.run_on_terminal(command({"/usr/bin/opencode", "."}))), 2);
    EXPECT_TRUE(runner_.ran().at(0).on_terminal);
    // Stdin text on a terminal run is refused with std::invalid_argument, as with the real runner.
    EXPECT_THROW(run(runner_.run_on_terminal(command({"/usr/bin/opencode", "."}, "input"))),
                 std::invalid_argument);
}

} // namespace
} // namespace zelto::fakes
