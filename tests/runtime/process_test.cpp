/*
 * Checks ChildProcess, which starts a program or a shell line on an Asio executor with piped
 * stdin, stdout and stderr. It offers output, exit status and termination as awaitable calls. The
 * fixture owns one io_context, and run() spawns an awaitable on it and runs the loop until it
 * completes or a time limit passes, so a stall fails a test instead of hanging it. The tests cover
 * stdout reading, stderr draining, interleaved reading of both streams, exit status and
 * termination, cancellation, destruction and start-up options. Several cases use data larger than
 * a pipe buffer, to show that writing and reading go on together.
 */
#include "runtime/process.hpp"
#include "support/temp_dir.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace zelto::runtime {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Stdin = ProcessOptions::Stdin;

// Whole milliseconds since start, truncated toward zero.
long ms_since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Wraps shell_command() so that cases read as plain shell lines.
ProcessOptions shell(std::string line) {
    return shell_command(std::move(line));
}

// Sets only argv; every other option keeps its default.
ProcessOptions program(std::vector<std::string> argv) {
    ProcessOptions options;
    options.argv = std::move(argv);
    return options;
}

class ChildProcessTest : public ::testing::Test {
protected:
    // Runs `body` on the loop until it finishes; fails the test when it takes longer than
    // `limit`, which is how a stall shows.
    template <typename T> T run(asio::awaitable<T> body, std::chrono::milliseconds limit = 1s) {
        // The result is kept in an optional, so T need not be default-constructible and stays
        // empty when the body throws.
        std::optional<T> result;
        std::exception_ptr error;
        bool done = false;
        // The completion handler stops the loop, so run_for returns as soon as the body ends
        // instead of using up the whole limit.
        asio::co_spawn(io_, std::move(body), [&](std::exception_ptr e, T value) {
            done = true;
            error = e;
            if (!e) result = std::move(value);
            io_.stop();
        });
        // A loop that was stopped earlier, by the handler or by run_for running out, does nothing
        // until it is restarted.
        io_.restart();
        io_.run_for(limit);
        // The body may still be pending on io_ here; the test fails through the exception.
        if (!done) throw std::runtime_error("still running after the time limit");
        if (error) std::rethrow_exception(error);
        return std::move(*result);
    }

    std::unique_ptr<ChildProcess> start(ProcessOptions options) {
        return ChildProcess::start(io_.get_executor(), std::move(options));
    }

    // Lets pending handlers run for a while, e.g. background readers and writers.
    void run_loop_for(std::chrono::milliseconds period) {
        io_.restart();
        io_.run_for(period);
    }

    // Shared by every child a test starts and by both run() and run_loop_for(). No reader, writer
    // or reaper makes progress unless one of them is running the loop.
    asio::io_context io_;
};

// Reads every stdout line up to end of file.
asio::awaitable<std::vector<std::string>> all_lines(ChildProcess& child) {
    std::vector<std::string> lines;
    // read_line() returns nullopt at end of file, which ends the loop.
    while (auto line = co_await child.read_line())
        lines.push_back(*line);
    co_return lines;
}

bool process_gone(pid_t pid) {
    // Signal 0 only tests for the pid; ESRCH means no such process exists.
    if (::kill(pid, 0) != 0) return errno == ESRCH;
    // Still there: a zombie that init has not collected yet no longer runs.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The state letter follows the ") " after the command name; rfind copes with a ')' inside the
    // name. An unreadable file leaves text empty, which counts as gone.
    auto paren = text.rfind(')');
    return paren == std::string::npos || text.substr(paren + 2, 1) == "Z";
}

bool eventually_gone(pid_t pid) {
    // Polls every 5 ms for up to 500 ms, then checks once more after the deadline.
    for (auto until = Clock::now() + 500ms; Clock::now() < until; std::this_thread::sleep_for(5ms))
        if (process_gone(pid)) return true;
    return process_gone(pid);
}

// ---- stdout -------------------------------------------------------------------------------

