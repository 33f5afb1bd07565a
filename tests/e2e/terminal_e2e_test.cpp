// The real program in tmux with a temporary HOME, against the fake servers: what a user
// types and sees, and what reaches the terminal and the backend.
#include "e2e/terminal_harness.hpp"

#include <csignal>

namespace zelto::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::shell_quote;

// ---------------------------------------------------------------- questions and commands

TEST_F(TerminalE2ETest, AnswerIsRenderedAsMarkdown) {
    // Cut inside a list item, a fence and its info string: the answer is parsed as a whole.
    use_openai({{"chat",
                 {{{"deltas",
                    {"# Release notes\n\nChanges:\n\n- first item\n- sec", "ond item\n\n```pyt",
                     "hon\nprint('hi')\n```\n\n| Name | Value |\n|------|-------|\n"
                     "| alpha | 42 |\n"}},
                   {"delay_ms", 30}}}}});
    launch();
    submit("Describe the release");
    // The last table row arrives in the last delta, so waiting for it means the whole answer has
    // been drawn. Cells are padded to their column's widest entry: "42" becomes "42   " to match
    // the five letters of "Value".
    ASSERT_TRUE(session().wait_for("│ alpha │ 42    │", 10s)) << screen();

    const auto shown = rows();
    // -1 means that no row matches.
    const int echo = row_equal(shown, "> Describe the release");
    const int heading = row_equal(shown, "Release notes");
    const int first = row_equal(shown, "• first item");
    const int second = row_equal(shown, "• second item");
    // The language shows above the code even though its fence info string was split across deltas
    // as "```pyt" and "hon".
    const int code_top = row_equal(shown, "python");
    const int header = row_equal(shown, "│ Name  │ Value │");
    const int cells = row_equal(shown, "│ alpha │ 42    │");
    EXPECT_NE(echo, -1);
    EXPECT_LT(echo, heading);
    EXPECT_LT(heading, first) << "the heading without its '#'";
    // The item split across deltas as "sec" and "ond" is joined again on the row directly below
    // the first item.
    EXPECT_EQ(second, first + 1);
    ASSERT_LT(second, code_top);
    EXPECT_EQ(shown[code_top + 1], "print('hi')") << "the code alone under its language";
    EXPECT_LT(code_top + 1, header);
    EXPECT_LT(header, cells);
    // Neither the raw fence nor the raw table syntax reaches the screen.
    EXPECT_EQ(row_with(shown, "```"), -1) << screen();
    EXPECT_EQ(row_with(shown, "| alpha |"), -1) << screen();

    const auto chats = requests_to("/v1/chat/completions");
    ASSERT_EQ(chats.size(), 1U);
    // The user's question is the last message, sent word for word.
    EXPECT_EQ(chats[0]["json"]["messages"].back(),
              json({{"role", "user"}, {"content", "Describe the release"}}));
    // The OpenAI request carries the configured key as a Bearer token.
    EXPECT_EQ(chats[0]["headers"]["Authorization"], "Bearer sk-e2e");
}

TEST_F(TerminalE2ETest, CommandShowsItsOutputAndExitStatus) {
    use_openai();
    launch();
    // A line whose first word names an executable runs as a command.
    submit("echo hello-e2e");
    ASSERT_TRUE(session().wait_for(FINISHED)) << screen();

    const auto shown = rows();
    const int echo = row_equal(shown, "> echo hello-e2e");
    const int output = row_equal(shown, "hello-e2e");
    const int status = row_equal(shown, FINISHED);
    EXPECT_NE(echo, -1) << screen();
    EXPECT_LT(echo, output);
    EXPECT_LT(output, status);
    // A command that succeeds asks the model nothing.
    EXPECT_TRUE(requests_to("/v1/chat/completions").empty()) << "a command is not a question";
}

