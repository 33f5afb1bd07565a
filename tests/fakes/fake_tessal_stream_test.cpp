// POST /api/chat of the fake framework server: the bytes of the stream, the order of scripted
// answers, conversations, MCP answers and their continuations, pauses, stalls and drops.

#include "fakes/fake_openai_test_client.hpp"
#include "fakes/fake_tessal.hpp"

#include <chrono>
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace zelto::fakes {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testclient::Clock;
using testclient::Exchange;
using testclient::make_client;
using testclient::post;

// This is the default chat body, an ordinary question that opens a new conversation.
const std::string QUESTION = R"({"question":"list files","language":"en"})";

// The server treats a chat with an empty question and a conversationId as an answer to a waiting
// step. The "params" object inside "app" is what it records as that answer.
std::string mcp_answer(const std::string& conversation, const json& params) {
    return json{{"question", ""},
                {"language", "en"},
                {"app", {{"appId", "a1"}, {"flowId", ""}, {"params", params}}},
                {"conversationId", conversation}}
        .dump();
}

// The payloads of a stream body made of "data: ...\n\n" events.
std::vector<std::string> payloads(const std::string& body) {
    return testclient::split_events(body);
}

// The "text" of every text.add event, joined.
std::string answer_text(const std::string& body) {
    std::string text;
    for (const auto& payload : payloads(body)) {
        // Parsing without exceptions turns payloads like "[DONE]" into a discarded value, which
        // fails is_object and is skipped.
        const json event = json::parse(payload, nullptr, false);
        if (event.is_object() && event.value("event", "") == "text.add") {
            text += event["content"]["text"].get<std::string>();
        }
    }
    return text;
}

class FakeTessalStreamTest : public ::testing::Test {
protected:
    httplib::Client& client() {
        // The client is made once, on first use, and then reused for every request in the test.
        if (!client_) client_ = make_client(server_.port());
        return *client_;
    }

    Exchange chat(const std::string& body = QUESTION) {
        return post(client(), std::string(TESSAL_CHAT_PATH), body);
    }

    FakeTessalServer server_;
    std::unique_ptr<httplib::Client> client_;
};

// The body is compared byte for byte. Whatever the builders emit must match these lines exactly,
// including key order and spacing.
TEST_F(FakeTessalStreamTest, EveryEventKindGoesOutAsTheFrameworkWritesIt) {
    // Written out by hand: these are the lines the framework client parses.
    const std::string expected =
        R"(data: {"event":"text.add","conversationId":"c1","content":{"text":"Hi"}})"
        "\n\n"
        R"(data: {"event":"step.init","conversationId":"c1","flow":{"stepName":"ls","stepId":"s1","stepStatus":"init","executorStatus":"running"},"content":{},"metadata":{}})"
        "\n\n"
        R"(data: {"event":"step.input","conversationId":"c1","flow":{"stepName":"ls","stepId":"s1","stepStatus":"running","executorStatus":"running"},"content":{},"metadata":{}})"
        "\n\n"
        R"(data: {"event":"step.output","conversationId":"c1","flow":{"stepName":"ls","stepId":"s1","stepStatus":"success","executorStatus":"running"},"content":{},"metadata":{"inputTokens":12,"outputTokens":30,"timeCost":1.5}})"
        "\n\n"
        R"(data: {"event":"step.cancel","conversationId":"c1","flow":{"stepName":"ls","stepId":"s1","stepStatus":"cancelled","executorStatus":"running"},"content":{},"metadata":{}})"
        "\n\n"
        R"(data: {"event":"step.error","conversationId":"c1","flow":{"stepName":"ls","stepId":"s1","stepStatus":"error","executorStatus":"error"},"content":{"message":"boom"},"metadata":{}})"
        "\n\n"
        R"(data: {"event":"step.waiting_for_start","conversationId":"c1","flow":{"stepName":"rm","stepId":"s2","stepStatus":"waiting","executorStatus":"waiting"},"content":{"risk":"medium","reason":"deletes files"},"metadata":{}})"
        "\n\n"
        R"(data: {"event":"step.waiting_for_param","conversationId":"c1","flow":{"stepName":"cp","stepId":"s3","stepStatus":"param","executorStatus":"waiting"},"content":{"message":"need dest","params":{"dest":null,"src":"a"}},"metadata":{}})"
        "\n\n"
        R"(data: {"event":"executor.stop","conversationId":"c1","flow":{"stepName":"FINAL","executorStatus":"success"},"metadata":{"inputTokens":1200,"outputTokens":350,"timeCost":2.5}})"
        "\n\n"
        R"(data: {"event": "heartbeat"})"
        "\n\n"
        // Events that name their own conversation, or none at all, keep what they say.
        R"(data: {"event":"text.add","conversationId":"other","content":{"text":"x"}})"
        "\n\n"
        R"(data: {"content":{"text":"no type"},"conversationId":"c1"})"
        "\n\n"
        // Malformed input for the client's error paths goes out untouched.
        R"(data: {"event":"text.add","conversationId":"c1","content":"not an object"})"
        "\n\n"
        "data: [1,2]\n\n"
        "data: \"text\"\n\n"
        "data: not json\n\n"
        "data:[DONE]\n\n"
        "event: message\r\nid: 7\r\n: comment\r\n\r\n"
        "data: [SENSITIVE]\n\n"
        "data: [ERROR]\n\n"
        "data: [DONE]\n\n";

    // An ordered_json keeps "dest" before "src" in the written params, matching the expected line.
    nlohmann::ordered_json params = {{"dest", nullptr}, {"src", "a"}};
    // Events without a conversationId get "c1" put right after "event", or appended at the end
    // when there is no "event". Events that name their own conversation, and non-object events,
    // pass through as they are. raw adds the "data: " framing and verbatim writes its bytes with
    // no framing at all.
    server_.push_chat(
        ChatScript()
            .conversation("c1")
            .text("Hi")
            .mcp_step("ls", "s1", tessal::stats(12, 30, 1.5))
            .event(tessal::step_cancel("ls", "s1"))
            .event(tessal::step_error("ls", "s1", "boom"))
            .waiting_for_start("rm", "s2", "medium", "deletes files")
            .waiting_for_param("cp", "s3", "need dest", params)
            .final_stats(1200, 350, 2.5)
            .heartbeat()
            .event(
                {{"event", "text.add"}, {"conversationId", "other"}, {"content", {{"text", "x"}}}})
            .event({{"content", {{"text", "no type"}}}})
            .event({{"event", "text.add"}, {"content", "not an object"}})
            .event(nlohmann::ordered_json::array({1, 2}))
            .event("text")
            .raw("not json")
            .verbatim("data:[DONE]\n\n")
            .verbatim("event: message\r\nid: 7\r\n: comment\r\n\r\n")
            .sensitive()
            .error()
            .done());
    const Exchange got = chat();
    ASSERT_EQ(got.error, httplib::Error::Success);
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.content_type, "text/event-stream");
    EXPECT_EQ(got.body, expected);
}

