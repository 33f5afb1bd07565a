// The command processor against real child processes, with the fake OpenAI-compatible server
// as the model.
#include "backend/openai.hpp"
#include "backend/tessal/mcp_tags.hpp"
#include "fakes/fake_openai.hpp"
#include "i18n/manager.hpp"
#include "log/manager.hpp"
#include "runtime/task_set.hpp"
#include "support/async.hpp"
#include "support/temp_dir.hpp"
#include "services/command_processor.hpp"
#include "ui/plain_document.hpp"

#include <cerrno>
#include <csignal>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <ostream>
#include <sstream>
#include <thread>

namespace zelto::services {
namespace {
using namespace std::chrono_literals;
using fakes::CHAT_PATH;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

// One piece of text handed to the output callback: llm is true for the model's text and false for
// local text such as command output and status lines. The defaulted == lets gmock matchers compare
// whole chunks.
struct Chunk {
    std::string text;
    bool llm = false;
    bool operator==(const Chunk&) const = default;
};

// gtest finds this through argument-dependent lookup, so failed expectations print each chunk as
// its kind and quoted text.
void PrintTo(const Chunk& chunk, std::ostream* os) {
    *os << (chunk.llm ? "llm " : "plain ") << ::testing::PrintToString(chunk.text);
}

Chunk plain(std::string text) {
    return {std::move(text), false};
}
Chunk llm(std::string text) {
    return {std::move(text), true};
}

// A command's output as the screen shows it: stdout, the lines marked as stderr (without the
// mark), and the chunks from the status line on.
struct ShownOutput {
    std::string out;
    std::string err;
    std::vector<Chunk> after;
};

// Each line, split at line feeds, loses every ERROR_LINE_MARK byte; a line that held one goes to
// err, the rest to out. The first chunk that is model text or holds the bracketed status prefix
// goes whole to after, along with every chunk following it.
ShownOutput shown_output(const std::vector<Chunk>& chunks) {
    ShownOutput shown;
    for (const auto& chunk : chunks) {
        if (!shown.after.empty() || chunk.llm || chunk.text.find("[命令") != std::string::npos) {
            shown.after.push_back(chunk);
            continue;
        }
        for (std::size_t start = 0; start < chunk.text.size();) {
            const auto lf = chunk.text.find('\n', start);
            const auto end = lf == std::string::npos ? chunk.text.size() : lf + 1;
            std::string line = chunk.text.substr(start, end - start);
            start = end;
            // std::erase returns how many bytes it removed, so a nonzero count marks a
            // standard-error line.
            const auto marks = std::erase(line, ui::ERROR_LINE_MARK);
            (marks ? shown.err : shown.out) += line;
        }
    }
    return shown;
}

// A coroutine only so it can serve as the awaitable the callback must return; the chunk is stored
// when process_command awaits it.
asio::awaitable<void> append_chunk(std::vector<Chunk>* chunks, std::string text, bool is_llm) {
    chunks->push_back({std::move(text), is_llm});
    co_return;
}

asio::awaitable<void> collect(std::string line, backend::LLMClientBase* client,
                              CommandOptions options, std::vector<Chunk>* chunks) {
    co_await process_command(
        std::move(line), *client,
        [chunks](std::string text, bool is_llm) {
            // The lambda is not itself a coroutine: it only builds append_chunk's awaitable, which
            // holds the pointer and text as its own parameters, so nothing depends on the closure
            // staying alive.
            return append_chunk(chunks, std::move(text), is_llm);
        },
        std::move(options));
}

// A zombie counts as gone: it runs nothing any more, and whether init reaps orphans at once
// depends on the machine.
bool process_gone(pid_t pid) {
    // kill with signal 0 only tests that the process exists, and ESRCH means it does not.
    // Otherwise the state letter follows the last ") " in /proc/<pid>/stat; rfind is used because
    // the parenthesised process name may itself contain ") ".
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    std::string stat = testing::read_text("/proc/" + std::to_string(pid) + "/stat");
    auto name_end = stat.rfind(") ");
    return name_end != std::string::npos && stat.compare(name_end + 2, 1, "Z") == 0;
}

// An orphaned grandchild dies a moment after the signal reaches it, not at once.
bool process_gone_soon(pid_t pid) {
    // Up to 200 checks, 5 ms apart, give a process about one second to disappear.
    for (int i = 0; i < 200 && !process_gone(pid); ++i)
        std::this_thread::sleep_for(5ms);
    return process_gone(pid);
}

void make_file(const fs::path& path, const std::string& text, bool executable) {
    testing::write_text(path, text);
    // owner_all grants read, write and execute; the other branch leaves no execute bit, which the
    // search-path tests rely on.
    fs::permissions(path, executable ? fs::perms::owner_all
                                     : fs::perms::owner_read | fs::perms::owner_write);
}

class CommandProcessorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Status lines, prompts and log lines are compared with zh_CN text, so the locale is set
        // here and restored in TearDown. The log file is shared by all tests, so its current size
        // marks where this test's lines begin.
        saved_locale_ = i18n::get_locale();
        ASSERT_TRUE(i18n::set_locale("zh_CN"));
        log_offset_ = fs::file_size(log::manager().current_log_file());
    }
    void TearDown() override { i18n::set_locale(saved_locale_); }