TEST_F(ChildProcessTest, ReadLineSplitsAtLfKeepingLineEnds) {
    struct Case {
        const char* name;
        std::string command;
        std::vector<std::string> lines;
    };
    // Unlike LineSplitter, read_line() splits only at LF and keeps the line end, so "b\r\n" comes
    // back whole and a lone CR ends nothing.
    const Case cases[] = {
        {"CR stays, last line unterminated", R"(printf 'a\nb\r\nc')", {"a\n", "b\r\n", "c"}},
        {"empty lines", R"(printf '\n\nx\n')", {"\n", "\n", "x\n"}},
        {"no output", "true", {}},
        // Each printf reaches us as its own chunk, so lines are pieced together across reads.
        {"chunks split mid-line",
         R"(printf ab; sleep 0.05; printf 'c\nd'; sleep 0.05; printf 'e\n\nf'; sleep 0.05)",
         {"abc\n", "de\n", "\n", "f"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto child = start(shell(c.command));
        EXPECT_EQ(run(all_lines(*child)), c.lines);
        // A read after end of file must again give nullopt, not block or throw.
        EXPECT_EQ(run([&]() -> asio::awaitable<std::optional<std::string>> {
                      co_return co_await child->read_line();
                  }()),
                  std::nullopt)
            << "end of file is sticky";
        EXPECT_EQ(run(child->wait()), 0);
    }
}

TEST_F(ChildProcessTest, ReadLineReturnsAOneMebibyteLineWhole) {
    // Writes 1,048,576 bytes of 'x', then a line end and an unterminated "end".
    auto child = start(shell(R"(head -c 1048576 /dev/zero | tr '\0' x; printf '\nend')"));
    auto lines = run(all_lines(*child));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], std::string(1024 * 1024, 'x') + "\n");
    EXPECT_EQ(lines[1], "end");
}

TEST_F(ChildProcessTest, ReadLineDeliversALineBeforeTheNextIsWritten) {
    auto child = start(shell("echo 1; sleep 0.3; echo 2"));
    auto started = Clock::now();
    // The first time is taken right after the first line arrives, before the second is read.
    auto [first_ms, second_ms] = run([&]() -> asio::awaitable<std::pair<long, long>> {
        EXPECT_EQ(co_await child->read_line(), "1\n");
        long first = ms_since(started);
        EXPECT_EQ(co_await child->read_line(), "2\n");
        co_return std::pair{first, ms_since(started)};
    }());
    // A reader that waited for more output or for end of file would deliver both together.
    EXPECT_GE(second_ms - first_ms, 200);
}

TEST_F(ChildProcessTest, StdoutWrittenBeforeExitIsReadAfterIt) {
    // The child exits before anything is read; its output stays in the pipe for the reads that
    // follow.
    auto child = start(shell("printf 'one\\ntwo\\nthree\\n'"));
    EXPECT_EQ(run(child->wait()), 0);
    EXPECT_EQ(run(child->read_line()), "one\n");
    EXPECT_EQ(run(child->read_stdout_all()), "two\nthree\n");
    // Once stdout is at end of file, reading everything gives an empty string.
    EXPECT_EQ(run(child->read_stdout_all()), "");
}

TEST_F(ChildProcessTest, BytesPassThroughUnchanged) {
    // The output includes NUL bytes and invalid UTF-8, written to both streams.
    auto child = start(shell(R"(printf '\377\376\000x\n\300'; printf '\355\240\200\000' >&2)"));
    // Explicit lengths keep the embedded NUL bytes in the expected strings.
    EXPECT_EQ(run(child->read_line()), std::string("\xff\xfe\0x\n", 5));
    EXPECT_EQ(run(child->read_stdout_all()), "\xc0");
    EXPECT_EQ(run(child->stderr_text()), std::string("\xed\xa0\x80\0", 4));
}

// ---- stderr -------------------------------------------------------------------------------

