/*
 * Tests the fake's answers over real HTTP. ServerFixture supplies server_ and client(), and
 * testclient's post and exchange return an Exchange holding error, status, content type, body and
 * arrival times. describe and describe_all reduce each SSE payload to a short string such as
 * "content:Hel" or "[DONE]" so sequences compare as vectors. Table-driven tests send their cases
 * through the same client, and each case consumes one queued reply, so their order matters.
 */
#include "fakes/fake_openai.hpp"
#include "fakes/fake_openai_test_client.hpp"

#include <chrono>
#include <functional>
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
using namespace testclient;

class FakeOpenAITest : public ServerFixture {};

// Plain streams send content then [DONE]; role_chunk adds a chunk before the content, finish_chunk
// adds one after it, and Cut leaves out [DONE].
TEST_F(FakeOpenAITest, StreamOptionsShapeTheEventSequence) {
    struct Case {
        const char* name;
        StreamOptions options;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"plain", {}, {"content:Hel", "content:lo", "[DONE]"}},
        {"role and finish chunks",
         {.role_chunk = true, .finish_chunk = true},
         {"role:assistant", "content:Hel", "content:lo", "finish:stop", "[DONE]"}},
        {"cut before [DONE]", {.end = StreamEnd::Cut}, {"content:Hel", "content:lo"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Queues one stream reply per case on the chat path, which the POST just below consumes.
        server_.reply_stream({"Hel", "lo"}, c.options);
        const Exchange got = post(client(), "/v1/chat/completions", STREAM_REQUEST);
        EXPECT_EQ(got.error, httplib::Error::Success);
        EXPECT_EQ(got.status, 200);
        EXPECT_EQ(got.content_type, "text/event-stream");
        EXPECT_EQ(describe_all(got.body), c.expected);
    }
    EXPECT_EQ(server_.streams_closed_by_client(), 0U);
}

// The expected body is each event's wire bytes in order plus the [DONE] that the default
// StreamEnd::Done appends, so any reformatting or reordering fails the exact comparison.
TEST_F(FakeOpenAITest, ScriptedEventsGoOutByteForByteInOrder) {
    const std::vector<SseEvent> events = {
        sse::role(),
        sse::reasoning("thinking"),
        sse::tool_call("get_current_time", "{}"),
        sse::usage(),
        sse::content("text"),
        sse::data("not json"),
        sse::data("[1,2]"),
        sse::data(R"({"object":"chat.completion.chunk"})"),
        sse::verbatim(": a comment\r\n\r\n"),
        sse::finish("length"),
    };
    std::string expected;
    for (const auto& event : events) {
        expected += event.wire;
    }
    expected += "data: [DONE]\n\n";

    server_.push(CHAT_PATH, Reply::streamed_events(events));
    const Exchange got = post(client(), "/v1/chat/completions", STREAM_REQUEST);
    ASSERT_EQ(got.error, httplib::Error::Success);
    EXPECT_EQ(got.body, expected);

    // Only the content event carries answer text; the others must not look like text.
    const std::vector<std::string> kinds = {"role:assistant", "reasoning:thinking",
                                            "tool:get_current_time", "usage", "content:text"};
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        // describe on a single event's payload checks each builder's JSON shape without going over
        // HTTP.
        EXPECT_EQ(describe(payload_of(events[i])), kinds[i]);
    }
    EXPECT_EQ(describe(payload_of(sse::finish("length"))), "finish:length");
}

// With decompression off, the client keeps whatever encoding arrives, so a compressed body would
// show up in content_encoding and as non-text bytes.
TEST_F(FakeOpenAITest, AnswersAreNeverCompressedEvenWhenTheClientAcceptsIt) {
    client().set_decompress(false);
    const httplib::Headers gzip = {{"Accept-Encoding", "gzip, deflate, br"}};
    server_.reply_stream({"plain"});
    Exchange got = post(client(), "/v1/chat/completions", STREAM_REQUEST, gzip);
    EXPECT_EQ(got.content_encoding, "");
    EXPECT_TRUE(got.body.starts_with("data: {")) << got.body;
    // httplib would gzip a JSON body for such a client.
    got = exchange(client(), "GET", "/v1/models", "", gzip);
    EXPECT_EQ(got.content_encoding, "");
    EXPECT_TRUE(json::accept(got.body)) << got.body;
    // The client's header is still recorded as sent.
    EXPECT_EQ(server_.requests().at(1).header("accept-encoding"), "gzip, deflate, br");
}

