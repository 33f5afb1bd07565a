// The administration sub-commands in the real program against the fake framework server:
// `set-default agent` and the `llm` model manager, with a stand-in systemctl on PATH.
#include "e2e/terminal_harness.hpp"

#include <sys/stat.h>

namespace zelto::e2e {
namespace {

// The shell prints the program's status after it ends and keeps the pane open to read it.
const std::string AFTER = "echo EXIT-STATUS=$s; sleep 60";

// Builds one model entry for the fake server's model list, with empty URL, key and description, so
// entries differ only in `id`, the name derived from it (for "base-model" that is
// "base-model-name") and the `types` array.
json model_config(const std::string& id, const json& types) {
    return {{"id", id},
            {"provider", "openai"},
            {"ctxLength", 128000},
            {"baseUrl", ""},
            {"apiKey", ""},
            {"maxTokens", 8192},
            {"llmDescription", ""},
            {"llmType", types},
            {"modelName", id + "-name"}};
}

class AdminE2ETest : public TerminalE2ETest {
protected:
    // A systemctl first on PATH that writes its arguments to a file.
    std::string fake_systemctl() {
        // fake_systemctl returns a shell line rather than changing this process, so the PATH
        // change holds only in the pane shell that launch_command runs it in.
        const auto bin = work_dir() / "bin";
        std::filesystem::create_directories(bin);
        testing::write_text(bin / "systemctl", "#!/bin/sh\necho \"$@\" >> " +
                                                   shell_quote(systemctl_log().string()) + "\n");
        ::chmod((bin / "systemctl").c_str(), 0755);
        // bin goes before the inherited PATH so its systemctl is found first; the quoted "$PATH"
        // is expanded by the pane's shell, not by the test.
        return "export PATH=" + shell_quote(bin.string()) + ":\"$PATH\"";
    }
    // Its absence after a run means the program never called systemctl.
    std::filesystem::path systemctl_log() const { return work_dir() / "systemctl.log"; }