    std::vector<Chunk> run(const std::string& line, std::chrono::milliseconds limit = 5s) {
        std::vector<Chunk> chunks;
        testing::run_on(io, collect(line, &client, options, &chunks), limit);
        return chunks;
    }

    // Runs `line` and cancels it once `ready` holds for the chunks so far. Returns the chunks;
    // the cancellation must reach the caller.
    template <typename Ready>
    std::vector<Chunk> run_cancelled(const std::string& line, Ready ready) {
        std::vector<Chunk> chunks;
        try {
            // run_on checks ready against the chunks gathered so far. Returning normally means no
            // cancellation reached this caller, which counts as a failure. Any exception must be a
            // cancellation.
            testing::run_on(io, collect(line, &client, options, &chunks), 5s,
                            [&] { return ready(chunks); });
            ADD_FAILURE() << "the cancellation did not reach the caller";
        } catch (...) {
            EXPECT_TRUE(runtime::is_cancellation(std::current_exception()));
        }
        return chunks;
    }

    // The user message of the n-th chat request: what the model was asked.
    std::string prompt(std::size_t index = 0) const {
        auto requests = server.requests_to(CHAT_PATH);
        // An index past the recorded requests, or a body that is not JSON, gives "<no request>",
        // so the comparison fails with a readable value instead of throwing.
        if (index >= requests.size() || !requests[index].json) return "<no request>";
        return requests[index].json->at("messages").back().at("content").get<std::string>();
    }

    std::size_t model_requests() const { return server.requests_to(CHAT_PATH).size(); }

    // What this test wrote to the shared log file.
    std::string log_text() const {
        return testing::read_text(log::manager().current_log_file()).substr(log_offset_);
    }

    fakes::FakeOpenAIServer server;
    asio::io_context io;
    backend::OpenAIClient client{io.get_executor(), server.base_url(), "m1"};
    // A fixed search path makes the choice between command and question independent of the
    // machine's PATH.
    CommandOptions options{.search_path = "/usr/bin:/bin"};
    std::string saved_locale_;
    std::size_t log_offset_ = 0;
};

TEST_F(CommandProcessorTest, CommandOutputStreamsThenTheSuccessLine) {
    testing::TempDir dir;
    make_file(dir / "alpha", "", false);
    make_file(dir / "beta", "", false);
    // Both files are empty; ls -l prints a total first and then the names in order, so beta ends
    // the output.
    auto chunks = run("ls -l " + dir.path().string());
    auto shown = shown_output(chunks);
    EXPECT_THAT(shown.out, ::testing::StartsWith("total"));
    EXPECT_THAT(shown.out, HasSubstr(" alpha\n"));
    EXPECT_THAT(shown.out, ::testing::EndsWith(" beta\n"));
    EXPECT_EQ(shown.err, "");
    // A success yields exactly one status chunk after the output, and it begins with its own line
    // feed.
    EXPECT_THAT(shown.after, ElementsAre(plain("\n[命令完成] 退出码: 0")));
    for (const auto& chunk : chunks)
        EXPECT_FALSE(chunk.llm);
    EXPECT_EQ(model_requests(), 0u) << "success asks the model nothing";

    // The classification looks at the first word only; a last line without LF comes as is.
    shown = shown_output(run("printf 'one\\ntwo'"));
    EXPECT_EQ(shown.out, "one\ntwo");
    EXPECT_THAT(shown.after, ElementsAre(plain("\n[命令完成] 退出码: 0")));
    EXPECT_THAT(log_text(), HasSubstr("检测到系统命令: printf"));
}

