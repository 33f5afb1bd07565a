// The fake framework server apart from the chat stream: catalogues and their paging, user
// record, login and token check, the model store, scripting ahead of the built-in answers,
// and the record of requests.

#include "fakes/fake_openai_test_client.hpp"
#include "fakes/fake_tessal.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace zelto::fakes {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testclient::Exchange;
using testclient::exchange;
using testclient::make_client;

// Each test gets a fresh FakeTessalServer with its built-in defaults, so state changed in one test
// never leaks into another; the client is made only when a test first talks to the server.
class FakeTessalFrameworkTest : public ::testing::Test {
protected:
    // The client is built on first use from the server's port and then kept, so every call in a
    // test goes over one client; the last test relies on this when it expects a single accepted
    // connection.
    httplib::Client& client() {
        if (!client_) client_ = make_client(server_.port());
        return *client_;
    }

    // Thin wrapper over exchange that returns status, body and transport error without judging
    // them, for tests that expect non-envelope or broken answers.
    Exchange call(const std::string& method, const std::string& target,
                  const std::string& body = "", httplib::Headers headers = {}) {
        return exchange(client(), method, target, body, std::move(headers));
    }

    // The body of a 200 answer, which must be the success envelope; its "result".
    json result_of(const std::string& method, const std::string& target,
                   const std::string& body = "", httplib::Headers headers = {}) {
        // Expectations rather than assertions are used so that a wrong status or envelope is
        // reported and the test still goes on with whatever "result" holds, null when the key is
        // absent.
        const Exchange got = call(method, target, body, std::move(headers));
        EXPECT_EQ(got.status, 200) << method << " " << target << ": " << got.body;
        const json parsed = json::parse(got.body, nullptr, false);
        EXPECT_EQ(parsed.value("code", json()), 200) << got.body;
        EXPECT_EQ(parsed.value("message", json()), "success") << got.body;
        return parsed.value("result", json());
    }

    // The status of a failure, checked to carry the envelope with the same code.
    int failure_status(const std::string& method, const std::string& target,
                       const std::string& body = "", httplib::Headers headers = {}) {
        // Failures must use the same envelope as successes: the "code" field mirrors the HTTP
        // status and "result" is present but null.
        const Exchange got = call(method, target, body, std::move(headers));
        const json parsed = json::parse(got.body, nullptr, false);
        EXPECT_EQ(parsed.value("code", json()), got.status) << got.body;
        EXPECT_TRUE(parsed.contains("result") && parsed["result"].is_null()) << got.body;
        return got.status;
    }

    FakeTessalServer server_;
    std::unique_ptr<httplib::Client> client_;
};

// Agents are numbered from 1, so entry i has id "app-i"; a count of 0 gives an empty catalogue.
std::vector<json> numbered_agents(std::size_t count) {
    std::vector<json> agents;
    for (std::size_t i = 1; i <= count; ++i) {
        agents.push_back(tessal::agent("app-" + std::to_string(i), "Agent " + std::to_string(i)));
    }
    return agents;
}

// at() throws when an entry lacks the key, which fails the calling test rather than silently
// skipping the entry.
std::vector<std::string> ids_of(const json& entries, const char* key) {
    std::vector<std::string> ids;
    for (const auto& entry : entries)
        ids.push_back(entry.at(key).get<std::string>());
    return ids;
}