TEST_F(TerminalE2ETest, FailedCommandIsAnalysedWithItsStandardError) {
    use_openai({{"chat", {{{"deltas", {"The command failed ", "because of boom."}}}}}});
    launch();
    // Standard output is 42-stdout, a text the command line does not contain.
    const std::string command = "sh -c 'echo $((40 + 2))-stdout; echo boom-e2e >&2; exit 3'";
    submit(command);
    ASSERT_TRUE(session().wait_for("because of boom.", 10s)) << screen();

    const auto shown = rows();
    const int output = row_equal(shown, "42-stdout");
    // The command's exit code 3 is shown in the failure status line.
    const int status = row_equal(shown, "[Command failed] Exit code: 3");
    const int analysis = row_with(shown, "The command failed because of boom.");
    EXPECT_NE(output, -1) << screen();
    EXPECT_LT(output, status);
    EXPECT_LT(status, analysis);
    // A failed command shows only the failure status line, never the finished one.
    EXPECT_EQ(row_with(shown, "[Command finished]"), -1);

    const auto chats = requests_to("/v1/chat/completions");
    ASSERT_EQ(chats.size(), 1U);
    const json& prompt = chats[0]["json"]["messages"].back();
    EXPECT_EQ(prompt["role"], "user");
    const std::string content = prompt["content"];
    // The prompt to the model holds the command in single quotes, its exit status and its standard
    // error.
    for (const std::string& part :
         {"'" + command + "'", std::string("status 3"), std::string("boom-e2e")})
        EXPECT_NE(content.find(part), std::string::npos) << part << " in:\n" << content;
    // Standard output is left out of the prompt.
    EXPECT_EQ(content.find("42-stdout"), std::string::npos) << "standard output is not stderr";
}

