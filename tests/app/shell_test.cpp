// The application shell: typed results of modal screens, the error edge of background tasks.
#include "app/shell/shell.hpp"
#include "runtime/command_runner.hpp"
#include "support/env.hpp"
#include "support/screen.hpp"
#include "ui/button.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/system_error.hpp>
#include <csignal>
#include <ftxui/component/component.hpp>
#include <ftxui/component/event.hpp>
#include <gtest/gtest.h>
#include <stdexcept>
#include <unistd.h>

namespace zelto::app {
namespace {

using ftxui::Event;
using namespace std::chrono_literals;

// Coroutines take what they use as parameters: a lambda's captures would die with the
// temporary closure before the coroutine runs.
asio::awaitable<void> show_chooser(Shell& shell, std::shared_ptr<ui::Button>& dialog,
                                   std::optional<std::optional<std::string>>& result) {
    // The lambda captures `dialog` and `result` by reference; both are references held as
    // coroutine parameters, so they stay valid while the coroutine runs. The button holds its own
    // copy of `done` and closes the dialog from its own press handler.
    result = co_await shell.show<std::string>([&](Dismiss<std::string> done) {
        dialog = std::make_shared<ui::Button>("dialog", [done] { done("chosen"); });
        return dialog;
    });
}

// Copies the dismiss function out to the test so it can be called from outside; `completions`
// counts how often the awaited `show` returned.
asio::awaitable<void> show_modal(Shell& shell, Dismiss<int>& dismiss, std::optional<int>& result,
                                 int& completions) {
    result = co_await shell.show<int>([&](Dismiss<int> done) {
        dismiss = done;
        return ftxui::Renderer([] { return ftxui::text("modal"); });
    });
    ++completions;
}

asio::awaitable<void> fail(std::string message) {
    throw std::runtime_error(message);
    // The `co_return` makes this a coroutine, so the throw happens when the task runs, not when
    // `fail` is called.
    co_return;
}

asio::awaitable<void> wait_forever(asio::any_io_executor executor, bool& reached_end) {
    // An hour never passes in these tests, so the task ends only through cancellation and
    // `reached_end` stays false.
    asio::steady_timer forever(executor, 1h);
    co_await forever.async_wait(asio::use_awaitable);
    reached_end = true;
}

asio::awaitable<void> show_until_cancelled(Shell& shell, bool& reached_end) {
    co_await shell.show<bool>(
        [](Dismiss<bool>) { return ftxui::Renderer([] { return ftxui::text("modal"); }); });
    reached_end = true;
}

// Sets `gone` when the coroutine's frame is destroyed, however the coroutine ends.
asio::awaitable<void> wait_with_frame_guard(asio::any_io_executor executor, bool& gone) {
    struct Guard {
        bool& gone;
        ~Guard() { gone = true; }
    } guard{gone};
    asio::steady_timer forever(executor, 1h);
    co_await forever.async_wait(asio::use_awaitable);
}

struct ShellFixture : ::testing::Test {
    asio::io_context io;
    int main_presses = 0;
    // Counts presses of the main screen, so a test can see that a key went to a dialog and not to
    // the main screen.
    std::shared_ptr<ui::Button> main =
        std::make_shared<ui::Button>("main", [this] { ++main_presses; });
    Shell shell{io, ShellOptions{.env = testing::env_of({}),
                                 .stylesheet =
                                     std::make_shared<ui::Stylesheet>(ui::Stylesheet::defaults())}};

    ShellFixture() { shell.set_main_screen(main); }