// With 16 per page, page p starts at agent 16*(p-1)+1; for 19 agents page 2 starts at app-17 and
// holds 19-16=3 entries, and page 3 starts past the end, so it is empty but still reports
// currentPage 3.
TEST_F(FakeTessalFrameworkTest, AgentCataloguePagesByTheRequestedPageNumber) {
    struct Case {
        std::size_t agents;
        std::string query;
        std::size_t first; // number of the first agent on the page, 0 when none
        std::size_t count;
        int current_page;
    };
    // The empty query falls back to page 1; 40 agents on page 3 gives app-33 through app-40, 8
    // entries; totalApps is always the whole catalogue, not the page length.
    const std::vector<Case> cases = {
        {19, "?page=1", 1, 16, 1}, {19, "?page=2", 17, 3, 2}, {19, "?page=3", 0, 0, 3},
        {16, "?page=2", 0, 0, 2},  {0, "?page=1", 0, 0, 1},   {19, "", 1, 16, 1},
        {40, "?page=3", 33, 8, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.agents) + " agents, " + c.query);
        server_.set_agents(numbered_agents(c.agents));
        const json result = result_of("GET", "/api/app" + c.query);
        const json& page = result.at("applications");
        ASSERT_EQ(page.size(), c.count);
        if (c.count > 0) {
            // The last id is first + count - 1, e.g. 17 + 3 - 1 = 19 for page 2 of 19 agents.
            EXPECT_EQ(page[0]["appId"], "app-" + std::to_string(c.first));
            EXPECT_EQ(page.back()["appId"], "app-" + std::to_string(c.first + c.count - 1));
        }
        EXPECT_EQ(result.at("currentPage"), c.current_page);
        EXPECT_EQ(result.at("totalApps"), c.agents);
    }
    // Zero, a negative number, a non-number and an empty value are all refused with 400 rather
    // than clamped to page 1.
    for (const char* bad : {"?page=0", "?page=x", "?page=-1", "?page="}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(failure_status("GET", std::string("/api/app") + bad), 400);
    }
}

// With a page size of 5 the 17 entries fill pages 1 to 3 and leave 2 for page 4: the unpublished
// draft and the bare string, both served unchanged.
TEST_F(FakeTessalFrameworkTest, InvalidCatalogueEntriesAreServedAsScripted) {
    std::vector<json> agents = numbered_agents(14);
    agents.push_back({{"appId", "no-name"}, {"name", ""}});
    agents.push_back(tessal::agent("draft", "Draft", false));
    agents.push_back("not an object");
    server_.set_agents(agents);
    server_.set_page_size(5);
    const json page = result_of("GET", "/api/app?page=4").at("applications");
    ASSERT_EQ(page.size(), 2U);
    EXPECT_EQ(page[0]["published"], false);
    EXPECT_EQ(page[1], "not an object");
    // Page 3 covers entries 11 to 15, so its last one is the entry with the empty name, also
    // passed through without validation.
    EXPECT_EQ(result_of("GET", "/api/app?page=3").at("applications").back()["name"], "");
}

// 17 services make one full page of 16 plus one; svc-2 carries the only name with "Git" and svc-3
// a non-ready status, to show the status does not hide it from listing.
TEST_F(FakeTessalFrameworkTest, McpCataloguePagesFiltersAndRemembersActivation) {
    std::vector<json> services;
    for (int i = 1; i <= 17; ++i) {
        services.push_back(tessal::mcp_service(
            "svc-" + std::to_string(i), i == 2 ? "Git Tools" : "Service " + std::to_string(i),
            false, i == 3 ? "installing" : "ready"));
    }
    server_.set_mcp_services(services);

    // An empty keyword filters nothing, and totalCount counts all 17 services, not the page.
    const json first = result_of("GET", "/api/mcp?page=1&keyword=");
    EXPECT_EQ(first.at("services").size(), 16U);
    EXPECT_EQ(first.at("totalCount"), 17);
    EXPECT_EQ(ids_of(result_of("GET", "/api/mcp?page=2&keyword=").at("services"), "mcpserviceId"),
              std::vector<std::string>{"svc-17"});
    // The lowercase keyword "git" finds "Git Tools", so this filter matches the name regardless of
    // case.
    EXPECT_EQ(
        ids_of(result_of("GET", "/api/mcp?page=1&keyword=git").at("services"), "mcpserviceId"),
        std::vector<std::string>{"svc-2"});

    // Activation answers only with the service id; the new state is stored in the catalogue
    // itself, so the next listing and the server's accessor both see it.
    EXPECT_EQ(result_of("POST", "/api/mcp/svc-2", R"({"active":true,"mcpEnv":{"TOKEN":"x"}})"),
              json({{"serviceId", "svc-2"}}));
    EXPECT_EQ(result_of("GET", "/api/mcp?page=1&keyword=git").at("services")[0]["isActive"], true);
    // Index 1 is svc-2, since the accessor keeps the order the services were set in.
    EXPECT_EQ(server_.mcp_services()[1]["isActive"], true);
    result_of("POST", "/api/mcp/svc-2", R"({"active":false,"mcpEnv":{}})");
    EXPECT_EQ(server_.mcp_services()[1]["isActive"], false);

    // Both activation posts are recorded with their parsed bodies, so a test can check the
    // environment the client sent.
    const auto activations = server_.requests_to("/api/mcp/svc-2");
    ASSERT_EQ(activations.size(), 2U);
    EXPECT_EQ(activations[0].json->at("mcpEnv"), json({{"TOKEN", "x"}}));

    struct Case {
        const char* method;
        const char* target;
        const char* body;
        int status;
    };
    // Unknown id gives 404; a non-boolean or missing "active", or an "mcpEnv" that is not an
    // object, gives 400; a wrong method on either path gives 405.
    const std::vector<Case> refused = {
        {"POST", "/api/mcp/nope", R"({"active":true,"mcpEnv":{}})", 404},
        {"POST", "/api/mcp/svc-1", R"({"active":"yes"})", 400},
        {"POST", "/api/mcp/svc-1", R"({"mcpEnv":{}})", 400},
        {"POST", "/api/mcp/svc-1", R"({"active":true,"mcpEnv":[]})", 400},
        {"GET", "/api/mcp/svc-1", "", 405},
        {"POST", "/api/mcp", "{}", 405},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(std::string(c.target) + " " + c.body);
        EXPECT_EQ(failure_status(c.method, c.target, c.body), c.status);
    }
    // None of the refused requests touched svc-1, so validation happens before any state changes.
    EXPECT_EQ(server_.mcp_services()[0]["isActive"], false);
}

