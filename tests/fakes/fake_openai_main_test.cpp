// Scenario files and the fake_openai_server program.

#include "fakes/fake_openai_scenario.hpp"
#include "fakes/fake_openai_test_client.hpp"
#include "support/temp_dir.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace zelto::fakes {
namespace {

using namespace std::chrono_literals;
using namespace testclient;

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
        if (!c.body.empty()) {
            EXPECT_EQ(reply.body, c.body);
        }
        if (c.content_type != "text/event-stream") {
            EXPECT_FALSE(reply.stream.has_value());
            continue;
        }
        ASSERT_TRUE(reply.stream.has_value());
        std::vector<std::string> described;
        for (const auto& event : reply.stream->events) {
            const std::string payload = payload_of(event);
            described.push_back(payload == "x" ? "raw:x" : describe(payload));
        }
        EXPECT_EQ(described, c.events);
        EXPECT_EQ(reply.stream->options.end, c.end);
    }

    const Reply paced =
        reply_from_json(json::parse(R"({"deltas":["a"],"delay_ms":7,"first_delay_ms":3,
            "response_delay_ms":11,"headers":{"X-Fake":"1"}})"));
    EXPECT_EQ(paced.stream->options.delay, 7ms);
    EXPECT_EQ(paced.stream->options.first_delay, 3ms);
    EXPECT_EQ(paced.response_delay, 11ms);
    EXPECT_EQ(paced.headers, (HeaderList{{"Cache-Control", "no-cache"}, {"X-Fake", "1"}}));
    EXPECT_TRUE(reply_from_json(json::parse(R"({"hang_up":true})")).hang_up);
    EXPECT_EQ(
        reply_from_json(json::parse(R"({"bulk_bytes":100,"delta_bytes":5})")).stream->bulk_bytes,
        100U);
}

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
    FakeOpenAIServer server;
    for (const char* scenario :
         {R"({"chats":[]})", R"({"chat":{"deltas":["a"]}})", R"({"api_key":5})", R"([])"}) {
        SCOPED_TRACE(scenario);
        EXPECT_THROW(apply_scenario(server, json::parse(scenario)), std::invalid_argument);
    }
}

TEST(ScenarioTest, QueuesDefaultsAndKeysReachTheServer) {
    const json scenario = json::parse(R"({
        "prefix": "/p", "api_key": "k", "models": ["m1", "m2"],
        "chat": [{"content": "one"}],
        "embeddings": [{"embedding_dimension": 3}],
        "embed": [{"tei_dimension": 2}],
        "replies": {"/v1/models": [{"error": "once", "status": 503}]},
        "defaults": {"/v1/chat/completions": {"content": "always"}}
    })");
    FakeOpenAIServer server(scenario_options(scenario));
    apply_scenario(server, scenario);
    EXPECT_TRUE(server.base_url().ends_with("/p/v1"));

    auto client = make_client(server.port());
    const httplib::Headers key = {{"Authorization", "Bearer k"}};
    const auto content = [](const Exchange& got) {
        return json::parse(got.body)["choices"][0]["message"]["content"].get<std::string>();
    };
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

