// Commands that answers suggest, taken into the input line with Alt+N and Ctrl+E, edited and
// run only on Enter.
#include "app/chat/answer_commands.hpp"
#include "chat_fixture.hpp"
#include "i18n/manager.hpp"
#include "support/screen.hpp"
#include "ui/keys.hpp"

#include <ftxui/component/event.hpp>
#include <gtest/gtest.h>

namespace zelto::app {
namespace {

using ftxui::Event;
using testing_chat::TerminalFixture;

// Alt plus a digit as a terminal sends it: ESC followed by the digit, delivered as one special
// event.
Event alt(char digit) {
    return Event::Special(std::string("\x1B") + digit);
}

// Three fenced blocks: the bash and sh ones become numbered commands, the python one is shown but
// gets no number.
const std::string TWO_BLOCKS = "First the disk:\n\n```bash\ndf -h /\n```\n\n"
                               "Then a loop:\n\n```sh\nfor w in one two; do\n"
                               "  printf '%s-' \"$w\"\ndone\n```\n\n"
                               "Not this one:\n\n```python\nprint(1)\n```\n";

struct AnswerCommandsTest : TerminalFixture {
    // Draws the whole root at 120 by 40 and returns the last non-empty row, which holds the key
    // hints.
    std::string footer() {
        std::string last;
        for (const auto& row : testing::rows_of(testing::draw(app->root()->Render(), 120, 40)))
            if (!row.empty()) last = row;
        return last;
    }
    void ask(const std::string& answer) {
        // The scripted client answers the next prompt with this text as one chunk, and
        // finish_request lets that request complete.
        client->chunks = {answer};
        submit("what now");
        finish_request();
    }
};

TEST_F(AnswerCommandsTest, AltNTakesACommandThatRunsAsOneScriptOnlyOnEnter) {
    start();
    EXPECT_EQ(footer().find("^e"), std::string::npos) << "no answer yet: " << footer();
    ask(TWO_BLOCKS);
    EXPECT_TRUE(shows_in_order({"[1] bash", "[2] sh", "python"})) << screen();
    EXPECT_FALSE(shows("[3]"));
    // With two commands the hint offers ^e for the last one and M-1…2 for the numbered ones.
    EXPECT_NE(footer().find("^e/M-1…2"), std::string::npos) << footer();

    key(alt('2'));
    // The block comes in with a leading ! and its newlines kept, so it runs as one script.
    EXPECT_EQ(app->input().value(), "!for w in one two; do\n  printf '%s-' \"$w\"\ndone");
    EXPECT_FALSE(app->processing()) << "nothing runs by itself";
    EXPECT_TRUE(app->input_focused());

    // Edited, then run: the whole script in one shell.
    key(ui::CTRL_J);
    type("echo edited");
    key(Event::Return);
    finish_request();
    EXPECT_TRUE(shows("one-two-edited")) << screen();
    // prompts records only what reached the client: the one question, not the script.
    EXPECT_EQ(client->prompts.size(), 1u) << "the script went to the shell, not the model";

    // Block 3 does not exist; the typed line stays.
    type("draft");
    // Alt+3 names no block, so the draft stays and a notice says so.
    key(alt('3'));
    EXPECT_EQ(app->input().value(), "draft");
    EXPECT_TRUE(shows(i18n::_("The latest answer has no command [{number}].",
                              {{"number", "3"}})))
        << screen();
}

TEST_F(AnswerCommandsTest, CtrlETakesTheLastCommandOnAnEmptyLineAndIsEndOnATypedOne) {
    start();
    ask(TWO_BLOCKS);
    type("df");
    key(Event::Home);
    key(ui::CTRL_E);
    EXPECT_EQ(app->input().value(), "df");
    // On a typed line Ctrl+E only moves to the end: "df" is two bytes, so the cursor ends at 2.
    EXPECT_EQ(app->input().cursor(), 2u) << "the end of the typed line";

    key(ui::CTRL_C); // clears the line
    // On the emptied line it takes the last command, the sh loop.
    key(ui::CTRL_E);
    EXPECT_EQ(app->input().value().rfind("!for w in one two; do", 0), 0u)
        << app->input().value();

    // A command taken over a typed line leaves that line in the history.
    app->input().set_value("my own line");
    // Alt+1 over a typed line puts that line into the history, so ArrowUp brings it back.
    key(alt('1'));
    EXPECT_EQ(app->input().value(), "!df -h /");
    key(Event::ArrowUp);
    EXPECT_EQ(app->input().value(), "my own line");
}

TEST_F(AnswerCommandsTest, CtrlEInTheOutputTakesTheLowestCommandInView) {
    // Two bash blocks with 80 lines between them, so both never fit in the 40-row view at once.
    std::string answer = "```bash\necho first-block\n```\n\n";
    for (int k = 1; k <= 80; ++k)
        answer += "line " + std::to_string(k) + "\n\n";
    answer += "```bash\necho last-block\n```\n";
    start();
    ask(answer);
    // Tab moves the focus to the output; Ctrl+E there takes the lowest command in view, at first
    // the last block.
    key(Event::Tab);
    ASSERT_FALSE(app->input_focused());
    key(ui::CTRL_E);
    EXPECT_EQ(app->input().value(), "!echo last-block");
    EXPECT_TRUE(app->input_focused()) << "the input line takes the focus to edit it";

    // Scrolling needs a laid-out screen, as the user has one.
    key(Event::Tab);
    // Drawing gives the output its size, so Home can scroll to the top where block 1 shows.
    screen();
    key(Event::Home);
    ASSERT_TRUE(shows("[1] bash")) << screen();
    key(ui::CTRL_E);
    EXPECT_EQ(app->input().value(), "!echo first-block");

    // A block without commands: the line stays and a notice says why.
    submit("echo plain-output");
    finish_request();
    // After another request, End scrolls to the bottom; the marked block there suggests no
    // command, so Ctrl+E leaves "kept" and shows a notice.
    key(Event::Tab);
    app->input().set_value("kept");
    key(Event::End);
    key(ui::CTRL_E);
    EXPECT_EQ(app->input().value(), "kept");
    EXPECT_TRUE(shows(i18n::_("The marked block suggests no command."))) << screen();
}

TEST_F(AnswerCommandsTest, ATakenCommandMeetsTheUnsafeCommandGuard) {
    start();
    ask("```bash\nsudo reboot\n```\n");
    // A taken command still meets the unsafe-command guard on Enter: sudo reboot is blocked and
    // the guard's notice is shown.
    key(alt('1'));
    EXPECT_EQ(app->input().value(), "!sudo reboot");
    key(Event::Return);
    finish_request();
    EXPECT_TRUE(shows(i18n::_("检测到不安全命令，已阻止执行。"))) << screen();
}

TEST_F(AnswerCommandsTest, OnlyTheLatestAnswerCounts) {
    start();
    ask("```bash\necho old\n```\n");
    // The second answer has no blocks, so the first answer's command is no longer offered by the
    // hint or by Alt+1.
    ask("No commands this time.");
    EXPECT_EQ(footer().find("^e"), std::string::npos) << footer();
    key(alt('1'));
    EXPECT_EQ(app->input().value(), "");
    ASSERT_NE(latest_answer(app->output()), nullptr);
    EXPECT_TRUE(latest_answer(app->output())->commands().empty());
}

// command_input puts ! in front of any text, whatever its first word, and keeps the newlines.
TEST(CommandInput, APrefixMakesItRunWhateverItsFirstWord) {
    EXPECT_EQ(command_input("for f in *; do echo $f; done"), "!for f in *; do echo $f; done");
    EXPECT_EQ(command_input("a\nb"), "!a\nb");
}

} // namespace
} // namespace zelto::app
