// The model list screen against the fake framework server: the list as drawn on a fixed
// screen, the refusals before any model request, and a save through the form.
#include "app/llm_config/model_list_screen.hpp"
#include "fakes/fake_tessal.hpp"
#include "i18n/manager.hpp"
#include "platform/utf8.hpp"
#include "support/screen.hpp"
#include "support/temp_dir.hpp"
#include "support/true_colour_shell.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <ftxui/component/component.hpp>
#include <ftxui/component/event.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zelto::app::llm_config {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using ftxui::Event;
using i18n::_;
using ::testing::HasSubstr;
using ::testing::Not;

// Builds a model in the server's stored shape with fixed values. Only the id and the capability
// list vary, and modelName is the id with "-served" appended.
nlohmann::ordered_json stored_model(const std::string& id, nlohmann::json types) {
    return {{"id", id},         {"provider", "openai"}, {"ctxLength", 128000},
            {"baseUrl", ""},    {"apiKey", ""},         {"maxTokens", 8192},
            {"llmType", types}, {"llmDescription", ""}, {"modelName", id + "-served"}};
}

// Each test gets a fake server, a configuration in a temporary directory, and a shell on its own
// io_context. result receives what the list screen closes with, and closed turns true once the
// show coroutine resumes.
struct ListFixture : ::testing::Test {
    fakes::FakeTessalServer server;
    testing::TempDir dir;
    config::ConfigManager config{config::ConfigPaths{dir / "config.json", dir / "template.json"}};
    asio::io_context io;
    Shell shell{io, testing::true_colour_shell_options()};
    std::optional<bool> result;
    bool closed = false;

    // The configuration points at the fake server, and the user is an administrator unless a test
    // changes that before open(). The main screen is a plain renderer that the list is shown over.
    ListFixture() {
        config.set_zelto_url(server.base_url());
        server.set_admin(true);
        shell.set_main_screen(ftxui::Renderer([] { return ftxui::text("main"); }));
    }

    // This coroutine shows the list screen full-size and stores its boolean result. The fixture
    // owns io, so the pointers taken from self stay valid for as long as the loop runs it.
    static asio::awaitable<void> await(ListFixture* self) {
        config::ConfigManager* config = &self->config;
        Shell* shell = &self->shell;
        auto make = [shell, config](Dismiss<bool> done) {
            return LLMConfigScreen::make(*shell, *config, std::move(done));
        };
        self->result = co_await self->shell.show<bool>(std::move(make), ui::Placement::Full);
        self->closed = true;
    }

    // shell.start only launches the coroutine, and nothing is drawn until io is driven.
    void open() { shell.start(await(this)); }
    template <class Predicate>
    void run_until(Predicate done, std::chrono::milliseconds limit = 5s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        // The loop runs one handler at a time, waiting at most 5ms each, until the predicate holds
        // or the wall-clock limit passes. A stopped context is restarted first because run_one_for
        // returns at once on it.
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            if (io.stopped()) io.restart();
            io.run_one_for(5ms);
        }
        // On timeout the drawn screen is printed along with the failure.
        ASSERT_TRUE(done()) << "timed out; screen:\n" << shown();
    }
    void key(const Event& event) {
        // The event is posted so that it is handled on the loop as real input would be. restart
        // and poll then run it, and whatever it queued, without waiting.
        asio::post(io, [this, event] { shell.root()->OnEvent(event); });
        io.restart();
        io.poll();
    }
    // The screen is drawn at a fixed size and its rows are joined with newlines, so the searches
    // run on what a user would see.
    std::string shown(int width = 100, int height = 30) {
        std::string all;
        for (const auto& row :
             testing::rows_of(testing::draw(shell.root()->Render(), width, height)))
            all += row + "\n";
        return all;
    }
    // Tab from the form's first field to Save, and press it.
    void press_save() {
        // Fourteen tabs go from the form's first field to Save.
        for (int i = 0; i < 14; ++i)
            key(Event::Tab);
        key(Event::Return);
    }
    void wait_for_count(int models) {
        run_until([&] {
            // The count text is looked up through the translation call, so it matches whatever
            // locale is active.
            return shown().find(_("共 {count} 个模型", {{"count", std::to_string(models)}})) !=
                   std::string::npos;
        });
    }
    std::size_t model_requests() const {
        std::size_t count = 0;
        for (const auto& request : server.requests())
            if (request.path.rfind("/api/llm", 0) == 0) ++count;
        return count;
    }
};