TEST_F(CommandProcessorTest, OutputIsValidUtf8WithPlainLineFeeds) {
    struct Case {
        const char* line;
        std::string out;
    };
    // Each CR LF and each lone CR becomes LF, so "\r\r" gives an empty line. Each invalid byte
    // becomes U+FFFD (EF BF BD). The \036 byte is removed, as the expected "fake error" shows.
    const Case cases[] = {
        {R"(printf 'a\r\nb\r\n')", "a\nb\n"},
        {R"(printf 'x\ry\r\rz\n')", "x\ny\n\nz\n"},
        {R"(printf 'bad \377\376 end\n')", "bad \xEF\xBF\xBD\xEF\xBF\xBD end\n"},
        {R"(printf '\344\275\240\345\245\275\r\n')", "你好\n"},
        // Output cannot pass itself off as standard error.
        {R"(printf 'fake\036 error\n')", "fake error\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        auto shown = shown_output(run(c.line));
        EXPECT_EQ(shown.out, c.out);
        EXPECT_EQ(shown.err, "");
        EXPECT_THAT(shown.after, ElementsAre(plain("\n[命令完成] 退出码: 0")));
    }
}

TEST_F(CommandProcessorTest, StderrIsShownAsItArrivesMarkedAsErrors) {
    // Each line is read before the next is written, so the order is what the user sees.
    auto chunks = run("echo one; sleep 0.1; echo two >&2; sleep 0.1; echo three");
    const std::string mark(1, ui::ERROR_LINE_MARK);
    EXPECT_THAT(chunks, ElementsAre(plain("one\n"), plain(mark + "two\n"), plain("three\n"),
                                    plain("\n[命令完成] 退出码: 0")));

    // ls fails with status 2 and writes to stderr, so a model analysis follows, and its reply is
    // queued first.
    server.reply_stream({"Create it first."});
    chunks = run("ls /nonexistent");
    ASSERT_GE(chunks.size(), 2u);
    EXPECT_EQ(chunks[0].text.substr(0, 1), mark);
    EXPECT_THAT(chunks[0].text, HasSubstr("No such file or directory"));
    EXPECT_THAT(chunks[1].text, HasSubstr("[命令失败] 退出码: 2"));
    EXPECT_THAT(prompt(), HasSubstr("No such file or directory"));
}

Chunk analysis_heading() {
    // Marked as model text and passed through i18n::_, so it follows whichever locale is set.
    return llm("**" + i18n::_("Automatic analysis of the failed command") + "**\n\n");
}

TEST_F(CommandProcessorTest, FailureShowsTheStatusAndTheModelsAnalysisOfStderr) {
    struct Case {
        const char* line;
        std::string out;         // before the status line
        const char* status;
        const char* stderr_text; // as shown and as the prompt carries it
    };
    // Output printed before a failure shows before the status line; stderr is gathered in full
    // with invalid bytes replaced; a shell that sends itself SIGTERM reports -15.
    const Case cases[] = {
        {"echo partial; echo 'no such file' >&2; echo second >&2; exit 3",
         "partial\n",
         "3",
         "no such file\nsecond\n"},
        {R"(printf 'bad \377\n' >&2; exit 4)", "", "4", "bad \xEF\xBF\xBD\n"},
        // A child ended by a signal reports the negative signal number.
        {"echo going >&2; kill -TERM $$", "", "-15", "going\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // Requests are cleared each time, so prompt() reads this case's request at index 0.
        server.clear_requests();
        server.reply_stream({"Check ", "**this**"});
        auto shown = shown_output(run(c.line));
        EXPECT_EQ(shown.out, c.out);
        EXPECT_EQ(shown.err, c.stderr_text);
        EXPECT_THAT(shown.after,
                    ElementsAre(plain(std::string("[命令失败] 退出码: ") + c.status),
                                analysis_heading(), llm("Check "), llm("**this**")));
        // The prompt holds the line in quotes, its status, and the stderr text exactly as shown on
        // screen.
        EXPECT_EQ(prompt(), std::string("命令 '") + c.line + "' 以非零状态 " + c.status +
                                " 退出。\n标准错误输出如下：\n" + c.stderr_text +
                                "\n请分析原因并提供解决建议。");
    }
    EXPECT_THAT(log_text(), HasSubstr("命令执行失败(returncode=3)，向 LLM 请求建议"));
}

TEST_F(CommandProcessorTest, ALongStandardErrorReachesTheAnalysisByItsStartAndItsEnd) {
    server.reply_stream({"Check it"});
    // Standard error is 6 bytes of FIRST, 100000 bytes of "x\n" and 5 bytes of LAST, 100011 in
    // all. The prompt keeps the first 2048 and last 8192 bytes and names the rest: 100011 - 2048 -
    // 8192 = 89771.
    run("printf 'FIRST\\n' >&2; yes x | head -c 100000 >&2; printf 'LAST\\n' >&2; exit 2");
    const std::string sent = prompt();
    const auto cut = sent.find("\n…… 省略89771字节 ……\n");
    ASSERT_NE(cut, std::string::npos) << sent.substr(0, 200);
    EXPECT_THAT(sent, HasSubstr("标准错误输出如下：\nFIRST\nx\nx\n"));
    EXPECT_THAT(sent, HasSubstr("x\nLAST\n\n请分析原因并提供解决建议。"));
    EXPECT_LT(sent.size(), 2048U + 8192U + 300U);
}

TEST_F(CommandProcessorTest, AQuestionCarriesWhatTheCommandsBeforeItShowed) {
    // With a CommandContext in the options, commands record what they showed; the queued replies
    // answer the model requests in order.
    options.context = std::make_shared<CommandContext>();
    server.reply_stream({"It is nearly full."});
    server.reply_stream({"A plain answer."});
    server.reply_stream({"Another plain answer."});
    run("echo 'sda1 99%'");
    run("printf 'oops' >&2; exit 3");
    EXPECT_EQ(model_requests(), 1U) << "the failure's own analysis";
    EXPECT_EQ(prompt(0).find("提问前我运行的命令"), std::string::npos) << "analyses carry no context";

    const auto chunks = run("what does this mean");
    // A question after recorded commands first yields a plain chunk naming them. It then sends the
    // preface, a blank line and the question.
    EXPECT_EQ(chunks.front(), plain("📎 附带`echo 'sda1 99%'`, `printf 'oops' >&2; exit 3`的输出"));
    EXPECT_EQ(prompt(1), "提问前我运行的命令及其输出：\n```\n"
                         "$ echo 'sda1 99%'\n[退出码 0]\nsda1 99%\n"
                         "$ printf 'oops' >&2; exit 3\n[退出码 3]\noops\n"
                         "```\n\n我的问题：what does this mean");

    // The previous question took the recorded commands, so this prompt is the bare question.
    run("what about now"); // nothing ran since the last question
    EXPECT_EQ(prompt(2), "what about now");

    run("echo secret");
    // A leading "?" is stripped and the bare question is sent, yet the recorded "echo secret" is
    // still dropped, so the context ends empty.
    run("?why");
    EXPECT_EQ(prompt(3), "why") << "\"?\" in front asks without the commands";
    EXPECT_TRUE(options.context->empty());
}

TEST_F(CommandProcessorTest, AFailureThatWroteNoErrorIsNotAnalysed) {
    testing::TempDir dir;
    testing::write_text(dir / "file", "something\n");
    // Each line fails without non-blank stderr: false and grep print nothing, one echo writes only
    // stdout, the other writes blanks, and kill ends the shell silently.
    const std::string lines[] = {
        "false",
        "grep nosuchthing '" + (dir / "file").string() + "'",
        "echo found nothing; exit 1", // standard output is no error text
        "echo '  ' >&2; exit 2",      // nor is blank standard error
        "kill -TERM $$",
    };
    for (const auto& line : lines) {
        SCOPED_TRACE(line);
        auto chunks = run(line);
        ASSERT_FALSE(chunks.empty());
        // The status chunk is then the last chunk, and it is local text rather than the model's.
        EXPECT_THAT(chunks.back().text, HasSubstr("[命令失败] 退出码: "));
        EXPECT_FALSE(chunks.back().llm);
    }
    EXPECT_EQ(model_requests(), 0u);
}

TEST_F(CommandProcessorTest, AFailedLineThatReadsLikeASentenceHintsAtAskingTheModel) {
    const std::string hint = i18n::_("(A question? `?` in front asks the model.)");
    struct Case {
        const char* line;
        bool hinted;
    };
    // "test" fails on words it cannot compare, as on a question too short to be taken for one.
    for (const Case& c : {Case{"test it now", true}, Case{"test -q -x", false},
                          Case{"ls /nonexistent", false}}) {
        SCOPED_TRACE(c.line);
        // Every case writes stderr, so an analysis follows and needs a queued reply; any hint sits
        // in the status chunk, the first of after.
        server.reply_stream({"ok"});
        auto after = shown_output(run(c.line)).after;
        ASSERT_FALSE(after.empty());
        EXPECT_EQ(after[0].text.find(hint) != std::string::npos, c.hinted) << after[0].text;
    }
}

TEST_F(CommandProcessorTest, MuchStderrDoesNotHoldUpTheCommand) {
    // Far more than a pipe holds, written before stdout: unread, it would block the child.
    server.reply_stream({"ok"});
    // 300000 bytes of 'e' go to stderr before anything reaches stdout, so "after" can only be
    // written if stderr is read while the child runs. The prompt names 300000 - 2048 - 8192 =
    // 289760 bytes as omitted and ends with the last 8192.
    auto shown = shown_output(run("head -c 300000 /dev/zero | tr '\\0' e >&2; echo after; exit 2"));
    EXPECT_EQ(shown.out, "after\n");
    EXPECT_EQ(shown.err, std::string(300000, 'e'));
    EXPECT_THAT(shown.after,
                ElementsAre(plain("[命令失败] 退出码: 2"), analysis_heading(), llm("ok")));
    // The screen shows it all; the analysis gets its start and its end.
    EXPECT_THAT(prompt(), HasSubstr("\n…… 省略289760字节 ……\n" + std::string(8192, 'e') + "\n请分析"));
}

TEST_F(CommandProcessorTest, ChatErrorsDuringTheAnalysisReachTheCallerAfterTheStatusLine) {
    // The model request fails with status 500. The error leaves the run only after the status line
    // and the analysis heading were passed on, and the heading is last because no model text
    // arrived.
    server.reply_error(500, "model down");
    std::vector<Chunk> chunks;
    EXPECT_ANY_THROW(
        testing::run_on(io, collect("echo broken >&2; false", &client, options, &chunks)));
    ASSERT_GE(chunks.size(), 2u);
    EXPECT_EQ(chunks[chunks.size() - 2], plain("[命令失败] 退出码: 1"));
    EXPECT_EQ(chunks.back(), analysis_heading());
}

TEST_F(CommandProcessorTest, StatusLinesAndPromptsFollowTheUsersLanguage) {
    // Under en_US the status line, the heading and the prompt are all translated. The prompt loses
    // the zh_CN stderr wording but keeps the line in single quotes, and even the success line for
    // true has no Chinese.
    ASSERT_TRUE(i18n::set_locale("en_US"));
    server.reply_stream({"ok"});
    auto failed = run("echo broken >&2; false");
    const Chunk status = plain(i18n::_("[命令失败] 退出码: {returncode}", {{"returncode", "1"}}));
    EXPECT_THAT(status.text, Not(HasSubstr("命令")));
    auto at = std::find(failed.begin(), failed.end(), status);
    ASSERT_NE(at, failed.end()) << ::testing::PrintToString(failed);
    ASSERT_NE(at + 1, failed.end());
    EXPECT_EQ(at[1], llm("**Automatic analysis of the failed command**\n\n"));
    EXPECT_THAT(prompt(), Not(HasSubstr("标准错误输出")));
    EXPECT_THAT(prompt(), HasSubstr("'echo broken >&2; false'"));
    EXPECT_THAT(run("true").back().text, Not(HasSubstr("命令")));
}

TEST_F(CommandProcessorTest, UnsafeCommandsAreRefusedAndNothingRuns) {
    testing::TempDir dir;
    const fs::path marker = dir / "ran";
    // Every line begins by touching a marker file, so if any part of a refused line ran, the
    // marker would exist.
    const std::string touch = "touch '" + marker.string() + "'; ";
    struct Case {
        std::string line;
        std::string part; // what the refusal names
    };
    const Case cases[] = {
        {touch + "sudo dnf update", "sudo"},
        {touch + "ls /srv | xargs rm", "rm"},
        {touch + "echo $(reboot)", "reboot"},
        {touch + "/sbin/mkfs.ext4 /dev/null; shutdown", "mkfs"},
    };
    // Copies of the lines outlive the loop for the log check, which looks for the third line, the
    // one hiding reboot in $(...).
    const std::string lines[] = {cases[0].line, cases[1].line, cases[2].line, cases[3].line};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // A refusal is a single model-text chunk: the localised refusal, a blank line and the
        // guarded word found.
        EXPECT_THAT(run(c.line),
                    ElementsAre(llm(i18n::_("检测到不安全命令，已阻止执行。") + "\n\n" +
                                    i18n::_("It contains `{part}`.", {{"part", c.part}}))));
        EXPECT_FALSE(fs::exists(marker));
    }
    EXPECT_EQ(model_requests(), 0u);
    EXPECT_THAT(log_text(), HasSubstr("命令被安全检查阻止: " + lines[2]));
}

TEST(CommandSafety, GuardedProgramsAreRefusedAsCommandWordsNotAsLettersInWords) {
    struct Case {
        const char* line;
        const char* refused; // the guarded name found, or none
    };
    // A guarded name counts only in command position. That includes after ; && || | & or a
    // newline, inside ( ), $( ) and backticks, after assignments or a leading redirect, behind
    // env, nohup, nice, timeout, xargs, eval, sh -c, bash -lc and find -exec, and through quotes
    // or a backslash. Arguments, quoted text, redirect targets, longer words and upper case do not
    // count. mkfs.ext4 and /usr/sbin/reboot report their base names.
    const Case cases[] = {
        // Letters inside words are no command.
        {"ls /usr/share/terminfo", nullptr},
        {"uname -rm", nullptr},
        {"ls /srv/firmware", nullptr},
        {"echo reboot", nullptr},
        {"grep -r norm .", nullptr},
        {"cat 'rm -rf /'", nullptr},
        {"git commit -m \"sudo make me a sandwich\"", nullptr},
        {"ls > rm", nullptr},
        {"ls 2>&1 | grep rm", nullptr},
        {"rmdir old", nullptr},
        {"RM -RF /", nullptr},
        {"", nullptr},
        // Command words, wherever a command starts.
        {"rm -rf /", "rm"},
        {"sudo dnf update", "sudo"},
        {"shutdown -h now", "shutdown"},
        {"mkfs.ext4 /dev/sda", "mkfs"},
        {"/usr/sbin/reboot", "reboot"},
        {"ls; rm x", "rm"},
        {"ls&&rm x", "rm"},
        {"false || rm x", "rm"},
        {"ls | rm x", "rm"},
        {"sleep 1 & reboot", "reboot"},
        {"(cd /tmp; rm x)", "rm"},
        {"echo $(rm x)", "rm"},
        {"echo \"$(rm x)\" done", "rm"},
        {"echo `reboot`", "reboot"},
        {"echo \"$(ls)\"; rm x", "rm"},
        {"FOO=1 rm x", "rm"},
        {"env -i PATH=/bin rm x", "rm"},
        {"ls | xargs -0 rm", "rm"},
        {"nohup nice -n 5 shutdown now", "shutdown"},
        {"timeout 5 rm x", "rm"},
        {"'rm' -f x", "rm"},
        {"\\rm x", "rm"},
        {"sh -c 'ls; rm x'", "rm"},
        {"bash -lc \"reboot\"", "reboot"},
        {"eval rm x", "rm"},
        {"find . -name '*.tmp' -exec rm {} \\;", "rm"},
        {"if true; then rm x; fi", "rm"},
        {"ls\nrm x", "rm"},
        {"> log rm x", "rm"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const auto found = unsafe_part(c.line);
        if (c.refused) {
            EXPECT_EQ(found, std::optional<std::string_view>(c.refused));
            EXPECT_FALSE(is_command_safe(c.line));
        } else {
            EXPECT_EQ(found, std::nullopt);
            EXPECT_TRUE(is_command_safe(c.line));
        }
    }
}

TEST_F(CommandProcessorTest, QuestionsGoToTheModelUnchanged) {
    struct Case {
        std::string line;
        std::string search_path;
    };
    // The first word decides: when it is no executable on the search path, the whole line goes to
    // the model unchanged, blanks and line feed included.
    const Case cases[] = {
        {"what is rm", "/usr/bin:/bin"}, // forbidden words apply to commands only
        {"how do I list files", "/usr/bin:/bin"},
        {"sudo-like thing", "/usr/bin:/bin"},
        {"  true story\n", "/nonexistent"}, // not on the search path: a question, blanks and all
    };
    std::size_t index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        options.search_path = c.search_path;
        server.reply_stream({"An", " answer"});
        EXPECT_THAT(run(c.line), ElementsAre(llm("An"), llm(" answer")));
        EXPECT_EQ(prompt(index++), c.line);
    }
    // Its length only: a typed line may carry a password.
    EXPECT_THAT(log_text(), HasSubstr("向 LLM 发送问题 (10 字节)"));
    // The log gives "what is rm" only as its first word and its 10-byte length.
    EXPECT_THAT(log_text(), HasSubstr("开始处理命令: what (10 字节)"));
    EXPECT_THAT(log_text(), Not(HasSubstr("what is rm")));

    // The same word runs as a command once its directory is on the search path.
    options.search_path = "/nonexistent:/usr/bin:/bin";
    // Now true is found in /usr/bin, so the line runs as a command and no further model request is
    // made.
    EXPECT_THAT(run("  true story\n"), ElementsAre(plain("\n[命令完成] 退出码: 0")));
    EXPECT_EQ(model_requests(), index);
}

TEST_F(CommandProcessorTest, BlankLinesAskForInput) {
    for (const char* line : {"", "   ", "\t \n"}) {
        SCOPED_TRACE(::testing::PrintToString(line));
        // Empty or blank lines get one localised request for input, as model text, and never reach
        // the model.
        EXPECT_THAT(run(line), ElementsAre(llm("请输入有效命令或问题。")));
    }
    EXPECT_EQ(model_requests(), 0u);
}

TEST_F(CommandProcessorTest, TheModelsTextIsItsTextWhateverItLooksLike) {
    // Only the framework client's own events are tool steps or statistics: a model that
    // writes tags, markers or "execution completed" writes an answer.
    const std::string completed = "ls " + backend::tessal::MCPTextFragments::completed();
    // The stream mixes pieces shaped like tool tags, replacement markers, statistics and the
    // framework's completion text. Each must come back as one unchanged model-text chunk.
    server.reply_stream(
        {"[MCP:s1|ls]🔧 ls", "Here is ", completed, "[REPLACE:s1|ls]x", "[LLM_STATS] 1", "**done**"});
    EXPECT_THAT(run("what did you run"),
                ElementsAre(llm("[MCP:s1|ls]🔧 ls"), llm("Here is "), llm(completed),
                            llm("[REPLACE:s1|ls]x"), llm("[LLM_STATS] 1"), llm("**done**")));
}

TEST_F(CommandProcessorTest, CdChangesWhereTheLinesAfterItRun) {
    testing::TempDir root;
    const fs::path home = root / "home";
    const fs::path work = root / "work";
    fs::create_directories(home / "notes");
    fs::create_directories(work / "sub dir");
    testing::write_text(work / "file", "");
    // Lines start in work with no previous directory and with home as home; each run reads and
    // updates this one shared object.
    options.directory = std::make_shared<WorkingDirectory>(WorkingDirectory{work, {}, home});
    const auto& directory = *options.directory;
    auto pwd = [&] { return shown_output(run("pwd")).out; };
    auto moved_to = [&](const std::string& shown) {
        return plain(i18n::_("Working directory: {directory}", {{"directory", shown}}) + "\n");
    };

    EXPECT_EQ(pwd(), work.string() + "\n");
    struct Case {
        std::string line;
        fs::path now; // where lines run afterwards
        std::string shown;
    };
    // A plain cd only moves and reports the new place, shown with home as ~ and without a trailing
    // slash. cd - returns to the previous place and cd alone goes home. Quotes, backslash-escaped
    // spaces and a leading ! are all handled.
    const Case steps[] = {
        {"cd 'sub dir'", work / "sub dir", (work / "sub dir").string()},
        {"cd ..", work, work.string()},
        {"cd -", work / "sub dir", (work / "sub dir").string()},
        {"cd", home, "~"},
        {"cd ~/notes/", home / "notes", "~/notes"},
        {"!cd " + work.string(), work, work.string()}, // "!" changes nothing about it
        {"cd sub\\ dir", work / "sub dir", (work / "sub dir").string()},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.line);
        EXPECT_THAT(run(step.line), ElementsAre(moved_to(step.shown)));
        EXPECT_EQ(directory.current, step.now);
        EXPECT_EQ(pwd(), step.now.string() + "\n");
    }

    // Errors change nothing and show as error lines.
    const fs::path before = directory.current;
    const std::pair<const char*, std::string> errors[] = {
        {"cd missing", i18n::_("cd: no such directory: {path}", {{"path", "missing"}})},
        {"cd ../file", i18n::_("cd: not a directory: {path}", {{"path", "../file"}})},
        {"cd a b", i18n::_("cd: too many arguments")},
    };
    for (const auto& [line, message] : errors) {
        SCOPED_TRACE(line);
        const auto shown = shown_output(run(line));
        // The localised message, with the path as typed, is the whole of standard error.
        EXPECT_EQ(shown.err, message + "\n");
        EXPECT_EQ(directory.current, before);
    }

    // A line with more than cd in it is the shell's: it runs here, and leaves nothing behind.
    EXPECT_EQ(shown_output(run("cd .. && pwd")).out, before.parent_path().string() + "\n");
    EXPECT_EQ(directory.current, before);

    // A relative program path is found from there too.
    make_file(work / "sub dir" / "hello.sh", "#!/bin/sh\necho hi\n", true);
    run("cd 'sub dir'");
    // After the cd, ./hello.sh resolves inside work/sub dir, and the script was made executable
    // for this.
    EXPECT_EQ(shown_output(run("./hello.sh")).out, "hi\n");
    EXPECT_EQ(model_requests(), 0u);
}

