// The screens before a deployment: the connection to an existing server, the environment check
// and the models' configuration, with scripted checks and the delays moved by hand.
#include "app/init/config_screen.hpp"
#include "app/init/connect_screen.hpp"
#include "app/init/env_check_screen.hpp"
#include "app/init/mode_screen.hpp"
#include "init_fixture.hpp"
#include "platform/files.hpp"
#include "ui/keys.hpp"

#include <filesystem>
#include <nlohmann/json.hpp>

namespace zelto::app::init {
namespace {

namespace fs = std::filesystem;
using fakes::FakeReply;

// ---- connection ---------------------------------------------------------------------------

class ConnectScreenTest : public InitFixture {
protected:
    void open_screen() {
        open<bool>([this](Dismiss<bool> done) {
            screen = ConnectScreen::make(context, std::move(done));
            return screen;
        });
    }
    nlohmann::json file(const fs::path& path) {
        return nlohmann::json::parse(platform::read_file(path));
    }

    std::shared_ptr<ConnectScreen> screen;
};

// Each of the 24 characters is followed by 400ms, which is shorter than the one-second wait, so
// typing alone never fires a check. After the last key, 599ms more makes 999ms and still no check
// has run. The next millisecond reaches one second and starts exactly one check, with the address
// and an empty token.
TEST_F(ConnectScreenTest, TypingTheAddressStartsOneValidationOneSecondAfterTheLastKey) {
    open_screen();
    EXPECT_TRUE(shows("未验证"));
    for (char c : std::string("http://kelvane.test:8002")) {
        key(Event::Character(c));
        advance(400ms);
    }
    EXPECT_TRUE(checks.framework_calls.empty());
    EXPECT_FALSE(screen->is_validated());
    advance(599ms);
    EXPECT_TRUE(checks.framework_calls.empty());
    advance(1ms);
    ASSERT_EQ(checks.framework_calls.size(), 1u);
    EXPECT_EQ(checks.framework_calls[0],
              std::make_pair(std::string("http://kelvane.test:8002"), std::string("")));
    EXPECT_TRUE(screen->is_validated());
    EXPECT_TRUE(shows("✓ 连接成功"));
    // shows() searches the drawn screen, not the status string, so a literal tag there would mean
    // the markup was printed instead of being turned into colour.
    EXPECT_FALSE(shows("[green]")) << "markup is drawn as colours";
}

// Validation is tied to the current field values, so editing the token must drop the earlier
// success before any new check has run.
TEST_F(ConnectScreenTest, AChangedTokenDisablesSavingUntilItsValidationPasses) {
    open_screen();
    type("http://kelvane.test");
    advance(1s);
    ASSERT_TRUE(screen->is_validated());
    // Tab moves focus from the address field to the token field.
    key(Event::Tab);
    type("sk-x");
    EXPECT_FALSE(screen->is_validated());
    // save() is called directly, bypassing any disabled button, to show that it refuses by itself
    // while the state is not validated.
    screen->save();
    EXPECT_FALSE(fs::exists(bench.config_paths().user_file))
        << "nothing is saved before the validation";
    // The scripted reply fails with text that holds bracket tags. The expected status puts a
    // backslash before each opening bracket inside the red markup, so the server's text is drawn
    // as typed and starts no style of its own.
    checks.framework = {false, "令牌无效 [bold]401[/bold]"};
    advance(1s);
    EXPECT_FALSE(screen->is_validated());
    EXPECT_EQ(screen->status(), "[red]✗ 令牌无效 \\[bold]401\\[/bold][/red]")
        << "the server's text opens no tag";
    EXPECT_TRUE(shows("✗ 令牌无效 [bold]401[/bold]"));
}

TEST_F(ConnectScreenTest, ClearingTheAddressCancelsThePendingValidation) {
    open_screen();
    type("http://a");
    advance(500ms);
    erase(8);
    EXPECT_FALSE(screen->validation_pending());
    advance(2s);
    EXPECT_TRUE(checks.framework_calls.empty());
    EXPECT_FALSE(screen->is_validated());
}

TEST_F(ConnectScreenTest, SavingWritesTheUserFileAndForTheSuperuserTheTemplateWithoutToken) {
    // The same flow runs as an ordinary user and then as superuser. Both files are removed and
    // quits is reset first, so each pass starts with no files and no quits.
    for (const bool root : {false, true}) {
        SCOPED_TRACE(root ? "superuser" : "ordinary user");
        fs::remove(bench.config_paths().user_file);
        fs::remove(bench.config_paths().global_template);
        context.is_root = root;
        quits = 0;
        open_screen();
        // Spaces are typed around the address, and the saved base_url has none, so the screen
        // trims the address before storing it.
        type("  http://kelvane.test:8002 ");
        key(Event::Tab);
        type("secret-token");
        advance(1s);
        ASSERT_TRUE(screen->is_validated());
        screen->save();
        EXPECT_EQ(quits, 1) << "a successful save ends the application";
        EXPECT_EQ(context.outcome, "配置已保存，初始化完成！");
        const auto user = file(bench.config_paths().user_file);
        EXPECT_EQ(user["backend"], "zelto");
        EXPECT_EQ(user["zelto"]["base_url"], "http://kelvane.test:8002");
        EXPECT_EQ(user["zelto"]["api_key"], "secret-token");
        // The user file holds the token, so only the owner's read and write bits may remain once
        // the mode is masked with perms::all.
        const auto mode = fs::status(bench.config_paths().user_file).permissions();
        EXPECT_EQ(mode & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
        // Only the superuser pass writes the global template. Its api_key is checked with value()
        // so that a missing key and an empty one both pass.
        ASSERT_EQ(fs::exists(bench.config_paths().global_template), root);
        if (root) {
            const auto global = file(bench.config_paths().global_template);
            EXPECT_EQ(global["zelto"]["base_url"], "http://kelvane.test:8002");
            EXPECT_EQ(global["zelto"].value("api_key", ""), "");
        }
        // Escape closes this screen so the next pass opens a fresh one on the same context.
        key(Event::Escape);
    }
}

// With no token typed, the saved api_key is the empty string rather than a missing key.
TEST_F(ConnectScreenTest, AnEmptyTokenIsStoredEmpty) {
    open_screen();
    type("http://kelvane.test");
    advance(1s);
    screen->save();
    EXPECT_EQ(file(bench.config_paths().user_file)["zelto"]["api_key"], "");
}

// The first check is scripted to fail, so leaving with Escape happens with an unvalidated address
// that must still be kept.
TEST_F(ConnectScreenTest, GoingBackKeepsWhatWasTypedAndACheckThatLoggedInFillsTheToken) {
    checks.framework = {false, "访问令牌无效或已过期"};
    open_screen();
    type("http://kelvane.test");
    advance(1s);
    ASSERT_FALSE(screen->is_validated());
    key(Event::Escape); // back to the mode choice

    // The server logs the user in when no token is given: the check passes with its token.
    checks.framework = {true, "连接成功", "fake-login-token"};
    // Reopening builds a new screen on the same context, and it starts out holding the address
    // typed before. Its check begins without any typing, and the third element of the scripted
    // reply is a token that replaces the empty one on save.
    open_screen();
    EXPECT_TRUE(shows("http://kelvane.test")) << "what was typed is still there";
    advance(1s);
    // There are two calls in all: the failed one from the first screen and this one. Both send an
    // empty token.
    ASSERT_EQ(checks.framework_calls.size(), 2u);
    EXPECT_EQ(checks.framework_calls[1],
              std::make_pair(std::string("http://kelvane.test"), std::string("")));
    ASSERT_TRUE(screen->is_validated());
    screen->save();
    const auto user = file(bench.config_paths().user_file);
    EXPECT_EQ(user["zelto"]["base_url"], "http://kelvane.test");
    EXPECT_EQ(user["zelto"]["api_key"], "fake-login-token");
}

// ---- environment check --------------------------------------------------------------------

class EnvCheckTest : public InitFixture {
protected:
    // After opening, the fixture loop keeps running until the screen reports two results, one for
    // the distribution and one for sudo, so the assertions see the finished checks.
    void open_screen() {
        open<bool>([this](Dismiss<bool> done) {
            screen = EnvironmentCheck::make(context, std::move(done));
            return screen;
        });
        run_until([this] { return screen->results().size() == 2; });
    }
    std::shared_ptr<EnvironmentCheck> screen;
};

TEST_F(EnvCheckTest, ContinuingNeedsTheDistributionAndSudo) {
    const struct {
        const char* name;
        bool tarnix;
        bool sudo;
        std::vector<std::string> texts;
    } cases[] = {
        {"both pass", true, true, {"操作系统: Tarnix (支持)", "管理员权限: 可用"}},
        {"another distribution", false, true, {"✗", "操作系统: 非 Tarnix (不支持)"}},
        {"no sudo", true, false, {"管理员权限: 不可用 (需要 sudo)"}},
    };
    // The runner answers the checks in turn, one per screen.
    for (const auto& c : cases)
        bench.runner.on({"sudo", "-n", "true"}, FakeReply().exits(c.sudo ? 0 : 1));
    // Each case rewrites os-release under the bench root before opening, so the distribution check
    // reads that case's file. The sudo replies were queued above in the same order as the cases,
    // one for each screen.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::write_text(bench.at("/etc/os-release"),
                            c.tarnix ? "NAME=\"Tarnix Linux\"\nID=tarnix\n"
                                     : "NAME=\"Debian GNU/Linux\"\nID=debian\n");
        open_screen();
        // Continuing needs both checks to pass. A missing sudo blocks it just as another
        // distribution does.
        EXPECT_EQ(screen->can_continue(), c.tarnix && c.sudo);
        const std::string screen_text = shown(80, 24);
        for (const auto& text : c.texts)
            EXPECT_NE(screen_text.find(text), std::string::npos) << text << "\n" << screen_text;
        // Markup must be drawn as colour here too, never as literal tags.
        EXPECT_EQ(screen_text.find("[red]"), std::string::npos);
        key(Event::Escape);
        // Escape dismisses the check with false, which is the same as not continuing.
        EXPECT_EQ(closed_with, std::optional<bool>(false));
    }
}

// ---- models -------------------------------------------------------------------------------

class ConfigScreenTest : public InitFixture {
protected:
    void open_screen() {
        open<bool>([this](Dismiss<bool> done) {
            screen = DeploymentConfigScreen::make(context, std::move(done));
            return screen;
        });
    }
    std::shared_ptr<DeploymentConfigScreen> screen;
};

TEST_F(ConfigScreenTest, DeployIsEnabledWithAValidModelAndAnEmbeddingPartThatPassesOrIsEmpty) {
    open_screen();
    EXPECT_FALSE(screen->can_deploy()) << "nothing validated yet";
    // Typing starts in the LLM page's endpoint field.
    type("http://llm.test/v1");
    // Two tabs from the endpoint field reach the LLM model field.
    key(Event::Tab);
    key(Event::Tab);
    type("qwen");
    // One second after the last key, exactly one LLM check runs, carrying both the endpoint and
    // the model as typed.
    advance(1s);
    ASSERT_EQ(checks.llm_calls.size(), 1u);
    EXPECT_EQ(checks.llm_calls[0].llm.endpoint, "http://llm.test/v1");
    EXPECT_EQ(checks.llm_calls[0].llm.model, "qwen");
    EXPECT_EQ(screen->llm_status(), ValidationStatus::VALID);
    // An embedding page left empty counts as not required, and that is enough for deployment.
    EXPECT_EQ(screen->embedding_status(), ValidationStatus::NOT_REQUIRED);
    EXPECT_TRUE(screen->can_deploy());

    // One character in the embedding model blocks deployment until it validates.
    for (int i = 0; i < 3; ++i)
        key(Event::TabReverse);
    // Three reverse tabs climb from the model field to the tab bar, ArrowRight switches to the
    // embedding page, and three tabs go down to its model field.
    key(Event::ArrowRight);
    for (int i = 0; i < 3; ++i)
        key(Event::Tab);
    type("b");
    // A single character makes the embedding part pending and blocks deployment even though no
    // endpoint is set.
    EXPECT_EQ(screen->embedding_status(), ValidationStatus::PENDING);
    EXPECT_FALSE(screen->can_deploy());
    advance(2s);
    EXPECT_TRUE(checks.embedding_calls.empty()) << "no endpoint, no validation";
    // Erasing the only character empties the page again, so its status goes back to not required
    // and deployment is allowed.
    erase(1);
    EXPECT_EQ(screen->embedding_status(), ValidationStatus::NOT_REQUIRED);
    EXPECT_TRUE(screen->can_deploy());
}

TEST_F(ConfigScreenTest, AModelWithoutToolCallsIsRefused) {
    // The check itself succeeds, but its details report no function calls. The screen still marks
    // the model invalid and raises exactly one toast.
    checks.llm = {true, "可用", {{"supports_function_call", false}}};
    open_screen();
    type("http://llm.test/v1");
    advance(1s);
    EXPECT_EQ(screen->llm_status(), ValidationStatus::INVALID);
    EXPECT_FALSE(screen->can_deploy());
    EXPECT_TRUE(shows("✗ 不支持工具调用"));
    EXPECT_EQ(shell.toasts().size(), 1u);
}

TEST_F(ConfigScreenTest, NumbersAreCheckedWhenTheDeploymentStarts) {
    open_screen();
    type("http://llm.test/v1");
    advance(1s);
    ASSERT_TRUE(screen->can_deploy());

    // Letters in a whole-number field: a notification, nothing opened.
    screen->fields().llm_max_tokens = "lots";
    // start_deployment parses the number fields first. "lots" is not a whole number, so a toast
    // names the field and the stack stays at depth 2, meaning no screen was pushed.
    screen->start_deployment();
    turn();
    EXPECT_EQ(shell.screens().depth(), 2u);
    EXPECT_EQ(shell.toasts().size(), 1u);
    EXPECT_TRUE(shows("最大输出令牌数: 不是整数: lots"));

    // A temperature out of range passes the live check but not the rules.
    screen->fields().llm_max_tokens = "";
    // Eleven is a valid number but out of range. Number fields start no live check, so llm_status
    // stays VALID and only the rules at deployment refuse it.
    screen->fields().llm_temperature = "11";
    EXPECT_EQ(screen->llm_status(), ValidationStatus::VALID) << "numbers start no validation";
    screen->start_deployment();
    turn();
    // The rule failures open a third screen that lists them as bullets, and Return closes it back
    // to depth 2.
    EXPECT_EQ(shell.screens().depth(), 3u);
    EXPECT_TRUE(shows("配置验证失败"));
    EXPECT_TRUE(shows("• "));
    key(Event::Return);
    EXPECT_EQ(shell.screens().depth(), 2u);
}

TEST_F(ConfigScreenTest, AFailedCheckShowsTheReasonAndADetectedEmbeddingKindIsKept) {
    checks.embedding = {false, "无法连接 [red]x"};
    open_screen();
    // Before any embedding text exists, one Tab from the tab bar reaches the embedding endpoint
    // field.
    key(Event::TabReverse); // from the first field up to the tab bar
    key(Event::ArrowRight);
    key(Event::Tab);
    type("http://embed.test");
    advance(1s);
    EXPECT_EQ(screen->embedding_status(), ValidationStatus::INVALID);
    // The failure text is shown literally, with its tag and all.
    EXPECT_TRUE(shows("✗ 无法连接 [red]x"));

    checks.embedding = {true, "Corvel 可用", {{"dimension", 768}}};
    checks.detected_embedding_type = "corvel";
    // Typing "/" changes the endpoint, which restarts the wait. The new scripted reply succeeds
    // with a dimension and a detected type: the dimension is drawn in the status, and the type is
    // kept in config().embedding.type.
    type("/");
    advance(1s);
    EXPECT_EQ(screen->embedding_status(), ValidationStatus::VALID);
    EXPECT_TRUE(shows("✓ Corvel 可用 (维度: 768)"));
    EXPECT_EQ(screen->config().embedding.type, "corvel");
}

// ---- first screen -------------------------------------------------------------------------

TEST_F(InitFixture, TheModeScreenOffersBothWaysInEitherLanguage) {
    // The locale is set before each screen is built. It is restored to zh_CN after the loop so
    // that later tests see it.
    for (const char* locale : {"zh_CN", "en_US"}) {
        i18n::set_locale(locale);
        open<bool>([this](Dismiss<bool> done) {
            return InitializationModeScreen(context, std::move(done));
        });
        const std::string text = shown(80, 24);
        if (std::string(locale) == "zh_CN") {
            EXPECT_NE(text.find("连接现有服务"), std::string::npos) << text;
            EXPECT_NE(text.find("部署新服务"), std::string::npos) << text;
        } else {
            EXPECT_NE(text.find("Connect to an existing service"), std::string::npos) << text;
            EXPECT_NE(text.find("Deploy a new service"), std::string::npos) << text;
        }
        // Escape on the mode screen quits the application, so quits becomes 1 and is reset for the
        // next locale.
        key(Event::Escape);
        EXPECT_EQ(quits, 1);
        quits = 0;
    }
    i18n::set_locale("zh_CN");
}

} // namespace
} // namespace zelto::app::init