TEST_F(ChildProcessTest, StderrIsDrainedWhileStdoutStreams) {
    // 1 MiB is far more than a pipe holds: unless stderr is read meanwhile, the child blocks
    // before writing "two" and the stdout reader waits for ever.
    auto child = start(
        shell(R"(echo one; head -c 1048576 /dev/zero | tr '\0' e >&2; echo two; echo three)"));
    EXPECT_EQ(run(all_lines(*child)), (std::vector<std::string>{"one\n", "two\n", "three\n"}));
    EXPECT_EQ(run(child->stderr_text()), std::string(1024 * 1024, 'e'));
    EXPECT_EQ(run(child->wait()), 0);
}

TEST_F(ChildProcessTest, MergeStderrSendsBothStreamsToStdout) {
    auto options = shell("echo out; echo err >&2; echo out2");
    options.merge_stderr = true;
    auto child = start(std::move(options));
    EXPECT_EQ(run(child->read_stdout_all()), "out\nerr\nout2\n");
    // With merging on, stderr is empty, since everything went to stdout.
    EXPECT_EQ(run(child->stderr_text()), "");
}

// ---- both streams as they arrive --------------------------------------------------------

// Every piece read_output() gives up to end of both streams.
asio::awaitable<std::vector<OutputPiece>> all_pieces(ChildProcess& child, std::size_t max) {
    // max is passed to read_output() as the largest size of one piece; nullopt comes once both
    // streams have ended.
    std::vector<OutputPiece> pieces;
    while (auto piece = co_await child.read_output(max))
        pieces.push_back(std::move(*piece));
    co_return pieces;
}

// Joins the text of the pieces from one stream, in the order they were read.
std::string joined(const std::vector<OutputPiece>& pieces, bool from_stderr) {
    std::string text;
    for (const auto& piece : pieces)
        if (piece.from_stderr == from_stderr) text += piece.text;
    return text;
}

TEST_F(ChildProcessTest, ReadOutputGivesStderrLinesInTheOrderTheyCameWithStdout) {
    // The pauses make the order observable: each line is read before the next is written.
    auto child = start(shell("echo out1; sleep 0.05; echo err1 >&2; sleep 0.05; echo out2; "
                             "sleep 0.05; printf 'err2' >&2"));
    auto pieces = run(all_pieces(*child, 64 * 1024));
    std::vector<std::pair<std::string, bool>> seen;
    for (const auto& piece : pieces)
        seen.emplace_back(piece.text, piece.from_stderr);
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, bool>>{
                        {"out1\n", false}, {"err1\n", true}, {"out2\n", false}, {"err2", true}}));
    // The failure report still gets all of stderr.
    EXPECT_EQ(run(child->stderr_text()), "err1\nerr2");
}

// seq prints 13,893 bytes, since 9 lines take 2 bytes, 90 take 3, 900 take 4 and 2,001 take 5.
// Those fit in a few 4096-byte pieces, far below the bound of 1,500. The long line alone is
// 200,001 bytes and needs at least 49 pieces.
TEST_F(ChildProcessTest, ReadOutputBatchesWholeLinesAndCutsLongOnesAtCharacterBoundaries) {
    // 3000 short lines, then one line of 100,000 two-byte characters.
    auto child = start(shell("seq 1 3000; head -c 100000 /dev/zero | tr '\\0' x | "
                             "sed 's/x/\xc3\xa9/g'; echo"));
    auto pieces = run(all_pieces(*child, 4096), 5s);
    std::string out;
    for (const auto& piece : pieces) {
        EXPECT_LE(piece.text.size(), 4096u);
        EXPECT_FALSE(piece.from_stderr);
        // Never half a character at either end.
        EXPECT_NE(static_cast<unsigned char>(piece.text.front()) & 0xC0, 0x80);
        out += piece.text;
    }
    EXPECT_LT(pieces.size(), 3000u / 2) << "short lines come many to a piece";
    std::string expected;
    for (int i = 1; i <= 3000; ++i)
        expected += std::to_string(i) + "\n";
    for (int i = 0; i < 100000; ++i)
        expected += "\xc3\xa9";
    expected += "\n";
    EXPECT_EQ(out, expected);
}

