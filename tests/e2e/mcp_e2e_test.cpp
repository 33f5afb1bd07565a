// Tool calls that wait for the user, in the real program against the fake framework server:
// the confirmation and parameter widgets, what their answers send, and when they are taken.
#include "e2e/terminal_harness.hpp"

namespace zelto::e2e {
namespace {

// A framework agent whose tool calls wait for the user.
class MCPTest : public TerminalE2ETest {
protected:
    // The one agent the fake server lists; use_agent also stores it as the default, so a plain
    // launch talks to it.
    static constexpr const char* AGENT = "e2e-agent";
    // The widget's confirm button text; its presence on screen is the sign that the widget is
    // still asking.
    const std::string CONFIRM = "✓ Confirm";

    static json tool_step(const char* type, const char* name, const char* id) {
        return {{"step", {{"type", type}, {"name", name}, {"id", id}}}};
    }
    // The events are the init step, a high-risk wait for start with a reason, any `after` events,
    // and the end; `after` lets a test keep the asking stream running past the question.
    static json confirmation(const char* id, const json& after = json::array()) {
        json events = {
            tool_step("step.init", "rm_files", id),
            {{"waiting_for_start",
              {{"name", "rm_files"}, {"id", id}, {"risk", "high"}, {"reason", "Frees space"}}}}};
        for (const auto& item : after)
            events.push_back(item);
        events.push_back({{"done", true}});
        return {{"events", events}};
    }
    // source already has a value and dest is null, so only dest should be asked for.
    static json parameters(const char* id) {
        return {{"events",
                 {tool_step("step.init", "copy_file", id),
                  {{"waiting_for_param",
                    {{"name", "copy_file"},
                     {"id", id},
                     {"message", "Where to?"},
                     {"params", {{"source", "/etc/hosts"}, {"dest", nullptr}}}}}},
                  {{"done", true}}}}};
    }
    // The continuation answers the follow-up request: `first` is a step event, then the text, then
    // the end.
    static json continuation(const json& first, const std::string& text) {
        return {{"events", {first, {{"text", text}}, {{"done", true}}}}};
    }

    // The scenario is taken by value so the agent list can be added before it is moved into
    // use_framework.
    void use_agent(json scenario) {
        scenario["agents"] = {AGENT};
        use_framework(std::move(scenario));
        edit_config([](json& config) { config["zelto"]["default_app"] = AGENT; });
    }

    // Presses `keys` until the widget gives the input line back: while the asking stream
    // still runs the widget takes no answer, and a user presses again.
    void answer(const std::vector<std::string>& keys) {
        // Up to ten tries, each waiting 500 ms for the input line, so an answer is given up after
        // about five seconds plus the time spent sending keys.
        for (int attempt = 0; attempt < 10; ++attempt) {
            session().send_keys(keys);
            if (session().wait_for(READY, 500ms)) return;
        }
        ADD_FAILURE() << "the answer was not taken\n" << screen();
    }