// fake_openai_server as a child process with pipes on its standard streams.
class Program {
public:
    explicit Program(const std::vector<std::string>& arguments) {
        int in[2], out[2], err[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 ||
            ::pipe2(err, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
        std::vector<std::string> all = {FAKE_OPENAI_SERVER};
        all.insert(all.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (auto& argument : all)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        const int failed = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        ::close(err[1]);
        stdin_ = in[1];
        stdout_ = out[0];
        stderr_ = err[0];
        if (failed != 0) throw std::runtime_error("posix_spawn");
    }

    ~Program() {
        if (pid_ > 0 && !exit_status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        for (int fd : {stdin_, stdout_, stderr_}) {
            if (fd >= 0) ::close(fd);
        }
    }

    // The first line of standard output, or nothing when none comes in time.
    std::optional<std::string> first_line(std::chrono::milliseconds timeout) {
        std::string line;
        const auto deadline = Clock::now() + timeout;
        while (Clock::now() < deadline) {
            pollfd fd{stdout_, POLLIN, 0};
            if (::poll(&fd, 1, 50) <= 0) continue;
            char c;
            if (::read(stdout_, &c, 1) != 1) return std::nullopt;
            if (c == '\n') return line;
            line += c;
        }
        return std::nullopt;
    }

    std::string all_stderr() {
        std::string text;
        char buffer[512];
        ssize_t n;
        while ((n = ::read(stderr_, buffer, sizeof buffer)) > 0)
            text.append(buffer, n);
        return text;
    }

    void close_stdin() {
        ::close(stdin_);
        stdin_ = -1;
    }

    void signal(int number) { ::kill(pid_, number); }

    // The exit status, or nothing when the program is still running after `timeout`.
    std::optional<int> exit_status(std::chrono::milliseconds timeout) {
        const auto deadline = Clock::now() + timeout;
        while (!exit_status_) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            } else if (Clock::now() >= deadline) {
                return std::nullopt;
            } else {
                std::this_thread::sleep_for(10ms);
            }
        }
        return exit_status_;
    }

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
    int stderr_ = -1;
    std::optional<int> exit_status_;
};

TEST(FakeOpenAIProgramTest, PrintsItsPortServesTheScenarioAndLogsRequests) {
    zelto::testing::TempDir dir;
    zelto::testing::write_text(dir / "scenario.json", R"({
        "prefix": "/openai", "api_key": "sk-1", "models": ["m1"],
        "chat": [{"deltas": ["Hi", " there"], "delay_ms": 5},
                 {"status": 401, "error": "bad key"}]})");
    Program program({"--log", (dir / "requests.jsonl").string(), (dir / "scenario.json").string()});
    const auto port = program.first_line(5s);
    ASSERT_TRUE(port.has_value());
    auto client = make_client(std::stoi(*port));

    const httplib::Headers key = {{"Authorization", "Bearer sk-1"}};
    EXPECT_EQ(exchange(*client, "GET", "/openai/v1/models").status, 401);
    EXPECT_EQ(
        json::parse(exchange(*client, "GET", "/openai/v1/models", "", key).body)["data"],
        json::parse(R"([{"id":"m1","object":"model","created":1700000000,"owned_by":"fake"}])"));
    EXPECT_EQ(streamed_text(post(*client, "/openai/v1/chat/completions", STREAM_REQUEST, key).body),
              "Hi there");
    const Exchange refused = post(*client, "/openai/v1/chat/completions", STREAM_REQUEST, key);
    EXPECT_EQ(refused.status, 401);
    EXPECT_EQ(json::parse(refused.body)["error"]["message"], "bad key");

    program.close_stdin();
    EXPECT_EQ(program.exit_status(3s), 0);

    std::vector<json> logged;
    std::istringstream lines(zelto::testing::read_text(dir / "requests.jsonl"));
    for (std::string line; std::getline(lines, line);)
        logged.push_back(json::parse(line));
    ASSERT_EQ(logged.size(), 4U);
    EXPECT_EQ(logged[0]["method"], "GET");
    EXPECT_EQ(logged[0]["path"], "/openai/v1/models");
    EXPECT_FALSE(logged[0]["headers"].contains("Authorization"));
    EXPECT_EQ(logged[1]["headers"]["Authorization"], "Bearer sk-1");
    EXPECT_EQ(logged[2]["json"]["stream"], true);
    EXPECT_EQ(logged[2]["body"], STREAM_REQUEST);
}

TEST(FakeOpenAIProgramTest, EndsOnSignalsAndOnTheEndOfStandardInput) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        bool close_stdin;
        int signal;
    };
    const std::vector<Case> cases = {
        {"SIGTERM", {}, false, SIGTERM},
        {"SIGINT", {}, false, SIGINT},
        {"end of input", {}, true, 0},
        {"end of input ignored with --no-stdin", {"--no-stdin"}, true, SIGTERM},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Program program(c.arguments);
        ASSERT_TRUE(program.first_line(5s).has_value());
        if (c.close_stdin) program.close_stdin();
        if (c.signal != 0) {
            // Still serving until the signal comes.
            EXPECT_FALSE(program.exit_status(100ms).has_value());
            program.signal(c.signal);
        }
        EXPECT_EQ(program.exit_status(3s), 0);
    }
}

TEST(FakeOpenAIProgramTest, RefusesABadScenarioWithoutPrintingAPort) {
    zelto::testing::TempDir dir;
    zelto::testing::write_text(dir / "typo.json", R"({"chat": [{"deltas": ["a"]}], "modles": []})");
    zelto::testing::write_text(dir / "broken.json", R"({"chat": [)");
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{(dir / "typo.json").string()}, "modles"},
        {{(dir / "broken.json").string()}, "parse"},
        {{(dir / "missing.json").string()}, "missing.json"},
        {{"--frobnicate"}, "usage"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.front());
        Program program(c.arguments);
        EXPECT_EQ(program.exit_status(3s), 2);
        EXPECT_FALSE(program.first_line(100ms).has_value());
        EXPECT_NE(program.all_stderr().find(c.message), std::string::npos);
    }
}

} // namespace
} // namespace zelto::fakes
