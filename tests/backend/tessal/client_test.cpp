/*
 * Drives a TessalChatClient against an in-process fake server and checks three things: what
 * reaches the consumer, what each chat request carries, and how failures surface as
 * TessalAPIError. The fixture owns a temporary config store, the fake server and an io_context,
 * and builds the client from them. Replies are queued on the fake with push_chat or push before a
 * request is made. ask then runs one get_llm_response to completion on the io_context and returns
 * the chunks in arrival order. A shared Transcript lets handler calls and streamed text be checked
 * in one combined order.
 */
#include "backend/tessal/client.hpp"
#include "backend/tessal/exceptions.hpp"
#include "backend/tessal/mcp_tags.hpp"
#include "config/manager.hpp"
#include "fakes/fake_tessal.hpp"
#include "i18n/manager.hpp"
#include "support/async.hpp"
#include "support/temp_dir.hpp"

#include <boost/asio/detached.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zelto::backend::tessal {
namespace {
using namespace std::chrono_literals;
using fakes::ChatScript;
using fakes::FakeTessalServer;
using fakes::Reply;
using fakes::TESSAL_CHAT_PATH;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Records what the consumer received and when the handler was called, in one list.
struct Transcript {
    // Chunks and handler markers are appended as they happen, so a test can check which one came
    // before the other.
    std::vector<std::string> entries;
};

// Appends at once and returns without suspending, so the transcript order follows the order in
// which the client hands over chunks.
asio::awaitable<void> collect(Transcript* transcript, std::string chunk) {
    transcript->entries.push_back(std::move(chunk));
    co_return;
}

// The lambda captures only the pointer, so the Transcript must outlive every run that uses the
// returned sink.
ChunkSink sink_for(Transcript* transcript) {
    return [transcript](std::string chunk) { return collect(transcript, std::move(chunk)); };
}

// Writes one marker per waiting step, naming the event type, so a test can locate the handler call
// relative to the streamed text.
class RecordingHandler : public MCPEventHandler {
public:
    explicit RecordingHandler(Transcript* transcript)
        : transcript_(transcript) {}
    asio::awaitable<void> handle_waiting_for_start(TessalStreamEvent event) override {
        transcript_->entries.push_back("<handler: start " + event.event_type() + ">");
        co_return;
    }
    asio::awaitable<void> handle_waiting_for_param(TessalStreamEvent event) override {
        transcript_->entries.push_back("<handler: param " + event.event_type() + ">");
        co_return;
    }

private:
    Transcript* transcript_;
};

// A 302 with an empty body and only a Location header, used to check that a redirect surfaces as
// an error carrying its target.
fakes::Reply redirect_to(std::string location) {
    fakes::Reply reply = Reply::raw(302, "");
    reply.headers = {{"Location", std::move(location)}};
    return reply;
}

class TessalChatClientTest : public ::testing::Test {
protected:
    // The chat model must be set, or every request fails its precondition; zh_CN makes the body's
    // language field "zh", as the first test expects.
    void SetUp() override {
        store.set_llm_chat_model("chat-1");
        i18n::set_locale("zh_CN");
    }
    // Restores the locale so later tests do not inherit zh_CN.
    void TearDown() override { i18n::set_locale("en_US"); }

    // Runs one request with a 10-second limit; any exception from the client propagates to the
    // calling test.
    std::vector<std::string> ask(const std::string& prompt) {
        Transcript transcript;
        testing::run_on(io, client.get_llm_response(prompt, sink_for(&transcript)), 10s);
        return transcript.entries;
    }

    // Parses the body of the index-th request made to the chat path; at() throws if fewer requests
    // were recorded.
    Json chat_body(std::size_t index) const {
        return Json::parse(server.requests_to(TESSAL_CHAT_PATH).at(index).body);
    }

