// The terminal application answering the framework's waiting MCP steps: the real framework
// client against the fake framework server, keys in, screen rows and requests out.
#include "backend/tessal/client.hpp"
#include "backend/tessal/mcp_tags.hpp"
#include "fakes/fake_tessal.hpp"
#include "i18n/manager.hpp"
#include "support/fake_clock.hpp"
#include "support/terminal_driver.hpp"
#include "ui/keys.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zelto::app {
namespace {

using namespace std::chrono_literals;
namespace MCPTextFragments = backend::tessal::MCPTextFragments;
using backend::tessal::TessalChatClient;
using fakes::ChatScript;
using fakes::TessalReply;
using ftxui::Event;
using i18n::_;
using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string TOOL = "rm_files";

// Drives the terminal application through the driver's key, type, submit and run_until calls,
// while the fake server plays scripted streams and records every MCP answer it receives.
struct MCPTerminalTest : testing::TerminalDriver {
    fakes::FakeTessalServer server;
    // Set by make_client, so the tests reach the same client the application uses. TearDown
    // releases it after the application.
    std::shared_ptr<TessalChatClient> client;
    // The confirmation widget takes no answer in its first half second on this clock.
    std::shared_ptr<testing::FakeClock> clock = std::make_shared<testing::FakeClock>();

    // Without the start-up check of the stored backend: not what these tests are about.
    void SetUp() override {
        TerminalOptions options;
        // The application calls this with its own config and executor. The client points at the
        // fake server, and the fixture keeps it before handing it back.
        options.make_client = [this](config::ConfigManager& config,
                                     asio::any_io_executor executor) {
            config.set_llm_chat_model("chat-1");
            client = std::make_shared<TessalChatClient>(executor, server.base_url(), "", &config);
            // The answer travels in the agent's part of the request.
            client->set_current_agent("writer");
            return client;
        };
        // Sharing the fake clock lets a test end the type-ahead guard by advancing time instead of
        // waiting.
        options.clock = clock;
        start_with(std::move(options));
    }
    void TearDown() override {
        // The application is released before the client it was given.
        app.reset();
        client.reset();
    }