TEST_F(FakeTessalStreamTest, EventsCarryTheConversationOfTheRequestOrANewOne) {
    struct Case {
        const char* name;
        std::string request;
        ChatScript script;
        json expected; // conversationId of every event, null: none
    };
    // A request with no id, or with an empty id, makes the server open the next "fake-conv-N". The
    // script can still fix or remove the id that the events carry.
    const std::vector<Case> cases = {
        {"new conversation", QUESTION, ChatScript().text("a").text("b"), "fake-conv-1"},
        {"request's conversation", R"({"question":"q","conversationId":"c9"})",
         ChatScript().text("a").text("b"), "c9"},
        {"empty id opens another", R"({"question":"q","conversationId":""})",
         ChatScript().text("a").text("b"), "fake-conv-2"},
        {"fixed by the script", QUESTION, ChatScript().conversation("fixed").text("a").text("b"),
         "fixed"},
        {"none", QUESTION, ChatScript().no_conversation().text("a").text("b"), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server_.push_chat(c.script);
        const auto events = payloads(chat(c.request).body);
        ASSERT_EQ(events.size(), 2U);
        for (const auto& payload : events) {
            // value() with a null default gives null when the event has no conversationId, which
            // matches the "none" case.
            EXPECT_EQ(json::parse(payload).value("conversationId", json()), c.expected);
        }
    }
    // Opened for every streamed request without an id, whatever its script writes.
    EXPECT_EQ(server_.conversations(), (std::vector<std::string>{"fake-conv-1", "fake-conv-2",
                                                                 "fake-conv-3", "fake-conv-4"}));
}

// Streams and plain replies share one queue and are used first in, first out. After the queue
// empties, the built-in answer serves the rest.
TEST_F(FakeTessalStreamTest, RepliesGoOutInTheOrderTheyWereScriptedThenTheDefault) {
    server_.push_chat(ChatScript().text("one").done());
    server_.push_chat(tessal::failure(401, "token expired"));
    server_.push_chat(Reply::raw(502, "<html>bad gateway</html>", "text/html"));
    server_.push_chat(ChatScript().text("four").done());

    EXPECT_EQ(answer_text(chat().body), "one");
    const Exchange refused = chat();
    EXPECT_EQ(refused.status, 401);
    EXPECT_EQ(json::parse(refused.body),
              json::parse(R"({"code":401,"message":"token expired","result":null})"));
    const Exchange gateway = chat();
    EXPECT_EQ(gateway.status, 502);
    EXPECT_EQ(gateway.body, "<html>bad gateway</html>");
    EXPECT_EQ(answer_text(chat().body), "four");

    const Exchange built_in = chat();
    EXPECT_EQ(answer_text(built_in.body), "Hello from fake");
    EXPECT_EQ(payloads(built_in.body).back(), "[DONE]");
    // The built-in answer insists on a question, as the framework does.
    EXPECT_EQ(chat(R"({"language":"en"})").status, 400);
    // A body that is not JSON is refused by the built-in answer as well.
    EXPECT_EQ(chat("not json").status, 400);

    // All seven chats are recorded, the two refused with 400 included.
    const auto recorded = server_.requests_to(TESSAL_CHAT_PATH);
    ASSERT_EQ(recorded.size(), 7U);
    EXPECT_EQ(recorded[0].json->at("question"), "list files");
    EXPECT_EQ(recorded[0].header("Content-Type"), "application/json");
}

TEST_F(FakeTessalStreamTest, AWaitingStepContinuesWhenTheAnswerArrivesAsANewChat) {
    server_.push_chat(ChatScript::confirmation_request("rm", "s1", "high"));
    server_.push_chat(ChatScript::typical_answer({"Next", " question"}));
    server_.push_mcp_continuation(ChatScript::continuation("rm", "s1", {"Removed."}));

    // The confirmation request streams three payloads: an event before the waiting step, the
    // waiting step itself, and "[DONE]".
    const auto waiting = payloads(chat().body);
    ASSERT_EQ(waiting.size(), 3U);
    const json event = json::parse(waiting[1]);
    EXPECT_EQ(event["event"], "step.waiting_for_start");
    EXPECT_EQ(event["content"]["risk"], "high");
    const std::string conversation = event["conversationId"];
    EXPECT_EQ(waiting[2], "[DONE]");

    // The answer takes the continuation although another chat reply was queued first.
    const std::string resumed = chat(mcp_answer(conversation, {{"confirm", true}})).body;
    const auto events = payloads(resumed);
    ASSERT_GE(events.size(), 3U);
    EXPECT_EQ(json::parse(events[0])["event"], "step.input");
    EXPECT_EQ(json::parse(events[1])["flow"]["stepId"], "s1");
    EXPECT_EQ(answer_text(resumed), "Removed.");
    // The last payload is skipped because it is "[DONE]", which is not JSON and has no
    // conversationId.
    for (std::size_t i = 0; i + 1 < events.size(); ++i) {
        EXPECT_EQ(json::parse(events[i])["conversationId"], conversation) << events[i];
    }
    // A question in the same conversation is not an answer, so it takes the queued typical answer.
    EXPECT_EQ(
        answer_text(chat(json{{"question", "next"}, {"conversationId", conversation}}.dump()).body),
        "Next question");

    // Without a scripted continuation an answer still gets an ending stream.
    EXPECT_EQ(answer_text(chat(mcp_answer(conversation, json::object())).body),
              "Done after your answer");
    EXPECT_EQ(server_.mcp_answers(), (std::vector<json>{{{"confirm", true}}, json::object()}));
    // Only one conversation is opened. Requests that name an existing id do not open another.
    EXPECT_EQ(server_.conversations(), std::vector<std::string>{conversation});
}

TEST_F(FakeTessalStreamTest, McpAnswersAreKeptAsTheClientSentThem) {
    struct Case {
        const char* name;
        std::string body;
        json expected;
    };
    const std::vector<Case> cases = {
        {"confirmation", mcp_answer("c1", {{"confirm", true}}), {{"confirm", true}}},
        {"refusal", mcp_answer("c1", {{"confirm", false}}), {{"confirm", false}}},
        {"parameters",
         mcp_answer("c1", {{"dest", "/tmp"}, {"mode", "0644"}}),
         {{"dest", "/tmp"}, {"mode", "0644"}}},
        {"cancelled parameters", mcp_answer("c1", json::object()), json::object()},
        {"no agent, so no app", R"({"question":"","conversationId":"c1"})", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // clear_requests empties the recorded answers too, so each case sees only its own answer.
        server_.clear_requests();
        EXPECT_EQ(chat(c.body).status, 200);
        ASSERT_EQ(server_.mcp_answers().size(), 1U);
        EXPECT_EQ(server_.mcp_answers()[0], c.expected);
    }
    // A question is not an answer.
    server_.clear_requests();
    chat();
    EXPECT_TRUE(server_.mcp_answers().empty());
}

// Collects a stream and notes when each of `marks` first appeared in the body.
struct Timed {
    // A default time_point means the mark has not been seen yet, so each mark is stamped only on
    // its first appearance.
    Exchange exchange;
    std::vector<Clock::time_point> seen;
};

Timed timed_chat(httplib::Client& client, const std::vector<std::string>& marks) {
    Timed timed;
    timed.seen.resize(marks.size());
    // The callback runs as body text arrives. Returning true keeps the stream being read to its
    // end.
    timed.exchange =
        post(client, std::string(TESSAL_CHAT_PATH), QUESTION, {}, [&](const std::string& body) {
            for (std::size_t i = 0; i < marks.size(); ++i) {
                if (timed.seen[i] == Clock::time_point() &&
                    body.find(marks[i]) != std::string::npos) {
                    timed.seen[i] = Clock::now();
                }
            }
            return true;
        });
    return timed;
}

// The first script pauses 150 ms only between "aa" and "bb". The second paces every event,
// "[DONE]" included, 60 ms apart. The assertions allow about 10 ms of slack below each gap.
TEST_F(FakeTessalStreamTest, PausesAndPaceSpaceTheEventsOut) {
    server_.push_chat(ChatScript().text("aa").pause(150ms).text("bb").text("cc").done());
    server_.push_chat(ChatScript().pace(60ms).text("aa").text("bb").text("cc").done());

    const Timed paused = timed_chat(client(), {"aa", "bb", "cc"});
    EXPECT_EQ(answer_text(paused.exchange.body), "aabbcc");
    EXPECT_GE(paused.seen[1] - paused.seen[0], 140ms);
    EXPECT_LT(paused.seen[2] - paused.seen[1], 100ms);

    const Timed paced = timed_chat(client(), {"aa", "bb", "cc", "[DONE]"});
    EXPECT_EQ(answer_text(paced.exchange.body), "aabbcc");
    for (std::size_t i = 1; i < paced.seen.size(); ++i) {
        EXPECT_GE(paced.seen[i] - paced.seen[i - 1], 50ms) << i;
    }
    // Both streams ran to their end, so none counts as closed by the client.
    EXPECT_EQ(server_.streams_closed_by_client(), 0U);
}

// drop closes the connection mid-stream. The client sees an error and no "after", and the server
// does not blame the client for it.
TEST_F(FakeTessalStreamTest, ADroppedStreamEndsWithoutItsEndAndIsNotTheClientsDoing) {
    server_.push_chat(ChatScript().text("before").drop().text("after").done());
    const Exchange got = chat();
    EXPECT_NE(got.error, httplib::Error::Success);
    EXPECT_EQ(answer_text(got.body), "before");
    EXPECT_EQ(got.body.find("after"), std::string::npos);
    EXPECT_EQ(server_.streams_closed_by_client(), 0U);
    // The server is still there for the next request.
    EXPECT_EQ(answer_text(chat().body), "Hello from fake");
}

TEST_F(FakeTessalStreamTest, AClientLeavingAStalledStreamIsCounted) {
    // The stall keeps the stream open with nothing more to send. The callback returns false once
    // "first" arrives, so the client abandons the stream and the server counts the closed stream
    // within 2 s.
    server_.push_chat(ChatScript().text("first").stall().done());
    const Exchange got =
        post(client(), std::string(TESSAL_CHAT_PATH), QUESTION, {},
             [](const std::string& body) { return body.find("first") == std::string::npos; });
    EXPECT_EQ(answer_text(got.body), "first");
    EXPECT_TRUE(server_.wait_for_streams_closed_by_client(1, 2s));
    EXPECT_EQ(server_.streams_closed_by_client(), 1U);
}

TEST_F(FakeTessalStreamTest, AStopRequestReleasesAStreamWaitingForIt) {
    // The first stop request takes the queued 500, and until_stop goes on waiting until a stop
    // succeeds.
    server_.push(TESSAL_STOP_PATH, tessal::failure(500, "busy"));
    server_.push_chat(ChatScript().text("working").until_stop().text("stopped").done());

    Timed timed;
    // The reader blocks until the stream ends, so it needs its own thread and its own client while
    // the stopper sends concurrently.
    std::thread reader([&] {
        auto own = make_client(server_.port());
        timed = timed_chat(*own, {"working", "stopped"});
    });
    auto stopper = make_client(server_.port());
    // The stop requests are sent only after the chat request has arrived, so the stream is already
    // waiting when they come.
    EXPECT_TRUE(server_.wait_for_requests(1, 2s, TESSAL_CHAT_PATH));
    // A refused stop leaves the stream waiting.
    EXPECT_EQ(post(*stopper, std::string(TESSAL_STOP_PATH), "").status, 500);
    std::this_thread::sleep_for(100ms);
    const auto stopped_at = Clock::now();
    const Exchange stop = post(*stopper, std::string(TESSAL_STOP_PATH), "");
    reader.join();

    EXPECT_EQ(stop.status, 200);
    EXPECT_EQ(json::parse(stop.body)["code"], 200);
    EXPECT_EQ(answer_text(timed.exchange.body), "workingstopped");
    // "stopped" must appear after the successful stop was sent. This shows the stream was held
    // until then, not released by the refused stop.
    EXPECT_GE(timed.seen[1], stopped_at);
    EXPECT_EQ(server_.requests_to(TESSAL_STOP_PATH).size(), 2U);
}

// server.stop() must end both a stalled stream and a stream waiting for a stop quickly. Neither
// stream gets its "[DONE]", and neither is counted as closed by the client.
TEST(FakeTessalStopTest, StopIsQuickWithStalledAndWaitingStreams) {
    FakeTessalServer server;
    server.push_chat(ChatScript().text("x").stall());
    server.push_chat(ChatScript().text("y").until_stop().done());
    std::vector<std::thread> readers;
    std::vector<Exchange> got(2);
    for (std::size_t i = 0; i < 2; ++i) {
        readers.emplace_back([&, i] {
            auto client = make_client(server.port());
            got[i] = post(*client, std::string(TESSAL_CHAT_PATH), QUESTION);
        });
        // Each request is awaited before the next reader starts, so the first takes the stall
        // script and the second the until_stop script.
        EXPECT_TRUE(server.wait_for_requests(i + 1, 2s));
    }
    // The short sleep lets both streams reach their stall or wait before stop is called.
    std::this_thread::sleep_for(50ms);
    const auto before = Clock::now();
    server.stop();
    EXPECT_LT(Clock::now() - before, 500ms);
    for (auto& reader : readers)
        reader.join();
    for (const auto& exchange : got) {
        EXPECT_NE(exchange.error, httplib::Error::Success);
        EXPECT_EQ(exchange.body.find("[DONE]"), std::string::npos);
    }
    EXPECT_EQ(server.streams_closed_by_client(), 0U);
}

} // namespace
} // namespace zelto::fakes
