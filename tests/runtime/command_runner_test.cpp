/*
 * Checks ProcessRunner against real child processes: captured runs with exit codes and output,
 * runs streamed line by line, time limits, children that stop, cancellation, and runs on the
 * terminal that share our streams. Each test drives the runner's coroutines on the fixture's
 * io_context through run_on, which bounds the wait. Cancellation tests also pass a predicate, and
 * run_on cancels the task once it holds. Children report their pid by printing `echo $$` or by
 * writing it to a file, and gone_soon then polls the kernel until that process no longer runs. The
 * runner is built with 300 ms, the wait the SIGTERM-ignoring cancellation case expects to sit out.
 */
#include "runtime/command_runner.hpp"
#include "support/async.hpp"
#include "support/temp_dir.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

namespace zelto::runtime {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Runs argv directly with no shell between; every other Command field keeps its default.
Command program(std::vector<std::string> argv) {
    Command command;
    command.argv = std::move(argv);
    return command;
}

// True only for asio's operation_aborted, the code a cancelled wait ends with; any other system
// error counts as a real failure.
bool is_aborted(const boost::system::system_error& e) {
    return e.code() == asio::error::operation_aborted;
}

// Gone, or a zombie that runs nothing any more.
bool process_gone(pid_t pid) {
    // Signal 0 checks existence without sending anything. Only ESRCH means gone: EPERM, for
    // example, still means the process exists.
    if (::kill(pid, 0) != 0) return errno == ESRCH;
    // The name field in /proc/PID/stat is in parentheses and may itself hold spaces or ')', so the
    // state letter is looked up two characters after the last ')'. For "812 (sh) Z 1 ...", that
    // gives 'Z'.
    std::string stat = zelto::testing::read_text("/proc/" + std::to_string(pid) + "/stat");
    auto paren = stat.rfind(')');
    // Text with no ')' at all, such as an empty read after the entry vanished, also counts as
    // gone.
    return paren == std::string::npos || stat.compare(paren + 2, 1, "Z") == 0;
}

// Polls every 5 ms for up to a second. The check after the loop catches a process that went during
// the last sleep.
bool gone_soon(pid_t pid) {
    for (auto until = Clock::now() + 1s; Clock::now() < until; std::this_thread::sleep_for(5ms))
        if (process_gone(pid)) return true;
    return process_gone(pid);
}

class ProcessRunnerTest : public ::testing::Test {
protected:
    // Every run is bounded by `limit`, 5 s unless a test asks otherwise.
    template <typename T> T run(asio::awaitable<T> task, std::chrono::milliseconds limit = 5s) {
        return zelto::testing::run_on(io_, std::move(task), limit);
    }
    // Runs `task` and cancels it once `when` holds; the moment of cancelling goes to
    // `cancelled_at`.
    template <typename T, typename Predicate>
    T run_cancelled(asio::awaitable<T> task, Predicate when, Clock::time_point& cancelled_at) {
        // run_on calls this predicate and cancels the task the first time it returns true. The
        // time is noted only on that call, so `cancelled_at` marks the cancel itself.
        return zelto::testing::run_on(io_, std::move(task), 5s, [&] {
            if (!when()) return false;
            cancelled_at = Clock::now();
            return true;
        });
    }
    // The child's pid from the first line it prints (`echo $$`), then the rest of the run.
    asio::awaitable<CommandResult> stream_noting_pid(Command command, pid_t& pid) {
        // The sink sees every line, but only the first one sets pid. std::stoi throws if that line
        // is not a number, and the throw ends the stream like any sink error.
        co_return co_await runner_.stream(std::move(command),
                                          [&pid](std::string line) -> asio::awaitable<void> {
                                              if (pid == 0) pid = std::stoi(line);
                                              co_return;
                                          });
    }