TEST_F(ChildProcessTest, ReadOutputHoldsUpAFloodOfStderrInsteadOfBufferingIt) {
    // 8 MiB of stderr while nobody reads: the child must still be blocked on its pipe once
    // the backlog is full, and every byte arrives once reading resumes.
    auto child =
        start(shell("head -c 8388608 /dev/zero | tr '\\0' e | fold -w 100 >&2; echo done"));
    // The first piece must already come from stderr, which the child writes before "done".
    auto first = run(child->read_output(64 * 1024));
    ASSERT_TRUE(first && first->from_stderr);
    // The loop runs without anyone reading. If output were buffered without bound, the child would
    // finish in this time and exit_status() would be set.
    run_loop_for(300ms);
    EXPECT_FALSE(child->exit_status()) << "the child ran ahead of the reader";
    auto rest = run(all_pieces(*child, 64 * 1024), 10s);
    // fold breaks the 8 MiB into lines of 100, the last one of 8 without a line end.
    EXPECT_EQ(first->text.size() + joined(rest, true).size(), 8388608u + 83886u);
    EXPECT_EQ(joined(rest, false), "done\n");
    EXPECT_EQ(run(child->wait()), 0);
}

// ---- exit status and termination ----------------------------------------------------------

TEST_F(ChildProcessTest, WaitGivesExitCodeOrMinusSignal) {
    struct Case {
        std::string command;
        int status;
    };
    const Case cases[] = {
        {"true", 0}, {"false", 1}, {"exit 7", 7}, {"exit 255", 255}, {"kill -9 $$", -9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        auto child = start(shell(c.command));
        EXPECT_EQ(run(child->wait()), c.status);
        EXPECT_EQ(child->exit_status(), c.status);
        EXPECT_EQ(run(child->wait()), c.status) << "a second wait gives the same status";
    }
}

TEST_F(ChildProcessTest, ExitStatusIsEmptyWhileRunning) {
    // exec replaces the shell with sleep, so the SIGTERM from terminate() reaches sleep itself and
    // gives -15.
    auto child = start(shell("exec sleep 100"));
    EXPECT_EQ(child->exit_status(), std::nullopt);
    EXPECT_EQ(run(child->terminate()), -15);
    EXPECT_EQ(child->exit_status(), -15);
}

// Every command prints "ready" once it is set up (traps installed, children started), so the
// signals cannot arrive early.
TEST_F(ChildProcessTest, TerminateEndsTheChildAndEverythingItStarted) {
    struct Case {
        const char* name;
        std::string command;
        int status;
        long min_ms;
        long max_ms;
    };
    // The last case ignores SIGTERM and ends with SIGKILL (-9), no sooner than 200 ms after
    // terminate(200ms, 1s) is called. The other cases end with SIGTERM well within 200 ms.
    const Case cases[] = {
        {"program", "echo ready; exec sleep 100", -15, 0, 200},
        {"shell waiting for a command it started", "echo ready; sleep 100; echo never", -15, 0,
         200},
        {"leader exits, a member ignores SIGTERM",
         R"((trap "" TERM; echo ready; exec sleep 100) & wait; echo never)", -15, 0, 200},
        {"leader ignores SIGTERM", R"(trap "" TERM; echo ready; while :; do sleep 0.05; done)", -9,
         200, 600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto child = start(shell(c.command));
        // Waiting for "ready" makes sure traps and background members exist before the signal is
        // sent.
        ASSERT_EQ(run(child->read_line()), "ready\n");
        auto started = Clock::now();
        EXPECT_EQ(run(child->terminate(200ms, 1s)), c.status);
        EXPECT_GE(ms_since(started), c.min_ms);
        EXPECT_LT(ms_since(started), c.max_ms);
        // Any survivor in the group would still hold stdout open.
        EXPECT_EQ(run(child->read_stdout_all(), 300ms), "");
        EXPECT_EQ(run(child->stderr_text(), 300ms), "");
    }
}

TEST_F(ChildProcessTest, TerminateAfterExitGivesTheExitStatus) {
    auto child = start(shell("exit 3"));
    EXPECT_EQ(run(child->wait()), 3);
    EXPECT_EQ(run(child->terminate()), 3);
}

// ---- cancellation -------------------------------------------------------------------------

TEST_F(ChildProcessTest, CancelledAwaitThrowsAndLeavesTheChildUsable) {
    struct Case {
        const char* name;
        std::function<asio::awaitable<void>(ChildProcess&)> await;
    };
    const Case cases[] = {
        {"read_line", [](ChildProcess& c) -> asio::awaitable<void> { co_await c.read_line(); }},
        {"read_stdout_all",
         [](ChildProcess& c) -> asio::awaitable<void> { co_await c.read_stdout_all(); }},
        {"stderr_text", [](ChildProcess& c) -> asio::awaitable<void> { co_await c.stderr_text(); }},
        {"wait", [](ChildProcess& c) -> asio::awaitable<void> { co_await c.wait(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The child prints "late" at about 120 ms and is cancelled at 40 ms, so the pending await
        // must end from the signal.
        auto child = start(shell("sleep 0.12; echo late; exec sleep 100"));

        asio::cancellation_signal signal;
        std::exception_ptr error;
        bool done = false;
        // bind_cancellation_slot connects the signal to the spawned coroutine; the handler takes
        // only the exception, since the awaitable returns void.
        asio::co_spawn(io_, c.await(*child),
                       asio::bind_cancellation_slot(signal.slot(), [&](std::exception_ptr e) {
                           error = e;
                           done = true;
                       }));
        asio::steady_timer timer(io_, 40ms);
        timer.async_wait(
            [&](boost::system::error_code) { signal.emit(asio::cancellation_type::terminal); });
        auto started = Clock::now();
        io_.restart();
        // Runs one handler at a time, for at most 1 s in total, until the coroutine has ended.
        while (!done && ms_since(started) < 1000)
            io_.run_one_for(10ms);
        ASSERT_TRUE(done);
        // The 150 ms bound together with operation_aborted shows the await ended from the
        // cancellation and not from the child's output.
        EXPECT_LT(ms_since(started), 150);
        ASSERT_TRUE(error);
        try {
            std::rethrow_exception(error);
        } catch (const boost::system::system_error& e) {
            EXPECT_EQ(e.code(), asio::error::operation_aborted);
        }

        // Nothing written after the cancellation is lost, and clean-up still works.
        EXPECT_EQ(run(child->read_line()), "late\n");
        EXPECT_EQ(run(child->terminate()), -15);
        EXPECT_EQ(run(child->stderr_text()), "");
    }
}

// ---- destruction --------------------------------------------------------------------------

TEST_F(ChildProcessTest, DestroyingARunningChildLeavesNoProcessBehind) {
    // The shell prints the pid of its background sleep, then waits on it.
    auto options = shell("sleep 100 & echo $!; wait");
    // A writer stays pending on stdin that nobody reads, and must end with the object.
    options.stdin_mode = Stdin::Text;
    options.stdin_text = std::string(1024 * 1024, 'i');
    auto child = start(std::move(options));
    auto line = run(child->read_line());
    ASSERT_TRUE(line);
    pid_t grandchild = std::stoi(*line);
    pid_t pid = child->pid();

    auto started = Clock::now();
    // Destroys the object while the child, its background sleep and the pending stdin writer are
    // all still alive.
    child.reset();
    EXPECT_LT(ms_since(started), 200);
    siginfo_t info{};
    // WNOWAIT leaves any exit unreaped and WNOHANG makes the call return at once, so success shows
    // only that the pid is still this process's child.
    EXPECT_EQ(::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT), 0)
        << "still ours to reap: the destructor did not wait for the kill to take effect";

    // The loop reaps it as soon as it is dead.
    int status = 0;
    for (auto until = Clock::now() + 500ms; Clock::now() < until;) {
        run_loop_for(10ms);
        // waitid fails once the loop has reaped the child, since the pid then no longer belongs to
        // this process.
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) break;
    }
    EXPECT_EQ(::waitpid(pid, &status, WNOHANG), -1) << "reaped, not a zombie";
    EXPECT_EQ(errno, ECHILD);
    EXPECT_TRUE(process_gone(pid));
    // The background sleep belongs to the child's group and must die with it, although this
    // process never waits on it.
    EXPECT_TRUE(eventually_gone(grandchild));
    // Lets handlers left behind by the destroyed object run before the fixture's loop is
    // destroyed.
    run_loop_for(50ms);
}

// ---- start-up -----------------------------------------------------------------------------

TEST_F(ChildProcessTest, StartFailureThrowsSystemErrorWithErrno) {
    zelto::testing::TempDir dir;
    zelto::testing::write_text(dir / "not-executable", "#!/bin/sh\necho hi\n");
    zelto::testing::write_text(dir / "a-file", "");

    struct Case {
        const char* name;
        ProcessOptions options;
        std::errc error;
    };
    // Each failing option set is built here so the table can hold it by value.
    ProcessOptions bad_cwd = shell("true");
    bad_cwd.cwd = dir / "missing";
    ProcessOptions file_cwd = shell("true");
    file_cwd.cwd = dir / "a-file";
    // Sharing the terminal while asking for piped text on stdin is rejected with invalid_argument.
    ProcessOptions terminal_with_text = program({"cat"});
    terminal_with_text.share_terminal = true;
    terminal_with_text.stdin_mode = Stdin::Text;
    const Case cases[] = {
        {"program not on PATH", program({"zelto-test-no-such-program"}),
         std::errc::no_such_file_or_directory},
        {"missing path", program({(dir / "missing").string()}),
         std::errc::no_such_file_or_directory},
        {"not executable", program({(dir / "not-executable").string()}),
         std::errc::permission_denied},
        {"missing cwd", bad_cwd, std::errc::no_such_file_or_directory},
        {"cwd is a file", file_cwd, std::errc::not_a_directory},
        {"empty argv", program({}), std::errc::invalid_argument},
        {"the terminal's stdin piped", terminal_with_text, std::errc::invalid_argument},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            // start() must throw std::system_error whose code compares equal to the expected
            // std::errc.
            start(c.options);
            ADD_FAILURE() << "started";
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code(), c.error) << e.what();
        }
        int status = 0;
        // ECHILD shows that a failed start leaves no forked child behind to reap.
        EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1) << "no child left to reap";
    }
}