TEST(WorkingDirectory, CdWithNoPreviousDirectoryAndShortenedPaths) {
    // The empty second member means there is no previous directory, so cd - fails with an error
    // instead of moving.
    WorkingDirectory directory{"/", {}, "/home/ann"};
    EXPECT_EQ(change_directory(directory, {"-"}).error, i18n::_("cd: no previous directory"));
    // Only a line whose first word is cd and whose arguments need no expansion is taken: cdrom is
    // another word, and $HOME would need the shell. Quotes are removed, and a bare cd gives an
    // empty list.
    EXPECT_EQ(plain_cd_arguments("cdrom"), std::nullopt);
    EXPECT_EQ(plain_cd_arguments("cd $HOME"), std::nullopt);
    EXPECT_EQ(plain_cd_arguments("  cd  \"a b\" "), (std::vector<std::string>{"a b"}));
    EXPECT_EQ(plain_cd_arguments("cd"), std::vector<std::string>{});
    struct Case {
        const char* path;
        const char* home;
        const char* shown;
    };
    // Home becomes ~ only at a path boundary: /home/anne is not under /home/ann, a trailing slash
    // on home is allowed, and a home of / shortens nothing.
    for (const Case& c : {Case{"/home/ann", "/home/ann", "~"},
                          Case{"/home/ann/src", "/home/ann/", "~/src"},
                          Case{"/home/anne", "/home/ann", "/home/anne"},
                          Case{"/tmp", "/", "/tmp"}})
        EXPECT_EQ(shortened_path(c.path, c.home), c.shown) << c.path;
}

