// Scenario files and the fake_openai_server program.

#include "fakes/fake_openai_scenario.hpp"
#include "fakes/fake_openai_test_client.hpp"
#include "fakes/fake_program_test.hpp"
#include "support/temp_dir.hpp"

#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace zelto::fakes {
namespace {

using namespace std::chrono_literals;
using namespace testclient;
using namespace programtest;

// Turns one scenario reply of each kind into a Reply and checks status, content type, body and,
// for streams, the event sequence and how the stream ends.
TEST(ScenarioReplyTest, EachKindBuildsItsReply) {
    struct Case {
        const char* reply;
        int status;
        std::string content_type;
        // For plain replies: the body; for streams: the events before the end, described.
        std::string body;
        std::vector<std::string> events;
        StreamEnd end = StreamEnd::Done;
    };
    // The first case shows role_chunk putting the role event ahead of the deltas. The second shows
    // finish_chunk appending its finish event after the scripted [DONE]. In the TEI case,
    // fake_embedding gives [0.1,0.2] for vector 0 and [0.2,0.3] for vector 1.
    const std::vector<Case> cases = {
        {R"({"deltas":["a","b"],"role_chunk":true,"end":"stall"})",
         200,
         "text/event-stream",
         "",
         {"role:assistant", "content:a", "content:b"},
         StreamEnd::Stall},
        {R"({"events":[{"reasoning":"r"},{"data":"x"},{"usage":true},{"done":true}],
             "finish_chunk":true,"end":"cut"})",
         200,
         "text/event-stream",
         "",
         {"reasoning:r", "raw:x", "usage", "[DONE]", "finish:stop"},
         StreamEnd::Cut},
        {R"({"content":"hi"})", 200, "application/json", "", {}},
        {R"({"error":"bad key","status":401})",
         401,
         "application/json",
         R"({"error":{"message":"bad key","type":"invalid_request_error","code":null}})",
         {}},
        {R"({"error":"down","error_type":"server_error","error_code":"x"})",
         500,
         "application/json",
         R"({"error":{"message":"down","type":"server_error","code":"x"}})",
         {}},
        {R"({"body":"<html>","content_type":"text/html","status":502})",
         502,
         "text/html",
         "<html>",
         {}},
        {R"({"json":[[1,2]]})", 200, "application/json", "[[1,2]]", {}},
        {R"({"tei_dimension":2,"count":2})", 200, "application/json", "[[0.1,0.2],[0.2,0.3]]", {}},
        {R"({"models":["a"]})",
         200,
         "application/json",
         R"({"object":"list","data":[{"id":"a","object":"model","created":1700000000,"owned_by":"fake"}]})",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        const Reply reply = reply_from_json(json::parse(c.reply));
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.content_type, c.content_type);
        // An empty expected body means the body is not compared; the plain completion case relies
        // on this.
        if (!c.body.empty()) {
            EXPECT_EQ(reply.body, c.body);
        }
        // Any reply that is not an event stream must carry no stream part, and its case ends here.
        if (c.content_type != "text/event-stream") {
            EXPECT_FALSE(reply.stream.has_value());
            continue;
        }
        ASSERT_TRUE(reply.stream.has_value());
        std::vector<std::string> described;
        for (const auto& event : reply.stream->events) {
            const std::string payload = payload_of(event);
            // The {"data":"x"} event's raw payload is labelled "raw:x" here; every other payload
            // is labelled by describe.
            described.push_back(payload == "x" ? "raw:x" : describe(payload));
        }
        EXPECT_EQ(described, c.events);
        EXPECT_EQ(reply.stream->options.end, c.end);
    }

    // The millisecond settings land in the stream options and in the reply's response delay, and
    // the scripted header follows the Cache-Control header that every stream reply starts with.
    const Reply paced =
        reply_from_json(json::parse(R"({"deltas":["a"],"delay_ms":7,"first_delay_ms":3,
            "response_delay_ms":11,"headers":{"X-Fake":"1"}})"));
    EXPECT_EQ(paced.stream->options.delay, 7ms);
    EXPECT_EQ(paced.stream->options.first_delay, 3ms);
    EXPECT_EQ(paced.response_delay, 11ms);
    EXPECT_EQ(paced.headers, (HeaderList{{"Cache-Control", "no-cache"}, {"X-Fake", "1"}}));
    EXPECT_TRUE(reply_from_json(json::parse(R"({"hang_up":true})")).hang_up);
    // The bulk reply keeps the requested content size; its deltas are produced only while sending.
    EXPECT_EQ(
        reply_from_json(json::parse(R"({"bulk_bytes":100,"delta_bytes":5})")).stream->bulk_bytes,
        100U);
}