    // The requests to `path` with `method`.
    std::vector<json> sent(const std::string& method, const std::string& path) const {
        // Keeps the recorded order, so index 0 is the first matching request; the query string is
        // held apart under "query", which lets a DELETE with llmId still match the bare path.
        std::vector<json> found;
        for (const auto& request : requests())
            if (request["method"] == method && request["path"] == path) found.push_back(request);
        return found;
    }
    // The counts used below follow the program's focus order in each form, so a field added to a
    // form shifts every later count.
    void tab(int times) {
        for (int i = 0; i < times; ++i)
            session().send_keys({"Tab"});
    }
};

// Two published agents are listed; the launch waits for "Database", the second one, so the whole
// list is drawn before the rows are read.
TEST_F(AdminE2ETest, TheChosenDefaultAgentIsStoredAndTheTerminalStartsWithIt) {
    use_framework({{"agents",
                    {{{"appId", "ops-1"}, {"name", "Ops"}, {"published", true}},
                     {{"appId", "db-2"}, {"name", "Database"}, {"published", true}}}}});
    // Width 100 and height 30 set the pane; ":" is the shell's no-op, used when no setup line is
    // needed.
    launch_command("set-default agent", 100, 30, ":", AFTER, "Database");
    const auto shown = rows();
    // The plain-questions entry sits above the agents, which is why one Down from the starting
    // entry reaches Ops and not Database.
    EXPECT_LT(row_with(shown, "Plain questions"), row_with(shown, "Ops")) << screen();
    session().send_keys({"Down", "Enter"});
    ASSERT_TRUE(session().wait_for("EXIT-STATUS=0", 10s)) << screen();
    EXPECT_NE(row_equal(rows(), "✓ Default agent set to: Ops"), -1) << screen();
    EXPECT_NE(row_equal(rows(), "App ID: ops-1"), -1) << screen();
    // The choice is stored by app id, not by the name shown in the list.
    EXPECT_EQ(read_config()["zelto"]["default_app"], "ops-1");

    // A plain launch then proves the stored id is used: the first chat request names ops-1 as its
    // app.
    launch();
    submit("hello");
    ASSERT_TRUE(session().wait_for("Hello from fake", 10s)) << screen();
    const auto chats = requests_to("/api/chat");
    ASSERT_FALSE(chats.empty());
    EXPECT_EQ(chats.front()["json"]["app"]["appId"], "ops-1");
}

TEST_F(AdminE2ETest, LeavingTheSelectorWithoutAChoiceChangesNothing) {
    use_framework({{"agents", {"writer"}}});
    edit_config([](json& config) { config["zelto"]["default_app"] = "writer"; });
    // The raw text is compared rather than parsed JSON, so even a rewrite with equal values but
    // different formatting would fail the check.
    const std::string before = testing::read_text(config_file());
    launch_command("set-default agent", 100, 30, ":", AFTER, "writer");
    session().send_keys({"Escape"});
    // The first Escape must have taken effect, the list gone from the screen, before the second
    // one ends the program; sent together they could land in the same screen.
    ASSERT_TRUE(session().wait_until_gone("writer", 5s)) << screen();
    session().send_keys({"Escape"});
    ASSERT_TRUE(session().wait_for("EXIT-STATUS=0", 10s)) << screen();
    EXPECT_NE(row_equal(rows(), "Selection cancelled"), -1) << screen();
    EXPECT_EQ(testing::read_text(config_file()), before);
}

TEST_F(AdminE2ETest, TheAgentSelectorNeedsTheFrameworkBackend) {
    use_openai();
    // With the OpenAI backend the command stops at once with status 1, which the launch waits for
    // instead of any list text.
    launch_command("set-default agent", 100, 30, ":", AFTER, "EXIT-STATUS=1");
    EXPECT_NE(row_equal(rows(), "Error: agents need the Kelvane backend"), -1) << screen();
}

TEST_F(AdminE2ETest, AModelIsCreatedEditedAndDeletedThenTheServiceRestarts) {
    use_framework({{"admin", true}, {"models", {model_config("base-model", {"chat"})}}});
    launch_command("llm", 110, 50, fake_systemctl(), AFTER, "Models in total: 1");

    // Create: the id field has the focus.
    session().send_keys({"n"});
    ASSERT_TRUE(session().wait_for("Model ID:", 5s)) << screen();
    session().send_text("e2e-model");
    tab(1);
    session().send_text("Made in tmux");
    tab(7);
    session().send_text("http://models.test/v1");
    tab(1);
    session().send_text("sk-secret");
    tab(1);
    session().send_text("served-name");
    EXPECT_EQ(screen().find("sk-secret"), std::string::npos) << "the key is masked";
    tab(4);
    session().send_keys({"Enter"});
    ASSERT_TRUE(session().wait_for("Models in total: 2", 10s)) << screen();
    EXPECT_NE(screen().find("e2e-model"), std::string::npos);
    auto puts = sent("PUT", "/api/llm");
    ASSERT_EQ(puts.size(), 1u);
    const json created = puts[0]["json"];
    EXPECT_EQ(created["id"], "e2e-model");
    EXPECT_EQ(created["llmDescription"], "Made in tmux");
    EXPECT_EQ(created["baseUrl"], "http://models.test/v1");
    EXPECT_EQ(created["apiKey"], "sk-secret");
    EXPECT_EQ(created["modelName"], "served-name");
    // Fields that were never typed still arrive filled: a chat type, a 128000 context length and
    // the openai provider, with no extraData key at all.
    EXPECT_EQ(created["llmType"], json::array({"chat"}));
    EXPECT_EQ(created["ctxLength"], 128000);
    EXPECT_EQ(created["provider"], "openai");
    EXPECT_FALSE(created.contains("extraData"));

    // Edit the new model's description.
    session().send_keys({"Down", "Enter"});
    ASSERT_TRUE(session().wait_for("Edit model: e2e-model", 10s)) << screen();
    tab(1);
    // Twenty backspaces exceed the twelve characters of "Made in tmux", so the field is empty
    // before the new text.
    for (int i = 0; i < 20; ++i)
        session().send_keys({"BSpace"});
    session().send_text("Edited");
    tab(13);
    session().send_keys({"Enter"});
    // The edit is checked on the server side, so the test polls the recorded PUTs instead of
    // waiting for screen text.
    ASSERT_TRUE(eventually([&] { return sent("PUT", "/api/llm").size() == 2; }, 10s)) << screen();
    EXPECT_EQ(sent("PUT", "/api/llm")[1]["json"]["llmDescription"], "Edited");
    EXPECT_EQ(sent("PUT", "/api/llm")[1]["json"]["apiKey"], "sk-secret")
        << "the stored key comes back into the form";
    ASSERT_TRUE(session().wait_until_gone("Edit model:", 10s)) << screen();

    // Delete it after confirming.
    session().send_keys({"d"});
    ASSERT_TRUE(session().wait_for("Delete the model e2e-model?", 5s)) << screen();
    // The question alone must not send the DELETE; only the confirming key does.
    EXPECT_TRUE(sent("DELETE", "/api/llm").empty()) << "nothing is deleted before the answer";
    // Tab moves focus off the first button of the dialog; with Enter alone the model would not be
    // deleted.
    session().send_keys({"Tab", "Enter"});
    ASSERT_TRUE(session().wait_for("Models in total: 1", 10s)) << screen();
    const auto deletes = sent("DELETE", "/api/llm");
    ASSERT_EQ(deletes.size(), 1u);
    EXPECT_EQ(deletes[0]["query"]["llmId"], "e2e-model");

    // The default models: from the list to the fourth button.
    tab(4);
    session().send_keys({"Enter"});
    ASSERT_TRUE(session().wait_for("Function model:", 5s)) << screen();
    // Down picks the next entry in the function model list, and only the changed setting,
    // functionLLM, is sent.
    session().send_keys({"Down", "Tab", "Tab", "Enter"});
    ASSERT_TRUE(eventually([&] { return !sent("PUT", "/api/llm/setting").empty(); }, 10s))
        << screen();
    EXPECT_EQ(sent("PUT", "/api/llm/setting")[0]["json"], json({{"functionLLM", "base-model"}}));
    ASSERT_TRUE(session().wait_until_gone("Function model:", 5s)) << screen();

    session().send_keys({"Escape"});
    ASSERT_TRUE(session().wait_for("EXIT-STATUS=0", 10s)) << screen();
    EXPECT_NE(row_equal(rows(), "Backend service restarted"), -1) << screen();
    EXPECT_NE(row_equal(rows(), "✓ LLM configuration done"), -1) << screen();
    EXPECT_EQ(testing::read_text(systemctl_log()), "restart kelvane\n");
}

// A non-administrator gets an explanation instead of the model list, and leaving the manager then
// restarts nothing.
TEST_F(AdminE2ETest, ANonAdministratorSeesWhyAndNoModelRequestIsSent) {
    use_framework({{"admin", false}, {"models", {model_config("base-model", {"chat"})}}});
    launch_command("llm", 110, 40, fake_systemctl(), AFTER,
                   "The current user is not an administrator");
    EXPECT_EQ(screen().find("base-model"), std::string::npos);
    session().send_keys({"Escape"});
    ASSERT_TRUE(session().wait_for("EXIT-STATUS=0", 10s)) << screen();
    EXPECT_NE(row_equal(rows(), "LLM configuration closed"), -1) << screen();
    // rfind with position 0 is a prefix test, so /api/llm/setting and any other path under
    // /api/llm fail it too.
    for (const auto& request : requests())
        EXPECT_EQ(request["path"].get<std::string>().rfind("/api/llm", 0), std::string::npos)
            << request.dump();
    EXPECT_FALSE(std::filesystem::exists(systemctl_log())) << "nothing changed: no restart";
}

} // namespace
} // namespace zelto::e2e