    // "app"."params" of the MCP answers the server received, in order.
    std::vector<json> answers() const {
        // MCP answers are told apart from questions by their empty "question" field.
        std::vector<json> found;
        for (const auto& request : requests_to("/api/chat"))
            if (request["json"]["question"] == "")
                found.push_back(request["json"]["app"]["params"]);
        return found;
    }
};

TEST_F(MCPTest, AConfirmationIsRefusedWithNAndConfirmedWithY) {
    use_agent({{"chat", {confirmation("s1"), confirmation("s2")}},
               {"mcp_continuations",
                {continuation(tool_step("step.cancel", "rm_files", "s1"), "Nothing was removed."),
                 continuation({{"mcp_step_after_answer", {{"name", "rm_files"}, {"id", "s2"}}}},
                              "Removed 3 files.")}}});
    launch();
    submit("Free some disk space");
    ASSERT_TRUE(session().wait_for(CONFIRM, 10s)) << screen();
    auto shown = rows();
    EXPECT_NE(row_with(shown, "🔧 rm_files 🔴 High risk"), -1) << "the widget's line\n" << screen();
    // The input line is replaced by the widget, not shown beside it.
    EXPECT_EQ(row_with(shown, READY), -1) << "no input line while the widget asks";
    answer({"n"});
    ASSERT_TRUE(session().wait_for("Nothing was removed.", 10s)) << screen();
    ASSERT_EQ(answers(), std::vector<json>{json({{"confirm", false}})});

    submit("Free it anyway");
    ASSERT_TRUE(session().wait_for(CONFIRM, 10s)) << screen();
    answer({"y"});
    ASSERT_TRUE(session().wait_for("Removed 3 files.", 10s)) << screen();
    EXPECT_EQ(answers(),
              (std::vector<json>{json({{"confirm", false}}), json({{"confirm", true}})}));
    // Four requests: question, answer, question, answer; the last answer must reuse the
    // conversation id of the question it belongs to.
    const auto chats = requests_to("/api/chat");
    ASSERT_EQ(chats.size(), 4U);
    EXPECT_EQ(chats[3]["json"]["app"]["appId"], AGENT);
    EXPECT_EQ(chats[3]["json"]["conversationId"], chats[2]["json"]["conversationId"]);

    // The step that waited is shown finished where it started, above the answer; the
    // question and the initialisation are gone.
    shown = rows();
    // The finished tool line must sit between the question and the text that followed it.
    const int question = row_equal(shown, "> Free it anyway");
    const int finished = row_with(shown, "Tool rm_files execution completed");
    EXPECT_LT(question, finished) << screen();
    EXPECT_LT(finished, row_with(shown, "Removed 3 files.")) << screen();
    EXPECT_EQ(row_with(shown, "Initializing tool: rm_files"), -1) << screen();
    EXPECT_EQ(row_with(shown, "Waiting for the user"), -1) << screen();
    EXPECT_EQ(row_with(shown, CONFIRM), -1) << screen();
}

TEST_F(MCPTest, OnlyMissingParametersAreAskedForTrimmedOnSubmitAndCancelSendsNone) {
    use_agent({{"chat", {parameters("s1"), parameters("s2")}},
               {"mcp_continuations",
                {continuation({{"mcp_step_after_answer", {{"name", "copy_file"}, {"id", "s1"}}}},
                              "Copied."),
                 continuation(tool_step("step.cancel", "copy_file", "s2"), "Not copied.")}}});
    launch();
    submit("Back up the hosts file");
    ASSERT_TRUE(session().wait_for("Enter dest", 10s)) << screen();
    EXPECT_EQ(row_with(rows(), "Enter source"), -1) << "it has a value\n" << screen();
    // The surrounding spaces must be trimmed away before the answer is sent.
    session().send_text("  /srv/backup  ");
    // Submit is one step below the dest field.
    answer({"Down", "Enter"}); // Submit
    ASSERT_TRUE(session().wait_for("Copied.", 10s)) << screen();
    ASSERT_EQ(answers(), std::vector<json>{json({{"dest", "/srv/backup"}})});

    submit("Back it up again");
    ASSERT_TRUE(session().wait_for("Enter dest", 10s)) << screen();
    // Two Downs pass Submit and reach Cancel, which still sends an answer: an empty object.
    session().send_keys({"Down", "Down"});
    answer({"Enter"}); // Cancel
    ASSERT_TRUE(session().wait_for("Not copied.", 10s)) << screen();
    EXPECT_EQ(answers(), (std::vector<json>{json({{"dest", "/srv/backup"}}), json::object()}));
}

TEST_F(MCPTest, TypingAQuestionIntoTheConfirmationSendsNothing) {
    use_agent({{"chat", {confirmation("s1")}},
               {"mcp_continuations",
                {continuation(tool_step("step.cancel", "rm_files", "s1"), "Nothing removed.")}}});
    launch();
    submit("Free some disk space");
    ASSERT_TRUE(session().wait_for(CONFIRM, 10s)) << screen();
    // The pause makes sure the stream is over, so any key that counted as an answer would be
    // taken.
    std::this_thread::sleep_for(1s); // the stream has ended: an answer would be taken now
    session().send_text("why");
    session().send_keys({"Enter"});
    // Typing into the widget shows the key hint instead of starting a question.
    ASSERT_TRUE(session().wait_for("y: confirm · n: refuse", 5s)) << screen();
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(answers().empty()) << "neither the y of why nor Enter answered";
    EXPECT_NE(row_with(rows(), CONFIRM), -1) << "the widget stays\n" << screen();

    // After a pause, Enter on a high risk presses the focused button: the refusal.
    std::this_thread::sleep_for(700ms);
    // Enter now sends confirm false, because on a high-risk step the refusal holds the focus.
    session().send_keys({"Enter"});
    ASSERT_TRUE(session().wait_for("Nothing removed.", 10s)) << screen();
    EXPECT_EQ(answers(), std::vector<json>{json({{"confirm", false}})});
}

TEST_F(MCPTest, YWhileTheAskingStreamRunsSendsNothing) {
    // The asking stream pauses 2500 ms after the question and then sends more text, so a key
    // pressed in that window arrives while it still runs.
    use_agent(
        {{"chat", {confirmation("s1", {{{"pause_ms", 2500}}, {{"text", "Still streaming."}}})}},
         {"mcp_continuations",
          {continuation({{"mcp_step_after_answer", {{"name", "rm_files"}, {"id", "s1"}}}},
                        "Removed.")}}});
    launch();
    submit("Free some disk space");
    ASSERT_TRUE(session().wait_for(CONFIRM, 10s)) << screen();
    session().send_keys({"y"});
    ASSERT_TRUE(session().wait_for("Still streaming.", 10s)) << screen();
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(answers().empty());
    // Only the first question reached the server: the early y sent no answer request.
    EXPECT_EQ(requests_to("/api/chat").size(), 1U);
    EXPECT_NE(row_with(rows(), CONFIRM), -1) << "the widget stays\n" << screen();

    // Once the stream has ended the same key is taken, and confirm true is sent.
    answer({"y"});
    ASSERT_TRUE(session().wait_for("Removed.", 10s)) << screen();
    EXPECT_EQ(answers(), std::vector<json>{json({{"confirm", true}})});
}

} // namespace
} // namespace zelto::e2e