TEST_F(ChildProcessTest, StdinModes) {
    struct Case {
        const char* name;
        Stdin mode;
        std::string text;
    };
    // With Close, cat sees end of file at once and prints nothing.
    const Case cases[] = {
        {"text", Stdin::Text, "hello\nworld"},
        {"empty text", Stdin::Text, ""},
        // Larger than both pipes together: the text must be written while cat's output is
        // read, or both sides block.
        {"text of 1 MiB", Stdin::Text, std::string(1024 * 1024, 'z')},
        {"closed", Stdin::Close, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto options = program({"cat"});
        options.stdin_mode = c.mode;
        options.stdin_text = c.text;
        auto child = start(std::move(options));
        EXPECT_EQ(run(child->read_stdout_all()), c.text);
        EXPECT_EQ(run(child->wait()), 0);
    }
}

TEST_F(ChildProcessTest, StdinTextLeftUnreadIsNoError) {
    auto options = program({"true"});
    options.stdin_mode = Stdin::Text;
    // 1 MiB that true never reads, so the writer later meets a pipe with no reader.
    options.stdin_text = std::string(1024 * 1024, 'z');
    auto child = start(std::move(options));
    EXPECT_EQ(run(child->wait()), 0);
    // The writer now meets a closed pipe; SIGPIPE would end this test program.
    run_loop_for(50ms);
    // SIGPIPE must be neither pending nor blocked: a blocked, pending SIGPIPE would hide a raised
    // signal.
    sigset_t pending;
    sigpending(&pending);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE));
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    EXPECT_FALSE(sigismember(&mask, SIGPIPE));
}

