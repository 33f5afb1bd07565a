// Scenario files and the fake_tessal_server program.

#include "fakes/fake_openai_test_client.hpp"
#include "fakes/fake_program_test.hpp"
#include "fakes/fake_tessal_scenario.hpp"
#include "support/temp_dir.hpp"

#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace zelto::fakes {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using programtest::expect_ends_on_signals_and_end_of_input;
using programtest::expect_listens_on_the_port_given;
using programtest::expect_refused;
using programtest::Program;
using programtest::read_log;
using testclient::exchange;
using testclient::make_client;
using testclient::post;

// The bytes a scripted reply streams for a request in conversation "c".
std::string streamed(const TessalReply& reply) {
    // Passing "c" through conversation_for lets a script's own setting win: a fixed
    // conversation_id replaces "c", and a null one leaves conversationId out of every event, as
    // the next test checks.
    return reply.script->wire(reply.script->conversation_for("c"));
}

// Each single-key item is turned into its own "data: ...\n\n" frames. An object event gets
// "conversationId" placed right after "event", and a non-object event such as [1] goes out as it
// is. Missing step fields become empty strings, for example "executorStatus":"", and
// waiting_for_start falls back to risk "high" and its stock reason.
TEST(TessalScenarioReplyTest, StreamItemsBuildTheirEvents) {
    struct Case {
        const char* item;
        std::string wire;
    };
    // Each wire string is only the payload part. The loop below adds the leading "data: " and the
    // trailing blank line, so the two-frame "answer" case writes the join between its frames
    // itself.
    const std::vector<Case> cases = {
        {R"({"text":"Hi"})",
         R"({"event":"text.add","conversationId":"c","content":{"text":"Hi"}})"},
        {R"({"answer":["a","b"]})",
         R"({"event":"text.add","conversationId":"c","content":{"text":"a"}})"
         "\n\ndata: "
         R"({"event":"text.add","conversationId":"c","content":{"text":"b"}})"},
        {R"({"event":{"event":"custom","x":1}})",
         R"({"event":"custom","conversationId":"c","x":1})"},
        {R"({"event":[1]})", "[1]"},
        {R"({"step":{"type":"step.cancel","name":"ls","id":"s1","step_status":"cancelled",
                     "metadata":{"timeCost":3}}})",
         R"({"event":"step.cancel","conversationId":"c","flow":{"stepName":"ls","stepId":"s1","stepStatus":"cancelled","executorStatus":""},"content":{},"metadata":{"timeCost":3}})"},
        {R"({"waiting_for_start":{"name":"rm","id":"s2"}})",
         R"({"event":"step.waiting_for_start","conversationId":"c","flow":{"stepName":"rm","stepId":"s2","stepStatus":"waiting","executorStatus":"waiting"},"content":{"risk":"high","reason":"The tool changes files"},"metadata":{}})"},
        {R"({"waiting_for_param":{"name":"cp","id":"s3","message":"m","params":{"d":null}}})",
         R"({"event":"step.waiting_for_param","conversationId":"c","flow":{"stepName":"cp","stepId":"s3","stepStatus":"param","executorStatus":"waiting"},"content":{"message":"m","params":{"d":null}},"metadata":{}})"},
        {R"({"final_stats":{"outputTokens":7}})",
         R"({"event":"executor.stop","conversationId":"c","flow":{"stepName":"FINAL","executorStatus":"success"},"metadata":{"outputTokens":7}})"},
        {R"({"done":true})", "[DONE]"},
        {R"({"error":true})", "[ERROR]"},
        {R"({"sensitive":true})", "[SENSITIVE]"},
        {R"({"heartbeat":true})", R"({"event": "heartbeat"})"},
        {R"({"data":"raw"})", "raw"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item);
        // A fresh script for each case keeps one case's items out of the next case's bytes.
        ChatScript script;
        add_chat_item(script, json::parse(c.item));
        EXPECT_EQ(script.wire(std::string("c")), "data: " + c.wire + "\n\n");
    }

    // These items do not map to one frame each. mcp_step expands into three events (init, input,
    // output) and mcp_step_after_answer into two (input, output), so the first five kinds are
    // Event. Pause, verbatim bytes and the three endings are each recorded as their own kind, in
    // the order they were added.
    ChatScript script;
    add_chat_item(script, json::parse(R"({"mcp_step":{"name":"ls","id":"s1"}})"));
    add_chat_item(script, json::parse(R"({"mcp_step_after_answer":{"name":"ls","id":"s1"}})"));
    add_chat_item(script, json::parse(R"({"pause_ms":25})"));
    add_chat_item(script, json::parse(R"({"verbatim":"x"})"));
    for (const char* ending : {R"({"until_stop":true})", R"({"drop":true})", R"({"stall":true})"})
        add_chat_item(script, json::parse(ending));
    using Kind = ChatScript::Item::Kind;
    std::vector<Kind> kinds;
    std::vector<std::string> types;
    for (const auto& item : script.items()) {
        kinds.push_back(item.kind);
        // Only Event items carry an event object whose "event" type can be read. Reading it from
        // the other kinds would not give a type.
        if (item.kind == Kind::Event) types.push_back(item.event["event"]);
    }
    EXPECT_EQ(kinds, (std::vector<Kind>{Kind::Event, Kind::Event, Kind::Event, Kind::Event,
                                        Kind::Event, Kind::Pause, Kind::Bytes, Kind::UntilStop,
                                        Kind::Drop, Kind::Stall}));
    EXPECT_EQ(types, (std::vector<std::string>{"step.init", "step.input", "step.output",
                                               "step.input", "step.output"}));
    // Index 5 is the pause because the two MCP items take up indices 0 to 4.
    EXPECT_EQ(script.items()[5].pause, 25ms);
}