TEST(FindExecutable, SearchesThePathForExecutableRegularFiles) {
    testing::TempDir first;
    testing::TempDir second;
    make_file(first / "plain", "", false);
    make_file(first / "dup", "#!/bin/sh\n", true);
    make_file(second / "dup", "#!/bin/sh\n", true);
    make_file(second / "tool", "#!/bin/sh\n", true);
    make_file(second / "plain", "#!/bin/sh\n", true);
    fs::create_directory(first / "adir");
    const std::string path = first.path().string() + ":" + second.path().string();

    struct Case {
        std::string word;
        std::string search_path;
        std::optional<fs::path> found;
    };
    // Directories are searched in order, passing over files without execute permission and over
    // directories. An empty search path finds nothing, and an empty entry does not stop the
    // search. A word with a slash is checked as it stands and never searched for.
    const Case cases[] = {
        {"tool", path, second / "tool"},
        {"dup", path, first / "dup"},      // the first directory wins
        {"plain", path, second / "plain"}, // a file without execute permission is skipped
        {"adir", path, std::nullopt},      // directories have execute bits too
        {"missing", path, std::nullopt},
        {"tool", "", std::nullopt},
        {"tool", "/nonexistent::" + second.path().string(), second / "tool"},
        {(second / "tool").string(), "", second / "tool"}, // a slash: the file itself
        {(first / "plain").string(), path, std::nullopt},
        {(first / "adir").string(), path, std::nullopt},
        {(first / "tool").string(), path, std::nullopt}, // never searched for
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word + " in " + c.search_path);
        auto found = find_executable(c.word, c.search_path);
        EXPECT_EQ(found.value_or("<none>").string(), c.found.value_or("<none>").string());
    }
}