// Each malformed reply or scenario must throw std::invalid_argument instead of being partly
// applied or silently ignored.
TEST(ScenarioReplyTest, MistakesAreReportedNotIgnored) {
    const std::vector<const char*> replies = {
        R"({"status":200})",                     // no kind
        R"({"deltas":["a"],"content":"b"})",     // two kinds
        R"({"deltas":["a"],"dealy_ms":5})",      // misspelt setting
        R"({"deltas":["a"],"end":"later"})",     // unknown end
        R"({"deltas":"a"})",                     // wrong type
        R"({"events":[{"content":"a","x":1}]})", // event with two keys
        R"({"events":[{"sparkle":"a"}]})",       // unknown event
        R"({"hang_up":false})",                  // nothing to do
        R"(["deltas"])",                         // not an object
    };
    for (const char* reply : replies) {
        SCOPED_TRACE(reply);
        EXPECT_THROW(reply_from_json(json::parse(reply)), std::invalid_argument);
    }
    // Only serves as the target that apply_scenario is handed for the bad scenarios.
    FakeOpenAIServer server;
    // The cases are an unknown top-level key, a chat list given as an object, a key of the wrong
    // type and a scenario that is not an object.
    for (const char* scenario :
         {R"({"chats":[]})", R"({"chat":{"deltas":["a"]}})", R"({"api_key":5})", R"([])"}) {
        SCOPED_TRACE(scenario);
        EXPECT_THROW(apply_scenario(server, json::parse(scenario)), std::invalid_argument);
    }
}

// Walks one scenario through the server. The request without the key gets 401 and leaves "one"
// queued. The chat queue then answers "one" before the default "always". The models queue answers
// 503 once, after which the "models" list answers with m1 and m2.
TEST(ScenarioTest, QueuesDefaultsAndKeysReachTheServer) {
    const json scenario = json::parse(R"({
        "prefix": "/p", "api_key": "k", "models": ["m1", "m2"],
        "chat": [{"content": "one"}],
        "embeddings": [{"embedding_dimension": 3}],
        "embed": [{"tei_dimension": 2}],
        "replies": {"/v1/models": [{"error": "once", "status": 503}]},
        "defaults": {"/v1/chat/completions": {"content": "always"}}
    })");
    // The prefix has to reach the constructor through scenario_options, because the server fixes
    // its paths when it starts; apply_scenario sets everything else.
    FakeOpenAIServer server(scenario_options(scenario));
    apply_scenario(server, scenario);
    EXPECT_TRUE(server.base_url().ends_with("/p/v1"));

    auto client = make_client(server.port());
    const httplib::Headers key = {{"Authorization", "Bearer k"}};
    const auto content = [](const Exchange& got) {
        return json::parse(got.body)["choices"][0]["message"]["content"].get<std::string>();
    };
    // Refused for lacking the key, so the scripted "one" is still queued for the next request.
    EXPECT_EQ(post(*client, "/p/v1/chat/completions", "{}").status, 401);
    EXPECT_EQ(content(post(*client, "/p/v1/chat/completions", "{}", key)), "one");
    EXPECT_EQ(content(post(*client, "/p/v1/chat/completions", "{}", key)), "always");
    EXPECT_EQ(exchange(*client, "GET", "/p/v1/models", "", key).status, 503);
    EXPECT_EQ(json::parse(exchange(*client, "GET", "/p/v1/models", "", key).body)["data"][1]["id"],
              "m2");
    EXPECT_EQ(json::parse(post(*client, "/p/v1/embeddings", "{}", key).body)["data"][0]["embedding"]
                  .size(),
              3U);
    EXPECT_EQ(json::parse(post(*client, "/p/embed", "{}", key).body)[0].size(), 2U);
}

