// `zelto ask` in the real program against the fake servers: what the request carries for its
// words and its standard input, the answer on a pipe and on a terminal, tool steps without a
// terminal, and the exit statuses.
#include "e2e/terminal_harness.hpp"

#include <sys/wait.h>

namespace zelto::e2e {
namespace {

// Status stays -1 when the shell did not exit normally, for instance when a signal ended it.
struct AskRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs `zelto ask` both as a plain child with files and pipes and, through the terminal harness,
// inside a pane, and reads back the questions the fake OpenAI-compatible server received.
class AskTest : public TerminalE2ETest {
protected:
    // Runs `zelto ask ARGUMENTS` without a controlling terminal, standard input from `input`
    // (a file's text; /dev/null when absent) and standard output into `pipe` (a shell command
    // reading it; a file when empty). The status is the program's own.
    AskRun ask(const std::string& arguments, const std::optional<std::string>& input = {},
               const std::string& pipe = "") {
        // The stdin file is written only when `input` is given; otherwise /dev/null is used, so a
        // file left by an earlier call is never read.
        const auto in = work_dir() / "stdin";
        if (input) testing::write_text(in, *input);
        const auto out = work_dir() / "stdout";
        const auto err = work_dir() / "stderr";
        // HOME points the program at the test's home and configuration; standard error always goes
        // to its own file so it can be compared exactly.
        const std::string program = "HOME=" + shell_quote(home().string()) + " " +
                                    shell_quote(ZELTO_BINARY) + " ask " + arguments + " < " +
                                    shell_quote(input ? in.string() : "/dev/null") + " 2> " +
                                    shell_quote(err.string());
        // With a pipe, `exit ${PIPESTATUS[0]}` reports the program's status rather than that of
        // the last command in the pipeline; this needs bash, hence bash -c below.
        const std::string script =
            pipe.empty() ? program + " > " + shell_quote(out.string())
                         : program + " | " + pipe + " > " + shell_quote(out.string()) +
                               "; exit ${PIPESTATUS[0]}";
        // setsid -w runs the script in a new session with no controlling terminal and waits for
        // it, so the program sees no terminal even when the tests run in one.
        const int raw = std::system(("setsid -w bash -c " + shell_quote(script)).c_str());
        AskRun run;
        run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        run.out = testing::read_text(out);
        run.err = testing::read_text(err);
        return run;
    }

    // The user message of each question the fake OpenAI-compatible server received.
    std::vector<std::string> questions() const {
        // Takes the last message of each request, in arrival order, as the user's question.
        std::vector<std::string> found;
        for (const auto& request : requests_to("/v1/chat/completions"))
            found.push_back(request["json"]["messages"].back()["content"]);
        return found;
    }
};

TEST_F(AskTest, WordsAndStandardInputMakeTheQuestion) {
    struct Case {
        std::string name;
        std::string arguments;
        std::optional<std::string> input;
        std::string sent;
    };
    // "words and input" gives a worked size: "E: failed\n" is nine characters plus the newline,
    // hence "10 bytes"; input alone is sent as it is, without the wrapper.
    const std::vector<Case> cases = {
        {"words", "why is the disk full", std::nullopt, "why is the disk full"},
        {"one quoted word", "'what does -h do?'", std::nullopt, "what does -h do?"},
        {"input only", "", std::string("explain this error\n"), "explain this error\n"},
        {"words and input", "why?", std::string("E: failed\n"),
         "why?\n\nStandard input (10 bytes):\n```\nE: failed\n```\n"},
        {"--no-stdin leaves the input unread", "--no-stdin why?", std::string("E: failed\n"),
         "why?"},
    };
    use_openai();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fake server keeps requests across the cases of this one test, so each case checks
        // only the one question it added.
        const std::size_t before = questions().size();
        const AskRun run = ask(c.arguments, c.input);
        EXPECT_EQ(run.status, 0) << run.err;
        ASSERT_EQ(questions().size(), before + 1);
        EXPECT_EQ(questions().back(), c.sent);
    }
}

TEST_F(AskTest, NothingToAskIsAnErrorThatSaysWhatToDo) {
    use_openai();
    // Both a missing input and input of only whitespace count as nothing to ask.
    for (const auto& input : {std::optional<std::string>(), std::optional<std::string>(" \n")}) {
        const AskRun run = ask("", input);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "Nothing to ask: give a question, or pipe text into `zelto ask`.\n");
        EXPECT_EQ(run.out, "");
    }
    // The error is raised before any request reaches the server.
    EXPECT_TRUE(questions().empty());
}

