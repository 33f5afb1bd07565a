// The start-up check, the settings screen and the agent and user dialogs, in the real program
// against the fake servers.
#include "e2e/terminal_harness.hpp"

#include <sys/stat.h>

namespace zelto::e2e {
namespace {

// A label only the settings screen shows ("Settings" is in the footer too).
const std::string SETTINGS_TITLE = "Backend:";
const std::string VERIFIED = "Connection verified";

class SettingsE2ETest : public TerminalE2ETest {
protected:
    // The settings screen may cover the input line at once: wait for the notification.
    void launch_to_settings() {
        // The two ":" arguments are shell no-ops that fill the before and after command slots, so
        // that the fifth argument can name the text to wait for.
        launch(100, 30, ":", ":", "Configuration Error");
        ASSERT_TRUE(session().wait_for(SETTINGS_TITLE, 20s)) << screen();
    }
    // The raw text is returned so that a byte-for-byte comparison catches any rewrite of the file,
    // even one that leaves every value the same.
    std::string config_bytes() const { return testing::read_text(config_file()); }
    // The address field has the focus after one Tab from the backend button.
    void replace_address(const std::string& url) {
        // One Tab moves from the backend button to the address field.
        session().send_keys({"Tab"});
        // Eighty backspaces empty the field only if its text is at most 80 characters long; a
        // longer address would leave a remnant in front of `url`.
        for (int i = 0; i < 80; ++i)
            session().send_keys({"BSpace"});
        session().send_text(url);
    }
};

// A failing start-up check opens the settings screen; a corrected address passes the check, and
// Save writes it to a file only its owner can read or write.
TEST_F(SettingsE2ETest, AWrongOpenAIAddressIsFixedOnTheSettingsScreenAndSaved) {
    use_openai();
    const std::string right = server_url() + "/v1";
    // This address makes the start-up check fail, so the program opens on the settings screen.
    edit_config([&](json& config) { config["openai"]["base_url"] = server_url() + "/wrong/v1"; });
    launch_to_settings();
    // "✗" marks the failed check on the screen.
    ASSERT_TRUE(session().wait_for("✗", 15s)) << "the reason is shown\n" << screen();

    replace_address(right);
    ASSERT_TRUE(session().wait_for(VERIFIED, 15s)) << screen();
    session().send_keys({"Tab", "Tab", "Tab", "Tab", "Enter"}); // key, model, switch, Save
    // The screen closing is the sign that Save has finished.
    ASSERT_TRUE(session().wait_until_gone(SETTINGS_TITLE, 10s)) << screen();

    EXPECT_EQ(read_config()["openai"]["base_url"], right);
    struct stat info {};
    ASSERT_EQ(::stat(config_file().c_str(), &info), 0);
    // The mask 0777 keeps only the permission bits; 0600 is read and write for the owner and
    // nothing for anyone else.
    EXPECT_EQ(info.st_mode & 0777, 0600);

    submit("What is up?");
    ASSERT_TRUE(session().wait_for("Hello from fake", 10s)) << screen();
    // The screen does not come back once a question has been answered.
    EXPECT_EQ(screen().find(SETTINGS_TITLE), std::string::npos) << "the check passed at last";
}

TEST_F(SettingsE2ETest, EscapeLeavesTheFileAsItWasAndTheScreenComesBackWithWhatWasTyped) {
    use_openai();
    edit_config([&](json& config) { config["openai"]["base_url"] = server_url() + "/wrong/v1"; });
    // The bytes are read before launch, so a write during start-up or on Escape makes the
    // comparison fail.
    const std::string before = config_bytes();
    launch_to_settings();
    replace_address("http://127.0.0.1:9/typed/v1");
    // Seeing the typed text proves the keys arrived before Escape is pressed.
    ASSERT_TRUE(session().wait_for("typed/v1")) << screen();
    session().send_keys({"Escape"});
    // The stored address fails again at once: the notification again, and a new screen that
    // still holds what was typed.
    ASSERT_TRUE(session().wait_for("Configuration Error", 10s)) << screen();
    // Only the screen of a configuration that does not work names Ctrl+Q as the way out.
    ASSERT_TRUE(session().wait_for("Ctrl+Q: quit", 10s)) << screen();
    EXPECT_NE(screen().find("typed/v1"), std::string::npos) << screen();
    // Escape discards the typed address: the file is byte-for-byte unchanged.
    EXPECT_EQ(config_bytes(), before);
}

TEST_F(SettingsE2ETest, AgentsAreChosenWithCtrlTAndTheChoiceGoesWithTheNextQuestion) {
    use_framework({{"agents",
                    {{{"appId", "ops-1"}, {"name", "Ops [helper]"}, {"published", true}},
                     {{"appId", "db-2"}, {"name", "Database"}, {"published", true}}}}});
    launch();
    submit("first question");
    ASSERT_TRUE(session().wait_for("Hello from fake", 10s)) << screen();

    // Ctrl+T opens the agent chooser.
    session().send_keys({"C-t"});
    ASSERT_TRUE(session().wait_for("Ops [helper]", 10s)) << screen();
    const auto shown = rows();
    const int none = row_with(shown, "Plain questions");
    ASSERT_NE(none, -1) << screen();
    EXPECT_LT(none, row_with(shown, "Ops [helper]")) << "the no-agent entry comes first";
    EXPECT_LT(row_with(shown, "Ops [helper]"), row_with(shown, "Database"));
    // The focus starts on the no-agent entry, so one Down selects "Ops [helper]", whose appId is
    // ops-1.
    session().send_keys({"Down", "Enter"});
    ASSERT_TRUE(session().wait_for("Agent changed, conversation has been reset", 5s)) << screen();

    submit("second question");
    // Both questions must reach the server before their bodies are compared.
    ASSERT_TRUE(eventually([&] { return requests_to("/api/chat").size() == 2; }, 10s));
    const auto chats = requests_to("/api/chat");
    // The first question was asked with no agent, so its body has no "app" field.
    EXPECT_FALSE(chats[0]["json"].contains("app")) << chats[0].dump();
    EXPECT_EQ(chats[1]["json"]["app"]["appId"], "ops-1") << chats[1].dump();
    EXPECT_FALSE(chats[1]["json"].contains("conversationId")) << "a new conversation";
}

// At start, a stored default agent that the server does not list is reset to the empty string, and
// this does not count as a configuration error.
TEST_F(SettingsE2ETest, AStoredDefaultAgentTheServerNoLongerOffersIsClearedAtStart) {
    use_framework({{"agents", {"still-here"}}});
    edit_config([](json& config) { config["zelto"]["default_app"] = "gone-agent"; });
    launch();
    // The config is polled, because the value is cleared after launch and not before it.
    ASSERT_TRUE(eventually([&] { return read_config()["zelto"]["default_app"] == ""; }, 10s))
        << read_config().dump();
    // Clearing the value does not open the settings screen.
    EXPECT_EQ(screen().find(SETTINGS_TITLE), std::string::npos) << screen();
}

TEST_F(SettingsE2ETest, TheUserDialogShowsTheUserSendsTheMcpModeAndStoresTheChatModel) {
    // Only the two models with "chat" in llmType should be offered; embed-x is embedding-only.
    use_framework({{"admin", true},
                   {"models",
                    {{{"id", "chat-a"}, {"provider", "openai"}, {"ctxLength", 8192},
                      {"llmType", {"chat"}}, {"llmDescription", "first"}},
                     {{"id", "embed-x"}, {"provider", "openai"}, {"ctxLength", 512},
                      {"llmType", {"embedding"}}},
                     {{"id", "chat-b"}, {"provider", "openai"}, {"ctxLength", 8192},
                      {"llmType", {"chat", "function"}}, {"llmDescription", "second"}}}}});
    launch();
    // Ctrl+S opens the settings screen.
    session().send_keys({"C-s"});
    ASSERT_TRUE(session().wait_for(SETTINGS_TITLE, 5s)) << screen();
    session().send_keys({"Tab", "Tab", "Tab", "Enter"}); // address, key, user settings
    ASSERT_TRUE(session().wait_for("Fake User", 5s)) << screen();
    // The "admin" flag from the server shows up as "Administrator".
    EXPECT_NE(screen().find("Administrator"), std::string::npos) << screen();
    // "Confirm manually" is the starting mode; the toggle switches it to "Run automatically".
    ASSERT_NE(screen().find("Confirm manually"), std::string::npos) << screen();
    session().send_keys({"Tab", "Enter"}); // the toggle
    ASSERT_TRUE(session().wait_for("Run automatically", 5s)) << screen();
    session().send_keys({"Tab", "Enter"}); // Save
    ASSERT_TRUE(session().wait_until_gone("Fake User", 5s)) << screen();
    // The dialog also sends requests to /api/user, so the test waits for a POST in particular.
    ASSERT_TRUE(eventually(
        [&] {
            for (const auto& request : requests_to("/api/user"))
                if (request["method"] == "POST") return true;
            return false;
        },
        5s));
    json sent;
    // If there are several POSTs, the last one wins.
    for (const auto& request : requests_to("/api/user"))
        if (request["method"] == "POST") sent = request["json"];
    // "Run automatically" goes out as autoExecute true.
    EXPECT_EQ(sent["autoExecute"], true) << sent.dump();

    // The model tab: the second chat model, marked and stored. The user settings button
    // still has the focus.
    session().send_keys({"Enter"});
    // Enter on the user settings button, which still has the focus, reopens the dialog.
    ASSERT_TRUE(session().wait_for("Fake User", 5s)) << screen();
    // Right switches to the model tab.
    session().send_keys({"Right"});
    ASSERT_TRUE(session().wait_for("chat-b", 5s)) << screen();
    EXPECT_EQ(screen().find("embed-x"), std::string::npos) << "chat models only\n" << screen();
    // Down moves from chat-a to chat-b, Space marks it, and Enter stores it.
    session().send_keys({"Down", "Space", "Enter"});
    ASSERT_TRUE(session().wait_until_gone("chat-b", 5s)) << screen();
    // The choice is stored under zelto.llm_chat.
    EXPECT_EQ(read_config()["zelto"]["llm_chat"], "chat-b");
    session().send_keys({"Escape"});
    ASSERT_TRUE(session().wait_until_gone(SETTINGS_TITLE, 5s)) << screen();
    submit("Tell me the model");
    ASSERT_TRUE(eventually([&] { return !requests_to("/api/chat").empty(); }, 10s));
    // The stored model goes with the next question as llmId.
    EXPECT_EQ(requests_to("/api/chat")[0]["json"]["llmId"], "chat-b");
}

} // namespace
} // namespace zelto::e2e