TEST_F(FakeTessalFrameworkTest, UserRecordNeedsALoginWhenAskedAndTheLoginChecksItsHeader) {
    server_.require_login_for_user();
    server_.set_login_user("alice");
    EXPECT_EQ(failure_status("GET", "/api/user"), 401);

    struct Case {
        const char* name;
        httplib::Headers headers;
        int status;
    };
    // A missing or empty X-Remote-User is 401, while a present name other than the configured one
    // is 403.
    const std::vector<Case> refused = {
        {"no header", {}, 401},
        {"empty name", {{"X-Remote-User", ""}}, 401},
        {"someone else", {{"X-Remote-User", "mallory"}}, 403},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failure_status("GET", "/api/auth/login", "", c.headers), c.status);
    }
    // Refused logins are not counted and do not unlock the user record.
    EXPECT_EQ(server_.logins(), 0U);
    EXPECT_EQ(failure_status("GET", "/api/user"), 401);

    // A successful login with the default token answers {"token": TESSAL_LOGIN_TOKEN} and unlocks
    // GET /api/user from then on.
    EXPECT_EQ(result_of("GET", "/api/auth/login", "", {{"X-Remote-User", "alice"}}),
              json({{"token", TESSAL_LOGIN_TOKEN}}));
    EXPECT_EQ(server_.logins(), 1U);
    // set_user replaces the whole record, and extra fields such as "personalToken" are served back
    // as they are.
    server_.set_user({{"userId", "u1"},
                      {"userName", "Alice"},
                      {"isAdmin", true},
                      {"autoExecute", false},
                      {"personalToken", "sk-personal"}});
    EXPECT_EQ(result_of("GET", "/api/user")["personalToken"], "sk-personal");

    // With no login token the login still succeeds but answers an empty object.
    server_.set_login_token(std::nullopt);
    EXPECT_EQ(result_of("GET", "/api/auth/login", "", {{"X-Remote-User", "alice"}}),
              json::object());
}

