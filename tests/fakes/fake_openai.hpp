#pragma once

// A scriptable OpenAI-compatible HTTP server on 127.0.0.1 for integration tests, end-to-end
// tests and benchmarks. It serves, under an optional prefix:
//
//   POST /v1/chat/completions  streamed ("stream": true) and plain chat completions
//   GET  /v1/models            the model list
//   POST /v1/embeddings        OpenAI embeddings
//   POST /embed                text-embeddings-inference embeddings
//
// Each path has a queue of scripted replies: the n-th request gets the n-th queued reply.
// When the queue is empty the path's default answers (set_default / set_responder), else a
// built-in one: for chat, "Hello from fake" (streamed in three deltas when the request asks
// for a stream); for models, ["fake-model"]; for embeddings, one 8-number vector per input.
// Any other path may be scripted too; unscripted unknown paths get 404 in the OpenAI error form.
//
//     FakeOpenAIServer server;
//     server.reply_stream({"Hel", "lo"}, {.delay = 20ms});
//     server.reply_error(401, "bad key");
//     run_client(server.base_url());                      // "http://127.0.0.1:PORT/v1"
//     ASSERT_TRUE(server.wait_for_requests(2, 5s));
//     EXPECT_EQ(server.requests_to(CHAT_PATH)[0].json->at("stream"), true);

#include "fakes/fake_openai_reply.hpp"
#include "fakes/fake_recording.hpp"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelto::fakes {

inline constexpr std::string_view CHAT_PATH = "/v1/chat/completions";
inline constexpr std::string_view MODELS_PATH = "/v1/models";
// Not a path of its own: scripted replies here answer the chat requests that ask for no
// stream (a client's connection check) before CHAT_PATH's do.
inline constexpr std::string_view CHECK_PATH = "/v1/chat/completions (check)";
inline constexpr std::string_view EMBEDDINGS_PATH = "/v1/embeddings";
inline constexpr std::string_view EMBED_PATH = "/embed";

struct RecordedRequest {
    std::string method;
    // The path as received, prefix included, without the query.
    std::string path;
    // The request target as received, query included.
    std::string target;
    // As the client sent them, sorted by name.
    HeaderList headers;
    std::string body;
    // The body parsed as JSON, when it is JSON.
    std::optional<nlohmann::json> json;
    std::chrono::steady_clock::time_point time;

    // The first value of a header (name compared without case), or "" when absent.
    std::string header(std::string_view name) const;
    bool has_header(std::string_view name) const;
};

// Computes the reply to a request when a path's queue is empty.
using Responder = std::function<Reply(const RecordedRequest&)>;

class FakeOpenAIServer : public RequestRecorder<RecordedRequest> {
public:
    struct Options {
        // Served before every path, e.g. "/openai" for "http://127.0.0.1:PORT/openai/v1".
        std::string prefix;
        // 0: a free port the system chooses.
        int port = 0;
    };

    // Starts listening at once, on a free port, with its own threads.
    FakeOpenAIServer();
    explicit FakeOpenAIServer(Options options);
    // Stops the server: see stop().
    ~FakeOpenAIServer();
    FakeOpenAIServer(const FakeOpenAIServer&) = delete;
    FakeOpenAIServer& operator=(const FakeOpenAIServer&) = delete;

    int port() const;
    // "http://127.0.0.1:PORT" followed by the prefix.
    std::string root_url() const;
    // root_url() followed by "/v1": what an OpenAI client is configured with.
    std::string base_url() const;

    // Closes every connection, ending streams in flight (stalled ones included) without their
    // end, and joins every thread. Returns within a few milliseconds. Idempotent.
    void stop();

    // Scripting. `path` is relative to the prefix (CHAT_PATH, EMBED_PATH, "/v1/other", ...).
    // Queued replies answer any method; built-in defaults check it.
    void push(std::string_view path, Reply reply);
    // Answers every request to `path` that finds the queue empty.
    void set_default(std::string_view path, Reply reply);
    void set_responder(std::string_view path, Responder responder);
    // Empties the path's queue and forgets its default.
    void clear_script(std::string_view path);

    // Shorthands that queue a reply for the chat path.
    void reply_stream(const std::vector<std::string>& deltas, StreamOptions options = {});
    void reply_completion(std::string_view content);
    void reply_json(int status, std::string body, std::string content_type = "application/json");
    void reply_error(int status, std::string_view message);
    void reply_raw(int status, std::string text, std::string content_type);
    // Every model-list request that finds its queue empty gets these ids.
    void set_models(const std::vector<std::string>& ids);

    // From now on every request without "Authorization: Bearer <key>" gets 401 in the OpenAI
    // error form (code "invalid_api_key") and takes no scripted reply. An empty key turns the
    // check off.
    void require_api_key(std::string key);

    // Recording: see RequestRecorder; paths there are relative to the prefix.

    // TCP connections accepted so far: fewer than requests when the client reuses them.
    std::size_t connections_accepted() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace zelto::fakes