TEST_F(ChildProcessTest, CwdSetsTheWorkingDirectory) {
    zelto::testing::TempDir dir;
    auto options = program({"pwd"});
    options.cwd = dir.path();
    auto child = start(std::move(options));
    // pwd prints the path with symbolic links resolved, so the temporary directory is
    // canonicalised before comparing.
    EXPECT_EQ(run(child->read_stdout_all()),
              std::filesystem::canonical(dir.path()).string() + "\n");
}

TEST_F(ChildProcessTest, EnvReplacesOrInheritsTheEnvironment) {
    ::setenv("ZELTO_PROCESS_TEST", "inherited", 1);
    struct Case {
        const char* name;
        std::optional<std::vector<std::string>> env;
        std::string output;
    };
    // With no env given, the parent's variables are inherited. A given env replaces them entirely,
    // so the inherited variable is empty in the second case.
    const Case cases[] = {
        {"inherited", std::nullopt, "inherited|\n"},
        {"replaced", std::vector<std::string>{"ZELTO_OTHER=set"}, "|set\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto options = shell(R"(echo "$ZELTO_PROCESS_TEST|$ZELTO_OTHER")");
        options.env = c.env;
        auto child = start(std::move(options));
        EXPECT_EQ(run(child->read_stdout_all()), c.output);
    }
    ::unsetenv("ZELTO_PROCESS_TEST");
}

// Our signal mask and dispositions as the UI may set them, restored afterwards.
class SignalSetup {
public:
    // Saves the current mask and SIGTERM action; the destructor restores the action and then the
    // mask.
    SignalSetup() {
        pthread_sigmask(SIG_SETMASK, nullptr, &mask_);
        ::sigaction(SIGTERM, nullptr, &term_);
    }
    ~SignalSetup() {
        ::sigaction(SIGTERM, &term_, nullptr);
        pthread_sigmask(SIG_SETMASK, &mask_, nullptr);
    }
    // Ignoring SIGTERM here could pass SIG_IGN on to a child across exec.
    void ignore_term() { ::signal(SIGTERM, SIG_IGN); }
    void block_term() {
        sigset_t term;
        sigemptyset(&term);
        sigaddset(&term, SIGTERM);
        // Blocking SIGTERM here could pass a blocked SIGTERM on to a child across exec.
        pthread_sigmask(SIG_BLOCK, &term, nullptr);
    }

private:
    sigset_t mask_;
    struct sigaction term_ {};
};

TEST_F(ChildProcessTest, ChildStartsWithDefaultSignalHandling) {
    struct Case {
        const char* name;
        void (SignalSetup::*setup)();
    };
    const Case cases[] = {
        {"SIGTERM ignored here", &SignalSetup::ignore_term},
        {"SIGTERM blocked here", &SignalSetup::block_term},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SignalSetup signals;
        (signals.*c.setup)();
        // The shell signals itself; with default handling it dies with -15 before printing
        // "survived".
        auto child = start(shell("kill -TERM $$; echo survived"));
        EXPECT_EQ(run(child->read_stdout_all()), "");
        EXPECT_EQ(run(child->wait()), -15);
    }
}

TEST_F(ChildProcessTest, ChildInheritsNoOtherDescriptor) {
    // Opened without close-on-exec, as a careless library would.
    int opened = ::open("/dev/null", O_RDONLY);
    // F_DUPFD returns the lowest free descriptor at or above 150 and clears close-on-exec on the
    // copy.
    int stray = ::fcntl(opened, F_DUPFD, 150);
    ::close(opened);
    ASSERT_GE(stray, 150);
    auto child =
        start(shell("ls /proc/$$/fd/" + std::to_string(stray) + " 2>/dev/null || echo no"));
    EXPECT_EQ(run(child->read_stdout_all()), "no\n");
    ::close(stray);

    // An earlier child's stdin must reach end of file even while a later child runs.
    auto cat = program({"cat"});
    // The first cat ends only if its stdin reaches end of file. If the second child held the write
    // end of that pipe, the read would run past its 500 ms limit.
    cat.stdin_mode = Stdin::Text;
    cat.stdin_text = "x";
    auto first = start(std::move(cat));
    auto second = start(shell("exec sleep 100"));
    EXPECT_EQ(run(first->read_stdout_all(), 500ms), "x");
    EXPECT_EQ(run(second->terminate()), -15);
}

} // namespace
} // namespace zelto::runtime