TEST_F(AskTest, AHugeInputIsCutAndStillEndsUpInTheQuestion) {
    use_openai();
    // The sizes add up to 6 + 5242880 + 6 = 5242892 bytes, the figure the header must report even
    // though most of it is cut.
    const std::string input =
        "FIRST\n" + std::string(5 * 1024 * 1024, 'x') + "\nLAST\n"; // 5 MiB between
    const AskRun run = ask("'what happened?'", input);
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(questions().size(), 1U);
    const std::string sent = questions().front();
    EXPECT_TRUE(sent.starts_with("what happened?\n\nStandard input (5242892 bytes):\n```\nFIRST\n"));
    EXPECT_TRUE(sent.ends_with("\nLAST\n```\n"));
    EXPECT_NE(sent.find(" bytes not shown …\n"), std::string::npos);
    // The first and last lines survive while the middle becomes a "bytes not shown" marker, and
    // the whole question stays under 257 KiB plus 200 bytes.
    EXPECT_LT(sent.size(), 257U * 1024U + 200U);
}

TEST_F(AskTest, APipeGetsTheAnswerAsReceivedWithoutControlCharacters) {
    // Three deltas carry an escape sequence ended by BEL and a two-byte C1 control between
    // ordinary text, tabs and CR LF.
    use_openai({{"chat",
                 {{{"deltas", {"# Disk\n\nRun `du -sh /var/*`", " \x1b]52;c;QUJD\x07then ",
                               "\xc2\x9b""2Jsort.\tDone\r\n"}}}}}});
    const AskRun run = ask("'why is the disk full?'");
    EXPECT_EQ(run.status, 0) << run.err;
    // On a pipe the Markdown marks stay as received; only the control bytes go, while the
    // printable text around them, the tab and CR LF remain.
    EXPECT_EQ(run.out, "# Disk\n\nRun `du -sh /var/*` ]52;c;QUJDthen 2Jsort.\tDone\r\n");
    EXPECT_EQ(run.err, "");
}

TEST_F(AskTest, AMegabyteAnswerArrivesWholeAndAClosedPipeEndsQuietly) {
    // One scenario per ask, taken in order: 1 MiB for the first call, 8 MiB for the second, each
    // streamed in 512-byte deltas.
    use_openai({{"chat",
                 {{{"bulk_bytes", 1024 * 1024}, {"delta_bytes", 512}},
                  {{"bulk_bytes", 8 * 1024 * 1024}, {"delta_bytes", 512}}}}});
    AskRun run = ask("big", std::nullopt, "wc -c");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(std::stol(run.out), 1048576);

    // head closes the pipe after 100 bytes while megabytes are still streaming; status 0 and an
    // empty standard error show that the closed pipe ends the program quietly.
    run = ask("bigger", std::nullopt, "head -c 100");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.size(), 100U);
    EXPECT_EQ(run.err, "");
}

TEST_F(AskTest, FailuresAreOneLineThatSaysWhereToFixThem) {
    // A 401 whose message holds a newline must still give exactly one line on standard error, with
    // a pointer to the settings.
    use_openai({{"chat", {{{"status", 401}, {"error", "Incorrect API key\nprovided"}}}}});
    AskRun run = ask("hello");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_NE(run.err.find("(run `zelto` to open the settings)"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");

    // An empty model name counts as not set up, checked before any question is sent.
    edit_config([](json& config) { config["openai"]["model"] = ""; });
    run = ask("hello");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "Zelto Assistant is not set up yet: run `zelto` to open the settings.\n");

    edit_config([](json& config) {
        config["openai"]["model"] = "fake-model";
        // With the zh_CN locale the same "nothing to ask" error comes in Chinese.
        config["locale"] = "zh_CN";
    });
    run = ask("");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "没有要问的内容：请给出问题，或用管道把文本传给 `zelto ask`。\n");

    // An unknown option fails with status 1 like the other errors.
    run = ask("--bogus hello");
    EXPECT_EQ(run.status, 1) << "a usage error is a failure like any other";
}

TEST_F(AskTest, TheFrameworkAnswersWithTheStoredAgentOrTheOneNamed) {
    use_framework({{"agents", {"stored-agent", "named-agent"}}});
    edit_config([](json& config) { config["zelto"]["default_app"] = "stored-agent"; });
    AskRun run = ask("hello");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "Hello from fake");
    run = ask("--agent named-agent hello");
    EXPECT_EQ(run.status, 0) << run.err;

    const auto chats = requests_to("/api/chat");
    ASSERT_EQ(chats.size(), 2U);
    EXPECT_EQ(chats[0]["json"]["question"], "hello");
    EXPECT_EQ(chats[0]["json"]["app"]["appId"], "stored-agent");
    EXPECT_EQ(chats[1]["json"]["app"]["appId"], "named-agent");
}