    // Shared by every test of the fixture; cases run in turn on this one loop.
    asio::io_context io_;
    // 300 ms is the grace: a child that outlasts SIGTERM for that long is killed, as the
    // cancellation case that ignores SIGTERM expects.
    ProcessRunner runner_{300ms};
};

// ---- captured runs ------------------------------------------------------------------------

TEST_F(ProcessRunnerTest, RunGivesExitCodeAndOutputs) {
    // The directory gives the working-directory case a known path; it lives until the end of the
    // test.
    zelto::testing::TempDir dir;
    struct Case {
        const char* name;
        Command command;
        int exit_code;
        std::string out;
        std::string err;
    };
    // With merge_stderr, stderr goes into `out` in write order and `err` stays empty.
    Command merged = shell_line("echo out; echo err >&2; echo more");
    merged.merge_stderr = true;
    Command with_stdin = program({"cat"});
    // The text has no trailing newline, and cat gives it back byte for byte.
    with_stdin.stdin_text = "line one\nline two";
    Command in_dir = program({"pwd"});
    in_dir.cwd = dir.path();
    Command with_env = shell_line("echo \"[$ZELTO_RUNNER_TEST][$HOME]\"");
    // The environment holds only this entry, so $HOME expands to nothing: the output is "[set][]".
    with_env.env = std::vector<std::string>{"ZELTO_RUNNER_TEST=set"};
    // A run killed by a signal reports the negated signal number as its exit code, e.g. -SIGTERM.
    // The working-directory case compares against the canonical path, because pwd prints the
    // resolved directory.
    const Case cases[] = {
        {"both streams and a code", shell_line("echo out; echo err >&2; exit 3"), 3, "out\n",
         "err\n"},
        {"stderr merged in order", merged, 0, "out\nerr\nmore\n", ""},
        {"arguments reach the program verbatim, no shell",
         program({"printf", "%s|", "a b", "$HOME", "*", "`id`"}), 0, "a b|$HOME|*|`id`|", ""},
        {"stdin text", with_stdin, 0, "line one\nline two", ""},
        {"no stdin text: end of file at once", program({"cat"}), 0, "", ""},
        {"working directory", in_dir, 0, std::filesystem::canonical(dir.path()).string() + "\n",
         ""},
        {"environment replaced", with_env, 0, "[set][]\n", ""},
        {"killed by a signal", shell_line("kill -TERM $$"), -SIGTERM, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case runs captured to its end on the same runner.
        CommandResult result = run(runner_.run(c.command));
        EXPECT_EQ(result.exit_code, c.exit_code);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, c.err);
    }
}

TEST_F(ProcessRunnerTest, AProgramThatCannotStartThrowsItsErrnoFromEveryCall) {
    using Call = std::function<asio::awaitable<void>(CommandRunner&, Command)>;
    // The three entry points are wrapped to one signature so a single loop can check that each one
    // throws instead of returning an exit code.
    const std::pair<const char*, Call> calls[] = {
        {"run", [](CommandRunner& r, Command c) -> asio::awaitable<void> { co_await r.run(c); }},
        {"stream",
         [](CommandRunner& r, Command c) -> asio::awaitable<void> {
             co_await r.stream(c, [](std::string) -> asio::awaitable<void> { co_return; });
         }},
        {"run_on_terminal",
         [](CommandRunner& r, Command c) -> asio::awaitable<void> {
             co_await r.run_on_terminal(c);
         }},
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        try {
            run(call(runner_, program({"zelto-test-no-such-program"})));
            // Reached only if the call returned normally, that is, if a missing program produced a
            // result.
            ADD_FAILURE() << "started";
        } catch (const std::system_error& e) {
            // The errno from the failed start comes back as std::system_error, here ENOENT.
            EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory) << e.what();
        }
    }
}

// ---- streamed runs ------------------------------------------------------------------------