// An "events" reply builds a ChatScript and keeps the plain part for the HTTP status, content type
// and delay. The other kinds build only a plain Reply, with no script.
TEST(TessalScenarioReplyTest, EachReplyKindBuildsItsReply) {
    // Here pace_ms goes to the script and response_delay_ms goes to the plain part. Both are whole
    // milliseconds.
    const TessalReply stream = tessal_reply_from_json(json::parse(
        R"({"events":[{"text":"a"}],"conversation_id":"fixed","pace_ms":7,"response_delay_ms":3})"));
    ASSERT_TRUE(stream.script.has_value());
    EXPECT_EQ(stream.plain.status, 200);
    EXPECT_EQ(stream.plain.content_type, "text/event-stream");
    EXPECT_EQ(stream.script->pace_interval(), 7ms);
    EXPECT_EQ(stream.plain.response_delay, 3ms);
    EXPECT_EQ(streamed(stream),
              R"(data: {"event":"text.add","conversationId":"fixed","content":{"text":"a"}})"
              "\n\n");
    // A null conversation_id removes conversationId from every event. By contrast, leaving the key
    // out would let the request's "c" through.
    const TessalReply anonymous =
        tessal_reply_from_json(json::parse(R"({"events":[{"text":"a"}],"conversation_id":null})"));
    EXPECT_EQ(streamed(anonymous), R"(data: {"event":"text.add","content":{"text":"a"}})"
                                   "\n\n");

    struct Case {
        const char* reply;
        int status;
        std::string content_type;
        std::string body;
    };
    // result and failure are wrapped in the code/message/result envelope, and failure uses status
    // 500 unless "status" is given. json sends its value untouched, and body sends raw text, here
    // with its status and content type overridden.
    const std::vector<Case> cases = {
        {R"({"result":{"token":"t"}})", 200, "application/json",
         R"({"code":200,"message":"success","result":{"token":"t"}})"},
        {R"({"failure":"busy"})", 500, "application/json",
         R"({"code":500,"message":"busy","result":null})"},
        {R"({"failure":"nope","status":403})", 403, "application/json",
         R"({"code":403,"message":"nope","result":null})"},
        {R"({"json":{"code":"200"},"status":201})", 201, "application/json", R"({"code":"200"})"},
        {R"({"body":"busy","status":503,"content_type":"text/html"})", 503, "text/html", "busy"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        const TessalReply reply = tessal_reply_from_json(json::parse(c.reply));
        EXPECT_FALSE(reply.script.has_value());
        EXPECT_EQ(reply.plain.status, c.status);
        EXPECT_EQ(reply.plain.content_type, c.content_type);
        EXPECT_EQ(reply.plain.body, c.body);
    }
    // hang_up has no body or status to check. Only its flag shows that the connection is to be
    // closed.
    EXPECT_TRUE(tessal_reply_from_json(json::parse(R"({"hang_up":true})")).plain.hang_up);
}

TEST(TessalScenarioReplyTest, MistakesAreReportedNotIgnored) {
    // Type errors from the JSON library, such as {"text":5}, are caught and thrown again as
    // std::invalid_argument. That is why a single exception type is expected for every entry here.
    const std::vector<const char*> replies = {
        R"({"status":200})",                          // no kind
        R"({"events":[],"result":{}})",               // two kinds
        R"({"events":[],"pace":5})",                  // misspelt setting
        R"({"result":{},"conversation_id":"c"})",     // stream setting on a plain reply
        R"({"events":{"text":"a"}})",                 // not a list
        R"({"events":[{"text":"a","done":true}]})",   // item with two keys
        R"({"events":[{"sparkle":"a"}]})",            // unknown item
        R"({"events":[{"text":5}]})",                 // wrong type
        R"({"events":[{"done":false}]})",             // flag that is not true
        R"({"events":[{"mcp_step":{"name":"ls"}}]})", // missing id
        R"({"events":[{"final_stats":[1]}]})",        // metadata not an object
        R"({"hang_up":false})",                       // nothing to do
        R"(["events"])",                              // not an object
    };
    for (const char* reply : replies) {
        SCOPED_TRACE(reply);
        EXPECT_THROW(tessal_reply_from_json(json::parse(reply)), std::invalid_argument);
    }
    // Scenario-level mistakes: an unknown key, "chat" given an object instead of a list, wrongly
    // typed values, a catalogue that is not a list, an incomplete model, and a top-level array.
    FakeTessalServer server;
    for (const char* scenario :
         {R"({"chats":[]})", R"({"chat":{"events":[]}})", R"({"token":5})", R"({"user":"u"})",
          R"({"agents":{"a":1}})", R"({"models":[{"provider":"x","ctxLength":1}]})", R"([])"}) {
        SCOPED_TRACE(scenario);
        EXPECT_THROW(apply_tessal_scenario(server, json::parse(scenario)), std::invalid_argument);
    }
}

TEST(TessalScenarioTest, StateQueuesAndDefaultsReachTheServer) {
    // page_size 2 puts only the third agent, "coder", on page 2. The string agents are expanded
    // into full entries, while the object agent is kept exactly as written.
    const json scenario = json::parse(R"({
        "token": "t1", "login_token": "t2", "login_user": "alice", "user_requires_login": true,
        "user": {"userId": "u1", "userName": "Alice", "isAdmin": false, "autoExecute": true},
        "admin": true, "page_size": 2,
        "agents": ["writer", {"appId": "x", "name": ""}, "coder"],
        "mcp_services": ["git"],
        "models": [{"provider": "openai", "ctxLength": 8192, "id": "m1"}],
        "chat": [{"events": [{"text": "first"}, {"done": true}]}],
        "mcp_continuations": [{"events": [{"text": "resumed"}, {"done": true}]}],
        "replies": {"/api/stop": [{"failure": "busy"}]},
        "defaults": {"/api/chat": {"failure": "always", "status": 429}}
    })");
    FakeTessalServer server;
    apply_tessal_scenario(server, scenario);
    // "admin": true overrides "isAdmin": false from "user". It holds because apply_tessal_scenario
    // applies "admin" after every other key.
    EXPECT_EQ(server.user()["isAdmin"], true);
    EXPECT_EQ(server.models().at(0)["id"], "m1");
    EXPECT_EQ(server.mcp_services().at(0), tessal::mcp_service("git", "git"));

    auto client = make_client(server.port());
    const httplib::Headers t1 = {{"Authorization", "Bearer t1"}};
    const httplib::Headers t2 = {{"Authorization", "Bearer t2"}};
    // With user_requires_login set, /api/user refuses the plain token t1 and accepts only the
    // login token t2, which /api/auth/login hands out to the X-Remote-User "alice". Any other
    // remote user gets 403.
    EXPECT_EQ(exchange(*client, "GET", "/api/app", "").status, 401);
    EXPECT_EQ(exchange(*client, "GET", "/api/user", "", t1).status, 401);
    EXPECT_EQ(exchange(*client, "GET", "/api/auth/login", "", {{"X-Remote-User", "bob"}}).status,
              403);
    EXPECT_EQ(
        json::parse(exchange(*client, "GET", "/api/auth/login", "", {{"X-Remote-User", "alice"}})
                        .body)["result"]["token"],
        "t2");
    EXPECT_EQ(json::parse(exchange(*client, "GET", "/api/user", "", t2).body)["result"]["userName"],
              "Alice");
    const json page = json::parse(exchange(*client, "GET", "/api/app?page=2", "", t1).body);
    EXPECT_EQ(page["result"]["applications"][0]["appId"], "coder");
    EXPECT_EQ(page["result"]["totalApps"], 3);

    // The answer (empty question, conversationId and app params) takes the queued MCP continuation
    // even though "first" was queued on /api/chat earlier. The question that follows then gets
    // "first", and the third chat finds its queue empty, so the 429 default answers it.
    const std::string answer = R"({"question":"","conversationId":"c1","app":{"appId":"a",
        "flowId":"","params":{"confirm":true}}})";
    EXPECT_NE(post(*client, "/api/chat", answer, t1).body.find("resumed"), std::string::npos);
    EXPECT_NE(post(*client, "/api/chat", R"({"question":"q"})", t1).body.find("first"),
              std::string::npos);
    EXPECT_EQ(post(*client, "/api/chat", R"({"question":"q"})", t1).status, 429);
    // The queued stop failure is used once, after which the server's own stop reply answers with
    // 200.
    EXPECT_EQ(post(*client, "/api/stop", "", t1).status, 500);
    EXPECT_EQ(post(*client, "/api/stop", "", t1).status, 200);
}