TEST_F(ListFixture, ShowsOneRowPerModelInServerOrderAndTheCount) {
    server.add_model(stored_model("zeta", {"chat", "function"}));
    // An empty capability list is drawn as "[unknown]".
    server.add_model(stored_model("alpha", nlohmann::json::array()));
    open();
    run_until([&] {
        return shown().find(_("共 {count} 个模型", {{"count", "2"}})) != std::string::npos;
    });
    const std::string screen = shown();
    EXPECT_THAT(screen, HasSubstr(_("大模型配置管理")));
    EXPECT_THAT(screen, HasSubstr("[chat, function]"));
    EXPECT_THAT(screen, HasSubstr("[unknown]"));
    EXPECT_LT(screen.find("zeta"), screen.find("alpha")) << "in the server's order";
    // The keys are named once, in the footer.
    EXPECT_THAT(screen, Not(HasSubstr(_("快捷键: [N] 新建  [Enter] 编辑  [D] 删除  [R] 刷新  [Esc] 退出"))));
    int rows_naming_keys = 0;
    // Rows holding both key names are counted, and exactly one such row, the footer, is expected.
    for (const auto& row : testing::rows_of(testing::draw(shell.root()->Render(), 100, 30)))
        if (row.find(_("刷新")) != std::string::npos && row.find(_("删除")) != std::string::npos)
            ++rows_naming_keys;
    EXPECT_EQ(rows_naming_keys, 1) << screen;
}

TEST_F(ListFixture, AServerWithoutModelsSaysSoAndHasNoDefaultsToSet) {
    open();
    run_until([&] {
        return shown().find(_("共 {count} 个模型", {{"count", "0"}})) != std::string::npos;
    });
    EXPECT_THAT(shown(), HasSubstr(_("暂无模型，点击「新建模型」添加")));
    // Requests from the list load are cleared so they do not count in later checks.
    server.clear_requests();
    // From the list: the fourth button.
    for (int i = 0; i < 4; ++i)
        key(Event::Tab);
    key(Event::Return);
    // With no models, the defaults form shows its empty message instead of its title.
    EXPECT_THAT(shown(), HasSubstr(_("暂无可用模型")));
    EXPECT_THAT(shown(), Not(HasSubstr(_("设置默认模型"))));
}