// Runs the real binary with a logging flag and a scenario file, drives it over HTTP, ends it
// through its standard input and then reads the request log.
TEST(FakeOpenAIProgramTest, PrintsItsPortServesTheScenarioAndLogsRequests) {
    zelto::testing::TempDir dir;
    zelto::testing::write_text(dir / "scenario.json", R"({
        "prefix": "/openai", "api_key": "sk-1", "models": ["m1"],
        "chat": [{"deltas": ["Hi", " there"], "delay_ms": 5},
                 {"status": 401, "error": "bad key"}]})");
    Program program(FAKE_OPENAI_SERVER,
                    {"--log", (dir / "requests.jsonl").string(), (dir / "scenario.json").string()});
    // The program's first output line is its port number.
    const auto port = program.first_line(5s);
    ASSERT_TRUE(port.has_value());
    auto client = make_client(std::stoi(*port));

    const httplib::Headers key = {{"Authorization", "Bearer sk-1"}};
    // Answered 401 because the key is missing; it is still logged, which is why the log holds four
    // requests.
    EXPECT_EQ(exchange(*client, "GET", "/openai/v1/models").status, 401);
    EXPECT_EQ(
        json::parse(exchange(*client, "GET", "/openai/v1/models", "", key).body)["data"],
        json::parse(R"([{"id":"m1","object":"model","created":1700000000,"owned_by":"fake"}])"));
    // The first chat request gets the two scripted deltas, joined back into "Hi there".
    EXPECT_EQ(streamed_text(post(*client, "/openai/v1/chat/completions", STREAM_REQUEST, key).body),
              "Hi there");
    // The second chat request takes the second scripted reply, which is the error.
    const Exchange refused = post(*client, "/openai/v1/chat/completions", STREAM_REQUEST, key);
    EXPECT_EQ(refused.status, 401);
    EXPECT_EQ(json::parse(refused.body)["error"]["message"], "bad key");

    // Closing standard input makes the program stop, and a clean stop exits with status 0.
    program.close_stdin();
    EXPECT_EQ(program.exit_status(3s), 0);

    const std::vector<json> logged = read_log(dir / "requests.jsonl");
    ASSERT_EQ(logged.size(), 4U);
    EXPECT_EQ(logged[0]["method"], "GET");
    EXPECT_EQ(logged[0]["path"], "/openai/v1/models");
    // The log keeps headers as sent, so the unauthenticated request has no Authorization entry.
    EXPECT_FALSE(logged[0]["headers"].contains("Authorization"));
    EXPECT_EQ(logged[1]["headers"]["Authorization"], "Bearer sk-1");
    // Entry 2 is the first chat request; its json field holds the parsed body and its body field
    // holds the raw text.
    EXPECT_EQ(logged[2]["json"]["stream"], true);
    EXPECT_EQ(logged[2]["body"], STREAM_REQUEST);
}

TEST(FakeOpenAIProgramTest, EndsOnSignalsAndOnTheEndOfStandardInput) {
    expect_ends_on_signals_and_end_of_input(FAKE_OPENAI_SERVER);
}

TEST(FakeOpenAIProgramTest, ListensOnThePortGiven) {
    expect_listens_on_the_port_given(FAKE_OPENAI_SERVER);
}

// The misspelt key "modles" must make the program refuse the scenario without printing a port; the
// pair gives the arguments and the text tied to that refusal.
TEST(FakeOpenAIProgramTest, RefusesABadScenarioWithoutPrintingAPort) {
    zelto::testing::TempDir dir;
    zelto::testing::write_text(dir / "typo.json", R"({"chat": [{"deltas": ["a"]}], "modles": []})");
    expect_refused(FAKE_OPENAI_SERVER, {{{(dir / "typo.json").string()}, "modles"}});
}

} // namespace
} // namespace zelto::fakes