TEST(FakeTessalProgramTest, PrintsItsPortServesTheScenarioAndLogsRequests) {
    zelto::testing::TempDir dir;
    // "chat": a waiting step that the answer below completes through the continuation "Removed.".
    zelto::testing::write_text(dir / "scenario.json", R"({
        "token": "t1", "agents": ["writer"],
        "chat": [{"events": [{"waiting_for_start": {"name": "rm", "id": "s1"}},
                             {"done": true}]}],
        "mcp_continuations": [{"events": [{"text": "Removed."}, {"done": true}]}]})");
    // The first line the program writes is its port. The --log file receives one JSON object per
    // request.
    Program program(FAKE_TESSAL_SERVER,
                    {"--log", (dir / "requests.jsonl").string(), (dir / "scenario.json").string()});
    const auto port = program.first_line(5s);
    ASSERT_TRUE(port.has_value());
    auto client = make_client(std::stoi(*port));

    const httplib::Headers token = {{"Authorization", "Bearer t1"}};
    EXPECT_EQ(exchange(*client, "GET", "/api/app?page=1").status, 401);
    EXPECT_EQ(json::parse(exchange(*client, "GET", "/api/app?page=1", "", token)
                              .body)["result"]["applications"][0]["appId"],
              "writer");
    // The server opens "fake-conv-1" for the first chat that names no conversation. The answer
    // below must name that same id.
    const std::string waiting = post(*client, "/api/chat", R"({"question":"rm x"})", token).body;
    EXPECT_NE(waiting.find(R"("event":"step.waiting_for_start","conversationId":"fake-conv-1")"),
              std::string::npos)
        << waiting;
    const std::string answer = R"({"question":"","conversationId":"fake-conv-1",
        "app":{"appId":"writer","flowId":"","params":{"confirm":true}}})";
    EXPECT_NE(post(*client, "/api/chat", answer, token).body.find("Removed."), std::string::npos);

    // Closing standard input is what ends the program, and a clean exit status is 0.
    program.close_stdin();
    EXPECT_EQ(program.exit_status(3s), 0);

    const std::vector<json> logged = read_log(dir / "requests.jsonl");
    // All four requests are logged in order, including the refused one. Only that first request
    // lacks the Authorization header, the query is a name-to-value object, and "json" holds the
    // parsed POST body.
    ASSERT_EQ(logged.size(), 4U);
    EXPECT_EQ(logged[0]["path"], "/api/app");
    EXPECT_EQ(logged[0]["query"], json({{"page", "1"}}));
    EXPECT_FALSE(logged[0]["headers"].contains("Authorization"));
    EXPECT_EQ(logged[1]["headers"]["Authorization"], "Bearer t1");
    EXPECT_EQ(logged[3]["method"], "POST");
    EXPECT_EQ(logged[3]["json"]["app"]["params"], json({{"confirm", true}}));
}

TEST(FakeTessalProgramTest, EndsOnSignalsAndOnTheEndOfStandardInput) {
    expect_ends_on_signals_and_end_of_input(FAKE_TESSAL_SERVER);
}

TEST(FakeTessalProgramTest, ListensOnThePortGiven) {
    expect_listens_on_the_port_given(FAKE_TESSAL_SERVER);
}

// "chat": [] is valid, so the misspelt "agnets" is the only fault. expect_refused receives the
// program's arguments paired with the text "agnets".
TEST(FakeTessalProgramTest, RefusesABadScenarioWithoutPrintingAPort) {
    zelto::testing::TempDir dir;
    zelto::testing::write_text(dir / "typo.json", R"({"chat": [], "agnets": []})");
    expect_refused(FAKE_TESSAL_SERVER, {{{(dir / "typo.json").string()}, "agnets"}});
}

} // namespace
} // namespace zelto::fakes