TEST_F(ProcessRunnerTest, StreamHandsOverEachLineAsItIsComplete) {
    struct Case {
        const char* name;
        Command command;
        std::vector<std::string> lines;
    };
    Command merged = shell_line("echo a; echo b >&2; echo c");
    merged.merge_stderr = true;
    // Only LF is stripped, so a CR before it stays in the line. An empty line between two line
    // ends is still delivered, and a last line without LF is still delivered.
    const Case cases[] = {
        {"line ends dropped, blank lines kept",
         shell_line("printf 'one\\n\\ntwo\\n'"),
         {"one", "", "two"}},
        {"last line without a line end", shell_line("printf 'one\\ntwo'"), {"one", "two"}},
        {"carriage returns are the caller's", shell_line("printf 'dos\\r\\n'"), {"dos\r"}},
        {"stderr merged in order", merged, {"a", "b", "c"}},
        {"no output", program({"true"}), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> lines;
        CommandResult result =
            run(runner_.stream(c.command, [&lines](std::string line) -> asio::awaitable<void> {
                lines.push_back(std::move(line));
                co_return;
            }));
        EXPECT_EQ(lines, c.lines);
        // Streamed output goes only to the sink, so the result's `out` stays empty.
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.exit_code, 0);
    }
}

TEST_F(ProcessRunnerTest, StreamDeliversALineBeforeTheChildEnds) {
    const auto started = Clock::now();
    std::vector<Clock::duration> arrivals;
    CommandResult result =
        run(runner_.stream(shell_line("echo first; sleep 0.4; echo second; echo fail >&2"),
                           [&](std::string) -> asio::awaitable<void> {
                               arrivals.push_back(Clock::now() - started);
                               co_return;
                           }));
    ASSERT_EQ(arrivals.size(), 2u);
    // Getting the first line under 300 ms shows it was handed over while the shell still slept 0.4
    // s. The second line cannot come before the sleep ends.
    EXPECT_LT(arrivals[0], 300ms);
    EXPECT_GE(arrivals[1], 400ms);
    // Without merging, stderr is still collected whole in the result while stdout streams.
    EXPECT_EQ(result.err, "fail\n");
}

TEST_F(ProcessRunnerTest, ASinkErrorEndsTheChildAndPropagates) {
    pid_t pid = 0;
    const auto started = Clock::now();
    // `exec` turns the shell into sleep under the same pid, so the pid printed is the process that
    // must be ended.
    EXPECT_THROW(run(runner_.stream(shell_line("echo $$; exec sleep 100"),
                                    [&pid](std::string line) -> asio::awaitable<void> {
                                        pid = std::stoi(line);
                                        // The throw happens on the first line. The unreachable
                                        // co_return is what makes the lambda a coroutine.
                                        throw std::runtime_error("the screen went away");
                                        co_return;
                                    })),
                 std::runtime_error);
    // Far below the 100 s sleep: the runner did not wait for the child to finish on its own.
    EXPECT_LT(Clock::now() - started, 2s);
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(gone_soon(pid));
}

// ---- time limit and cancellation ----------------------------------------------------------

TEST_F(ProcessRunnerTest, ATimeLimitEndsTheChildAndThrowsCommandTimeout) {
    Command command = shell_line("echo $$; exec sleep 100");
    command.time_limit = 300ms;
    pid_t pid = 0;
    const auto started = Clock::now();
    try {
        // The pid is taken from the stream, so the test can check afterwards that the sleeping
        // process is gone.
        run(stream_noting_pid(command, pid));
        ADD_FAILURE() << "no timeout";
    } catch (const CommandTimeout& e) {
        // The exception carries the program that ran, the shell, and the limit it exceeded.
        EXPECT_EQ(e.program(), "/bin/sh");
        EXPECT_EQ(e.limit(), 300ms);
    }
    // The timeout may not fire before the 300 ms limit, and it must end well before the child
    // would.
    EXPECT_GE(Clock::now() - started, 300ms);
    EXPECT_LT(Clock::now() - started, 2s);
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(gone_soon(pid));

    Command quick = program({"true"});
    quick.time_limit = 2s;
    // A run that ends inside its limit returns its result unchanged.
    EXPECT_EQ(run(runner_.run(quick)).exit_code, 0) << "a limit not reached changes nothing";
}