TEST_F(CommandProcessorTest, CancellingARunningCommandEndsItsWholeProcessGroupAtOnce) {
    auto started = std::chrono::steady_clock::now();
    // The shell prints its own pid and the background sleep's pid, then waits; the run is
    // cancelled as soon as that first chunk arrives.
    auto chunks = run_cancelled("sleep 100 & echo $$ $!; wait",
                                [](const std::vector<Chunk>& so_far) { return !so_far.empty(); });
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s) << "SIGTERM is enough for sleep";
    ASSERT_EQ(chunks.size(), 1u);
    pid_t shell = 0;
    pid_t sleeper = 0;
    std::istringstream(chunks[0].text) >> shell >> sleeper;
    ASSERT_GT(shell, 0);
    ASSERT_GT(sleeper, 0);
    // The shell must be gone at once, while the sleep, orphaned in the same process group, gets up
    // to a second.
    EXPECT_TRUE(process_gone(shell));
    EXPECT_TRUE(process_gone_soon(sleeper));
    EXPECT_EQ(model_requests(), 0u);
    // The log must show the termination, its normal end and the user's interruption, and no forced
    // kill.
    std::string log = log_text();
    EXPECT_THAT(log, HasSubstr("命令执行被中断，正在终止子进程"));
    EXPECT_THAT(log, HasSubstr("子进程已正常终止"));
    EXPECT_THAT(log, HasSubstr("命令执行被用户中断"));
    EXPECT_THAT(log, Not(HasSubstr("强制杀死")));
}

