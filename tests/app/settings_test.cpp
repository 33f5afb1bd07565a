// The settings screen on the shell, with scripted endpoint checks and a clock moved by hand:
// the debounce, the generation rule, what Save writes and when the client is renewed.
#include "app/chat/settings.hpp"
#include "i18n/manager.hpp"
#include "runtime/sleep.hpp"
#include "support/fake_clock.hpp"
#include "support/screen.hpp"
#include "support/temp_dir.hpp"
#include "support/true_colour_shell.hpp"
#include "ui/keys.hpp"

#include <boost/asio/io_context.hpp>
#include <filesystem>
#include <fstream>
#include <ftxui/component/component.hpp>
#include <ftxui/component/event.hpp>
#include <gtest/gtest.h>
#include <sstream>

namespace zelto::app {
namespace {

namespace asio = boost::asio;
using ftxui::Event;
using namespace std::chrono_literals;

// Endpoint checks that answer as the test says, or wait until the clock passes an hour.
struct ScriptedChecks {
    // One entry per check call, kept in call order; a framework check leaves the model empty, so
    // tests can tell which kind of check ran from `model` and `url`.
    struct Call {
        std::string url, key, model;
    };
    // Used only when `hang` is set, so that a hanging check waits on the same fake clock the
    // fixture moves by hand.
    std::shared_ptr<runtime::Clock> clock;
    std::vector<Call> calls;
    // Counts checks that ran to their end; a hanging check that is cancelled records its call but
    // never adds to this.
    int finished = 0;
    // `valid` and `message` are what every check returns, so one setting scripts the whole session
    // of the screen.
    bool valid = true;
    bool hang = false;
    std::string message = "looks fine";
    // What a framework check without a key gets by logging in; empty: no login.
    std::string login_token;
    // What the OpenAI-compatible endpoint lists.
    std::vector<std::string> models;

    // Returns the scripted list whatever address and key the screen passes; an empty list means
    // the server lists nothing.
    static asio::awaitable<std::vector<std::string>> list(ScriptedChecks* self) {
        co_return self->models;
    }

    // Static with everything passed as parameters: the coroutine frame keeps its own copies, which
    // outlive the lambda in `seam` that calls it.
    static asio::awaitable<services::ValidationResult> chat(ScriptedChecks* self, std::string url,
                                                            std::string key, std::string model) {
        // Recorded before any wait, so a check that is later cancelled still shows up in `calls`.
        self->calls.push_back({url, key, model});
        // An hour is never reached by any `advance` here, so only cancellation ends a hanging
        // check.
        if (self->hang) co_await runtime::sleep_for(self->clock, 1h);
        ++self->finished;
        co_return services::ValidationResult{self->valid, self->message};
    }
    static asio::awaitable<services::ConnectionResult> framework(ScriptedChecks* self,
                                                                 std::string url, std::string key) {
        self->calls.push_back({url, key, ""});
        if (self->hang) co_await runtime::sleep_for(self->clock, 1h);
        ++self->finished;
        // The login token is handed back only for a keyless check, matching a framework that logs
        // in when it gets no key.
        co_return services::ConnectionResult{self->valid, self->message,
                                             key.empty() ? self->login_token : std::string()};
    }