TEST_F(TerminalE2ETest, UnsafeCommandsAreRefusedWithoutRunning) {
    use_openai();
    launch();
    // The first case would create this file if any part of its line ran, so the file's absence at
    // the end proves nothing of that line ran.
    const auto guard = work_dir() / "rm-guard";
    struct Case {
        std::string line;
        std::string output_if_run;
    };
    // Each case puts a dangerous part after a harmless one, so the whole line is refused, not just
    // its first command.
    const std::vector<Case> cases = {
        {"touch " + guard.string() + "; rm -f /nonexistent", ""},
        {"true && sudo echo e2e-blocked", "e2e-blocked"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // Ctrl+R clears the output so rows left from the previous case cannot match; the logo's
        // return shows the clear is done.
        session().send_keys({"C-r"});
        ASSERT_TRUE(session().wait_for(ZELTO_TOP)) << screen();
        submit(c.line);
        ASSERT_TRUE(session().wait_for("Unsafe command detected; it was not run.")) << screen();
        // The request is over once the input takes a line again.
        submit("echo next-e2e");
        ASSERT_TRUE(session().wait_for(FINISHED)) << screen();
        const auto shown = rows();
        EXPECT_NE(row_equal(shown, "> " + c.line), -1) << screen();
        EXPECT_EQ(row_with(shown, "[Command failed]"), -1) << screen();
        // The first case has no output to look for; the guard file covers it.
        if (!c.output_if_run.empty()) {
            EXPECT_EQ(row_equal(shown, c.output_if_run), -1) << screen();
        }
    }
    EXPECT_FALSE(std::filesystem::exists(guard));
    // A refused command is not sent to the model for analysis.
    EXPECT_TRUE(requests_to("/v1/chat/completions").empty()) << "a refusal asks no model";
}

// ---------------------------------------------------------------- keys

// A running request as Ctrl+C finds it: `line` is submitted, `running` holds once it is
// under way, and `ended` must hold after the cancellation.
struct RunningRequest {
    // Labels the case in SCOPED_TRACE.
    std::string name;
    std::string line;
    // Polled until it holds, so that Ctrl+C is pressed only once the work has really started.
    std::function<bool()> running;
    // Polled after Ctrl+C for up to eight seconds.
    std::function<bool()> ended;
};

// A command that sleeps and a question whose answer never ends.
class CancelTest : public TerminalE2ETest {
protected:
    // The fake server streams `answer_so_far` (possibly nothing) and then stalls.
    std::vector<RunningRequest> running_requests(const std::string& answer_so_far) {
        // An empty array makes the server send no text before it stalls.
        json deltas = json::array();
        if (!answer_so_far.empty()) deltas.push_back(answer_so_far);
        // "stall" keeps the stream open, so the question never finishes on its own.
        use_openai({{"chat", {{{"deltas", deltas}, {"end", "stall"}}}}});
        // Unique to this test process, so other runs' sleeps do not count; the bracket keeps
        // pgrep's own shell from matching.
        const std::string seconds = "100." + std::to_string(::getpid());
        const std::string pattern = "slee[p] " + seconds;
        // With no partial answer, the request reaching the server shows the question is running;
        // otherwise the partial text on screen does.
        auto question_running = [this, answer_so_far] {
            return answer_so_far.empty() ? !requests_to("/v1/chat/completions").empty()
                                         : screen().find(answer_so_far) != std::string::npos;
        };
        // A question leaves no process behind, so its end needs no check beyond the "[Cancelled]"
        // line.
        return {
            {"command", "sleep " + seconds, [pattern] { return process_running(pattern); },
             [pattern] { return !process_running(pattern); }},
            {"question", "Tell me a long story", question_running, [] { return true; }},
        };
    }

    // On a fresh output area: submits the request's line and presses Ctrl+C once it runs.
    void start_and_cancel(const RunningRequest& request) {
        // Ctrl+R gives each request an empty output area, so the rows checked belong to this
        // request alone.
        session().send_keys({"C-r"});
        ASSERT_TRUE(session().wait_for(ZELTO_TOP)) << screen();
        submit(request.line);
        // Pressing Ctrl+C before the request is under way would test nothing.
        ASSERT_TRUE(eventually(request.running, 5s)) << screen();
        session().send_keys({"C-c"});
    }
};

TEST_F(CancelTest, CtrlCCancelsARunningRequestAndEndsItsWork) {
    const auto requests = running_requests("Partial answer");
    launch();
    for (const auto& request : requests) {
        SCOPED_TRACE(request.name);
        ASSERT_NO_FATAL_FAILURE(start_and_cancel(request));
        ASSERT_TRUE(session().wait_for("[Cancelled]")) << screen();
        // The sleep process must actually go away, not just be hidden from the screen.
        EXPECT_TRUE(eventually(request.ended, 8s)) << "the command outlived the cancellation";
        const auto shown = rows();
        // "[Cancelled]" comes after the echo of the cancelled line.
        EXPECT_LT(row_equal(shown, "> " + request.line), row_equal(shown, "[Cancelled]"));
        EXPECT_EQ(row_with(shown, "[Command failed]"), -1) << screen();
        EXPECT_EQ(row_with(shown, "[Command finished]"), -1) << screen();

        // Nothing is left running: the next line is taken.
        submit("echo after-cancel-e2e");
        ASSERT_TRUE(session().wait_for(FINISHED)) << screen();
        EXPECT_NE(row_equal(rows(), "after-cancel-e2e"), -1) << screen();
    }
    // The question's request is the only one: the cancelled command produced none.
    EXPECT_EQ(requests_to("/v1/chat/completions").size(), 1U)
        << "only the question reaches the model: a cancelled command is not analysed";
}

// A request cancelled before anything arrived says so, and does not blame the network.
TEST_F(CancelTest, CancelBeforeAnyOutputShowsCancelledWithoutTheNoResponseNotice) {
    const auto requests = running_requests("");
    launch();
    for (const auto& request : requests) {
        SCOPED_TRACE(request.name);
        ASSERT_NO_FATAL_FAILURE(start_and_cancel(request));
        ASSERT_TRUE(session().wait_for("[Cancelled]")) << screen();
        submit("echo after-cancel-e2e");
        ASSERT_TRUE(session().wait_for(FINISHED)) << screen();
        // A cancelled request with no output must not be reported as a missing response.
        EXPECT_EQ(row_with(rows(), "No response received"), -1) << screen();
    }
}

TEST_F(TerminalE2ETest, CtrlRClearsTheOutputAndBringsBackTheLogo) {
    use_openai();
    launch();
    // ZELTO_TOP is the logo's top row; it is shown on a fresh start.
    ASSERT_NE(row_equal(rows(), ZELTO_TOP), -1) << screen();
    submit("echo reset-e2e");
    ASSERT_TRUE(session().wait_for(FINISHED)) << screen();
    EXPECT_EQ(row_equal(rows(), ZELTO_TOP), -1) << "a line replaces the logo\n" << screen();

    // Ctrl+R removes the output and brings the logo back.
    session().send_keys({"C-r"});
    ASSERT_TRUE(session().wait_for(ZELTO_TOP)) << screen();
    const auto shown = rows();
    EXPECT_EQ(row_with(shown, "reset-e2e"), -1) << screen();
    EXPECT_EQ(row_with(shown, "[Command finished]"), -1) << screen();
}

// The cases sit on both sides of each boundary: the long drawing needs an output area of at least
// 117 columns (terminal 118), and the short one at least 72 (terminal 73).
TEST_F(TerminalE2ETest, LogoDrawingFollowsTheWidthOfTheOutputArea) {
    use_openai();
    enum class Drawing { Long, Short, Minimal };
    struct Case {
        int width; // of the terminal; the output area is one column narrower
        Drawing drawing;
    };
    const std::vector<Case> cases = {
        {120, Drawing::Long}, {118, Drawing::Long},   {117, Drawing::Short},  {100, Drawing::Short},
        {73, Drawing::Short}, {72, Drawing::Minimal}, {60, Drawing::Minimal},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("width " + std::to_string(c.width));
        // Each width needs a fresh launch.
        launch(c.width, 30);
        const auto shown = rows();
        const int zelto = row_equal(shown, ZELTO_TOP);
        const int assistant = row_equal(shown, ASSISTANT_TOP);
        // The long drawing has its own top row; the short drawing has both the ZELTO and ASSISTANT
        // rows; the minimal drawing has only the ZELTO row.
        EXPECT_EQ(row_equal(shown, LONG_TOP) != -1, c.drawing == Drawing::Long) << screen();
        EXPECT_EQ(zelto != -1, c.drawing != Drawing::Long) << screen();
        EXPECT_EQ(assistant != -1, c.drawing == Drawing::Short) << screen();
        if (c.drawing == Drawing::Short) {
            // With one empty row between, the upper word of the short drawing takes six rows.
            EXPECT_EQ(assistant, zelto + 7) << "one empty row between";
        }
    }
}

// Ctrl+Z hands the terminal to the coding agent: the interface goes, the agent reads and
// writes the terminal, and when it ends the shell is back.
TEST_F(TerminalE2ETest, CtrlZHandsTheTerminalToOpenCodeUntilItEnds) {
    use_openai();
    const auto bin = work_dir() / "bin";
    const auto answer = work_dir() / "opencode-read";
    std::filesystem::create_directories(bin);
    std::ofstream(bin / "opencode") << "#!/bin/sh\necho \"opencode-here $1\"\nread line\n"
                                    << "echo \"$line\" > " << shell_quote(answer.string()) << "\n";
    // owner_all includes execute, so the script can run.
    std::filesystem::permissions(bin / "opencode", std::filesystem::perms::owner_all);
    launch(100, 30, "export PATH=" + shell_quote(bin.string()) + ":$PATH");

    session().send_keys({"C-z"});
    ASSERT_TRUE(session().wait_for("opencode-here .", 10s)) << screen();
    EXPECT_EQ(screen().find(READY), std::string::npos) << "the interface is gone\n" << screen();
    session().send_keys({"typed-in-opencode", "Enter"});
    // "[exit 0]" shows the program has exited with status 0 and the shell has the terminal again.
    ASSERT_TRUE(session().wait_for("[exit 0]", 10s)) << screen();
    EXPECT_EQ(testing::read_text(answer), "typed-in-opencode\n");
}

// ---------------------------------------------------------------- commands and the terminal

TEST_F(TerminalE2ETest, StandardErrorShowsInTheCommandsBlockAsItArrives) {
    use_openai({{"chat", {{{"deltas", {"Create the directory first."}}}}}});
    launch();
    // This `ls` exits with code 2 and writes its error to standard error.
    submit("ls /nonexistent-e2e");
    ASSERT_TRUE(session().wait_for("Create the directory first.", 10s)) << screen();
    const auto shown = rows();
    const int error = row_with(shown, "No such file or directory");
    const int status = row_with(shown, "[Command failed] Exit code: 2");
    EXPECT_NE(error, -1) << screen();
    // The error text is drawn above the status line, inside the command's block.
    EXPECT_LT(error, status);
}

TEST_F(TerminalE2ETest, ACommandAskingForAPasswordGetsTheTerminalUntilItEnds) {
    use_openai();
    // A stand-in for a program that asks for a password on the terminal, as sudo does.
    const auto bin = work_dir() / "bin";
    std::filesystem::create_directories(bin);
    std::ofstream(bin / "kinit") << "#!/bin/sh\n"
                                    "printf 'Password for %s: ' \"$1\" > /dev/tty\n"
                                    "read -r word < /dev/tty\n"
                                    "[ \"$word\" = secret ] || { echo wrong >&2; exit 1; }\n"
                                    "echo \"authenticated $1\"\n";
    std::filesystem::permissions(bin / "kinit", std::filesystem::perms::owner_all);
    launch(100, 30, "export PATH=" + shell_quote(bin.string()) + ":$PATH");

    // Two prompts on one line: "-V" is passed as $1, so the first prompt reads "Password for -V:".
    submit("kinit -V; kinit admin");
    ASSERT_TRUE(session().wait_for("Password for -V:", 10s)) << screen();
    // A notice says the command has the terminal while it runs.
    EXPECT_NE(screen().find("needs the terminal"), std::string::npos) << screen();
    EXPECT_EQ(screen().find(READY), std::string::npos) << "the interface stepped aside\n"
                                                       << screen();
    session().send_keys({"secret", "Enter"});
    // The second prompt of the same command line: the loan lasts until the line ends.
    ASSERT_TRUE(session().wait_for("Password for admin:", 10s)) << screen();
    session().send_keys({"secret", "Enter"});
    ASSERT_TRUE(session().wait_for(FINISHED, 10s)) << screen();
    const auto shown = rows();
    EXPECT_NE(row_equal(shown, "authenticated -V"), -1) << screen();
    EXPECT_LT(row_equal(shown, "authenticated -V"), row_equal(shown, "authenticated admin"));
    // Once the line ends, the notice changes to the past tense.
    EXPECT_NE(row_with(shown, "needed the terminal"), -1);
    // The interface is back after the command line ends.
    EXPECT_NE(screen().find(READY), std::string::npos);
}

TEST_F(TerminalE2ETest, APagerRunsOnTheTerminalAndQuittingItBringsTheInterfaceBack) {
    use_openai();
    const auto file = work_dir() / "notes.txt";
    {
        std::ofstream out(file);
        // Two hundred lines are far more than the 30-row terminal shows, so pager-line-150 is not
        // on the pager's first page.
        for (int i = 1; i <= 200; ++i)
            out << "pager-line-" << i << "\n";
    }
    launch();
    // Not submit(): the pager covers the echo it would wait for.
    session().send_text("less " + file.string());
    session().send_keys({"Enter"});
    ASSERT_TRUE(session().wait_for("pager-line-1", 10s)) << screen();
    EXPECT_EQ(screen().find(READY), std::string::npos) << screen();
    // q quits the pager.
    session().send_keys({"q"});
    ASSERT_TRUE(session().wait_for(FINISHED, 10s)) << screen();
    EXPECT_EQ(row_with(rows(), "pager-line-150"), -1) << "the pager's screen is not output";
}

TEST_F(TerminalE2ETest, QuitDialogDefaultsToCancelAndConfirmRestoresTheTerminal) {
    use_openai();
    // Terminal settings are recorded before launch and after exit, and compared.
    const std::string before_stty = shell_quote((work_dir() / "stty-before").string());
    const std::string after_stty = shell_quote((work_dir() / "stty-after").string());
    launch(100, 30, "stty -a > " + before_stty + "; echo shell-text-e2e",
           "stty -a > " + after_stty);
    // The shell's echo went to the normal screen, which the program's alternate screen hides.
    EXPECT_EQ(screen().find("shell-text-e2e"), std::string::npos) << "on the alternate screen";

    // The safe choice has the focus: Enter alone keeps the program running.
    session().send_keys({"C-q"});
    ASSERT_TRUE(session().wait_for("Are you sure you want to quit?")) << screen();
    const auto dialog = rows();
    const int buttons = row_with(dialog, "Confirm");
    ASSERT_NE(buttons, -1) << screen();
    // Cancel is left of Confirm on the button row.
    EXPECT_LT(dialog[buttons].find("Cancel"), dialog[buttons].find("Confirm")) << screen();
    session().send_keys({"Enter"});
    ASSERT_TRUE(session().wait_until_gone("Are you sure you want to quit?")) << screen();
    session().send_keys({"C-q"});
    ASSERT_TRUE(session().wait_for("Are you sure you want to quit?"))
        << "still running after Cancel\n"
        << screen();

    // Right moves the focus to Confirm.
    session().send_keys({"Right", "Enter"});
    ASSERT_TRUE(session().wait_for("[exit 0]", 10s)) << screen();
    const std::string after = screen();
    EXPECT_NE(after.find("shell-text-e2e"), std::string::npos) << "the normal screen is back\n"
                                                               << after;
    // Ctrl+Q is not echoed as "^q" on the restored screen.
    EXPECT_EQ(after.find("^q"), std::string::npos) << after;
    EXPECT_EQ(after.find(READY), std::string::npos) << after;
    const std::string settings = testing::read_text(work_dir() / "stty-before");
    ASSERT_FALSE(settings.empty());
    // The terminal settings after exit match those from before launch.
    EXPECT_EQ(testing::read_text(work_dir() / "stty-after"), settings);
    const std::string bytes = written();
    // Only the last switch of each mode matters, since the program may set and reset modes many
    // times while it runs.
    EXPECT_EQ(last_mode_switch(bytes, "?1049"), 'l') << "alternate screen left";
    EXPECT_EQ(last_mode_switch(bytes, "?2004"), 'l') << "bracketed paste turned off";
    EXPECT_EQ(last_mode_switch(bytes, "?25"), 'h') << "cursor shown";
}

TEST_F(TerminalE2ETest, SettingsAndAgentKeysOpenTheirScreens) {
    use_openai();
    launch();
    session().send_keys({"C-s"});
    // The OpenAI backend from use_openai passes the check, so the settings screen shows it
    // verified.
    ASSERT_TRUE(session().wait_for("Connection verified", 15s)) << screen();
    session().send_keys({"Escape"});
    ASSERT_TRUE(session().wait_until_gone("Connection verified")) << screen();

    // Agents need the framework backend: a dialog says so and any key closes it unused.
    session().send_keys({"C-t"});
    ASSERT_TRUE(session().wait_for("Choose the Kelvane backend to use agents")) << screen();
    // Any key closes the dialog; "x" is just one such key.
    session().send_keys({"x"});
    ASSERT_TRUE(session().wait_until_gone("Choose the Kelvane backend")) << screen();
    EXPECT_NE(screen().find(READY), std::string::npos) << "the key is not typed\n" << screen();

    // Agents are tried again after a relaunch on the framework backend.
    use_framework({{"agents", {"helper-agent"}}});
    launch();
    session().send_keys({"C-t"});
    ASSERT_TRUE(session().wait_for("helper-agent", 10s)) << screen();
    session().send_keys({"Escape"});
    ASSERT_TRUE(session().wait_until_gone("helper-agent")) << screen();
}

// A pasted script keeps its lines, waits for Enter, and then goes to the model as a question:
// its first word names an executable, yet nothing of it runs.
TEST_F(TerminalE2ETest, APastedScriptKeepsItsLinesAndGoesToTheModelNotTheShell) {
    use_openai({{"chat", {{{"deltas", {"Looks like a script."}}}}}});
    launch();
    const std::string marker = (home() / "ran").string();
    // The pasted tab is shown, and later sent, as a single space.
    session().paste("touch " + marker + "\necho paste-two\tend\n");
    ASSERT_TRUE(session().wait_for("echo paste-two end")) << screen();
    const auto shown = rows();
    // No "> touch" echo row means the paste was not submitted on its own.
    EXPECT_EQ(row_with(shown, "> touch"), -1) << "nothing submitted\n" << screen();
    // The two pasted lines stay on consecutive rows.
    EXPECT_EQ(row_with(shown, "touch " + marker) + 1, row_with(shown, "echo paste-two end"))
        << "one row per line\n"
        << screen();
    EXPECT_NE(row_equal(shown, ZELTO_TOP), -1) << "the logo stays until a line is submitted";

    session().send_keys({"Enter"});
    ASSERT_TRUE(session().wait_for("Looks like a script.", 10s)) << screen();
    const auto chats = requests_to("/v1/chat/completions");
    ASSERT_EQ(chats.size(), 1U);
    // The lines are joined with "\n", the final newline is dropped, and the tab becomes a space.
    EXPECT_EQ(chats[0]["json"]["messages"].back()["content"],
              "touch " + marker + "\necho paste-two end");
    // The missing marker file proves `touch` never ran.
    EXPECT_FALSE(std::filesystem::exists(marker)) << "the shell never saw it";
    EXPECT_EQ(row_with(rows(), "[Command"), -1) << screen();
}

// A command an answer suggests: numbered, taken with Alt+2, edited, and run as one script on
// Enter.
TEST_F(TerminalE2ETest, ASuggestedCommandIsTakenEditedAndRunOnEnter) {
    // Two fenced blocks give two numbered suggestions, [1] bash and [2] sh.
    use_openai({{"chat",
                 {{{"deltas",
                    {"First:\n\n```bash\necho one-e2e\n```\n\nThen:\n\n```sh\n"
                     "for w in alpha beta; do\n  echo \"word-$w\"\ndone\n```\n"}}}}}});
    launch();
    submit("how do I loop");
    ASSERT_TRUE(session().wait_for("[2] sh", 10s)) << screen();
    EXPECT_NE(row_equal(rows(), "[1] bash"), -1) << screen();

    // Alt+2 puts the second block into the input; its first line shows after the "│!" prefix.
    session().send_keys({"M-2"});
    ASSERT_TRUE(session().wait_for("│!for w in alpha beta; do")) << screen();
    // End moves to the end of the block's last line, so the added text goes after "done".
    session().send_keys({"End"});
    session().send_text("; echo edited-e2e");
    session().send_keys({"Enter"});
    ASSERT_TRUE(session().wait_for(FINISHED, 10s)) << screen();

    const auto shown = rows();
    const int alpha = row_equal(shown, "word-alpha");
    EXPECT_NE(alpha, -1) << screen();
    EXPECT_EQ(row_equal(shown, "word-beta"), alpha + 1);
    // The loop's two rows and the added echo come out in order, so the edited block ran as one
    // script.
    EXPECT_EQ(row_equal(shown, "edited-e2e"), alpha + 2);
    EXPECT_EQ(requests_to("/v1/chat/completions").size(), 1U) << "it ran, it was not asked";
}

// ---------------------------------------------------------------- framework backend

TEST_F(TerminalE2ETest, ToolStepsShareOneProgressBlockAndUpdateInPlace) {
    // Builds one step event; a step's init and output messages share an id, which links the update
    // to its entry.
    auto step = [](const char* type, const char* name, const char* id) {
        return json{{"step", {{"type", type}, {"name", name}, {"id", id}}}};
    };
    // The pauses leave time to look at the block between the steps' messages.
    use_framework(
        {{"chat",
          {{{"events",
             {step("step.init", "list_files", "s1"),
              step("step.init", "read_file", "s2"),
              {{"pause_ms", 1500}},
              step("step.output", "list_files", "s1"),
              {{"pause_ms", 3000}},
              step("step.output", "read_file", "s2"),
              {{"answer", {"The answer ", "is 42."}}},
              {{"final_stats", {{"inputTokens", 1200}, {"outputTokens", 350}, {"timeCost", 2.5}}}},
              {{"done", true}}}}}}}});
    launch();
    submit("Which files changed?");

    const std::string list_init = "Initializing tool: list_files";
    const std::string read_init = "Initializing tool: read_file";
    const std::string list_done = "Tool list_files execution completed";
    const std::string read_done = "Tool read_file execution completed";
    // Both init messages are shown once the second one is, because the first pause follows it.
    ASSERT_TRUE(session().wait_for(read_init, 10s)) << screen();
    auto shown = rows();
    EXPECT_NE(row_with(shown, list_init), -1) << screen();
    EXPECT_LT(row_with(shown, list_init), row_with(shown, read_init)) << screen();

    // The first step's later message takes its entry's place above the second step.
    ASSERT_TRUE(session().wait_for(list_done, 5s)) << screen();
    shown = rows();
    // The first step's init message is replaced in place, not kept above it.
    EXPECT_EQ(row_with(shown, list_init), -1) << "the old text is replaced\n" << screen();
    EXPECT_NE(row_with(shown, read_init), -1) << screen();
    EXPECT_LT(row_with(shown, list_done), row_with(shown, read_init)) << screen();

    // The progress block is the last one: with the focus in the output area every row of
    // it is marked, the first entry's as well as the second's.
    session().send_keys({"Tab"});
    // "▌" marks the rows of the block that has the focus.
    ASSERT_TRUE(session().wait_for("▌")) << screen();
    shown = rows();
    const int first = row_with(shown, list_done);
    const int second = row_with(shown, read_init);
    ASSERT_NE(first, -1) << "the answer came too early to look at the block\n" << screen();
    ASSERT_NE(second, -1) << screen();
    // rfind with position 0 is 0 only when the row starts with the mark.
    for (int row = first; row <= second; ++row)
        EXPECT_EQ(shown[row].rfind("▌", 0), 0U) << "row " << row << "\n" << screen();
    // Tab returns the focus to the input line.
    session().send_keys({"Tab"});

    // The statistics line reads ↑ input tokens, ↓ output tokens and time: 1200, 350 and 2.5
    // seconds from final_stats.
    ASSERT_TRUE(session().wait_for("↑1200 ↓350 2.5s", 10s)) << screen();
    shown = rows();
    const int done = row_with(shown, read_done);
    const int answer = row_with(shown, "The answer is 42.");
    const int stats = row_with(shown, "↑1200 ↓350 2.5s");
    EXPECT_LT(row_with(shown, list_done), done) << screen();
    EXPECT_LT(done, answer);
    EXPECT_LT(answer, stats);
    EXPECT_NE(shown[stats].find("│ ↑1200 ↓350 2.5s"), std::string::npos)
        << "a quote: " << shown[stats];
    // No raw markers from the stream reach the screen.
    EXPECT_EQ(row_with(shown, "Initializing tool"), -1) << screen();
    EXPECT_EQ(row_with(shown, "LLM_STATS"), -1) << screen();
    EXPECT_EQ(row_with(shown, "[MCP:"), -1) << screen();

    const auto chats = requests_to("/api/chat");
    ASSERT_EQ(chats.size(), 1U);
    EXPECT_EQ(chats[0]["json"]["question"], "Which files changed?");
    // Framework requests use the framework token as a Bearer token.
    EXPECT_EQ(chats[0]["headers"]["Authorization"], std::string("Bearer ") + FRAMEWORK_TOKEN);
}

// ---------------------------------------------------------------- untrusted text

TEST_F(TerminalE2ETest, EscapeSequencesInAnswersAndOutputNeverReachTheTerminal) {
    // ESC starts each sequence; BEL and ST (ESC followed by a backslash) end them.
    const std::string esc = "\x1b";
    const std::string bel = "\x07";
    const std::string st = esc + "\\";
    // A clipboard write, a clear, a title, a hyperlink and a switch off the alternate screen.
    const std::string answer = "Before-osc52 " + esc + "]52;c;SGVsbG8=" + bel + "after-osc52 " +
                               esc + "[2J" + "after-clear " + esc + "]0;title" + bel +
                               "after-title " + esc + "]8;;http://evil.example/" + st +
                               "link-text" + esc + "]8;;" + st + " " + esc + "[?1049l" +
                               "end-of-answer";
    use_openai({{"chat", {{{"deltas", {answer}}}}}});
    launch();
    submit("Tell me something");
    ASSERT_TRUE(session().wait_for("end-of-answer", 10s)) << screen();
    // The visible text around each sequence survives, even though the sequences themselves are
    // removed.
    for (const char* text : {"Before-osc52", "after-osc52", "after-clear", "after-title",
                             "link-text", "> Tell me something"})
        EXPECT_NE(screen().find(text), std::string::npos) << text << "\n" << screen();

    // printf writes the same kind of sequences from a command's own output, using octal \033
    // escapes.
    submit("printf '\\033]0;pwned\\007cmd-visible \\033]8;;http://x/\\033\\\\cmd-link"
           "\\033]8;;\\033\\\\ \\033[?1049lcmd-end\\n'");
    ASSERT_TRUE(session().wait_for(FINISHED)) << screen();
    for (const char* text : {"cmd-visible", "cmd-link", "cmd-end"})
        EXPECT_NE(screen().find(text), std::string::npos) << text << "\n" << screen();

    // The bytes the program wrote to the terminal, recorded in full.
    const std::string bytes = written();
    // This makes sure the recording covers the answer, so an empty recording cannot pass the
    // checks below.
    ASSERT_NE(bytes.find("end-of-answer"), std::string::npos) << "the recording has the answer";
    // "ESC ]8;" covers both the opening and the closing hyperlink sequence.
    for (const std::string& sequence :
         {esc + "]52;c;SGVsbG8", esc + "]0;title", esc + "]0;pwned", esc + "]8;", esc + "[?1049l"})
        EXPECT_EQ(bytes.find(sequence), std::string::npos)
            << "reached the terminal: ESC" << sequence.substr(1);
}

} // namespace
} // namespace zelto::e2e