// Three queued chat replies answer in order, then the default answers both remaining requests. The
// models queue is separate: its one error answers the first models GET, and the second falls back
// to the built-in list.
TEST_F(FakeOpenAITest, QueuedRepliesAnswerInOrderThenTheDefaultRepeats) {
    server_.reply_stream({"first"});
    server_.reply_error(401, "bad key");
    server_.reply_completion("third");
    server_.set_default(CHAT_PATH, Reply::completion("again"));
    // Another path's queue is separate.
    server_.push(MODELS_PATH, Reply::error(500, "models down"));

    std::vector<std::string> seen;
    for (int i = 0; i < 5; ++i) {
        const Exchange got = post(client(), "/v1/chat/completions", STREAM_REQUEST);
        ASSERT_EQ(got.error, httplib::Error::Success);
        // Replies are told apart by content type first, then status: a stream, an error body, or a
        // completion.
        if (got.content_type == "text/event-stream") {
            seen.push_back("stream:" + streamed_text(got.body));
        } else if (got.status != 200) {
            seen.push_back(std::to_string(got.status) + ":" +
                           json::parse(got.body)["error"]["message"].get<std::string>());
        } else {
            seen.push_back(
                json::parse(got.body)["choices"][0]["message"]["content"].get<std::string>());
        }
    }
    EXPECT_EQ(seen,
              (std::vector<std::string>{"stream:first", "401:bad key", "third", "again", "again"}));
    EXPECT_EQ(exchange(client(), "GET", "/v1/models").status, 500);
    EXPECT_EQ(exchange(client(), "GET", "/v1/models").status, 200);
}

// Nothing is queued, so the built-in answers respond. Chat follows the request's "stream" flag,
// and embeddings give one 8-number vector per input: two for a two-item list, one for a single
// string. A wrong method gets 405, and an unknown path, including the chat path without "/v1",
// gets 404.
TEST_F(FakeOpenAITest, BuiltInAnswersWhenNothingIsScripted) {
    struct Case {
        const char* method;
        const char* path;
        const char* body;
        int status;
        std::function<void(const Exchange&)> check;
    };
    // "code" only has to be present; it may be null.
    const auto error_form = [](const Exchange& got) {
        const json body = json::parse(got.body);
        EXPECT_TRUE(body["error"]["message"].is_string());
        EXPECT_TRUE(body["error"]["type"].is_string());
        EXPECT_TRUE(body["error"].contains("code"));
    };
    const std::vector<Case> cases = {
        {"POST", "/v1/chat/completions", R"({"stream":true})", 200,
         [](const Exchange& got) { EXPECT_EQ(streamed_text(got.body), "Hello from fake"); }},
        {"POST", "/v1/chat/completions", R"({"stream":false})", 200,
         [](const Exchange& got) {
             const json body = json::parse(got.body);
             EXPECT_EQ(body["object"], "chat.completion");
             EXPECT_EQ(body["choices"][0]["message"]["content"], "Hello from fake");
         }},
        {"GET", "/v1/models", "", 200,
         [](const Exchange& got) {
             const json body = json::parse(got.body);
             EXPECT_EQ(body["object"], "list");
             EXPECT_EQ(body["data"][0]["id"], "fake-model");
             EXPECT_EQ(body["data"][0]["object"], "model");
         }},
        {"POST", "/v1/embeddings", R"({"model":"e","input":["a","b"]})", 200,
         [](const Exchange& got) {
             const json body = json::parse(got.body);
             ASSERT_EQ(body["data"].size(), 2U);
             EXPECT_EQ(body["data"][1]["index"], 1);
             EXPECT_EQ(body["data"][0]["embedding"].size(), 8U);
         }},
        {"POST", "/v1/embeddings", R"({"model":"e","input":"one text"})", 200,
         [](const Exchange& got) { EXPECT_EQ(json::parse(got.body)["data"].size(), 1U); }},
        {"POST", "/embed", R"({"inputs":"text","normalize":true})", 200,
         [](const Exchange& got) {
             const json body = json::parse(got.body);
             ASSERT_TRUE(body.is_array());
             ASSERT_EQ(body.size(), 1U);
             EXPECT_EQ(body[0].size(), 8U);
             EXPECT_TRUE(body[0][0].is_number());
         }},
        {"GET", "/v1/chat/completions", "", 405, error_form},
        {"POST", "/v1/nothing-here", "{}", 404, error_form},
        {"GET", "/chat/completions", "", 404, error_form},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path + " " + c.body);
        const Exchange got = exchange(client(), c.method, c.path, c.body);
        ASSERT_EQ(got.error, httplib::Error::Success);
        EXPECT_EQ(got.status, c.status);
        c.check(got);
    }
}