    // The lambdas capture `this`, so this object must outlive the screen; the fixture declares
    // `checks` before `screen`, so the screen is destroyed first. The timeout given to the chat
    // check is ignored.
    EndpointChecks seam() {
        return {
            .chat_model = [this](std::string url, std::string key, std::string model,
                                 std::chrono::milliseconds) { return chat(this, url, key, model); },
            .framework = [this](std::string url,
                                std::string key) { return framework(this, url, key); },
            .list_models = [this](std::string, std::string) { return list(this); }};
    }
};

// Runs as a shell task; it writes through pointers into the fixture once the shell's `show`
// returns, so `closed` is set only when the screen has been dismissed.
asio::awaitable<void> show_settings(Shell& shell,
                                    std::function<ftxui::Component(Dismiss<bool>)> make,
                                    std::optional<bool>* result, bool* closed) {
    *result = co_await shell.show<bool>(std::move(make));
    *closed = true;
}

// Members are built in declaration order: `shell` follows `io` because it needs it, and is
// destroyed before it.
struct SettingsFixture : ::testing::Test {
    testing::TempDir dir;
    // Both files live in a fresh temporary directory, so each test starts without a user file of
    // its own.
    config::ConfigPaths paths{dir / "config.json", dir / "template.json"};
    std::unique_ptr<config::ConfigManager> config;
    asio::io_context io;
    // Uses true-colour options so that drawing the screen in `shown` works as in a real terminal.
    Shell shell{io, testing::true_colour_shell_options()};
    std::shared_ptr<testing::FakeClock> clock = std::make_shared<testing::FakeClock>();
    ScriptedChecks checks;
    std::shared_ptr<SettingsScreen> screen;
    std::optional<bool> result;
    bool closed = false;
    // Counts calls of `refresh_client`, i.e. how often the screen asked for the chat client to be
    // renewed.
    int refreshes = 0;
    // Null unless a test sets it; when set, the same draft is handed to every screen opened, which
    // carries typed values from one screen to the next.
    std::shared_ptr<SettingsDraft> draft;
    bool required = false;

    // The stored values every test starts from: the OpenAI backend with a key and model, and the
    // framework stored with an empty key.
    SettingsFixture() {
        checks.clock = clock;
        config = std::make_unique<config::ConfigManager>(paths);
        config->set_backend(config::Backend::OPENAI);
        config->set_base_url("http://models.test/v1");
        config->set_api_key("sk-stored");
        config->set_model("m1");
        config->set_zelto_url("http://framework.test");
        config->set_zelto_key("");
        // The screen the settings screen is shown over; `shown` sees it again once the settings
        // screen closes.
        shell.set_main_screen(ftxui::Renderer([] { return ftxui::text("main"); }));
    }