TEST_F(ListFixture, RefusedDefaultModelsComeBackChosenUntilTheyAreSaved) {
    server.add_model(stored_model("chatty", {"chat"}));
    server.add_model(stored_model("vectors", {"embedding"}));
    open();
    run_until([&] {
        return shown().find(_("共 {count} 个模型", {{"count", "2"}})) != std::string::npos;
    });
    // The queued failure answers the first save of the defaults, and the retry below gets a
    // success.
    server.push(fakes::TESSAL_LLM_SETTING_PATH, fakes::tessal::failure(500, "busy"));
    for (int i = 0; i < 4; ++i) // the fourth button
        key(Event::Tab);
    key(Event::Return);
    ASSERT_THAT(shown(), HasSubstr(_("设置默认模型")));
    key(Event::ArrowDown); // the function model: chatty
    key(Event::Tab);
    key(Event::ArrowDown); // the embedding model: vectors
    key(Event::Tab);
    key(Event::Return); // Save
    // The screen waits for the request to be sent, then for the defaults form to be back on
    // screen.
    run_until([&] { return !server.requests_to(fakes::TESSAL_LLM_SETTING_PATH).empty(); });
    run_until([&] { return shown().find(_("设置默认模型")) != std::string::npos; });
    // Formatting with an empty error gives the message up to where the error goes, so any error
    // text matches.
    EXPECT_THAT(shown(120, 40), HasSubstr(_("保存默认模型设置失败: {error}", {{"error", ""}})));

    // The same choice, saved at once: nothing has to be chosen again.
    for (int i = 0; i < 2; ++i)
        key(Event::Tab);
    // Two tabs from the function list pass the embedding list and reach Save. Both choices are
    // still selected, so Return sends them again without any new choice.
    key(Event::Return);
    run_until([&] { return server.requests_to(fakes::TESSAL_LLM_SETTING_PATH).size() == 2; });
    run_until([&] { return shown().find(_("设置默认模型")) == std::string::npos; });
    // The second and last request body must name both chosen models.
    const auto sent = server.requests_to(fakes::TESSAL_LLM_SETTING_PATH).back().json;
    ASSERT_TRUE(sent.has_value());
    EXPECT_NE(sent->dump().find("chatty"), std::string::npos) << sent->dump();
    EXPECT_NE(sent->dump().find("vectors"), std::string::npos) << sent->dump();
}

TEST_F(ListFixture, ANonAdministratorGetsTheReasonAndNoModelRequestIsSent) {
    server.set_admin(false);
    server.add_model(stored_model("zeta", {"chat"}));
    open();
    run_until(
        [&] { return shown().find(_("当前用户不是管理员，无法管理模型")) != std::string::npos; });
    // 'r' and 'n' are the refresh and new-model keys. Neither may send a model request while the
    // user is refused.
    key(Event::Character('r'));
    key(Event::Character('n'));
    // The loop runs for 50ms so that any work those keys queued has time to run before counting.
    io.run_for(50ms);
    EXPECT_EQ(model_requests(), 0u);
    EXPECT_THAT(shown(), Not(HasSubstr("zeta")));
}