TEST_F(ProcessRunnerTest, AChildThatStopsIsEndedAndThrowsCommandStopped) {
    // A prompt read from the terminal by a child behind the screen stops it with SIGTTIN;
    // nobody would ever continue it. Any stop counts, so SIGSTOP stands in for it here.
    for (bool streamed : {false, true}) {
        SCOPED_TRACE(streamed ? "stream" : "run");
        // The shell stops itself after printing its pid. Without the runner's handling,
        // "continued" would never come and the run would hang.
        Command command = shell_line("echo $$; kill -STOP $$; echo continued");
        pid_t pid = 0;
        const auto started = Clock::now();
        try {
            if (streamed)
                run(stream_noting_pid(command, pid));
            else
                run(runner_.run(command));
            ADD_FAILURE() << "a stopped child was waited for";
        } catch (const CommandStopped& e) {
            EXPECT_EQ(e.program(), "/bin/sh");
            EXPECT_EQ(e.signal(), SIGSTOP);
            // The message names the program and the word "stopped".
            EXPECT_NE(std::string(e.what()).find("/bin/sh stopped (signal"), std::string::npos);
        }
        EXPECT_LT(Clock::now() - started, 2s);
        // Only the streamed run can learn the pid, because a captured run hands out nothing until
        // it ends.
        if (streamed) EXPECT_TRUE(pid > 0 && gone_soon(pid));
    }
}

TEST_F(ProcessRunnerTest, CancellingEndsTheChildWithinTheGrace) {
    struct Case {
        const char* name;
        std::string script;
        Clock::duration at_least;
    };
    // `at_least` is how long after the cancel the child may live. It is 0 when SIGTERM works. It
    // is the 300 ms grace when SIGTERM is ignored, because then only the later kill ends it.
    const Case cases[] = {
        {"ends on SIGTERM", "echo $$; exec sleep 100", 0ms},
        // An ignored signal stays ignored across exec: sleep ignores it too.
        {"ignores SIGTERM: killed after the grace", "trap '' TERM; echo $$; sleep 100", 300ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pid_t pid = 0;
        Clock::time_point cancelled_at;
        try {
            // Cancellation starts once the child has printed its pid, so the child is surely
            // running.
            run_cancelled(
                stream_noting_pid(shell_line(c.script), pid), [&pid] { return pid != 0; },
                cancelled_at);
            ADD_FAILURE() << "not cancelled";
        } catch (const boost::system::system_error& e) {
            // A cancelled run ends with operation_aborted, not with the child's exit code.
            EXPECT_TRUE(is_aborted(e)) << e.what();
        }
        // The bounds are measured from the cancel. The lower bound shows the kill waited for the
        // grace, and the 2 s cap shows it came soon after.
        EXPECT_GE(Clock::now() - cancelled_at, c.at_least);
        EXPECT_LT(Clock::now() - cancelled_at, 2s);
        ASSERT_GT(pid, 0);
        EXPECT_TRUE(gone_soon(pid));
    }
}

// ---- the terminal -------------------------------------------------------------------------

// Points our standard output at a file for the life of the object.
class CapturedStdout {
public:
    // The original stdout is duplicated first so the destructor can restore it. Output buffered in
    // stdio is flushed before fd 1 is switched, so it does not land in the file.
    explicit CapturedStdout(const std::filesystem::path& file)
        : saved_(::dup(STDOUT_FILENO)) {
        std::fflush(stdout);
        int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, STDOUT_FILENO);
        ::close(fd);
    }
    // Flushes what stdio buffered for the file, then puts the saved descriptor back on fd 1 and
    // closes the copy.
    ~CapturedStdout() {
        std::fflush(stdout);
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
    }

private:
    // The duplicate of fd 1 as it was before the capture.
    int saved_;
};

