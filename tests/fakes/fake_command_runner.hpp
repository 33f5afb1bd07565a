#pragma once

// A CommandRunner for tests: it answers each command from a script instead of starting a
// program, and records what was run, with its standard input.
//
//     FakeCommandRunner runner;
//     runner.on({"sudo", "-n", "true"}, FakeReply().exits(1));
//     runner.on({"systemctl", "is-active", "kelvane"},
//     FakeReply().exits(3).prints("activating\n")); runner.on({"systemctl", "is-active",
//     "kelvane"}, FakeReply().prints("active\n")); runner.on({"sudo", "bash", "init.sh"},
//     FakeReply::hang());
//     ... run the code under test ...
//     EXPECT_EQ(runner.ran()[0].line(), "sudo -n true");

#include "runtime/command_runner.hpp"

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace zelto::fakes {

namespace asio = boost::asio;

// How the fake answers one command.
struct FakeReply {
    int exit_code = 0;
    // Standard output; stream() delivers it line by line.
    std::string out;
    // Standard error; with merge_stderr it follows the standard output.
    std::string err;
    // How long the command runs before it exits (after its output, which comes at once).
    std::chrono::milliseconds lasts{0};
    // Never exits: runs until cancelled or past its time limit.
    bool hangs = false;
    // The program cannot be started: the call throws std::system_error with this error.
    std::optional<std::errc> start_error;

    // For short scripts: FakeReply().exits(1).complains("denied\n").
    FakeReply& exits(int code) {
        exit_code = code;
        return *this;
    }
    FakeReply& prints(std::string text) {
        out = std::move(text);
        return *this;
    }
    FakeReply& complains(std::string text) {
        err = std::move(text);
        return *this;
    }
    FakeReply& takes(std::chrono::milliseconds duration) {
        lasts = duration;
        return *this;
    }
    static FakeReply hang() {
        FakeReply reply;
        reply.hangs = true;
        return reply;
    }
    static FakeReply not_found() {
        FakeReply reply;
        reply.start_error = std::errc::no_such_file_or_directory;
        return reply;
    }
};

// A command as the fake saw it.
struct RanCommand {
    enum class End { Exited, NotStarted, Cancelled, TimedOut };

    runtime::Command command;
    bool on_terminal = false; // run through run_on_terminal()
    End end = End::Exited;

    // The argument list joined by spaces, for short expectations.
    std::string line() const;
};

class FakeCommandRunner final : public runtime::CommandRunner {
public:
    // Adds the answer to the next run of exactly this argument list. Several answers for one
    // list are given in turn; the last one stays for every later run.
    void on(std::vector<std::string> argv, FakeReply reply);
    // The answer for an argument list that has none; by default the program is not found.
    void otherwise(FakeReply reply) { otherwise_ = std::move(reply); }

    // Every command run so far, in order, including those that could not be started.
    const std::vector<RanCommand>& ran() const { return ran_; }
    // The lines of ran().
    std::vector<std::string> lines() const;

    asio::awaitable<runtime::CommandResult> run(runtime::Command command) override;
    asio::awaitable<runtime::CommandResult> stream(runtime::Command command,
                                                   runtime::LineSink sink) override;
    asio::awaitable<int> run_on_terminal(runtime::Command command) override;

private:
    struct Script {
        std::vector<FakeReply> replies;
        std::size_t next = 0;
    };

    asio::awaitable<runtime::CommandResult> answer(runtime::Command command,
                                                   const runtime::LineSink* sink, bool on_terminal);
    FakeReply next_reply(const std::vector<std::string>& argv);

    std::map<std::vector<std::string>, Script> scripts_;
    FakeReply otherwise_ = FakeReply::not_found();
    std::vector<RanCommand> ran_;
};

} // namespace zelto::fakes