// set_models replaces the default list, and each id gets the same created and owned_by fields.
TEST_F(FakeOpenAITest, ModelListAndPlainBodies) {
    server_.set_models({"m1", "m2"});
    const json models = json::parse(exchange(client(), "GET", "/v1/models").body);
    EXPECT_EQ(models, json::parse(R"({"object":"list","data":[
        {"id":"m1","object":"model","created":1700000000,"owned_by":"fake"},
        {"id":"m2","object":"model","created":1700000000,"owned_by":"fake"}]})"));

    server_.reply_error(429, "slow down");
    server_.reply_raw(200, "<html>gateway</html>", "text/html");
    // The string goes out unchanged under application/json, with no check that it parses.
    server_.reply_json(200, "{not json");
    server_.push(CHAT_PATH,
                 Reply::error(400, "guided_json is not supported", "BadRequestError", "bad_param"));

    Exchange got = post(client(), "/v1/chat/completions", "{}");
    EXPECT_EQ(got.status, 429);
    EXPECT_EQ(
        json::parse(got.body),
        json::parse(
            R"({"error":{"message":"slow down","type":"invalid_request_error","code":null}})"));
    got = post(client(), "/v1/chat/completions", "{}");
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.content_type, "text/html");
    EXPECT_EQ(got.body, "<html>gateway</html>");
    got = post(client(), "/v1/chat/completions", "{}");
    EXPECT_EQ(got.content_type, "application/json");
    EXPECT_EQ(got.body, "{not json");
    got = post(client(), "/v1/chat/completions", "{}");
    EXPECT_EQ(got.status, 400);
    EXPECT_EQ(json::parse(got.body)["error"],
              json::parse(R"({"message":"guided_json is not supported",
                              "type":"BadRequestError","code":"bad_param"})"));
}

// The tool-call completion has null content and finish_reason "tool_calls". The second reply's
// content is JSON text, compared after parsing so that spacing does not matter.
TEST_F(FakeOpenAITest, CompletionsForToolCallingProbes) {
    server_.push(CHAT_PATH, Reply::tool_call_completion("get_current_time", "{}"));
    server_.reply_completion(R"({"status":"ok"})");
    json body = json::parse(post(client(), "/v1/chat/completions", "{}").body);
    const json& message = body["choices"][0]["message"];
    EXPECT_TRUE(message["content"].is_null());
    EXPECT_EQ(message["tool_calls"][0]["type"], "function");
    EXPECT_EQ(message["tool_calls"][0]["function"]["name"], "get_current_time");
    EXPECT_EQ(body["choices"][0]["finish_reason"], "tool_calls");

    body = json::parse(post(client(), "/v1/chat/completions", "{}").body);
    EXPECT_EQ(json::parse(body["choices"][0]["message"]["content"].get<std::string>()),
              json::parse(R"({"status":"ok"})"));
}

// The key is checked before the queue is touched: the four 401s leave the queued stream for the
// fifth request. The value must be "Bearer " plus the key, so a bare key fails, and /embed is
// checked too. Rejected requests are still recorded.
TEST_F(FakeOpenAITest, ApiKeyIsCheckedOnEveryPathWithoutUsingTheQueue) {
    server_.require_api_key("sk-right");
    server_.reply_stream({"for the right key"});
    struct Case {
        const char* path;
        httplib::Headers headers;
        int status;
    };
    const std::vector<Case> cases = {
        {"/v1/chat/completions", {}, 401},
        {"/v1/chat/completions", {{"Authorization", "Bearer sk-wrong"}}, 401},
        {"/v1/chat/completions", {{"Authorization", "sk-right"}}, 401},
        {"/embed", {}, 401},
        {"/v1/chat/completions", {{"Authorization", "Bearer sk-right"}}, 200},
    };
    for (const auto& c : cases) {
        // The trace shows the Authorization value sent in each case.
        SCOPED_TRACE(c.path + std::string(" ") +
                     (c.headers.empty() ? "" : c.headers.begin()->second));
        const Exchange got = post(client(), c.path, STREAM_REQUEST, c.headers);
        EXPECT_EQ(got.status, c.status);
        if (c.status == 401) {
            EXPECT_EQ(json::parse(got.body)["error"]["code"], "invalid_api_key");
        } else {
            EXPECT_EQ(streamed_text(got.body), "for the right key");
        }
    }
    EXPECT_EQ(server_.requests().size(), cases.size());

    // An empty key turns the check off.
    server_.require_api_key("");
    EXPECT_EQ(post(client(), "/v1/chat/completions", "{}").status, 200);
}