TEST_F(ProcessRunnerTest, OnTheTerminalTheChildSharesOurStreamsAndProcessGroup) {
    // The captured stdout file lives in this directory.
    zelto::testing::TempDir dir;
    // Field 5 of /proc/PID/stat is the process group.
    const std::string report = "echo shared; cut -d' ' -f5 /proc/$$/stat; exit 4";
    int code = 0;
    {
        // The child inherits fd 1, so whatever it prints lands in the file. The inner scope
        // restores stdout before the file is read.
        CapturedStdout capture(dir / "stdout");
        code = run(runner_.run_on_terminal(shell_line(report)));
    }
    // run_on_terminal returns the child's exit code as a plain int.
    EXPECT_EQ(code, 4);
    EXPECT_EQ(zelto::testing::read_text(dir / "stdout"),
              "shared\n" + std::to_string(::getpgrp()) + "\n");

    // The same script run captured prints a different group, so the check above really tells the
    // two modes apart.
    std::string piped_group = run(runner_.run(shell_line(report))).out;
    EXPECT_NE(piped_group, "shared\n" + std::to_string(::getpgrp()) + "\n")
        << "a piped child leads a group of its own";
}

TEST_F(ProcessRunnerTest, OnTheTerminalAnInterruptDoesNotEndUs) {
    // Without the shield the default action of SIGINT would end this test program.
    asio::steady_timer interrupt(io_, Clock::now() + 100ms);
    // About 100 ms into a 0.3 s child, this raises SIGINT in our own process.
    interrupt.async_wait([](boost::system::error_code) { std::raise(SIGINT); });
    // Exit code 0 shows the child ran to its end. The test goes on, so SIGINT did not end our
    // process either.
    EXPECT_EQ(run(runner_.run_on_terminal(program({"sleep", "0.3"}))), 0);
}

TEST_F(ProcessRunnerTest, OnTheTerminalCancellingEndsTheChild) {
    zelto::testing::TempDir dir;
    const auto pid_file = dir / "pid";
    // The child's stdout is our terminal, so it reports its pid through a file instead.
    // Cancellation waits until that file has content.
    const auto reported = [&] { return !zelto::testing::read_text(pid_file).empty(); };
    Clock::time_point cancelled_at;
    EXPECT_THROW(run_cancelled(runner_.run_on_terminal(shell_line("echo $$ > " + pid_file.string() +
                                                                  "; exec sleep 100")),
                               reported, cancelled_at),
                 boost::system::system_error);
    EXPECT_LT(Clock::now() - cancelled_at, 2s);
    // The pid read back from the file must belong to a process that has ended.
    EXPECT_TRUE(gone_soon(std::stoi(zelto::testing::read_text(pid_file))));
}

TEST_F(ProcessRunnerTest, OnTheTerminalCancellingEndsWhatTheShellStartedToo) {
    // The shell waits for its program instead of becoming it (top under sh -c): ending only
    // the shell would leave the program in the foreground of our terminal.
    zelto::testing::TempDir dir;
    const auto pid_file = dir / "pid";
    const auto reported = [&] { return !zelto::testing::read_text(pid_file).empty(); };
    Clock::time_point cancelled_at;
    // `$!` is the pid of the background sleep, a grandchild of ours. The check below is on that
    // process, not on the shell.
    EXPECT_THROW(
        run_cancelled(runner_.run_on_terminal(shell_line("sleep 100 & echo $! > " +
                                                         pid_file.string() + "; wait; true")),
                      reported, cancelled_at),
        boost::system::system_error);
    EXPECT_LT(Clock::now() - cancelled_at, 2s);
    // The grandchild must be gone as well, so the cancel reached more than the shell alone.
    EXPECT_TRUE(gone_soon(std::stoi(zelto::testing::read_text(pid_file))));
}

TEST_F(ProcessRunnerTest, OnTheTerminalPipedInputOrMergingIsRefused) {
    Command with_stdin = program({"cat"});
    with_stdin.stdin_text = "text";
    Command merged = program({"true"});
    merged.merge_stderr = true;
    // A terminal run refuses stdin text and stderr merging up front with std::invalid_argument.
    EXPECT_THROW(run(runner_.run_on_terminal(with_stdin)), std::invalid_argument);
    EXPECT_THROW(run(runner_.run_on_terminal(merged)), std::invalid_argument);
}

} // namespace
} // namespace zelto::runtime