    // A question whose stream asks with `request`; `continuation` follows the answer. The
    // widget shows and the time of type-ahead is over, unless `wait` is false.
    void ask(ChatScript request, TessalReply continuation, MCPMode widget, bool wait = true) {
        // Both scripts are queued before the question is submitted. The server plays them in that
        // order: the asking stream, then the reply to the answer.
        server.push_chat(std::move(request));
        server.push_mcp_continuation(std::move(continuation));
        submit("clean up the disk");
        // This waits only for the widget. The asking stream may still be running when it returns.
        run_until([&] { return app->mcp_mode() == widget; });
        // Advancing by a whole TYPE_AHEAD_GUARD puts the clock past the guard counted from the
        // widget's appearance.
        if (wait) clock->advance(TYPE_AHEAD_GUARD);
    }
    void confirmation(TessalReply continuation) {
        ask(ChatScript::confirmation_request(TOOL, "s1", "high"), std::move(continuation),
            MCPMode::confirm);
        // The asking stream is run to its end, so only the widget is left waiting.
        finish_request();
    }
    json answer(std::size_t count) {
        // Answers accumulate over the whole test and `count` is one-based. For example, answer(2)
        // waits for a second answer and returns it.
        run_until([&] { return server.mcp_answers().size() >= count; });
        return server.mcp_answers().at(count - 1);
    }
};

TEST_F(MCPTerminalTest, AKeyWhileTheAskingStreamRunsIsNotTakenTheSameKeyAfterItEndsIs) {
    ask(ChatScript()
            .event(fakes::tessal::step_init(TOOL, "s1"))
            .waiting_for_start(TOOL, "s1", "high")
            .pause(400ms)
            .done(),
        ChatScript::continuation(TOOL, "s1", {"Removed."}), MCPMode::confirm);
    // The script pauses 400ms after the waiting event, so the widget appears while the request is
    // still processing.
    ASSERT_TRUE(app->processing()) << "the widget shows while the stream still runs";
    EXPECT_TRUE(shows("🔴")) << screen();
    // A "y" here comes while the stream runs. It is dropped rather than kept for later.
    key(Event::Character('y'));
    finish_request();
    EXPECT_EQ(app->mcp_mode(), MCPMode::confirm) << "the widget stays";
    EXPECT_TRUE(server.mcp_answers().empty());

    // The stream has ended and the guard has passed, so this same key is the one that confirms.
    key(Event::Character('y'));
    EXPECT_EQ(answer(1), json({{"confirm", true}}));
    EXPECT_EQ(app->mcp_mode(), MCPMode::normal);
    EXPECT_TRUE(app->input_focused());
    finish_request();
    // Finishing the continuation sends nothing more: there is still exactly one answer.
    EXPECT_EQ(server.mcp_answers().size(), 1u);
    EXPECT_FALSE(shows("⏸")) << "the waiting block is gone\n" << screen();
    EXPECT_TRUE(shows_in_order({"> clean up the disk", "Removed.", "↑1200 ↓350 2.5s"})) << screen();

    // The step that waited completes in the progress block that showed it.
    const auto& blocks = app->output().blocks();
    // blocks[1] is the progress block that sits between the prompt and the reply.
    ASSERT_EQ(blocks.size(), 3u) << screen();
    auto* progress = dynamic_cast<MarkdownOutput*>(blocks[1].get());
    ASSERT_NE(progress, nullptr);
    EXPECT_TRUE(progress->has_class("mcp-progress-block"));
    // The completion replaces the initial text inside that block instead of adding a new one.
    EXPECT_THAT(progress->get_content(), HasSubstr(MCPTextFragments::completed()));
    EXPECT_THAT(progress->get_content(), Not(HasSubstr(MCPTextFragments::init_tool())));
}

TEST_F(MCPTerminalTest, AQuestionTypedAsTheWidgetAppearsAnswersNothing) {
    // With `wait` false the guard is never advanced, so everything typed next falls inside it.
    ask(ChatScript::confirmation_request(TOOL, "s1", "high"),
        ChatScript::continuation(TOOL, "s1", {"Removed."}), MCPMode::confirm, false);
    finish_request();
    // Neither the typed text nor this Enter counts as an answer while the guard holds.
    type("why");
    key(Event::Return);
    // Half a guard after the widget appeared is still inside it, so "y" is refused as well.
    clock->advance(TYPE_AHEAD_GUARD / 2);
    type("y");
    run_for(100ms);
    EXPECT_TRUE(server.mcp_answers().empty());
    EXPECT_EQ(app->mcp_mode(), MCPMode::confirm);
    // The key hint stays on screen while the question is open.
    EXPECT_TRUE(shows(_("y: confirm · n: refuse"))) << screen();

    // Once the typing stopped, a bare Enter on a high risk refuses; "y" is still the way in.
    clock->advance(TYPE_AHEAD_GUARD);
    key(Event::Return);
    EXPECT_EQ(answer(1), json({{"confirm", false}}));
    finish_request();
}

TEST_F(MCPTerminalTest, TheHeaderNamesTheActiveAgent) {
    // The header is the first row of a 200 by 40 drawing of the root component.
    const auto header = [&] {
        return testing::rows_of(testing::draw(app->root()->Render(), 200, 40)).at(0);
    };
    // No agent is stored yet, so no agent label appears, not even one with an empty name.
    EXPECT_EQ(header().find(_("Agent: {name}", {{"name", ""}})), std::string::npos) << header();
    {
        // The braces end this ConfigManager before SetUp builds the application that reads the
        // stored values.
        config::ConfigManager config;
        config.set_backend(config::Backend::KELVANE);
        config.set_default_app("writer");
    }
    SetUp(); // a new application reads the stored default agent
    EXPECT_NE(header().find(_("Agent: {name}", {{"name", "writer"}})), std::string::npos)
        << header();
}

TEST_F(MCPTerminalTest, NoAndEscapeRefuse) {
    // The count carries across both loop passes because the server keeps the earlier answers.
    std::size_t answers = 0;
    for (const Event& refuse : {Event::Character('n'), Event::Escape}) {
        // The continuation cancels the step, as a refused step would be.
        confirmation(ChatScript().event(fakes::tessal::step_cancel(TOOL, "s1")).done());
        key(refuse);
        // "n" and Escape both send the same refusal.
        EXPECT_EQ(answer(++answers), json({{"confirm", false}}));
        finish_request();
        EXPECT_EQ(app->mcp_mode(), MCPMode::normal);
    }
}

TEST_F(MCPTerminalTest, ParametersAreAskedForOnlyWhereMissingAndSentTrimmed) {
    // A null value marks "dest" as missing. "source" already has a value and gets no field.
    const json params = {{"source", "/etc/hosts"}, {"dest", nullptr}};
    ask(ChatScript::parameter_request("copy_file", "s2", params),
        ChatScript::continuation("copy_file", "s2", {"Copied."}), MCPMode::parameter);
    finish_request();
    EXPECT_TRUE(shows(_("请输入 {param_name}", {{"param_name", "dest"}}))) << screen();
    EXPECT_FALSE(shows(_("请输入 {param_name}", {{"param_name", "source"}}))) << screen();

    // The spaces around the path are trimmed before sending.
    type("  /srv/backup  ");
    key(Event::Tab); // to Submit: Tab moves inside the form
    EXPECT_TRUE(app->input_focused());
    key(Event::Return);
    // The answer carries only the parameter that was asked for, not "source".
    EXPECT_EQ(answer(1), json({{"dest", "/srv/backup"}}));
    finish_request();
    EXPECT_TRUE(shows("Copied."));

    // Past its last button Tab leaves the form for the output area, and comes back to it.
    ask(ChatScript::parameter_request("copy_file", "s3", params),
        ChatScript::continuation("copy_file", "s3", {"Skipped."}), MCPMode::parameter);
    finish_request();
    type("ignored");
    // Two ArrowDown presses take focus past the field to the last button, so the following Tab
    // leaves the form.
    key(Event::ArrowDown);
    key(Event::ArrowDown);
    key(Event::Tab);
    EXPECT_FALSE(app->input_focused());
    key(Event::Tab);
    EXPECT_TRUE(app->input_focused());
    key(Event::ArrowUp);
    key(Event::ArrowDown);
    key(Event::ArrowDown);
    key(Event::Return); // Cancel
    // Cancel sends an empty object. The text typed into the field is dropped.
    EXPECT_EQ(answer(2), json::object());
    finish_request();
}

TEST_F(MCPTerminalTest, AnAnswerForAnotherOrNoConversationIsNotTaken) {
    // The waiting event is moved to another conversation by overwriting its id.
    fakes::tessal::ordered_json elsewhere = fakes::tessal::waiting_for_start(TOOL, "s1");
    elsewhere["conversationId"] = "elsewhere";
    // Neither stream leaves a question this conversation can answer: one has no conversation at
    // all, the other asks on behalf of another one.
    const std::pair<const char*, ChatScript> cases[] = {
        {"no conversation yet", ChatScript::confirmation_request(TOOL, "s1").no_conversation()},
        {"another conversation", ChatScript()
                                     .event(fakes::tessal::step_init(TOOL, "s1"))
                                     .event(elsewhere)
                                     .text("The request's conversation goes on.")
                                     .done()},
    };
    for (const auto& [name, request] : cases) {
        SCOPED_TRACE(name);
        ask(request, ChatScript::continuation(TOOL, "s1", {"Removed."}), MCPMode::confirm);
        finish_request();
        // The guard has passed and the request is over, yet "y" still sends nothing.
        key(Event::Character('y'));
        run_for(100ms);
        EXPECT_EQ(app->mcp_mode(), MCPMode::confirm);
        EXPECT_TRUE(server.mcp_answers().empty());
        // The request has ended even though the widget is still showing.
        EXPECT_FALSE(app->processing());

        // A reset drops the conversation and its question: the input line comes back.
        key(ui::CTRL_R);
        EXPECT_EQ(app->mcp_mode(), MCPMode::normal);
        // After the reset, typed keys go to the input line again.
        type("x");
        EXPECT_EQ(app->input().value(), "x");
        // The line is cleared so the next case starts empty.
        key(ui::CTRL_U);
    }
}

TEST_F(MCPTerminalTest, WhatTheContinuationEndsWith) {
    // Each case gives the reply to the answer, whether it is cancelled midway, and the texts
    // expected in order.
    struct Case {
        const char* name;
        TessalReply continuation;
        bool cancel;
        std::vector<std::string> shown;
    };
    const Case cases[] = {
        {"only white space",
         ChatScript().text("  ").text("\n").done(),
         false,
         {"💡 " + _("MCP response sent")}},
        {"server error",
         fakes::tessal::failure(500, "db down"),
         false,
         {_("❌ Failed to send MCP response: {error}", {{"error", ""}}), "db down"}},
        {"cancelled",
         ChatScript().text("partial").stall(),
         true,
         {"partial", _("[Cancelled]"), "🚫 " + _("MCP response cancelled")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The reset clears the earlier case's rows, so they cannot satisfy this case's order
        // check.
        key(ui::CTRL_R);
        confirmation(c.continuation);
        key(Event::Character('y'));
        // The widget closes as soon as the answer is sent, before the continuation ends.
        run_until([&] { return app->mcp_mode() == MCPMode::normal; });
        if (c.cancel) {
            run_until([&] { return shows("partial"); });
            key(ui::CTRL_C);
        }
        finish_request();
        EXPECT_TRUE(shows_in_order(c.shown)) << screen();
        EXPECT_EQ(app->mcp_mode(), MCPMode::normal);
        EXPECT_TRUE(app->input_focused());
    }
}

} // namespace
} // namespace zelto::app