TEST_F(AskTest, WithoutATerminalAToolStepIsRefusedAndTheRefusalIsSaid) {
    // Both chat scenarios start with this init step; the first then waits for a start
    // confirmation, the second for a parameter whose value is null.
    const json init = {{"step", {{"type", "step.init"}, {"name", "rm_files"}, {"id", "s1"}}}};
    use_framework(
        {{"agents", {"e2e-agent"}},
         {"chat",
          {{{"events",
             {init,
              {{"waiting_for_start", {{"name", "rm_files"}, {"id", "s1"}, {"risk", "high"}}}},
              {{"done", true}}}}},
           {{"events",
             {init,
              {{"waiting_for_param",
                {{"name", "copy_file"}, {"id", "s2"}, {"params", {{"dest", nullptr}}}}}},
              {{"done", true}}}}}}},
         {"mcp_continuations",
          {{{"events", {{{"text", "Nothing was removed."}}, {{"done", true}}}}},
           {{"events", {{{"text", "Nothing was copied."}}, {{"done", true}}}}}}}});
    edit_config([](json& config) { config["zelto"]["default_app"] = "e2e-agent"; });

    // With no terminal the refusal goes to standard error while the continuation's text still
    // reaches standard output, and the status stays 0.
    AskRun run = ask("'free some space'");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("Nothing was removed."), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("No terminal to ask on: the tool rm_files was not allowed to run."),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("rm_files"), std::string::npos) << "progress goes to standard error";

    run = ask("'copy it'");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("no parameters were given to the tool copy_file"), std::string::npos)
        << run.err;

    // MCP answers are the chat requests with an empty question: the refused start sends confirm
    // false, and the unfilled parameters send an empty object.
    std::vector<json> answers;
    for (const auto& request : requests_to("/api/chat"))
        if (request["json"]["question"] == "") answers.push_back(request["json"]["app"]["params"]);
    EXPECT_EQ(answers, (std::vector<json>{json({{"confirm", false}}), json::object()}));
}

// A pseudo-terminal: the answer is drawn as the chat draws Markdown, and Ctrl+C ends a
// request that still runs with status 130 and the terminal as it was.
TEST_F(AskTest, OnATerminalTheAnswerIsRenderedAndCtrlCEndsIt) {
    // The first answer streams in four parts 50 ms apart; the second stops after "Thinking" and
    // stalls, so only Ctrl+C can end it.
    use_openai({{"chat",
                 {{{"deltas",
                    {"# Disk usage\n\n", "Run this:\n\n```bash\ndu -sh /var/* ", "| sort -h\n```\n",
                     "\n| Dir | Size |\n|---|---|\n| /var/log | 2G |\n"}},
                   {"delay_ms", 50}},
                  {{"deltas", {"Thinking"}}, {"end", "stall"}}}}});
    // stty -a prints icanon or -icanon; grep -o leaves just that word, so "-icanon" on screen
    // would mean the program left line mode off.
    const std::string after = "echo EXIT-STATUS=$s; stty -a | grep -o -- '-\\?icanon' ; sleep 60";
    // The shell that waits survives the Ctrl+C meant for the program, to show its status.
    const std::string before = "trap true INT";
    // The launch waits for "EXIT-STATUS=" alone, that is until the program ends, whatever its
    // status.
    launch_command("ask 'why is the disk full?'", 80, 24, before, after, "EXIT-STATUS=");
    auto shown = rows();
    EXPECT_NE(row_with(shown, "EXIT-STATUS=0"), -1) << screen();
    EXPECT_NE(row_with(shown, "Disk usage"), -1) << screen();
    EXPECT_EQ(row_with(shown, "# Disk usage"), -1) << "the heading is drawn, not its marks";
    EXPECT_NE(row_with(shown, "du -sh /var/* | sort -h"), -1) << screen();
    EXPECT_EQ(row_with(shown, "```"), -1) << screen();
    EXPECT_NE(row_with(shown, "/var/log"), -1) << screen();
    EXPECT_EQ(row_with(shown, "|---|"), -1) << "the table is drawn\n" << screen();

    launch_command("ask 'and now?'", 80, 24, before, after, "Thinking");
    // 130 is 128 plus the number of SIGINT, the status of an end by Ctrl+C.
    session().send_keys({"C-c"});
    ASSERT_TRUE(session().wait_for("EXIT-STATUS=130", 5s)) << screen();
    // The shell prints the status before stty has run: wait for its line too.
    ASSERT_TRUE(session().wait_for("icanon", 5s)) << screen();
    EXPECT_EQ(row_with(rows(), "-icanon"), -1) << "the terminal is back in its line mode";
}

} // namespace
} // namespace zelto::e2e