    testing::TempDir dir;
    FakeTessalServer server;
    asio::io_context io;
    // Members are initialised in declaration order, so dir exists before store, and server and io
    // exist before client uses them.
    config::ConfigManager store{{dir / "config.json", dir / "template.json"}};
    TessalChatClient client{io.get_executor(), server.base_url(), "tok", &store};
};

// The first answer stores conversation id c1. The second request must carry that id, the agent's
// app block and the English language code. After reset_conversation the id is gone again.
TEST_F(TessalChatClientTest, AnswersInOneServerConversation) {
    server.push_chat(ChatScript().answer({"Hel", "lo"}).conversation("c1").done());
    server.push_chat(ChatScript::typical_answer({"again"}));
    EXPECT_EQ(ask("hi"), (std::vector<std::string>{"Hel", "lo"}));
    EXPECT_EQ(chat_body(0).dump(), R"({"question":"hi","language":"zh","llmId":"chat-1"})")
        << "no agent: no app; no conversation yet";
    EXPECT_EQ(client.conversation_manager().get_conversation_id(), "c1");

    // Both take effect on the next request without rebuilding the client: the agent through the
    // client's own state, the language through the global locale.
    client.set_current_agent("agent-7");
    i18n::set_locale("en_US");
    ask("more");
    EXPECT_EQ(chat_body(1).dump(),
              R"({"question":"more","language":"en","llmId":"chat-1","app":{"appId":"agent-7",)"
              R"("flowId":"","params":{}},"conversationId":"c1"})");
    EXPECT_EQ(server.requests_to(TESSAL_CHAT_PATH)[1].header("Authorization"), "Bearer tok");

    // Clears the stored id, so the third body lacks the conversationId key entirely instead of
    // holding an empty value.
    client.reset_conversation();
    server.push_chat(ChatScript::typical_answer({"new"}));
    ask("fresh");
    EXPECT_FALSE(chat_body(2).contains("conversationId"));
}

// Each case queues one script and checks the exact chunk list. A stream with no text yields
// NO_CONTENT_MESSAGE. An error event yields BACKEND_ERROR_MESSAGE, and the text after it is
// dropped. A sensitive event keeps the earlier text and ends with SENSITIVE_CONTENT_MESSAGE.
TEST_F(TessalChatClientTest, SpecialEndsOfTheStream) {
    struct Case {
        const char* name;
        ChatScript script;
        std::vector<std::string> chunks;
    };
    // A data line needs the space after the colon to count as an event, so "data:42" is skipped
    // rather than read as 42; a body that closes without [DONE] still delivers all of its text.
    Case cases[] = {
        {"only [DONE]", ChatScript().done(), {std::string(NO_CONTENT_MESSAGE)}},
        {"error first", ChatScript().error().text("never"), {std::string(BACKEND_ERROR_MESSAGE)}},
        {"sensitive after text",
         ChatScript().text("a").sensitive().text("b"),
         {"a", std::string(SENSITIVE_CONTENT_MESSAGE)}},
        {"heartbeats and junk lines are skipped",
         ChatScript().heartbeat().verbatim("data: not json\n\n: comment\n\n").text("x").done(),
         {"x"}},
        {"data:42 without the space is no event",
         ChatScript().verbatim("data:42\n\n").text("x").done(),
         {"x"}},
        {"a body that ends without [DONE]", ChatScript().text("a").text("b"), {"a", "b"}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The script is moved into the fake, so each case's script serves exactly one request.
        server.push_chat(std::move(c.script));
        EXPECT_EQ(ask("q"), c.chunks);
    }
}

// The handler must run exactly once, right after the tagged waiting text has reached the sink.
// send_mcp_response then posts the user's answer and continues the same conversation with an empty
// question.
TEST_F(TessalChatClientTest, WaitingStepReachesTheHandlerAfterItsText) {
    Transcript transcript;
    RecordingHandler handler(&transcript);
    client.set_mcp_handler(&handler);
    server.push_chat(ChatScript::confirmation_request("rm_files", "s1"));
    testing::run_on(io, client.get_llm_response("delete", sink_for(&transcript)), 10s);
    // At least the tagged waiting text and the handler marker.
    ASSERT_GE(transcript.entries.size(), 2u);
    auto handler_at = std::find(transcript.entries.begin(), transcript.entries.end(),
                                "<handler: start step.waiting_for_start>");
    ASSERT_NE(handler_at, transcript.entries.end());
    EXPECT_EQ(std::count(transcript.entries.begin(), transcript.entries.end(), *handler_at), 1);
    // Guards the handler_at - 1 dereference on the next line.
    ASSERT_NE(handler_at, transcript.entries.begin());
    EXPECT_TRUE(is_mcp_message(*(handler_at - 1))) << "the tagged waiting text comes first";

    server.push_mcp_continuation(ChatScript::continuation("rm_files", "s1", {"Removed."}));
    Transcript answer;
    client.set_current_agent("agent-1");
    testing::run_on(io, client.send_mcp_response(Json{{"confirm", true}}, sink_for(&answer)), 10s);
    // The JSON passed to send_mcp_response reaches the fake unchanged.
    EXPECT_EQ(server.mcp_answers().at(0), nlohmann::json({{"confirm", true}}));
    auto body = Json::parse(server.requests_to(TESSAL_CHAT_PATH).back().body);
    EXPECT_EQ(body["question"], "");
    EXPECT_EQ(body["conversationId"], client.conversation_manager().get_conversation_id());
    EXPECT_NE(std::find(answer.entries.begin(), answer.entries.end(), "Removed."),
              answer.entries.end());
}

// Like collect, but keeps each Chunk whole so its kind can be checked.
asio::awaitable<void> collect_piece(std::vector<Chunk>* pieces, Chunk piece) {
    pieces->push_back(std::move(piece));
    co_return;
}

// Text that only looks like a step update or statistics stays answer text; only the client's own
// waiting step is reported as progress.
TEST_F(TessalChatClientTest, OnlyTheFrameworksOwnEventsArePiecesOfProgressOrStatistics) {
    std::vector<Chunk> pieces;
    ChunkSink sink = [&pieces](Chunk piece) { return collect_piece(&pieces, std::move(piece)); };
    // Answer text that looks like a step's update or the statistics stays answer text.
    server.push_chat(
        ChatScript().text("[REPLACE:s1|rm_files]✅ done").text("[LLM_STATS] 1 2").done());
    testing::run_on(io, client.get_llm_response("q", sink), 10s);
    // Two text events give exactly two answer pieces, neither reclassified.
    ASSERT_EQ(pieces.size(), 2u);
    for (const auto& piece : pieces)
        EXPECT_EQ(piece.kind, ChunkKind::answer) << piece.text;

    pieces.clear();
    server.push_chat(ChatScript::confirmation_request("rm_files", "s1"));
    testing::run_on(io, client.get_llm_response("delete", sink), 10s);
    // At least one piece must be of progress kind and also be recognised as an MCP message.
    const bool step_shown = std::any_of(pieces.begin(), pieces.end(), [](const Chunk& piece) {
        return piece.kind == ChunkKind::progress && is_mcp_message(piece.text);
    });
    EXPECT_TRUE(step_shown) << "the waiting step is the client's own progress";
}

// With no chat model set, get_llm_response throws status 400, with a message that starts with the
// localised hint. send_mcp_response also throws 400. interrupt and close complete with nothing in
// flight, and the fake records no request at all.
TEST_F(TessalChatClientTest, PreconditionsFailBeforeAnyRequest) {
    store.set_llm_chat_model("");
    try {
        ask("q");
        FAIL() << "no error";
    } catch (const TessalAPIError& e) {
        EXPECT_EQ(e.status_code(), 400);
        EXPECT_THAT(e.message(), StartsWith(i18n::_("未配置 Chat 模型")));
        // Matches an indented fifth numbered item in the message.
        EXPECT_THAT(e.message(), HasSubstr("  5. "));
    }
    Transcript transcript;
    try {
        testing::run_on(io,
                        client.send_mcp_response(Json{{"confirm", false}}, sink_for(&transcript)));
        FAIL() << "no error";
    } catch (const TessalAPIError& e) {
        EXPECT_EQ(e.status_code(), 400);
    }
    testing::run_on(io, client.interrupt());
    testing::run_on(io, client.close());
    EXPECT_TRUE(server.requests().empty());
}

// Every failure becomes a TessalAPIError. HTTP errors keep their status and body text. Malformed
// events, a dropped connection and a non-UTF-8 error body become 500 with a fixed prefix. An HTML
// error page is reduced to its title, and a redirect keeps 302 with its target.
TEST_F(TessalChatClientTest, FailuresAreFrameworkErrors) {
    struct Case {
        const char* name;
        fakes::TessalReply reply;
        int status;
        const char* text;
    };
    Case cases[] = {
        {"refused token", Reply::raw(401, "token expired"), 401, "token expired"},
        {"server error", Reply::raw(500, "boom"), 500, "boom"},
        {"an event that is JSON but no object", ChatScript().text("a").raw("[1,2]"), 500,
         "Data parsing error: "},
        {"dropped connection", ChatScript().text("a").drop(), 500, "Network error: "},
        {"a step whose flow is no object",
         ChatScript().text("a").event({{"event", "step.init"}, {"flow", "ls"}}), 500,
         "Data parsing error: "},
        {"text whose content is no object",
         ChatScript().event({{"event", "text.add"}, {"content", "oops"}}).text("b"), 500,
         "Data parsing error: "},
        {"an error body that is not UTF-8", Reply::raw(401, "expired \xff"), 500,
         "Data parsing error: "},
        {"a proxy's error page",
         Reply::raw(502, "<html><head><title>502 Bad Gateway</title></head><body>x</body></html>",
                    "text/html"),
         502, "HTTP 502: 502 Bad Gateway"},
        {"a redirect to a login page", redirect_to("http://127.0.0.1:1/login"), 302,
         "http://127.0.0.1:1/login"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // push queues the reply on the chat path as is, whether it is a raw Reply or a ChatScript.
        server.push(TESSAL_CHAT_PATH, std::move(c.reply));
        try {
            ask("q");
            ADD_FAILURE() << "no error";
        } catch (const TessalAPIError& e) {
            EXPECT_EQ(e.status_code(), c.status);
            EXPECT_THAT(e.message(), HasSubstr(c.text));
        }
    }
    // A 401 must not lead to an automatic login.
    EXPECT_EQ(server.logins(), 0u) << "the chat never signs in by itself";
}

// Chunks streamed before a dropped connection are delivered first, and the error is thrown
// afterwards, so the consumer sees both.
TEST_F(TessalChatClientTest, TextBeforeAFailureHasReachedTheConsumer) {
    server.push_chat(ChatScript().text("a").text("b").drop());
    Transcript transcript;
    try {
        testing::run_on(io, client.get_llm_response("q", sink_for(&transcript)), 10s);
        ADD_FAILURE() << "no error";
    } catch (const TessalAPIError& e) {
        EXPECT_THAT(e.message(), HasSubstr("Network error: ")) << e.message();
    }
    EXPECT_EQ(transcript.entries, (std::vector<std::string>{"a", "b"}));
}

// Whitespace around the token is trimmed before it goes into the Authorization header. A token
// containing CR/LF is refused with 400 before any request, and the message names the config key
// without echoing the token.
TEST_F(TessalChatClientTest, TokensAreSentTrimmedOrNotAtAll) {
    TessalChatClient padded(io.get_executor(), server.base_url(), " tok\n", &store);
    server.push_chat(ChatScript::typical_answer({"x"}));
    Transcript transcript;
    testing::run_on(io, padded.get_llm_response("q", sink_for(&transcript)), 10s);
    auto sent = server.requests_to(TESSAL_CHAT_PATH).at(0);
    EXPECT_EQ(sent.header("Authorization"), "Bearer tok");
    EXPECT_EQ(sent.header("User-Agent"), "zelto/2.0.3");

    TessalChatClient broken(io.get_executor(), server.base_url(), "to\r\nX-Evil: 1", &store);
    try {
        testing::run_on(io, broken.get_llm_response("q", sink_for(&transcript)), 10s);
        FAIL() << "no error";
    } catch (const TessalAPIError& e) {
        EXPECT_EQ(e.status_code(), 400);
        EXPECT_THAT(e.message(), HasSubstr("zelto.api_key"));
        EXPECT_THAT(e.message(), ::testing::Not(HasSubstr("X-Evil")));
    }
    // Only the padded client's request reached the fake.
    EXPECT_EQ(server.requests().size(), 1u) << "nothing sent";
}

// The stop request is spawned once, after the first chunk is recorded; the fake releases the
// held-back text only when it receives that stop.
TEST_F(TessalChatClientTest, InterruptSendsTheStopWhileTheAnswerStreams) {
    // The fake holds the rest of the answer back until a stop request arrives.
    server.push_chat(
        ChatScript().conversation("c9").text("first").until_stop().text("late").done());
    Transcript transcript;
    bool interrupted = false;
    testing::run_on(io, client.get_llm_response("long", sink_for(&transcript)), 10s, [&] {
        if (!transcript.entries.empty() && !interrupted) {
            interrupted = true;
            asio::co_spawn(io, client.interrupt(), asio::detached);
        }
        return false;
    });
    // The held-back text still reaches the consumer after the stop.
    EXPECT_EQ(transcript.entries, (std::vector<std::string>{"first", "late"}));
    EXPECT_EQ(server.requests_to(fakes::TESSAL_STOP_PATH).size(), 1u);
    EXPECT_EQ(client.conversation_manager().get_conversation_id(), "c9") << "the id is kept";
}

// is_admin is false until user info is loaded. Later ensure_user_info_loaded calls reuse the
// loaded info, so only the first GET and update_user_info's POST reach the user path.
TEST_F(TessalChatClientTest, UserInfoAndAdministratorRights) {
    EXPECT_FALSE(client.is_admin()) << "false until loaded";
    server.set_admin(true);
    server.set_user({{"userId", "u1"},
                     {"userName", "Ann"},
                     {"isAdmin", true},
                     {"autoExecute", false},
                     {"personalToken", "pt"}});
    ASSERT_TRUE(testing::run_on(io, client.ensure_user_info_loaded()));
    EXPECT_TRUE(client.is_admin());
    EXPECT_EQ(client.get_user_name(), "Ann");
    EXPECT_EQ(client.get_personal_token(), "pt");
    // The new auto-execute value is read back from the client's state.
    EXPECT_TRUE(testing::run_on(io, client.update_user_info(true)));
    EXPECT_TRUE(client.get_auto_execute_status());
    EXPECT_TRUE(testing::run_on(io, client.ensure_user_info_loaded()));
    EXPECT_EQ(server.requests_to(fakes::TESSAL_USER_PATH).size(), 2u) << "cached: GET + POST";
    LLMGlobalSetting setting;
    EXPECT_TRUE(testing::run_on(io, client.model_manager().update_global_setting(setting)));
}

// Only the value after the "Bearer" scheme is masked; other headers pass through, joined by a
// comma and a space.
TEST(LoggableHeaders, MaskTheToken) {
    EXPECT_EQ(loggable_headers({{"Host", "h"}, {"Authorization", "Bearer secret"}}),
              "Host: h, Authorization: Bearer ***");
}

} // namespace
} // namespace zelto::backend::tessal
