#pragma once

// A scriptable fake of the Kelvane framework server (its Tessal HTTP API) on 127.0.0.1, for
// the framework client's integration tests and the terminal's end-to-end tests. It serves:
//
//   POST   /api/chat          a server-sent event stream from a ChatScript
//   POST   /api/stop          stops the user's run: wakes streams waiting in until_stop()
//   GET    /api/app           agent catalogue, paged by "page" (1-based, 16 a page)
//   GET    /api/mcp           MCP-service catalogue, paged by "page", filtered by "keyword"
//   POST   /api/mcp/{id}      {"active": bool, "mcpEnv": {...}} (de)activates a service
//   GET    /api/user          the user record; POST /api/user {"autoExecute": bool}
//   GET    /api/auth/login    needs "X-Remote-User"; hands out a token
//   GET    /api/llm/provider  the model list        (everybody)
//   PUT    /api/llm           create or update       (administrators, as every call below)
//   DELETE /api/llm?llmId=    delete
//   GET    /api/llm/config?llmId=   one model's configuration
//   PUT    /api/llm/setting   the global function and embedding models
//
// Answers are the framework's envelope {"code", "message", "result"}; failures carry the
// HTTP status as "code" too. Order of decisions for a request: the token check
// (require_token), the login gate of GET /api/user (require_login_for_user), the path's
// scripted replies (push, set_default, set_responder), then the built-in framework above.
//
// A chat request without "conversationId" opens a new conversation "fake-conv-N"; the
// events of its stream carry that id (see ChatScript). A chat request whose "question" is
// empty is an MCP answer: it takes the next push_mcp_continuation reply first, and its
// "app"."params" is kept in mcp_answers().
//
//     FakeTessalServer server;
//     server.push_chat(ChatScript::confirmation_request("rm", "s1"));
//     server.push_mcp_continuation(ChatScript::continuation("rm", "s1", {"Removed."}));
//     run_client(server.base_url());
//     ASSERT_TRUE(server.wait_for_requests(2, 5s, TESSAL_CHAT_PATH));
//     EXPECT_EQ(server.mcp_answers().at(0), json({{"confirm", true}}));

#include "fakes/fake_tessal_events.hpp"
#include "fakes/fake_tessal_framework.hpp"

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

// Computes the reply to a request when a path's queue is empty.
using TessalResponder = std::function<TessalReply(const TessalRequest&)>;

class FakeTessalServer : public RequestRecorder<TessalRequest> {
public:
    // Starts listening at once, on `port` (0: a free one), with its own threads.
    explicit FakeTessalServer(int port = 0);
    // Stops the server: see stop().
    ~FakeTessalServer();
    FakeTessalServer(const FakeTessalServer&) = delete;
    FakeTessalServer& operator=(const FakeTessalServer&) = delete;

    int port() const;
    // "http://127.0.0.1:PORT": what the framework client is configured with.
    std::string base_url() const;

    // Closes every connection, ending streams in flight (stalled ones included) without
    // their end, and joins every thread. Returns within a few milliseconds. Idempotent.
    void stop();

    // Scripting of any path (exact, without query), ahead of the built-in framework.
    // Queued replies answer any method.
    void push(std::string_view path, TessalReply reply);
    void set_default(std::string_view path, TessalReply reply);
    void set_responder(std::string_view path, TessalResponder responder);
    // Empties the path's queue and forgets its default.
    void clear_script(std::string_view path);

    // The chat. Without scripted replies a chat gets "Hello from fake" in three text events
    // and [DONE]; an MCP answer gets "Done after your answer" and [DONE].
    void push_chat(TessalReply reply);
    // Answers the next chat request that is an MCP answer (empty "question").
    void push_mcp_continuation(TessalReply reply);
    // "app"."params" of every MCP answer received (null when the request had none), in
    // order, refused ones included; clear_requests() forgets them too.
    std::vector<nlohmann::json> mcp_answers() const;
    // The conversations the fake opened, in order.
    std::vector<std::string> conversations() const;

    // Catalogues: entries as served (tessal::agent, tessal::mcp_service, or anything else to
    // test the client's checks), page by page.
    void set_agents(std::vector<nlohmann::json> entries);
    void set_mcp_services(std::vector<nlohmann::json> entries);
    // The services with their activation state as changed by POST /api/mcp/{id}.
    std::vector<nlohmann::json> mcp_services() const;
    void set_page_size(std::size_t size);

    // User record and login.
    void set_user(nlohmann::json record);
    nlohmann::json user() const;
    void set_admin(bool admin);
    // GET /api/user answers 401 until a login succeeded.
    void require_login_for_user(bool required = true);
    // The token the login hands out (default TESSAL_LOGIN_TOKEN); nothing: a successful
    // answer without "token".
    void set_login_token(std::optional<std::string> token);
    // Only this X-Remote-User may log in (403 otherwise); empty: anybody.
    void set_login_user(std::string name);
    std::size_t logins() const;
    // From now on every request but the login needs "Authorization: Bearer <token>", with
    // this token or one the login handed out since; 401 otherwise. Empty: no check.
    void require_token(std::string token);

    // Model store. `config` in the form of a PUT /api/llm body; without "id" one is made up.
    // Returns the id; throws std::invalid_argument for a configuration the server refuses.
    std::string add_model(const nlohmann::ordered_json& config);
    // The stored configurations, each with its "id", in order of creation.
    std::vector<nlohmann::ordered_json> models() const;
    nlohmann::ordered_json global_setting() const;

    // Recording: see RequestRecorder; clear_requests() forgets mcp_answers() too.

    // TCP connections accepted so far: fewer than requests when the client reuses them.
    std::size_t connections_accepted() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace zelto::fakes