TEST_F(CommandProcessorTest, ACommandIgnoringSigtermIsKilledAfterTheGrace) {
    // The shell itself must ignore SIGTERM too, else its death ends the wait at once. An
    // ignored signal stays ignored across exec, in the shell and in everything it starts.
    testing::TempDir dir;
    // The wrapper sets SIGTERM to ignored and execs /bin/sh with the same arguments, so the shell
    // and the sleep inherit the ignore.
    make_file(dir / "stubborn-sh", "#!/bin/sh\ntrap '' TERM\nexec /bin/sh \"$@\"\n", true);
    options.shell = (dir / "stubborn-sh").string();
    // term_grace sets the earliest moment the kill can come, which the check on took relies on.
    options.term_grace = 300ms;
    options.kill_grace = 1s;
    auto started = std::chrono::steady_clock::now();
    auto chunks = run_cancelled("echo $$; sleep 100; echo survived",
                                [](const std::vector<Chunk>& so_far) { return !so_far.empty(); });
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 2s);
    ASSERT_EQ(chunks.size(), 1u) << ::testing::PrintToString(chunks);
    pid_t shell = std::stoi(chunks[0].text);
    EXPECT_TRUE(process_gone(shell));
    std::string log = log_text();
    EXPECT_THAT(log, HasSubstr("子进程未在5秒内终止，强制杀死"));
    EXPECT_THAT(log, Not(HasSubstr("子进程已正常终止")));
}