TEST_F(FakeTessalFrameworkTest, TokenCheckAcceptsTheRequiredTokenAndTokensTheLoginHandedOut) {
    server_.require_token("t-required");
    server_.set_login_token("t-login");
    const httplib::Headers required = {{"Authorization", "Bearer t-required"}};
    const httplib::Headers from_login = {{"Authorization", "Bearer t-login"}};

    struct Case {
        const char* name;
        httplib::Headers headers;
        int status;
    };
    // The login token is not accepted before a login has handed it out, and the "Bearer " scheme
    // is required.
    const std::vector<Case> cases = {
        {"no header", {}, 401},
        {"wrong token", {{"Authorization", "Bearer nope"}}, 401},
        {"no scheme", {{"Authorization", "t-required"}}, 401},
        {"required token", required, 200},
        {"login token before any login", from_login, 401},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The same check guards catalogue, user, model and chat paths alike.
        for (const char* target : {"/api/user", "/api/app?page=1", "/api/llm/provider"}) {
            EXPECT_EQ(call("GET", target, "", c.headers).status, c.status) << target;
        }
        EXPECT_EQ(call("POST", "/api/chat", R"({"question":"q"})", c.headers).status, c.status);
    }
    // The login itself needs no token; what it hands out is accepted from then on.
    EXPECT_EQ(result_of("GET", "/api/auth/login", "", {{"X-Remote-User", "bob"}})["token"],
              "t-login");
    // Only after the login issued "t-login" does it pass the check alongside the required token.
    EXPECT_EQ(call("GET", "/api/user", "", from_login).status, 200);

    // An empty required token turns the check off, as the header-less 200 that follows shows.
    server_.require_token("");
    EXPECT_EQ(call("GET", "/api/user").status, 200);
}