    // Keys reach the screens from inside the loop, as the UI loop delivers them.
    void key(const Event& event) {
        // Set by the posted handler, so `settle` knows when the event has been handled.
        bool delivered = false;
        asio::post(io, [&] {
            shell.root()->OnEvent(event);
            delivered = true;
        });
        settle(delivered);
    }
    void settle(const bool& done) {
        // `run_one` returns at once on a stopped context, so it is restarted first; then handlers
        // run one at a time until the flag is set, blocking if none is ready.
        if (io.stopped()) io.restart();
        while (!done)
            io.run_one();
    }
    void run_ready() {
        if (io.stopped()) io.restart();
        // Runs everything that is ready without waiting, e.g. a started task up to its first
        // suspension.
        io.poll();
    }
};

TEST_F(ShellFixture, AShownScreenTakesTheEventsAndHandsItsTypedResultToTheAwaitingTask) {
    // Before any modal screen, Return presses the main screen's button.
    key(Event::Return);
    EXPECT_EQ(main_presses, 1);

    std::optional<std::optional<std::string>> result;
    std::shared_ptr<ui::Button> dialog;
    shell.start(show_chooser(shell, dialog, result));
    run_ready();
    ASSERT_EQ(shell.screens().depth(), 2u);
    EXPECT_TRUE(dialog->Focused());
    EXPECT_FALSE(shell.on_main_screen());

    // The press goes to the dialog on top, not to the main screen below it.
    key(Event::Return); // the dialog closes itself from inside its own handler
    EXPECT_EQ(main_presses, 1);
    EXPECT_EQ(result, std::optional<std::string>("chosen")) << "taken within the key event";
    EXPECT_EQ(shell.screens().depth(), 1u);
    EXPECT_TRUE(main->Focused());
}

TEST_F(ShellFixture, ADismissalWithoutAResultAndASecondDismissalAreHandledOnce) {
    int completions = 0;
    // Starts at 42 so the test can see the missing result overwrite it with an empty optional.
    std::optional<int> result = 42;
    Dismiss<int> dismiss;
    shell.start(show_modal(shell, dismiss, result, completions));
    run_ready();
    dismiss(std::nullopt);
    // Ignored: the screen has already been dismissed, and the task completes only once.
    dismiss(7);
    run_ready();
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(result, std::nullopt);
    EXPECT_EQ(shell.screens().depth(), 1u);
}

TEST_F(ShellFixture, CancellingTheAwaitingTaskClosesTheScreen) {
    bool reached_end = false;
    auto id = shell.start(show_until_cancelled(shell, reached_end));
    run_ready();
    ASSERT_EQ(shell.screens().depth(), 2u);
    shell.tasks().cancel(id);
    run_ready();
    EXPECT_EQ(shell.screens().depth(), 1u);
    // Cancellation ends the task inside `show`, so the line after it never runs.
    EXPECT_FALSE(reached_end) << "the task sees the cancellation, not an empty result";
    EXPECT_TRUE(shell.tasks().empty());
}

TEST_F(ShellFixture, AFailedTaskIsShownThroughTheErrorEdgeThenItsCompletionRuns) {
    std::vector<std::string> shown;
    shell.set_error_handler([&](const std::exception_ptr& error) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            shown.emplace_back(e.what());
        }
    });
    std::vector<runtime::TaskOutcome> outcomes;
    auto record = [&](const runtime::TaskResult& r) { outcomes.push_back(r.outcome); };
    bool reached_end = false;
    shell.start(fail("disk on fire"), record);
    auto hanging = shell.start(wait_forever(io.get_executor(), reached_end), record);
    // The failing task fails here; the hanging one is cancelled only afterwards, which gives the
    // order of the outcomes checked below.
    run_ready();
    shell.tasks().cancel(hanging);
    run_ready();
    EXPECT_EQ(shown, std::vector<std::string>{"disk on fire"}) << "a cancellation is no failure";
    EXPECT_EQ(outcomes,
              (std::vector{runtime::TaskOutcome::Failed, runtime::TaskOutcome::Cancelled}));
}

TEST_F(ShellFixture, ByDefaultAFailureBecomesAToast) {
    shell.start(fail("Connection refused"));
    run_ready();
    EXPECT_EQ(shell.toasts().size(), 1u);
}

// The frames of tasks refer to what started them. Left to the io_context's destructor they
// would be destroyed after the shell and its screens; the shell ends them as it goes.
TEST_F(ShellFixture, AShellEndsItsTasksFramesAndAllBeforeItGoes) {
    bool frame_gone = false;
    // A second shell on the same context; resetting it must destroy the task's frame at once
    // rather than leave it for the context's destructor.
    auto other = std::make_unique<Shell>(io, ShellOptions{.env = testing::env_of({})});
    other->start(wait_with_frame_guard(io.get_executor(), frame_gone));
    run_ready();
    ASSERT_FALSE(frame_gone);
    other.reset();
    EXPECT_TRUE(frame_gone);
}

asio::awaitable<void> lend_to_a_program(Shell& shell, runtime::ProcessRunner& runner,
                                        bool& job_ended, bool& aborted) {
    // `job` is a named local of this coroutine's frame, so its reference captures stay valid
    // across the `co_await` below.
    std::function<asio::awaitable<void>()> job = [&runner, &job_ended]() -> asio::awaitable<void> {
        runtime::Command command;
        command.argv = {"sleep", "30"};
        try {
            co_await runner.run_on_terminal(command);
        } catch (...) {
            job_ended = true;
            // Rethrown so the cancellation still reaches `lend_terminal` after being noted.
            throw;
        }
    };
    try {
        co_await shell.lend_terminal(job);
    } catch (const boost::system::system_error& e) {
        // Only an aborted operation counts; any other error code leaves `aborted` false.
        aborted = e.code() == asio::error::operation_aborted;
    }
}

TEST_F(ShellFixture, ATerminateSignalWhileTheTerminalIsLentEndsTheProgramOnItThenUs) {
    int terminations = 0;
    shell.set_terminate_handler([&] { ++terminations; });
    runtime::ProcessRunner runner(200ms);
    bool job_ended = false;
    bool aborted = false;
    bool done = false;
    shell.start(lend_to_a_program(shell, runner, job_ended, aborted),
                [&](const runtime::TaskResult&) { done = true; });
    asio::steady_timer soon(io, 100ms);
    // After 100 ms the process sends itself SIGTERM while `sleep 30` holds the terminal.
    soon.async_wait([](boost::system::error_code) { ::kill(::getpid(), SIGTERM); });
    const auto started = std::chrono::steady_clock::now();
    // Bounded by five seconds of wall time, so a shell that failed to end the program fails the
    // test instead of waiting thirty seconds.
    while (!done && std::chrono::steady_clock::now() - started < 5s)
        io.run_one_for(10ms);
    ASSERT_TRUE(done) << "the program on the terminal was waited for";
    EXPECT_TRUE(job_ended) << "the job was cancelled";
    EXPECT_TRUE(aborted);
    EXPECT_EQ(terminations, 1);
}

} // namespace
} // namespace zelto::app