TEST_F(ListFixture, WithoutAnAddressNothingIsAsked) {
    // With an empty address, not even the administrator check is sent.
    config.set_zelto_url("");
    open();
    run_until([&] { return shown().find(_("未配置后端服务地址")) != std::string::npos; });
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(ListFixture, ARefusedSaveBringsTheFormBackWithWhatWasTyped) {
    open();
    run_until([&] {
        return shown().find(_("共 {count} 个模型", {{"count", "0"}})) != std::string::npos;
    });
    // Only the first request to the model path fails, and the second save is taken.
    server.push(fakes::TESSAL_LLM_PATH, fakes::tessal::failure(500, "disk full"));
    // 'n' opens the new-model form with focus in the id field, so the typed characters become the
    // id.
    key(Event::Character('n'));
    for (char c : std::string("m-new"))
        key(Event::Character(c));
    press_save();
    run_until([&] { return !server.requests_to(fakes::TESSAL_LLM_PATH).empty(); });
    // The form is back, with what was typed, and the refusal is shown over it.
    run_until([&] { return shown().find("m-new") != std::string::npos; });
    EXPECT_THAT(shown(120, 40), HasSubstr(_("保存模型失败: {error}", {{"error", ""}})));
    // The refused save stored nothing on the server.
    EXPECT_TRUE(server.models().empty());

    press_save(); // again: the server takes it now
    wait_for_count(1);
    ASSERT_EQ(server.models().size(), 1u);
    EXPECT_EQ(server.models()[0]["id"], "m-new");
}

TEST_F(ListFixture, ASavedModelIsSentListedAndMarksTheChange) {
    open();
    run_until([&] {
        return shown().find(_("共 {count} 个模型", {{"count", "0"}})) != std::string::npos;
    });
    key(Event::Character('n'));
    for (char c : std::string("m-new"))
        key(Event::Character(c));
    press_save();
    wait_for_count(1);
    ASSERT_EQ(server.models().size(), 1u);
    EXPECT_EQ(server.models()[0]["id"], "m-new");
    // Only the id was typed, yet the sent record carries a context length of 128000, which the
    // form filled in itself.
    EXPECT_EQ(server.models()[0]["ctxLength"], 128000);
    key(Event::Escape);
    run_until([&] { return closed; });
    // A saved model makes the list close with true.
    EXPECT_EQ(result, true);
}

TEST_F(ListFixture, AModelWhoseSettingsCannotBeReadIsNotOpenedWithDefaults) {
    server.add_model(stored_model("qwen", {"chat"}));
    // set_default makes every settings read fail, not only the next one.
    server.set_default(fakes::TESSAL_LLM_CONFIG_PATH, fakes::tessal::failure(500, "boom"));
    open();
    run_until([&] {
        return shown().find(_("共 {count} 个模型", {{"count", "1"}})) != std::string::npos;
    });
    key(Event::Return); // edit
    run_until([&] { return !server.requests_to(fakes::TESSAL_LLM_CONFIG_PATH).empty(); });
    // At most 20 handlers run, each waiting at most 5ms, so the failed read and any drawing after
    // it take effect.
    for (int i = 0; i < 20; ++i) // the read's answer and whatever follows it
        io.run_one_for(5ms);
    const std::string screen = shown(200, 40);
    EXPECT_THAT(screen, Not(HasSubstr(_("编辑模型: {id}", {{"id", "qwen"}})))) << screen;
    EXPECT_THAT(screen, Not(HasSubstr(_("API 配置"))));
    const std::string refusal =
        _("The settings of {model} could not be read from the server, so they are not shown "
          "for editing; see the log (zelto logs).",
          {{"model", "qwen"}});
    // Only the first 18 bytes of the formatted refusal are searched for on the drawn screen.
    EXPECT_THAT(screen, HasSubstr(refusal.substr(0, 18))) << screen;
}

TEST_F(ListFixture, QuittingWithoutChangesGivesFalse) {
    open();
    run_until([&] {
        return shown().find(_("共 {count} 个模型", {{"count", "0"}})) != std::string::npos;
    });
    key(Event::Escape);
    run_until([&] { return closed; });
    EXPECT_EQ(result, false);
}

// Chinese characters in a text shown in English: a text that missed the translation call.
bool has_chinese(const std::string& text) {
    // next_codepoint advances at past each code point. Only the range 0x4E00–0x9FFF counts, so
    // other CJK blocks are not detected.
    for (std::size_t at = 0; at < text.size();) {
        const char32_t c = platform::next_codepoint(text, at);
        if (c >= 0x4E00 && c <= 0x9FFF) return true;
    }
    return false;
}

TEST_F(ListFixture, TheFormsOfTheToolSpeakTheUsersLanguage) {
    // English is set before the list opens, and zh_CN is restored at the end for later tests.
    i18n::set_locale("en_US");
    server.add_model(stored_model("m1", {"chat", "function", "embedding"}));
    open();
    run_until([&] { return shown().find("Models in total: 1") != std::string::npos; });
    key(Event::Return); // edit the model
    run_until([&] { return shown().find("Edit model: m1") != std::string::npos; });
    EXPECT_FALSE(has_chinese(shown())) << shown();
    key(Event::Escape);
    for (int i = 0; i < 4; ++i) // past the list and three buttons to "Set defaults"
        key(Event::Tab);
    // Escape left the edit form, so four tabs from the list reach the defaults button.
    key(Event::Return);
    run_until([&] { return shown().find("Default models") != std::string::npos; });
    EXPECT_FALSE(has_chinese(shown())) << shown();
    i18n::set_locale("zh_CN");
}

} // namespace
} // namespace zelto::app::llm_config