TEST_F(FakeTessalFrameworkTest, UserPreferenceUpdateChangesTheRecord) {
    // The default user record holds exactly these four fields.
    EXPECT_EQ(result_of("GET", "/api/user"),
              json::parse(R"({"userId":"fake-user","userName":"Fake User","isAdmin":false,
                             "autoExecute":false})"));
    result_of("POST", "/api/user", R"({"autoExecute":true})");
    EXPECT_EQ(result_of("GET", "/api/user")["autoExecute"], true);
    // A non-boolean value, a missing key and a body that is not JSON are each 400, and none of
    // them undoes the earlier update.
    for (const char* bad : {R"({"autoExecute":"true"})", "{}", "nonsense"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(failure_status("POST", "/api/user", bad), 400);
    }
    EXPECT_EQ(server_.user()["autoExecute"], true);
}

// The default user is not an administrator, so every model write and the configuration read are
// 403 while the store and global setting stay untouched.
TEST_F(FakeTessalFrameworkTest, ModelAdministrationNeedsAnAdministrator) {
    server_.add_model({{"provider", "openai"}, {"ctxLength", 8192}, {"id", "m1"}});
    struct Case {
        const char* method;
        const char* target;
        const char* body;
    };
    const std::vector<Case> cases = {
        {"PUT", "/api/llm", R"({"provider":"openai","ctxLength":1})"},
        {"DELETE", "/api/llm?llmId=m1", ""},
        {"GET", "/api/llm/config?llmId=m1", ""},
        {"PUT", "/api/llm/setting", R"({"functionLLM":"m1"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        EXPECT_EQ(failure_status(c.method, c.target, c.body), 403);
    }
    EXPECT_EQ(server_.models().size(), 1U);
    EXPECT_EQ(server_.global_setting(), nlohmann::ordered_json::object());
    // Listing is for everybody.
    EXPECT_EQ(result_of("GET", "/api/llm/provider").size(), 1U);
}

// set_admin sets "isAdmin" in the user record, which unlocks the model administration paths.
TEST_F(FakeTessalFrameworkTest, ModelStoreCreatesListsReadsUpdatesAndDeletes) {
    server_.set_admin(true);
    const std::string full = R"({"provider":"ollama","ctxLength":32768,
        "baseUrl":"http://localhost:11434/v1","apiKey":"k","maxTokens":4096,
        "llmDescription":"local","id":"qwen","modelName":"qwen2.5:7b",
        "llmType":["chat","function"],"extraData":{"temperature":0.2}})";
    result_of("PUT", "/api/llm", full);
    // Without "id" the server names it; without "modelName" the list has none.
    const json created = result_of(
        "PUT", "/api/llm",
        R"({"provider":"openai","ctxLength":8192,"baseUrl":"","apiKey":"","maxTokens":8192,"llmDescription":""})");
    // A config without "id" gets a server-made id, returned as "llmId".
    const std::string generated = created.at("llmId");
    EXPECT_NE(generated, "qwen");

    // The list shows a summary only: no ctxLength, baseUrl, apiKey or extra data, "modelName" only
    // when stored, and "llmType" as [] when absent.
    EXPECT_EQ(result_of("GET", "/api/llm/provider"), json::parse(R"([
        {"llmId":"qwen","modelName":"qwen2.5:7b","llmDescription":"local",
         "llmType":["chat","function"],"maxTokens":4096,"provider":"ollama"},
        {"llmId":")" + generated + R"(","llmDescription":"","llmType":[],"maxTokens":8192,
         "provider":"openai"}])"));
    // The configuration answer names the id "llmId" and the extra data "extraConfig".
    EXPECT_EQ(result_of("GET", "/api/llm/config?llmId=qwen"), json::parse(R"({
        "llmId":"qwen","provider":"ollama","ctxLength":32768,
        "baseUrl":"http://localhost:11434/v1","apiKey":"k","modelName":"qwen2.5:7b",
        "maxTokens":4096,"llmDescription":"local","llmType":["chat","function"],
        "extraConfig":{"temperature":0.2}})"));

    // A PUT with an existing id replaces that model in place, so the store still holds two.
    result_of("PUT", "/api/llm", R"({"provider":"tei","ctxLength":512,"id":"qwen"})");
    EXPECT_EQ(result_of("GET", "/api/llm/config?llmId=qwen")["provider"], "tei");
    EXPECT_EQ(server_.models().size(), 2U);

    // Each setting PUT merges its key into the global setting, so both keys end up present.
    result_of("PUT", "/api/llm/setting", R"({"functionLLM":"qwen"})");
    result_of("PUT", "/api/llm/setting", "{\"embeddingLLM\":\"" + generated + "\"}");
    EXPECT_EQ(server_.global_setting(),
              nlohmann::ordered_json({{"functionLLM", "qwen"}, {"embeddingLLM", generated}}));

    result_of("DELETE", "/api/llm?llmId=qwen");
    EXPECT_EQ(ids_of(result_of("GET", "/api/llm/provider"), "llmId"),
              std::vector<std::string>{generated});

    struct Case {
        const char* method;
        std::string target;
        std::string body;
        int status;
    };
    // The second delete is 404 because qwen is gone; a missing llmId is 400; a setting naming a
    // deleted model or an unknown key is 400 even when the model exists.
    const std::vector<Case> refused = {
        {"DELETE", "/api/llm?llmId=qwen", "", 404},
        {"DELETE", "/api/llm", "", 400},
        {"GET", "/api/llm/config?llmId=qwen", "", 404},
        {"GET", "/api/llm/config", "", 400},
        {"PUT", "/api/llm", R"({"provider":"bogus","ctxLength":1})", 400},
        {"PUT", "/api/llm", R"({"provider":"openai"})", 400},
        {"PUT", "/api/llm", R"({"provider":"openai","ctxLength":1,"llmType":"chat"})", 400},
        {"PUT", "/api/llm", R"({"provider":"openai","ctxLength":1,"maxTokens":"many"})", 400},
        {"PUT", "/api/llm", R"({"provider":"openai","ctxLength":1,"extraData":[]})", 400},
        {"PUT", "/api/llm", "[]", 400},
        {"PUT", "/api/llm/setting", R"({"functionLLM":"qwen"})", 400},
        {"PUT", "/api/llm/setting", R"({"chatLLM":")" + generated + "\"}", 400},
        {"PUT", "/api/llm/setting", R"({"functionLLM":5})", 400},
        {"POST", "/api/llm", "{}", 405},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(std::string(c.method) + " " + c.target + " " + c.body);
        EXPECT_EQ(failure_status(c.method, c.target, c.body), c.status);
    }
    // Deleting qwen left the global setting still naming it; the check that refers to models
    // applies only when a setting is written.
    EXPECT_EQ(server_.models().size(), 1U);
    EXPECT_EQ(server_.global_setting()["functionLLM"], "qwen");
    // add_model validates like PUT /api/llm, throwing instead of answering 400 when ctxLength is
    // missing.
    EXPECT_THROW(server_.add_model({{"provider", "openai"}}), std::invalid_argument);
}