TEST_F(CommandProcessorTest, CancellingTheModelsAnswerReachesTheCaller) {
    struct Case {
        const char* line;
        const char* log_line;
    };
    const Case cases[] = {
        {"what is a pipe", "LLM 响应被用户中断"},
        // The command has exited by then: there is nothing to terminate.
        {"echo broken >&2; false", "命令执行被用户中断"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        log_offset_ = fs::file_size(log::manager().current_log_file());
        // The reply uses the fake server's 3 s delay option; the run is cancelled once "first" is
        // the newest chunk, and it must stay the last one.
        server.reply_stream({"first", "never"}, {.delay = 3s});
        auto chunks = run_cancelled(c.line, [](const std::vector<Chunk>& so_far) {
            return !so_far.empty() && so_far.back() == llm("first");
        });
        ASSERT_FALSE(chunks.empty());
        EXPECT_EQ(chunks.back(), llm("first"));
        EXPECT_THAT(log_text(), HasSubstr(c.log_line));
        EXPECT_THAT(log_text(), Not(HasSubstr("子进程已正常终止")));
    }
}

TEST_F(CommandProcessorTest, AShellThatCannotStartIsReportedAndAnalysed) {
    testing::TempDir dir;
    make_file(dir / "not-executable", "#!/bin/sh\n", false);
    // The shell cannot start in three ways: no such file, a directory, and a file without execute
    // permission.
    const fs::path shells[] = {dir / "missing", dir.path(), dir / "not-executable"};
    std::size_t index = 0;
    for (const auto& shell : shells) {
        SCOPED_TRACE(shell);
        options.shell = shell.string();
        server.reply_stream({"Is ", "/bin/sh there?"});
        // Each yields one plain start-failure chunk, then the model's analysis of a fixed prompt
        // that names the line.
        EXPECT_THAT(run("echo hi"), ElementsAre(plain("[命令启动失败] 无法创建子进程"), llm("Is "),
                                                llm("/bin/sh there?")));
        EXPECT_EQ(prompt(index++), "无法启动命令 'echo hi'，请分析可能原因并给出解决建议。");
    }
    EXPECT_THAT(log_text(), HasSubstr("创建子进程失败"));
}

} // namespace
} // namespace zelto::services