    void open() {
        // Runs when the shell shows the screen, so `screen` is only set after `turn` below; each
        // `open` replaces it with a new screen.
        auto make = [this](Dismiss<bool> done) {
            screen = SettingsScreen::make(shell, *config, nullptr,
                                          {.checks = checks.seam(),
                                           .clock = clock,
                                           .refresh_client = [this] { ++refreshes; },
                                           .draft = draft,
                                           .required = required},
                                          std::move(done));
            return screen;
        };
        shell.start(show_settings(shell, make, &result, &closed));
        // Lets the task show the screen and start its first debounce wait before the test looks at
        // it.
        turn();
    }
    void turn() {
        // `poll` runs only what is ready and never blocks; `restart` is needed because a context
        // that ran out of work stays stopped and a later `poll` would do nothing.
        io.poll();
        io.restart();
    }
    // Lets what was started set its alarms, then moves the clock.
    void advance(std::chrono::milliseconds step) {
        // Without this first turn, a timer armed by the last key would be armed after the clock
        // moved and would count from the new time.
        turn();
        clock->advance(step);
        turn();
    }
    // Keys reach the screens from inside the loop, as the UI loop delivers them.
    void key(const Event& event) {
        // The event is captured by reference; this is sound only because `turn` runs the posted
        // handler before `key` returns.
        asio::post(io, [&] { shell.root()->OnEvent(event); });
        turn();
    }
    void type(const std::string& text) {
        for (char c : text)
            key(Event::Character(c));
    }
    // Moves the focus to the address field: the backend button comes first.
    void focus_address() { key(Event::Tab); }
    void clear_field() {
        for (int i = 0; i < 60; ++i)
            key(Event::Backspace);
    }
    // Draws the whole shell at the given size and joins the rows with newlines, so `find` can look
    // for text anywhere on the screen.
    std::string shown(int width = 80, int height = 24) {
        std::string all;
        for (const auto& row :
             testing::rows_of(testing::draw(shell.root()->Render(), width, height)))
            all += row + "\n";
        return all;
    }
    // Reads the user file as raw bytes, so a comparison catches any rewrite, even of identical
    // values.
    std::string file_bytes() {
        std::ifstream in(paths.user_file, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }
};

TEST_F(SettingsFixture, AWorkingConfigurationEnablesSaveOneSecondAfterOpening) {
    open();
    EXPECT_TRUE(screen->checking());
    EXPECT_NE(shown().find("Checking the connection"), std::string::npos);
    // The first check waits one second after opening: after 999 ms nothing has been called.
    advance(999ms);
    EXPECT_TRUE(checks.calls.empty());
    advance(1ms);
    ASSERT_EQ(checks.calls.size(), 1u);
    EXPECT_EQ(checks.calls[0].url, "http://models.test/v1");
    EXPECT_EQ(checks.calls[0].key, "sk-stored");
    EXPECT_EQ(checks.calls[0].model, "m1");
    EXPECT_TRUE(screen->is_validated());
    EXPECT_NE(shown().find("Connection verified"), std::string::npos);
    // The key is masked on screen.
    EXPECT_EQ(shown().find("sk-stored"), std::string::npos);
}

// Each keystroke restarts the one-second wait: the last of five keys is followed by 300 ms in the
// loop, 699 ms more makes 999 ms with no call, and 1 ms more reaches the second and only new
// check.
TEST_F(SettingsFixture, FiveQuickKeystrokesLeadToOneCheckOneSecondAfterTheLast) {
    open();
    advance(1s);
    ASSERT_EQ(checks.calls.size(), 1u);
    focus_address();
    for (char c : std::string("/chat")) {
        key(Event::Character(c));
        advance(300ms);
    }
    EXPECT_EQ(checks.calls.size(), 1u);
    EXPECT_FALSE(screen->is_validated()) << "what is typed has not been checked";
    advance(699ms);
    EXPECT_EQ(checks.calls.size(), 1u);
    advance(1ms);
    ASSERT_EQ(checks.calls.size(), 2u);
    EXPECT_EQ(checks.calls[1].url, "http://models.test/v1/chat");
}

// The first check hangs on its hour-long sleep; typing must cancel it and leave only the new
// debounce alarm on the clock.
TEST_F(SettingsFixture, ANewerChangeCancelsTheRunningCheck) {
    checks.hang = true;
    open();
    advance(1s);
    ASSERT_EQ(checks.calls.size(), 1u);
    EXPECT_TRUE(screen->checking());
    focus_address();
    type("x");
    EXPECT_EQ(clock->pending(), 1u) << "the hanging check was cancelled; only the wait is left";
    checks.hang = false;
    advance(1s);
    ASSERT_EQ(checks.calls.size(), 2u);
    // The hanging first call never finished; the second ran with `hang` cleared.
    EXPECT_EQ(checks.finished, 1) << "only the newer check finished";
    EXPECT_TRUE(screen->is_validated());
}

TEST_F(SettingsFixture, AFailedCheckDisablesSaveAndShowsWhy) {
    checks.valid = false;
    checks.message = "401 Unauthorized: wrong key";
    open();
    advance(1s);
    EXPECT_FALSE(screen->is_validated());
    EXPECT_NE(shown().find("wrong key"), std::string::npos);
    // Save is disabled: pressing it does nothing.
    screen->save_settings();
    EXPECT_FALSE(closed);
}

TEST_F(SettingsFixture, AnEmptyAddressFailsWithoutContactingAnything) {
    open();
    focus_address();
    clear_field();
    // The one-second wait passes, but an empty address is rejected before any endpoint is called.
    advance(1s);
    EXPECT_TRUE(checks.calls.empty());
    EXPECT_FALSE(screen->is_validated());
    EXPECT_EQ(screen->validation_message(), i18n::_("Base URL 不能为空"));
}

TEST_F(SettingsFixture, TogglingTwiceBringsBackTheStoredValuesNotWhatWasTyped) {
    open();
    focus_address();
    type("/typed");
    // Switching away drops what was typed: the framework's stored address is shown, not the edited
    // one.
    screen->toggle_backend();
    EXPECT_EQ(screen->backend(), config::Backend::KELVANE);
    EXPECT_NE(shown().find("http://framework.test"), std::string::npos);
    EXPECT_NE(shown().find("Kelvane"), std::string::npos);
    // Switching back restores the stored base URL, and only the check for this last change runs.
    screen->toggle_backend();
    advance(1s);
    ASSERT_EQ(checks.calls.size(), 1u) << "one check for the last change only";
    EXPECT_EQ(checks.calls[0].url, "http://models.test/v1");
}

TEST_F(SettingsFixture, SavingWritesWhatChangedAndRenewsTheClientOnlyWhenNeeded) {
    struct Case {
        const char* name;
        std::string model_typed;
        bool renew;
    };
    // Both cases run in the same fixture: each opens a new screen over the same config file, and
    // `closed` is reset at the end of each round. Typing "2" after "m1" makes the saved model
    // "m12".
    for (const Case& c : {Case{"no change", "", false}, Case{"model changed", "2", true}}) {
        open();
        advance(1s);
        // Focus starts on the backend button, so three tabs reach the model field.
        if (!c.model_typed.empty()) {
            for (int i = 0; i < 3; ++i)
                key(Event::Tab); // backend, address, key, model
            type(c.model_typed);
            advance(1s);
        }
        ASSERT_TRUE(screen->is_validated()) << c.name;
        const int before = refreshes;
        screen->save_settings();
        turn();
        EXPECT_TRUE(closed) << c.name;
        EXPECT_EQ(result, true) << c.name;
        EXPECT_EQ(refreshes - before, c.renew ? 1 : 0) << c.name;
        // A fresh manager rereads the file, proving the value was written and not only held in
        // memory.
        EXPECT_EQ(config::ConfigManager(paths).get_model(), "m1" + c.model_typed) << c.name;
        closed = false;
    }
}

// Switching the backend counts as a change that renews the client, while the OpenAI address stays
// stored for later.
TEST_F(SettingsFixture, SavingTheOtherBackendStoresItAndRenewsTheClient) {
    open();
    screen->toggle_backend();
    advance(1s);
    ASSERT_TRUE(screen->is_validated());
    screen->save_settings();
    turn();
    EXPECT_EQ(refreshes, 1);
    config::ConfigManager reread(paths);
    EXPECT_EQ(reread.get_backend(), config::Backend::KELVANE);
    EXPECT_EQ(reread.get_base_url(), "http://models.test/v1") << "the other backend is kept";
}

// Save is reached through the keys here, so the second Return below presses the same focused
// button again after the failure.
TEST_F(SettingsFixture, AFailedSaveSaysSoAndKeepsTheScreenWithWhatWasTyped) {
    open();
    focus_address();
    type("/changed");
    advance(1s);
    ASSERT_TRUE(screen->is_validated());
    // The file cannot be replaced: a directory stands in its place.
    std::filesystem::remove(paths.user_file);
    std::filesystem::create_directory(paths.user_file);
    key(Event::Tab); // key
    key(Event::Tab); // model
    key(Event::Tab); // the command output switch
    key(Event::Tab); // Save
    key(Event::Return);
    EXPECT_FALSE(closed);
    EXPECT_EQ(refreshes, 0);
    const std::string shown_now = shown();
    // The error text itself is unknown, so the message is built with an empty error and matched as
    // a prefix.
    EXPECT_NE(shown_now.find(i18n::_("Saving failed: {error}", {{"error", ""}})),
              std::string::npos)
        << shown_now;
    EXPECT_NE(shown_now.find("http://models.test/v1/changed"), std::string::npos) << shown_now;

    // Once the file can be written, the same Save keeps it.
    std::filesystem::remove(paths.user_file);
    key(Event::Return);
    EXPECT_TRUE(closed);
    EXPECT_EQ(config::ConfigManager(paths).get_base_url(), "http://models.test/v1/changed");
}

// The framework is stored with an empty key, so the check logs in and the token it returns becomes
// the key Save writes.
TEST_F(SettingsFixture, AFrameworkCheckWithoutAKeyThatLoggedInFillsTheKeyToSave) {
    checks.login_token = "fake-login-token";
    open();
    screen->toggle_backend(); // the framework, stored without a key
    advance(1s);
    ASSERT_TRUE(screen->is_validated());
    EXPECT_EQ(checks.calls.back().key, "");
    // Only the first 30 characters are matched, enough to tell this message from the plain success
    // message.
    EXPECT_NE(shown().find(i18n::_("Connection verified: logged in without a key; the key the "
                                   "server gave is filled in and saved with the settings.")
                               .substr(0, 30)),
              std::string::npos)
        << shown();
    screen->save_settings();
    turn();
    EXPECT_TRUE(closed);
    EXPECT_EQ(config::ConfigManager(paths).get_zelto_key(), "fake-login-token");
}

// With a shared draft, a failed check followed by Escape keeps the backend and address for the
// next screen.
TEST_F(SettingsFixture, WhatWasTypedComesBackOnTheNextScreenUntilSaved) {
    draft = std::make_shared<SettingsDraft>();
    checks.valid = false;
    open();
    screen->toggle_backend();
    focus_address();
    clear_field();
    type("http://new.test:8002");
    advance(1s);
    // Leaving through Escape works even though the check failed and Save is disabled.
    key(Event::Escape); // Cancel after a failed check
    ASSERT_TRUE(closed);
    closed = false;

    open(); // as the start-up check does after another failed check
    EXPECT_EQ(screen->backend(), config::Backend::KELVANE);
    EXPECT_NE(shown().find("http://new.test:8002"), std::string::npos) << shown();
    checks.valid = true;
    advance(1s);
    EXPECT_EQ(checks.calls.back().url, "http://new.test:8002");
    screen->save_settings();
    turn();
    EXPECT_EQ(config::ConfigManager(paths).get_zelto_url(), "http://new.test:8002");
    // Saving empties the draft, so a later screen starts from the stored values again.
    EXPECT_FALSE(draft->backend.has_value()) << "saved: nothing left to carry over";
}

TEST_F(SettingsFixture, TheScreenSaysWhatTheBackendsAreWithAnExampleAddressForEach) {
    open();
    // The example address appears only while the address field is empty.
    focus_address();
    clear_field();
    std::string screen_text = shown();
    EXPECT_NE(screen_text.find(i18n::_("e.g. http://127.0.0.1:11434/v1")), std::string::npos)
        << screen_text;
    EXPECT_NE(screen_text.find("vLLM"), std::string::npos) << screen_text;
    screen->toggle_backend();
    screen_text = shown();
    EXPECT_NE(screen_text.find("Kelvane"), std::string::npos);
    EXPECT_NE(screen_text.find(i18n::_("Esc: leave without saving")), std::string::npos);
    // Without `required`, the screen offers Escape and not Ctrl+Q as the way out.
    EXPECT_EQ(screen_text.find("Ctrl+Q"), std::string::npos) << "Escape is a way out here";
}

TEST_F(SettingsFixture, WithoutAWorkingConfigurationTheScreenSaysCtrlQQuits) {
    // A screen that must be completed offers Ctrl+Q to quit and not Escape to leave.
    required = true;
    open();
    const std::string screen_text = shown();
    EXPECT_NE(screen_text.find("Ctrl+Q"), std::string::npos) << screen_text;
    EXPECT_EQ(screen_text.find(i18n::_("Esc: leave without saving")), std::string::npos);
}

// The listed models are shown joined with ", "; the arrows move through them in the model field
// and wrap at both ends, and each choice triggers a new check a second later.
TEST_F(SettingsFixture, TheListedModelsAreOfferedAndUpDownInTheModelFieldChoose) {
    checks.models = {"alpha", "beta", "gamma"};
    open();
    advance(1s);
    EXPECT_NE(shown().find("alpha, beta, gamma"), std::string::npos) << shown();
    for (int i = 0; i < 3; ++i)
        key(Event::Tab); // backend, address, key, model
    // From a typed model, Down takes the first listed one.
    key(Event::ArrowDown);
    advance(1s);
    EXPECT_EQ(checks.calls.back().model, "alpha");
    key(Event::ArrowUp);
    advance(1s);
    EXPECT_EQ(checks.calls.back().model, "gamma") << "from the first back to the last";
    // From the last, two steps down wrap to the first and then reach the second.
    key(Event::ArrowDown);
    key(Event::ArrowDown);
    advance(1s);
    EXPECT_EQ(checks.calls.back().model, "beta");
    ASSERT_TRUE(screen->is_validated());
    screen->save_settings();
    turn();
    EXPECT_EQ(config::ConfigManager(paths).get_model(), "beta");
}

// With an empty stored model, one listed model is taken and checked; with two or none, nothing is
// checked and a message asks for a model. Calls are cleared and the screen left with Escape each
// round, so each case starts alone.
TEST_F(SettingsFixture, AnEmptyModelTakesTheServersOnlyOneOrAsksForOne) {
    config->set_model("");
    struct Case {
        std::vector<std::string> models;
        bool validated;
        std::string checked; // the model the chat check got; none when it did not run
    };
    const Case cases[] = {
        {{"only-model"}, true, "only-model"},
        {{"a", "b"}, false, ""},
        {{}, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.models.size());
        checks.models = c.models;
        checks.calls.clear();
        open();
        advance(1s);
        EXPECT_EQ(screen->is_validated(), c.validated) << screen->validation_message();
        if (c.checked.empty()) {
            EXPECT_TRUE(checks.calls.empty()) << "nothing to check without a model";
            EXPECT_FALSE(screen->validation_message().empty());
        } else {
            ASSERT_EQ(checks.calls.size(), 1u);
            EXPECT_EQ(checks.calls[0].model, c.checked);
            EXPECT_NE(shown().find(c.checked), std::string::npos) << "the field shows it";
        }
        key(Event::Escape);
    }
}

TEST_F(SettingsFixture, EscapeLeavesTheFileUntouchedAndEndsTheChecks) {
    // Taken before opening, so it holds what the fixture's set-up left in the file.
    const std::string before = file_bytes();
    open();
    focus_address();
    type("/changed");
    key(Event::Escape);
    EXPECT_TRUE(closed);
    EXPECT_EQ(result, false);
    // Two seconds is past the debounce; no check may start after the screen went.
    advance(2s);
    EXPECT_TRUE(checks.calls.empty()) << "the pending check went with the screen";
    EXPECT_EQ(file_bytes(), before);
    EXPECT_EQ(refreshes, 0);
}

// The switch is the user's own choice: it needs no check, keeps the connection and the client,
// and is written only when changed.
TEST_F(SettingsFixture, TheCommandOutputSwitchIsSavedWithoutRenewingTheClient) {
    open();
    advance(1s);
    ASSERT_TRUE(screen->is_validated());
    const std::string box = i18n::_("Send the output of recent commands with questions");
    EXPECT_NE(shown().find("[x] " + box), std::string::npos) << shown();
    // The comment counts four fields before the switch; four tabs from the backend button land on
    // it.
    for (int i = 0; i < 4; ++i)
        key(Event::Tab); // backend, address, key, model, the switch
    key(Event::Character(' '));
    EXPECT_NE(shown().find("[ ] " + box), std::string::npos) << shown();
    EXPECT_TRUE(screen->is_validated()) << "no new check";
    screen->save_settings();
    turn();
    EXPECT_EQ(result, true);
    EXPECT_EQ(refreshes, 0);
    EXPECT_FALSE(config::ConfigManager(paths).get_share_command_output());
    // The address is unchanged: toggling the switch alone does not touch the connection settings.
    EXPECT_EQ(config::ConfigManager(paths).get_base_url(), "http://models.test/v1");

    // Opened again, it shows what was saved; leaving without saving keeps it.
    closed = false;
    open();
    EXPECT_NE(shown().find("[ ] " + box), std::string::npos) << shown();
    // Cancelling this second screen leaves the saved switch value untouched.
    screen->cancel_settings();
    turn();
    EXPECT_FALSE(config::ConfigManager(paths).get_share_command_output());
}

// The ids given to `i18n::_` are message ids; the test looks for their translation as shown.
TEST_F(SettingsFixture, LayoutAt80x24) {
    open();
    advance(1s);
    const std::string screen_text = shown();
    for (const char* id : {"设置", "后端:", "Base URL:", "API Key:", "模型:", "保存", "取消"})
        EXPECT_NE(screen_text.find(i18n::_(id)), std::string::npos) << id << "\n" << screen_text;
    for (const char* literal : {"OpenAI API", "m1"})
        EXPECT_NE(screen_text.find(literal), std::string::npos) << literal << "\n" << screen_text;
    screen->toggle_backend();
    EXPECT_NE(shown().find(i18n::_("更改用户设置")), std::string::npos);
    // The framework layout shows a different label and has no model field.
    EXPECT_EQ(shown().find(i18n::_("模型:")), std::string::npos);
}

} // namespace
} // namespace zelto::app