TEST_F(FakeTessalFrameworkTest, ScriptsComeBeforeTheBuiltInFrameworkButAfterTheGates) {
    server_.set_agents(numbered_agents(3));
    // A pushed reply answers one request and is then used up, so the second GET falls back to the
    // built-in catalogue.
    server_.push(TESSAL_APP_PATH, Reply::raw(500, "boom"));
    // Scripted replies are sent as given, here with "code" as a string.
    server_.push(TESSAL_USER_PATH, Reply::json({{"code", "200"}, {"result", {{"userId", "u"}}}}));
    // A responder answers every request to its path until cleared, and can read the request's
    // query.
    server_.set_responder(TESSAL_LLM_PROVIDER_PATH, [](const TessalRequest& request) {
        return tessal::ok(json::array({{{"llmId", request.param("echo").value_or("none")}}}));
    });

    EXPECT_EQ(call("GET", "/api/app?page=1").body, "boom");
    EXPECT_EQ(result_of("GET", "/api/app?page=1")["applications"].size(), 3U);
    EXPECT_EQ(json::parse(call("GET", "/api/user").body)["code"], "200");
    EXPECT_EQ(result_of("GET", "/api/llm/provider?echo=hi")[0]["llmId"], "hi");
    EXPECT_EQ(result_of("GET", "/api/llm/provider")[0]["llmId"], "none");
    server_.clear_script(TESSAL_LLM_PROVIDER_PATH);
    // With the responder cleared the built-in answer returns, an empty list since no model was
    // added.
    EXPECT_EQ(result_of("GET", "/api/llm/provider"), json::array());

    server_.require_token("t");
    server_.push(TESSAL_APP_PATH, tessal::ok("scripted"));
    // The token gate runs before scripts, and the refused request does not use up the pushed
    // reply, which the authorised call then gets.
    EXPECT_EQ(call("GET", "/api/app").status, 401);
    EXPECT_EQ(result_of("GET", "/api/app", "", {{"Authorization", "Bearer t"}}), "scripted");

    // An unknown path is 404 from the built-in framework, but a script can still take it over,
    // here by closing the connection, which the client sees as a read error.
    EXPECT_EQ(failure_status("GET", "/api/unknown", "", {{"Authorization", "Bearer t"}}), 404);
    server_.push("/api/unknown", Reply::closed());
    EXPECT_EQ(call("GET", "/api/unknown", "", {{"Authorization", "Bearer t"}}).error,
              httplib::Error::Read);
}

TEST_F(FakeTessalFrameworkTest, RequestsAreRecordedWithQueryHeadersAndBody) {
    server_.set_mcp_services({tessal::mcp_service("s", "S")});
    call("GET", "/api/mcp?page=2&keyword=", "", {{"Authorization", "Bearer abc"}});
    // The query is percent-decoded in the record, so %2F and %20 come back as "/" and a space.
    call("DELETE", "/api/llm?llmId=a%2Fb%20c");
    call("POST", "/api/mcp/s", R"({"active":true,"mcpEnv":{}})");

    const auto recorded = server_.requests();
    ASSERT_EQ(recorded.size(), 3U);
    EXPECT_EQ(recorded[0].method, "GET");
    EXPECT_EQ(recorded[0].path, "/api/mcp");
    EXPECT_EQ(recorded[0].target, "/api/mcp?page=2&keyword=");
    EXPECT_EQ(recorded[0].query,
              (std::vector<std::pair<std::string, std::string>>{{"page", "2"}, {"keyword", ""}}));
    // Header lookup in the record ignores case.
    EXPECT_EQ(recorded[0].header("authorization"), "Bearer abc");
    // A GET without a body has no parsed JSON.
    EXPECT_FALSE(recorded[0].json.has_value());
    EXPECT_EQ(recorded[1].param("llmId"), "a/b c");
    EXPECT_FALSE(recorded[1].param("other").has_value());
    EXPECT_EQ(recorded[2].json->at("active"), true);
    // REMOTE_ADDR, which httplib adds to incoming request headers, is left out of the record.
    EXPECT_FALSE(recorded[2].has_header("REMOTE_ADDR"));
    // The path filter matches exactly: POST /api/mcp/s is not counted for /api/mcp, so waiting for
    // two times out.
    EXPECT_TRUE(server_.wait_for_requests(1, 10ms, TESSAL_MCP_PATH));
    EXPECT_FALSE(server_.wait_for_requests(2, 10ms, TESSAL_MCP_PATH));
    // One keep-alive client, one connection.
    EXPECT_EQ(server_.connections_accepted(), 1U);
}

} // namespace
} // namespace zelto::fakes
