// The terminal application in-process: keys and submitted lines in, screen rows out, with a
// scripted chat client and real shell commands.
#include "app/chat/chat_screen.hpp"
#include "chat_fixture.hpp"
#include "backend/openai.hpp"
#include "backend/tessal/exceptions.hpp"
#include "i18n/manager.hpp"
#include "support/fake_clock.hpp"
#include "support/screen.hpp"
#include "support/temp_dir.hpp"
#include "support/terminal_driver.hpp"
#include "ui/keys.hpp"
#include "ui/terminal_input.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <filesystem>
#include <fstream>
#include <ftxui/component/event.hpp>
#include <gtest/gtest.h>

namespace zelto::app {
namespace {

namespace asio = boost::asio;
using ftxui::Event;
using namespace std::chrono_literals;

using testing_chat::PassingChecks;
using testing_chat::ScriptedClient;
using testing_chat::TerminalFixture;
using ui::CTRL_C;
using ui::CTRL_Q;
using ui::CTRL_R;
using ui::CTRL_S;
using ui::CTRL_T;

// The block-character logo fills the empty screen, and the test expects it gone once the first
// output line arrives.
TEST_F(TerminalFixture, AQuestionIsEchoedAnsweredAsMarkdownAndEndsWithStatistics) {
    // Chunks arrive in order: plain strings are answer text, and the last one, marked as
    // statistics, is checked on screen only by the text after its tag.
    client->chunks = {"# Disk ", "report\n\n", "- `/` is **full**\n",
                      {backend::ChunkKind::stats, "[LLM_STATS] in 3, out 9"}};
    start();
    EXPECT_TRUE(shows("███"));
    submit("why is my disk full");
    // Right after submitting, the request is in flight and the input line has already been
    // emptied.
    EXPECT_TRUE(app->processing());
    EXPECT_EQ(app->input().value(), "");
    finish_request();
    EXPECT_EQ(client->prompts, std::vector<std::string>{"why is my disk full"});
    EXPECT_FALSE(shows("███")) << "the first line removes the logo";
    // The Markdown is rendered: the heading loses its hash, and the list item gets a bullet
    // without its code and bold marks, so "- `/` is **full**" reads "• / is full".
    EXPECT_TRUE(
        shows_in_order({"> why is my disk full", "Disk report", "• / is full", "in 3, out 9"}))
        << screen();
    // Once the answer is done, the input line holds the focus again.
    EXPECT_TRUE(app->input_focused());
}

TEST_F(TerminalFixture, ToolStepsShareOneProgressBlockAndARepeatedStepIsReplacedInPlace) {
    using backend::ChunkKind;
    // Each progress chunk carries a step id (s1, s2) and a tool name in its tag; the REPLACE tag
    // with id s1 updates that step instead of adding a line.
    client->chunks = {{ChunkKind::progress, "[MCP:s1|disk_usage]🔧 step one: starting"},
                      {ChunkKind::progress, "[MCP:s2|list_logs]🔧 step two: starting"},
                      {ChunkKind::progress, "[REPLACE:s1|disk_usage]✅ step one: done"},
                      "The logs take **12G**.",
                      {ChunkKind::stats, "[LLM_STATS] input 10, output 20"}};
    start();
    submit("clean up the disk");
    finish_request();
    // Step s1's first text is gone, replaced by its done text.
    EXPECT_FALSE(shows("step one: starting"));
    EXPECT_TRUE(shows_in_order(
        {"step one: done", "step two: starting", "The logs take 12G.", "input 10, output 20"}))
        << screen();
    // One progress block (the echo, then that block, then the answer), each step once.
    const auto& blocks = app->output().blocks();
    // Exactly three blocks, so both steps and the replacement landed in one block, and the
    // statistics did not add a fourth.
    ASSERT_EQ(blocks.size(), 3u);
    auto* progress = dynamic_cast<MarkdownOutput*>(blocks[1].get());
    ASSERT_NE(progress, nullptr);
    EXPECT_TRUE(progress->has_class("mcp-progress-block"));
    // The tags are stripped and steps are joined by a blank line; step s1 keeps its first place
    // after being replaced.
    EXPECT_EQ(progress->get_content(), "✅ step one: done\n\n🔧 step two: starting");
}

TEST_F(TerminalFixture, ThePendingQuestionEndsWithTheProgram) {
    // With hang set, the scripted request never finishes, so a task stays pending.
    client->hang = true;
    start();
    submit("first");
    run_until([&] { return client->prompts.size() == 1; });
    // Precondition: the pending request runs as a shell task.
    ASSERT_FALSE(shell->tasks().empty());
    // Destroying the program object must cancel and drop that task, or its coroutines would
    // outlive what they refer to.
    app.reset();
    EXPECT_TRUE(shell->tasks().empty()) << "its coroutines refer to the program";
}

TEST_F(TerminalFixture, BlankLinesAndLinesWhileBusyAreIgnored) {
    client->hang = true;
    start();
    // A line of only spaces starts nothing and opens no conversation.
    submit("   ");
    EXPECT_FALSE(app->processing());
    EXPECT_FALSE(app->has_conversation());

    submit("first");
    run_until([&] { return client->prompts.size() == 1; });
    // While the first request hangs, a second Return is ignored: the text is neither sent nor
    // cleared.
    submit("second");
    EXPECT_EQ(app->input().value(), "second") << "the typed text stays";
    // run_until may leave the io_context stopped, and run_for processes nothing until restart is
    // called.
    if (io.stopped()) io.restart();
    // Gives the loop 50ms to show that no second prompt goes out.
    io.run_for(50ms);
    EXPECT_EQ(client->prompts.size(), 1u);
    EXPECT_FALSE(shows("> second"));
}

TEST_F(TerminalFixture, CancelBeforeTheFirstChunkShowsCancelledButNoNetworkNotice) {
    client->hang = true;
    start();
    submit("will hang");
    run_until([&] { return client->prompts.size() == 1; });
    // Ctrl+C while a request runs cancels it; the client's interrupt counter is then expected to
    // reach one.
    key(CTRL_C);
    finish_request();
    run_until([&] { return client->interrupts == 1; });
    EXPECT_TRUE(shows_in_order({"> will hang", "[Cancelled]"})) << screen();
    EXPECT_FALSE(shows("No response received")) << "the user cancelled, not the network";
    // The next line runs normally.
    client->hang = false;
    client->chunks = {"fine"};
    submit("again");
    finish_request();
    EXPECT_TRUE(shows("fine"));
}

TEST_F(TerminalFixture, AStreamThatEndsEmptyTellsNothingCame) {
    start();
    submit("anyone there");
    // No chunks are scripted, so the stream ends with nothing and the network notice is shown.
    finish_request();
    EXPECT_TRUE(shows_in_order(
        {"> anyone there",
         "No response received, please check network connection or try again later"}))
        << screen();
}

TEST_F(TerminalFixture, CancelMidAnswerKeepsWhatWasShownAndDropsLaterRendering) {
    client->chunks = {"partial answer"};
    client->hang = true;
    start();
    submit("q");
    // Waits until the partial chunk is drawn while the request still hangs, so the cancel lands
    // mid-answer.
    run_until([&] { return shows("partial answer"); });
    key(CTRL_C);
    finish_request();
    EXPECT_TRUE(shows_in_order({"partial answer", "[Cancelled]"}));
    // Text did arrive and the user cancelled, so the empty-stream notice must not appear.
    EXPECT_FALSE(shows("No response received"));
}

TEST_F(TerminalFixture, ErrorsBecomeOneLineAndTheConversationGoesOn) {
    // Each case pairs a thrown failure with its single expected line: status 500 is a server
    // error, 404 a failed request, and the runtime error a network interruption.
    const std::pair<std::exception_ptr, const char*> cases[] = {
        {std::make_exception_ptr(backend::tessal::TessalAPIError(500, "db down")),
         "❌ Server error: db down"},
        {std::make_exception_ptr(backend::tessal::TessalAPIError(404, "no agent")),
         "❌ Request failed: no agent"},
        {std::make_exception_ptr(std::runtime_error("Connection refused")),
         "❌ Network connection interrupted, please check network and try again"},
    };
    start();
    // All cases run in one program, so after each error the next question must still go through
    // and the focus must come back.
    for (const auto& [error, text] : cases) {
        SCOPED_TRACE(text);
        // The scripted client throws this error on the next request.
        client->error = error;
        submit("question");
        finish_request();
        EXPECT_TRUE(shows(text)) << screen();
        EXPECT_TRUE(app->input_focused());
    }
}

TEST_F(TerminalFixture, TextReceivedBeforeAFailureStaysOnScreen) {
    client->chunks = {"# Partial\n\nfirst part of the answer"};
    // The test expects the chunk to appear before the error line and both to stay on screen.
    client->error = std::make_exception_ptr(std::runtime_error("Connection refused"));
    start();
    submit("question");
    finish_request();
    EXPECT_TRUE(
        shows_in_order({"first part of the answer",
                        "❌ Network connection interrupted, please check network and try again"}))
        << screen();
}

TEST_F(TerminalFixture, ShellCommandsRunWithTheirOutputAndStatus) {
    start();
    // A line that reads as a command runs in the real shell rather than being asked; its output
    // and exit status follow the echo.
    submit("echo hello-from-shell");
    finish_request();
    EXPECT_TRUE(shows_in_order(
        {"> echo hello-from-shell", "hello-from-shell", "[Command finished] Exit code: 0"}))
        << screen();
    // The client was never asked anything.
    EXPECT_TRUE(client->prompts.empty());
}

TEST_F(TerminalFixture, UntrustedTextNeverReachesTheTerminalAsEscapes) {
    // The answer holds terminal control sequences: an OSC 52 clipboard write, a clear-screen CSI,
    // an OSC 8 hyperlink and an OSC 0 window title.
    client->chunks = {"answer \x1B]52;c;SGVsbG8=\x07 with \x1B[2J clear and "
                      "\x1B]8;;http://evil/\x1B\\link\x1B]8;;\x1B\\ and \x1B]0;title\x07 end"};
    start();
    submit("q");
    finish_request();
    // The same kinds of sequences, plus an SGR colour pair, come from a shell command's output
    // through printf escapes.
    submit("printf 'out \\033]0;pwned\\007 \\033[31mred\\033[0m done\\n'");
    finish_request();
    // Renders the whole screen to raw bytes at 100 by 40, then checks that no sequence starter and
    // no BEL byte survived.
    auto screen_bytes = testing::draw(app->root()->Render(), 100, 40).ToString();
    for (const char* forbidden : {"\x1B]52", "\x1B[2J", "\x1B]8;", "\x1B]0;", "\x07"})
        EXPECT_EQ(screen_bytes.find(forbidden), std::string::npos) << forbidden;
    // The text around the removed sequences stays visible.
    EXPECT_TRUE(shows("answer"));
    EXPECT_TRUE(shows("end"));
    EXPECT_TRUE(shows("done"));
}

TEST_F(TerminalFixture, AMultiLinePasteIsTypedTextAndRunsNothing) {
    start();
    // A paste containing newlines goes into the input as text; its line breaks submit nothing.
    key(ui::paste_event("ls\nrm -rf /tmp/x\n"));
    EXPECT_FALSE(app->processing());
    EXPECT_FALSE(app->has_conversation());
    EXPECT_EQ(app->input().value(), "ls\nrm -rf /tmp/x\n");
}

TEST_F(TerminalFixture, TextWithALineBreakIsAskedNeverRunAndPrefixesChooseTheKind) {
    // The marker file shows whether any command reached a shell, and it must never exist.
    testing::TempDir scratch;
    const std::string marker = (scratch / "ran").string();
    client->chunks = {"answered"};
    start();
    key(ui::paste_event("touch " + marker + "\necho second\n"));
    // Return on multi-line text sends it as one question with the trailing newline removed.
    key(Event::Return);
    finish_request();
    EXPECT_EQ(client->prompts, std::vector<std::string>{"touch " + marker + "\necho second"});
    EXPECT_FALSE(std::filesystem::exists(marker)) << "nothing reached the shell";
    // The echo shows each line of the question on its own row.
    EXPECT_TRUE(shows_in_order({"> touch " + marker, "echo second", "answered"})) << screen();

    // Typed line by line with Ctrl+J: the same.
    type("touch " + marker);
    // Ctrl+J inserts a line break instead of submitting, so the two lines again go out as one
    // question.
    key(ui::CTRL_J);
    type("ls");
    key(Event::Return);
    finish_request();
    EXPECT_EQ(client->prompts.size(), 2u);
    EXPECT_FALSE(std::filesystem::exists(marker));

    // A leading ? forces a question even for text that looks like a command; the prefix itself is
    // not sent.
    submit("?echo asked");
    finish_request();
    EXPECT_EQ(client->prompts.back(), "echo asked");
    // A leading ! forces the shell, so the loop prints "forced-run-" and the prompt count stays at
    // three.
    submit("!for w in forced run; do printf '%s-' $w; done");
    finish_request();
    EXPECT_TRUE(shows("forced-run-")) << screen();
    EXPECT_EQ(client->prompts.size(), 3u) << "the forced command went to the shell only";
}

TEST_F(TerminalFixture, ScrolledUpTheOutputStaysWhileMoreArrivesUntilTheUserReturns) {
    // Sixty paragraphs separated by blank lines make an answer taller than the view.
    std::string answer;
    for (int k = 1; k <= 60; ++k)
        answer += "line " + std::to_string(k) + "\n\n";
    client->chunks = {answer};
    client->hang = true;
    start();
    submit("long answer");
    run_until([&] { return shows("line 60"); });

    // PageUp from the input line scrolls the output without taking the focus, and stops following
    // the end.
    key(Event::PageUp); // from the input line
    EXPECT_TRUE(app->input_focused());
    EXPECT_FALSE(app->output().following());
    EXPECT_FALSE(shows("line 60"));

    key(CTRL_C); // "[Cancelled]" arrives below the rows in view
    finish_request();
    EXPECT_FALSE(shows("line 60")) << "the view stays where the user put it";
    // A marker tells the user that output arrived below the rows in view.
    EXPECT_TRUE(shows(i18n::_("↓ new output"))) << screen();

    key(Event::PageDown);
    key(Event::PageDown); // down to the end
    // Reaching the end resumes following and removes the marker.
    EXPECT_TRUE(app->output().following());
    EXPECT_TRUE(shows_in_order({"line 60", i18n::_("[Cancelled]")})) << screen();
    EXPECT_FALSE(shows(i18n::_("↓ new output")));

    // Scrolls up again before submitting, to show that a new question resets following.
    key(Event::PageUp);
    client->hang = false;
    client->chunks = {"short"};
    submit("again"); // asking brings the view back to the end
    finish_request();
    EXPECT_TRUE(app->output().following());
    EXPECT_TRUE(shows_in_order({"> again", "short"})) << screen();
}

TEST_F(TerminalFixture, ResetClearsTheOutputAndBringsTheLogoBack) {
    client->chunks = {"answer one"};
    start();
    submit("q");
    finish_request();
    // Ctrl+R resets the client once and empties the output, so the logo of the empty screen
    // returns.
    key(CTRL_R);
    EXPECT_EQ(client->resets, 1);
    EXPECT_FALSE(app->has_conversation());
    EXPECT_FALSE(shows("answer one"));
    EXPECT_TRUE(shows("███"));
}

TEST_F(TerminalFixture, MainScreenKeysDoNothingWhileADialogIsOpen) {
    client->chunks = {"kept"};
    start();
    submit("q");
    finish_request();
    key(CTRL_Q);
    // A second Ctrl+Q while the exit dialog is open must not stack another one; depth 2 is the
    // main screen plus one dialog.
    key(CTRL_Q);
    EXPECT_EQ(app->screens().depth(), 2u) << "one exit dialog only";
    EXPECT_TRUE(shows(i18n::_("确认退出吗？")));
    // The reset, settings and agent keys are all swallowed by the dialog: no reset, no new screen
    // and no toast.
    for (const auto& event : {CTRL_R, CTRL_S, CTRL_T})
        key(event);
    EXPECT_EQ(client->resets, 0);
    EXPECT_EQ(app->screens().depth(), 2u);
    EXPECT_EQ(app->toasts().size(), 0u);
    EXPECT_TRUE(shows("kept"));

    // Escape closes the dialog without exiting.
    key(Event::Escape);
    EXPECT_EQ(app->screens().depth(), 1u);
    EXPECT_FALSE(app->exited());
}

TEST_F(TerminalFixture, ConfirmingTheExitDialogExitsAndClosesTheClient) {
    client->chunks = {"x"};
    start();
    submit("q");
    finish_request();
    key(CTRL_Q);
    // Moves the selection to the button that the next Return confirms, which exits.
    key(Event::ArrowRight);
    key(Event::Return);
    EXPECT_TRUE(app->exited());
    // The client is closed after the exit, so the loop runs until the counter shows one close.
    run_until([&] { return client->closes == 1; });
}

TEST_F(TerminalFixture, CtrlSOpensTheSettingsAndCtrlTExplainsThatAgentsNeedTheFramework) {
    start();
    // Waits for the start-up check to finish once, so its result cannot open a screen during the
    // steps below.
    run_until([&] { return checks.calls == 1; });
    key(CTRL_S);
    EXPECT_EQ(app->screens().depth(), 2u);
    EXPECT_TRUE(shows(i18n::_("设置")));
    // With the check passing, no configuration toast appears.
    EXPECT_EQ(app->toasts().size(), 0u);
    key(Event::Escape);
    EXPECT_EQ(app->screens().depth(), 1u);
    // The OpenAI-compatible client has no agents: the dialog says so, any key closes it.
    key(CTRL_T);
    EXPECT_EQ(app->screens().depth(), 2u);
    EXPECT_TRUE(shows(i18n::_("请选择 Kelvane 来使用智能体功能")));
    // Any character key closes the agents notice.
    key(Event::Character('x'));
    EXPECT_EQ(app->screens().depth(), 1u);
}

TEST_F(TerminalFixture, AFailingStartUpCheckBringsTheSettingsBackUntilItPasses) {
    // A failing start-up check is expected to open the settings along with an error toast.
    checks.valid = false;
    start();
    run_until([&] { return app->screens().depth() == 2u; });
    EXPECT_EQ(app->toasts().size(), 1u);
    EXPECT_TRUE(shows(i18n::_("Configuration Error")));
    EXPECT_TRUE(shows(i18n::_("设置")));
    // Leaving without a fix: checked again, still failing, the screen comes back.
    const int before = checks.calls;
    key(Event::Escape);
    // Escape triggers another check, and the loop waits both for that extra call and for the
    // settings to reopen.
    run_until([&] { return checks.calls == before + 1 && app->screens().depth() == 2u; });
    // Now the endpoint answers: leaving the screen ends the loop.
    checks.valid = true;
    key(Event::Escape);
    // Waits for the second re-check, then polls ten more times so any reopening would already have
    // happened before depth is checked.
    run_until([&] { return checks.calls == before + 2; });
    for (int i = 0; i < 10; ++i)
        io.poll();
    EXPECT_EQ(app->screens().depth(), 1u);
    // The main screen works all along.
    client->chunks = {"answered"};
    // Submitting still works from the main screen after the settings loop has ended.
    submit("q");
    finish_request();
    EXPECT_TRUE(shows("answered"));
}

TEST_F(TerminalFixture, UpRecallsEarlierLinesAcrossRunsButNotPrivateOnes) {
    client->chunks = {"ok"};
    start();
    submit("first question");
    finish_request();
    // A line starting with a space is kept out of the history, so Up skips it.
    submit(" private question");
    finish_request();
    type("half typed");
    // Up replaces the half-typed text with the last saved line, and Down brings the draft back.
    key(Event::ArrowUp);
    EXPECT_EQ(app->input().value(), "first question");
    key(Event::ArrowDown);
    EXPECT_EQ(app->input().value(), "half typed");

    start(); // a new run reads the file
    key(Event::ArrowUp);
    // The history comes back in a new run through its file, still without the private line.
    EXPECT_EQ(app->input().value(), "first question");
}

TEST_F(TerminalFixture, TabMovesTheFocusAndCtrlCCopiesTheFocusedBlockWhenIdle) {
    client->chunks = {"**bold** answer"};
    start();
    key(CTRL_C); // nothing runs and the input line has the focus: nothing to copy
    EXPECT_TRUE(copied.empty());
    submit("q");
    finish_request();
    // Tab moves the focus from the input line to the output, where Ctrl+C copies the focused
    // block.
    key(Event::Tab);
    EXPECT_FALSE(app->input_focused());
    key(CTRL_C);
    // The copy is the block's Markdown source, not its rendered text.
    EXPECT_EQ(copied, std::vector<std::string>{"**bold** answer"}) << "the Markdown source";
    key(Event::ArrowUp); // the output area scrolls; the input line keeps its text
    key(Event::Tab);
    EXPECT_TRUE(app->input_focused());
}

TEST_F(TerminalFixture, CtrlCClearsATypedLineAndTheFooterSaysWhatItDoesNow) {
    client->hang = true;
    start();
    // The footer is the last non-empty row of a 100 by 40 render, and its hint changes with what
    // Ctrl+C would do.
    auto footer = [&] {
        std::string last;
        for (const auto& row : testing::rows_of(testing::draw(app->root()->Render(), 100, 40)))
            if (!row.empty()) last = row;
        return last;
    };
    EXPECT_NE(footer().find(i18n::_("Copy")), std::string::npos) << footer();
    type("half a thought");
    EXPECT_NE(footer().find(i18n::_("Clear the line")), std::string::npos) << footer();
    // With typed text and nothing running, Ctrl+C clears the line and copies nothing.
    key(CTRL_C);
    EXPECT_EQ(app->input().value(), "");
    EXPECT_TRUE(copied.empty());
    EXPECT_FALSE(app->processing());

    submit("a question");
    ASSERT_TRUE(app->processing());
    // Text typed during a request stays in the line.
    type("next");
    EXPECT_NE(footer().find(i18n::_("Cancel")), std::string::npos) << footer();
    key(CTRL_C); // what runs comes first
    finish_request();
    EXPECT_EQ(client->interrupts, 1);
    // Cancelling took precedence over clearing, so the typed text survives.
    EXPECT_EQ(app->input().value(), "next");
}

TEST_F(TerminalFixture, EndInTheInputLineReturnsTheViewToTheEnd) {
    std::string answer;
    for (int k = 1; k <= 60; ++k)
        answer += "line " + std::to_string(k) + "\n\n";
    client->chunks = {answer};
    start();
    submit("long answer");
    finish_request();
    run_until([&] { return shows("line 60"); });
    // Two PageUps move the view far enough up that following stops.
    key(Event::PageUp);
    key(Event::PageUp);
    ASSERT_FALSE(app->output().following());
    type("draft");
    // End in the input line brings the output back to following the end, and the typed draft
    // stays.
    key(Event::End);
    EXPECT_TRUE(app->output().following());
    EXPECT_TRUE(shows("line 60")) << screen();
    EXPECT_EQ(app->input().value(), "draft");
}

TEST_F(TerminalFixture, ACopiedCommandBlockStartsWithItsCommandLine) {
    start();
    submit("echo hello");
    finish_request();
    key(Event::Tab);
    key(CTRL_C);
    ASSERT_EQ(copied.size(), 1u);
    // rfind from position 0 checks that the copy starts with the dollar-prefixed command line.
    EXPECT_EQ(copied[0].rfind("$ echo hello\n", 0), 0u) << copied[0];
    // Searching from 13, the length of "$ echo hello\n", finds the command's own output after that
    // header line.
    EXPECT_NE(copied[0].find("hello\n", 13), std::string::npos) << copied[0];
}

TEST_F(TerminalFixture, CdMovesWhereLaterCommandsRunAndTheHeaderShowsIt) {
    testing::TempDir place;
    std::filesystem::create_directory(place / "inner");
    start();
    // cd changes where later commands run and is not sent as a question.
    submit("cd " + (place / "inner").string());
    finish_request();
    EXPECT_TRUE(client->prompts.empty()) << "cd is no question";
    // Row 0 of a 200-column render is the header, wide enough to hold the temporary path.
    const std::string header = testing::rows_of(testing::draw(app->root()->Render(), 200, 40))[0];
    EXPECT_NE(header.find((place / "inner").string()), std::string::npos) << header;
    // Searches the content of the blocks that are OutputBlocks rather than the drawn screen.
    auto output_holds = [&](const std::string& text) {
        for (const auto& block : app->output().blocks())
            if (auto* shown = dynamic_cast<OutputBlock*>(block.get()))
                if (shown->get_content().find(text) != std::string::npos) return true;
        return false;
    };
    submit("pwd");
    finish_request();
    EXPECT_TRUE(output_holds((place / "inner").string() + "\n")) << screen();
    // cd .. returns to the temporary directory, so the following ls lists "inner".
    submit("cd ..");
    finish_request();
    submit("ls");
    finish_request();
    EXPECT_TRUE(output_holds("inner\n")) << screen();
}

TEST_F(TerminalFixture, CtrlZHandsTheTerminalToOpenCodeOnlyWhenInstalled) {
    start();
    // Called directly rather than through its key.
    app->action_opencode();
    EXPECT_FALSE(app->exited()) << "no opencode on PATH: nothing happens";
    EXPECT_EQ(app->toasts().size(), 1u) << "but the user is told why";
    EXPECT_TRUE(shows("OpenCode")) << screen();

    testing::TempDir bin;
    const auto program = bin / "opencode";
    // The action looks for an executable named opencode, here a script in a temporary directory
    // that becomes the only PATH entry.
    std::ofstream(program) << "#!/bin/sh\n";
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    env_vars["PATH"] = bin.path().string();
    // A new run picks up the changed PATH.
    start();
    app->action_opencode();
    EXPECT_TRUE(app->exited());
    // The program handed over to is the path that was found.
    EXPECT_EQ(app->handover_program(), program);
}

TEST_F(TerminalFixture, ARefreshedOpenAIClientKeepsTheConversation) {
    start();
    int made = 0;
    std::vector<std::shared_ptr<backend::OpenAIClient>> clients;
    // A separate shell and terminal with a factory that records each client it makes, so they can
    // be counted and compared.
    auto other_shell = make_shell(io, env_vars);
    TerminalOptions options;
    options.make_client = [&](config::ConfigManager&, asio::any_io_executor executor) {
        ++made;
        clients.push_back(
            std::make_shared<backend::OpenAIClient>(executor, "http://127.0.0.1:9/v1", "m"));
        return clients.back();
    };
    IntelligentTerminal terminal(*other_shell, std::move(options));
    // The first call makes the first client.
    terminal.get_llm_client();
    clients[0]->conversation_history.push_back({{"role", "user"}, {"content", "earlier"}});
    // Refreshing makes a second client, which must carry over the first one's history.
    terminal.refresh_llm_client();
    ASSERT_EQ(made, 2);
    EXPECT_EQ(clients[1]->conversation_history, clients[0]->conversation_history);
    // The terminal now hands out the refreshed client.
    EXPECT_EQ(terminal.get_llm_client(), clients[1]);
}

} // namespace
} // namespace zelto::app