// path drops the query string and target keeps it. Header lookups ignore case. The REMOTE_ADDR
// header that httplib adds for the peer is not recorded. The body is kept as sent, and json stays
// empty when it does not parse.
TEST_F(FakeOpenAITest, RecordsEveryRequestAsSent) {
    const auto before = Clock::now();
    post(client(), "/v1/chat/completions?trace=1", R"({"model":"m","stream":true})",
         {{"Authorization", "Bearer sk-1"}, {"X-Custom", "yes"}});
    exchange(client(), "GET", "/v1/models");
    post(client(), "/embed", "not json", {{"Content-Type", "text/plain"}});

    const auto all = server_.requests();
    ASSERT_EQ(all.size(), 3U);
    const RecordedRequest& chat = all[0];
    EXPECT_EQ(chat.method, "POST");
    EXPECT_EQ(chat.path, "/v1/chat/completions");
    EXPECT_EQ(chat.target, "/v1/chat/completions?trace=1");
    EXPECT_EQ(chat.header("authorization"), "Bearer sk-1");
    EXPECT_EQ(chat.header("X-CUSTOM"), "yes");
    EXPECT_FALSE(chat.has_header("REMOTE_ADDR"));
    EXPECT_EQ(chat.body, R"({"model":"m","stream":true})");
    ASSERT_TRUE(chat.json.has_value());
    EXPECT_EQ(chat.json->at("stream"), true);
    EXPECT_GE(chat.time, before);
    EXPECT_LE(all[0].time, all[1].time);

    EXPECT_EQ(all[1].method, "GET");
    EXPECT_TRUE(all[1].body.empty());
    EXPECT_FALSE(all[1].json.has_value());
    EXPECT_EQ(all[2].body, "not json");
    EXPECT_FALSE(all[2].json.has_value());

    // requests_to counts by path, so each of these paths saw one request.
    EXPECT_EQ(server_.requests_to(EMBED_PATH).size(), 1U);
    EXPECT_EQ(server_.requests_to(CHAT_PATH).size(), 1U);
    server_.clear_requests();
    EXPECT_TRUE(server_.requests().empty());
}

// The first wait returns false after 20 ms with nothing sent. The sender sleeps 50 ms so the later
// waits actually block. With only one models request ever made, waiting for two on MODELS_PATH
// times out.
TEST_F(FakeOpenAITest, WaitForRequestsSeesRequestsFromOtherThreads) {
    EXPECT_FALSE(server_.wait_for_requests(1, 20ms));
    std::thread sender([port = server_.port()] {
        auto other = make_client(port);
        std::this_thread::sleep_for(50ms);
        other->Get("/v1/models");
        other->Post("/embed", R"({"inputs":"x"})", "application/json");
    });
    EXPECT_TRUE(server_.wait_for_requests(1, 5s, EMBED_PATH));
    EXPECT_TRUE(server_.wait_for_requests(2, 5s));
    EXPECT_FALSE(server_.wait_for_requests(2, 20ms, MODELS_PATH));
    sender.join();
}

// The prefix applies to every route, /embed included, and the unprefixed path gets 404.
// requests_to(CHAT_PATH) still matches the prefixed request while recording its full path.
TEST(FakeOpenAIPrefixTest, ServesEveryPathUnderThePrefix) {
    FakeOpenAIServer server({.prefix = "/openai"});
    EXPECT_EQ(server.base_url(),
              "http://127.0.0.1:" + std::to_string(server.port()) + "/openai/v1");
    EXPECT_EQ(server.root_url() + "/v1", server.base_url());
    server.reply_stream({"prefixed"});

    auto client_of_prefix = make_client(server.port());
    httplib::Client& client = *client_of_prefix;
    const Exchange got = post(client, "/openai/v1/chat/completions", STREAM_REQUEST);
    EXPECT_EQ(streamed_text(got.body), "prefixed");
    EXPECT_EQ(exchange(client, "GET", "/openai/v1/models").status, 200);
    EXPECT_EQ(post(client, "/openai/embed", R"({"inputs":"x"})").status, 200);
    EXPECT_EQ(exchange(client, "GET", "/v1/models").status, 404);

    ASSERT_EQ(server.requests_to(CHAT_PATH).size(), 1U);
    EXPECT_EQ(server.requests_to(CHAT_PATH)[0].path, "/openai/v1/chat/completions");
    EXPECT_TRUE(server.wait_for_requests(1, 1s, MODELS_PATH));
}

} // namespace
} // namespace zelto::fakes
