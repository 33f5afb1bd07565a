/*
 * Tests the framework API layer: TessalHttpManager's URL building, headers and pooled client, then
 * the conversation, agent, MCP, user and model managers against a fake framework server. Each
 * manager takes one TessalHttpManager and sends its requests through it, so the address, the token
 * and the open client are shared by all of them. The user manager can also write a new token back
 * into the ConfigManager. Each test queues or sets replies on the server, runs a manager's
 * coroutine on the io_context with a 20-second limit, and checks the recorded requests, the
 * results and the TessalAPIError raised on failure.
 */
#include "backend/tessal/exceptions.hpp"
#include "backend/tessal/api/agent.hpp"
#include "backend/tessal/api/conversation.hpp"
#include "backend/tessal/api/mcp.hpp"
#include "backend/tessal/api/model.hpp"
#include "backend/tessal/api/user.hpp"
#include "config/manager.hpp"
#include "fakes/fake_tessal.hpp"
#include "support/async.hpp"
#include "support/env.hpp"
#include "support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zelto::backend::tessal::api {
namespace {
using namespace std::chrono_literals;
using fakes::FakeTessalServer;
using fakes::Reply;
namespace wire = fakes::tessal;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

TEST(TessalHttpManager, AddressesHeadersAndClients) {
    asio::io_context io;
    // The trailing slash is stripped, and the Host header is built from the host and port alone.
    TessalHttpManager with_slash(io.get_executor(), "http://127.0.0.1:8002/", "tok");
    EXPECT_EQ(with_slash.base_url, "http://127.0.0.1:8002");
    EXPECT_EQ(with_slash.get_host_header(), "127.0.0.1:8002");
    EXPECT_EQ(with_slash.url("/api/chat"), "http://127.0.0.1:8002/api/chat");

    TessalHttpManager with_path(io.get_executor(), "http://h.example:8002/prefix/");
    // url keeps only the scheme, host and port of the base address and appends the given target
    // unchanged.
    EXPECT_EQ(with_path.url("/api/chat"), "http://h.example:8002/api/chat") << "path dropped";
    EXPECT_EQ(with_path.url("/api/llm/config?llmId=a%20b"),
              "http://h.example:8002/api/llm/config?llmId=a%20b")
        << "query kept";
    EXPECT_EQ(with_path.get_host_header(), "h.example:8002");

    // Headers come in a fixed order: Host, then Authorization when a token is set, then the extras
    // given; without a token the Authorization header is left out.
    EXPECT_EQ(with_slash.build_headers({{"Accept", "x"}}),
              (runtime::Headers{
                  {"Host", "127.0.0.1:8002"}, {"Authorization", "Bearer tok"}, {"Accept", "x"}}));
    EXPECT_EQ(with_path.build_headers(), (runtime::Headers{{"Host", "h.example:8002"}}));

    // No client exists until get_client first asks for one; later calls return the same object
    // until close.
    EXPECT_FALSE(with_slash.has_open_client());
    runtime::HttpClient* first = &with_slash.get_client();
    EXPECT_EQ(&with_slash.get_client(), first) << "pooled";
    testing::run_on(io, with_slash.close());
    EXPECT_FALSE(with_slash.has_open_client());
    with_slash.get_client();
    EXPECT_TRUE(with_slash.has_open_client()) << "a new client after close";
    testing::run_on(io, with_path.close()); // never opened: nothing happens
}

TEST(TessalHttpManager, IdsFromOutsideCannotChangeTheEndpoint) {
    // Every character outside the unreserved set is percent-encoded, so a slash, question mark,
    // equals sign or hash in an id cannot add a path segment, query or fragment.
    EXPECT_EQ(encode_component("../../api/stop?x=1#y"), "..%2F..%2Fapi%2Fstop%3Fx%3D1%23y");
    EXPECT_EQ(encode_component("m-1_a.b~"), "m-1_a.b~");
}

TEST(TessalHttpManager, EachIdIsExactlyOneSegmentOrValue) {
    asio::io_context io;
    TessalHttpManager http(io.get_executor(), "http://h:8002/prefix/");
    // Dot segments become %2E so they cannot climb the path, a percent sign is itself encoded so a
    // pre-encoded slash stays literal, and a multi-byte id is encoded byte by byte.
    const std::pair<std::string, std::string> segments[] = {
        {"..", "http://h:8002/api/mcp/%2E%2E"},
        {".", "http://h:8002/api/mcp/%2E"},
        {"a/b", "http://h:8002/api/mcp/a%2Fb"},
        {"a%2Fb", "http://h:8002/api/mcp/a%252Fb"},
        {"my service", "http://h:8002/api/mcp/my%20service"},
        {"\xE6\x9C\x8D\xE5\x8A\xA1", "http://h:8002/api/mcp/%E6%9C%8D%E5%8A%A1"},
        {"../../api/stop?x#y", "http://h:8002/api/mcp/..%2F..%2Fapi%2Fstop%3Fx%23y"},
    };
    for (const auto& [id, expected] : segments)
        EXPECT_EQ(http.url(Endpoint("/api/mcp").segment(id)), expected) << id;
    // param encodes its value the same way, so an ampersand, an equals sign or a slash cannot
    // start another parameter.
    EXPECT_EQ(http.url(Endpoint("/api/llm").param("llmId", "a b&c=d/..")),
              "http://h:8002/api/llm?llmId=a%20b%26c%3Dd%2F..");
    // An empty value is still written with its equals sign.
    EXPECT_EQ(http.url(Endpoint("/api/mcp").param("page", "2").param("keyword", "")),
              "http://h:8002/api/mcp?page=2&keyword=");
}

class TessalServicesTest : public ::testing::Test {
protected:
    template <typename T> T run(asio::awaitable<T> task) {
        // Limits every call to 20 seconds so a hung request cannot stall the suite.
        return testing::run_on(io, std::move(task), 20s);
    }

    testing::TempDir dir;
    FakeTessalServer server;
    asio::io_context io;
    config::ConfigManager store{{dir / "config.json", dir / "template.json"}};
    // Declared after io, whose executor it uses; it starts with a trailing slash on the address
    // and a token that the login tests expect to be replaced.
    TessalHttpManager http{io.get_executor(), server.base_url() + "/", "old-token"};
};

TEST_F(TessalServicesTest, RequestsCarryTheFrameworkHeaders) {
    TessalModelManager models(http);
    // The model list request shows the headers that each manager's requests carry.
    run(models.get_available_models());
    auto request = server.requests_to(fakes::TESSAL_LLM_PROVIDER_PATH).at(0);
    EXPECT_EQ(request.header("Authorization"), "Bearer old-token");
    EXPECT_EQ(request.header("Host"), "127.0.0.1:" + std::to_string(server.port()));
    EXPECT_EQ(request.header("Content-Type"), "application/json; charset=UTF-8");
    EXPECT_EQ(request.header("Accept"), "text/event-stream");

    // An empty token leaves the Authorization header off the request.
    TessalHttpManager anonymous(io.get_executor(), server.base_url(), "");
    TessalModelManager open_models(anonymous);
    run(open_models.get_available_models());
    EXPECT_FALSE(
        server.requests_to(fakes::TESSAL_LLM_PROVIDER_PATH).at(1).has_header("Authorization"));
}

TEST_F(TessalServicesTest, ConversationIdAndStop) {
    TessalConversationManager conversation(http);
    // Without a conversation id, stopping sends nothing.
    run(conversation.stop_conversation());
    EXPECT_TRUE(server.requests_to(fakes::TESSAL_STOP_PATH).empty()) << "no id, no request";

    conversation.set_conversation_id("c1");
    // Setting an empty id is ignored, so the earlier id stays.
    conversation.set_conversation_id("");
    EXPECT_EQ(conversation.get_conversation_id(), "c1");
    run(conversation.stop_conversation());
    EXPECT_TRUE(server.requests_to(fakes::TESSAL_STOP_PATH).empty())
        << "no pooled client yet: the stop never opens one";

    // Opening the pooled client first lets the stop go out; its failure raises TessalAPIError with
    // the status and plain body and keeps the id, so a later stop can try again.
    http.get_client();
    server.push(fakes::TESSAL_STOP_PATH, Reply::raw(500, "busy"));
    try {
        run(conversation.stop_conversation());
        FAIL() << "no error";
    } catch (const TessalAPIError& e) {
        EXPECT_EQ(e.status_code(), 500);
        EXPECT_EQ(e.message(), "busy");
    }
    EXPECT_EQ(conversation.get_conversation_id(), "c1");
    run(conversation.stop_conversation());
    EXPECT_EQ(server.requests_to(fakes::TESSAL_STOP_PATH).size(), 2u);

    // After close there is no open client again, so the stop is skipped; reset then clears the id.
    run(http.close());
    run(conversation.stop_conversation());
    EXPECT_EQ(server.requests_to(fakes::TESSAL_STOP_PATH).size(), 2u) << "closed: no request";
    conversation.reset_conversation();
    EXPECT_EQ(conversation.get_conversation_id(), "");
}

// A document nested this deep overflows the stack of every recursive dump or copy.
std::string nested_100000_deep() {
    // Used as a value inside otherwise valid replies, to check that each reader refuses it.
    return std::string(100'000, '[') + std::string(100'000, ']');
}

// Builds count published agents with ids prefix0, prefix1 and so on.
std::vector<nlohmann::json> agents(int count, const std::string& prefix = "a") {
    std::vector<nlohmann::json> entries;
    for (int i = 0; i < count; ++i)
        entries.push_back(wire::agent(prefix + std::to_string(i), "Agent " + std::to_string(i)));
    return entries;
}

TEST_F(TessalServicesTest, AgentCatalogueIsReadPageByPage) {
    TessalAgentManager catalogue(http);
    // Entry 3 is unpublished and entry 4 has no published flag; only entry 3 is dropped, leaving
    // 18 of 19.
    auto entries = agents(19);
    entries[3] = wire::agent("a3", "Agent 3", false);
    entries[4].erase("published");
    server.set_agents(entries);
    auto result = run(catalogue.get_available_agents());
    EXPECT_EQ(result.size(), 18u) << "unpublished dropped, missing means published";
    EXPECT_EQ(result.front().app_id, "a0");
    // Dropping the unpublished entry does not end the paging, so page 2 is still requested.
    EXPECT_EQ(server.requests_to(fakes::TESSAL_APP_PATH).size(), 2u);
    EXPECT_EQ(server.requests_to(fakes::TESSAL_APP_PATH)[1].param("page"), "2");
}

TEST_F(TessalServicesTest, AgentPagingEndsAtAPageWithFewerKeptAgents) {
    TessalAgentManager catalogue(http);
    auto entries = agents(20);
    // An entry with an empty name is dropped, and unlike an unpublished one it leaves the first
    // page short, so paging stops there with 15 agents.
    entries[5]["name"] = "";
    server.set_agents(entries);
    EXPECT_EQ(run(catalogue.get_available_agents()).size(), 15u);
    EXPECT_EQ(server.requests_to(fakes::TESSAL_APP_PATH).size(), 1u);
}

TEST_F(TessalServicesTest, AgentFailureOnALaterPageGivesNothing) {
    TessalAgentManager catalogue(http);
    server.set_agents(agents(20));
    // The queued full page is served first; the failing second page then makes the whole call give
    // an empty list rather than the agents read so far.
    server.push(fakes::TESSAL_APP_PATH, wire::ok({{"applications", agents(16)}}));
    server.push(fakes::TESSAL_APP_PATH, Reply::raw(500, "down"));
    EXPECT_TRUE(run(catalogue.get_available_agents()).empty());

    // A body that is not JSON also gives an empty list instead of an error.
    server.push(fakes::TESSAL_APP_PATH, Reply::raw(200, "not json"));
    EXPECT_TRUE(run(catalogue.get_available_agents()).empty());

    // The deep value inside an entry must likewise end in an empty list.
    server.push(fakes::TESSAL_APP_PATH,
                Reply::raw(200,
                           R"({"code":200,"result":{"applications":[{"appId":"","x":)" +
                               nested_100000_deep() + "}]}}",
                           "application/json"));
    EXPECT_TRUE(run(catalogue.get_available_agents()).empty());
}

TEST_F(TessalServicesTest, AgentPagingStopsAtTheLastAllowedPage) {
    TessalAgentManager catalogue(http);
    // Every page comes back full, so only the page cap ends the loop: 100 requests of 16 agents
    // each.
    server.set_default(fakes::TESSAL_APP_PATH, wire::ok({{"applications", agents(16)}}));
    EXPECT_EQ(run(catalogue.get_available_agents()).size(), 16u * 100);
    EXPECT_EQ(server.requests_to(fakes::TESSAL_APP_PATH).size(), 100u);
}

TEST_F(TessalServicesTest, ActivateAllTouchesOnlyReadyInactiveServices) {
    TessalMCPManager mcp(http);
    std::vector<nlohmann::json> services;
    // Sixteen active services fill the first page, so the two inactive ones arrive on page 2.
    for (int i = 0; i < 16; ++i)
        services.push_back(wire::mcp_service("m" + std::to_string(i), "S", true, "ready"));
    services.push_back(wire::mcp_service("wanted", "Wanted", false, "ready"));
    services.push_back(wire::mcp_service("broken", "Broken", false, "failed"));
    server.set_mcp_services(services);
    run(mcp.activate_all_mcp());
    auto pages = server.requests_to(fakes::TESSAL_MCP_PATH);
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[1].target, "/api/mcp?page=2&keyword=");
    auto activations = server.requests_to(std::string(fakes::TESSAL_MCP_ITEM_PREFIX) + "wanted");
    ASSERT_EQ(activations.size(), 1u);
    // Only the inactive service whose status is ready is activated, with active set and an empty
    // environment object; the failed one is left alone.
    EXPECT_EQ(activations[0].body, R"({"active":true,"mcpEnv":{}})");
    EXPECT_TRUE(server.requests_to(std::string(fakes::TESSAL_MCP_ITEM_PREFIX) + "broken").empty());
}

TEST_F(TessalServicesTest, AServiceWhoseIdIsNoTextIsNeverPosted) {
    TessalMCPManager mcp(http);
    auto odd = wire::mcp_service("", "Odd", false, "ready");
    // The id is turned into a number, which counts as no id at all.
    odd["mcpserviceId"] = 42;
    server.set_mcp_services({odd});
    // activate_all_mcp raises TessalAPIError for that service instead of posting it, and
    // activate_mcp with an empty id fails the same way.
    EXPECT_THROW(run(mcp.activate_all_mcp()), TessalAPIError);
    try {
        run(mcp.activate_mcp("", true));
        ADD_FAILURE() << "no error";
    } catch (const TessalAPIError& e) {
        EXPECT_THAT(e.message(), ::testing::HasSubstr("no id"));
    }
    for (const auto& request : server.requests())
        EXPECT_NE(request.method, "POST") << request.target;
}

TEST_F(TessalServicesTest, MCPFailuresAreTypedErrors) {
    TessalMCPManager mcp(http);
    struct Case {
        Reply reply;
        int status;
        const char* message_start;
    };
    // A success code without usable data and a body that is not JSON both become status 500 with a
    // data parsing prefix, while an HTTP error keeps its own status and body.
    Case cases[] = {
        {wire::ok(nlohmann::json::object()), 500, "Data parsing error: "},
        {Reply::raw(200, "nope"), 500, "Data parsing error: "},
        {Reply::raw(404, "missing"), 404, "missing"},
    };
    for (auto& c : cases) {
        server.push(std::string(fakes::TESSAL_MCP_ITEM_PREFIX) + "x", std::move(c.reply));
        try {
            run(mcp.activate_mcp("x", true));
            ADD_FAILURE() << "no error";
        } catch (const TessalAPIError& e) {
            EXPECT_EQ(e.status_code(), c.status);
            EXPECT_THAT(e.message(), ::testing::StartsWith(c.message_start));
        }
    }
    // Nothing listens here, so the failure is reported as status 500 with a network error prefix.
    TessalHttpManager nowhere(io.get_executor(), "http://127.0.0.1:1");
    TessalMCPManager unreachable(nowhere);
    try {
        run(unreachable.get_mcp_services());
        ADD_FAILURE() << "no error";
    } catch (const TessalAPIError& e) {
        EXPECT_EQ(e.status_code(), 500);
        EXPECT_THAT(e.message(), ::testing::StartsWith("Network error: "));
    }
}

TEST_F(TessalServicesTest, RefusedTokenSignsInOnceAndStoresTheNewToken) {
    // The user endpoint refuses the initial token, so the manager has to sign in once.
    server.require_login_for_user();
    // The login sends the user name taken from the supplied environment, here USER, in the
    // X-Remote-User header.
    TessalUserManager users(http, &store, testing::env_of({{"USER", "alice"}}));
    auto record = run(users.get_user_info());
    ASSERT_TRUE(record);
    EXPECT_EQ((*record)["userId"], "fake-user");
    // The new token is stored in both the configuration and the shared HTTP manager, and the user
    // record is then fetched a second time with it.
    EXPECT_EQ(store.get_zelto_key(), fakes::TESSAL_LOGIN_TOKEN);
    EXPECT_EQ(http.auth_token, fakes::TESSAL_LOGIN_TOKEN);
    EXPECT_EQ(server.requests_to(fakes::TESSAL_LOGIN_PATH).at(0).header("X-Remote-User"), "alice");
    auto fetches = server.requests_to(fakes::TESSAL_USER_PATH);
    ASSERT_EQ(fetches.size(), 2u);
    EXPECT_EQ(fetches[1].header("Authorization"),
              "Bearer " + std::string(fakes::TESSAL_LOGIN_TOKEN));
}

TEST_F(TessalServicesTest, UserRecordFailuresGiveNothing) {
    TessalUserManager users(http, &store, testing::env_of({{"LOGNAME", "bob"}}));
    struct Case {
        const char* name;
        Reply reply;
        bool found;
    };
    // Only complete records count. The code may be 200, "200" or 200.0, but a missing autoExecute,
    // an error code in the body, a failing status, a non-JSON body or a deeply nested code gives
    // no record.
    Case cases[] = {
        {"code as text",
         Reply::raw(
             200,
             R"({"code":"200","result":{"userId":"u","userName":"n","isAdmin":true,"autoExecute":false}})",
             "application/json"),
         true},
        {"missing autoExecute", wire::ok({{"userId", "u"}, {"userName", "n"}, {"isAdmin", false}}),
         false},
        {"error code in body", Reply::raw(200, R"({"code":401,"result":{}})", "application/json"),
         false},
        {"code 200.0",
         Reply::raw(
             200,
             R"({"code":200.0,"result":{"userId":"u","userName":"n","isAdmin":true,"autoExecute":false}})",
             "application/json"),
         true},
        {"status 500", Reply::raw(500, "down"), false},
        {"not JSON", Reply::raw(200, "<html>"), false},
        {"code nested 100,000 deep",
         Reply::raw(200, R"({"code":)" + nested_100000_deep() + R"(,"result":{}})",
                    "application/json"),
         false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.push(fakes::TESSAL_USER_PATH, std::move(c.reply));
        EXPECT_EQ(run(users.get_user_info()).has_value(), c.found);
    }
    EXPECT_EQ(server.logins(), 0u) << "only a refused token signs in";
}

TEST_F(TessalServicesTest, ACodeThatIsNoNumberIsAnError) {
    TessalUserManager users(http, &store);
    // A code that is neither a number nor numeric text raises a data parsing error with status 500
    // instead of giving no record.
    for (const char* body : {R"({"code":[200],"result":{}})", R"({"code":"ok","result":{}})"}) {
        SCOPED_TRACE(body);
        server.push(fakes::TESSAL_USER_PATH, Reply::raw(200, body, "application/json"));
        try {
            run(users.get_user_info());
            ADD_FAILURE() << "no error";
        } catch (const TessalAPIError& e) {
            EXPECT_EQ(e.status_code(), 500);
            EXPECT_THAT(e.message(), ::testing::StartsWith("Data parsing error: "));
        }
    }
}

TEST_F(TessalServicesTest, TheLoginTokenIsStoredWithoutWhiteSpace) {
    server.require_login_for_user();
    // The login answer pads the token with a blank and a newline, and both places store it
    // trimmed.
    server.set_login_token(" fresh-token\n");
    TessalUserManager users(http, &store, testing::env_of({{"USER", "alice"}}));
    run(users.get_user_info());
    EXPECT_EQ(store.get_zelto_key(), "fresh-token");
    EXPECT_EQ(http.auth_token, "fresh-token");
}

TEST_F(TessalServicesTest, RedirectsAreErrorsNamingWhereTheyPoint) {
    fakes::Reply moved = Reply::raw(302, "");
    // A 302 that points back at the stop endpoint is reported, not followed: the error carries the
    // status and the Location target.
    moved.headers = {{"Location", server.base_url() + "/api/stop"}};
    server.push(fakes::TESSAL_STOP_PATH, moved);
    TessalConversationManager conversation(http);
    conversation.set_conversation_id("c1");
    http.get_client();
    try {
        run(conversation.stop_conversation());
        FAIL() << "no error";
    } catch (const TessalAPIError& e) {
        EXPECT_EQ(e.status_code(), 302);
        EXPECT_THAT(e.message(), HasSubstr(server.base_url() + "/api/stop"));
    }
    EXPECT_EQ(server.requests_to(fakes::TESSAL_STOP_PATH).size(), 1u) << "not followed";
}

TEST_F(TessalServicesTest, ErrorBodiesAreDecodedText) {
    TessalMCPManager mcp(http);
    server.push(std::string(fakes::TESSAL_MCP_ITEM_PREFIX) + "x", Reply::raw(404, "no \xff here"));
    try {
        run(mcp.activate_mcp("x", true));
        FAIL() << "no error";
    } catch (const TessalAPIError& e) {
        EXPECT_EQ(e.status_code(), 404);
        EXPECT_EQ(e.message(), "no \xEF\xBF\xBD here");
    }
}

TEST_F(TessalServicesTest, LoginWithoutTokenKeepsTheConfiguration) {
    server.require_login_for_user();
    // The login answer carries no token, so nothing is written and no record is returned.
    server.set_login_token(std::nullopt);
    store.set_zelto_key("kept");
    TessalUserManager users(http, &store);
    EXPECT_FALSE(run(users.get_user_info()));
    EXPECT_EQ(store.get_zelto_key(), "kept");
    EXPECT_EQ(http.auth_token, "old-token");
}

TEST_F(TessalServicesTest, PreferenceUpdate) {
    TessalUserManager users(http, &store);
    // update_user_info posts only autoExecute and reports success as true; a failing status gives
    // false instead of an exception.
    EXPECT_TRUE(run(users.update_user_info(true)));
    auto update = server.requests_to(fakes::TESSAL_USER_PATH).back();
    EXPECT_EQ(update.method, "POST");
    EXPECT_EQ(update.body, R"({"autoExecute":true})");
    EXPECT_EQ(server.user()["autoExecute"], true);
    server.push(fakes::TESSAL_USER_PATH, Reply::raw(500, "no"));
    EXPECT_FALSE(run(users.update_user_info(false)));
}

TEST_F(TessalServicesTest, AdministratorOperationsAreRefusedBeforeAnyRequest) {
    bool admin = false;
    // The check runs before anything is sent, and a manager built without a check refuses too, as
    // unchecked shows.
    TessalModelManager refused(http, [&] { return admin; });
    TessalModelManager unchecked(http);
    LLMConfig config;
    config.id = "m1";
    EXPECT_THROW(run(refused.create_or_update_model(config)), TessalPermissionError);
    EXPECT_THROW(run(refused.delete_model("m1")), TessalPermissionError);
    EXPECT_THROW(run(refused.get_model_config("m1")), TessalPermissionError);
    EXPECT_THROW(run(refused.update_global_setting({})), TessalPermissionError);
    EXPECT_THROW(run(unchecked.delete_model("m1")), TessalPermissionError);
    // No request reached the server for any of the refused calls.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(TessalServicesTest, ModelAdministration) {
    server.set_admin(true);
    TessalModelManager models(http, [] { return true; });
    LLMConfig config;
    // The space in the id tests the encoding in the llmId query, %20 below.
    config.id = "m 1";
    config.base_url = "http://model/v1";
    config.model_name = "qwen";
    config.llm_type = {LLMType::CHAT};
    EXPECT_TRUE(run(models.create_or_update_model(config)));
    auto read = run(models.get_model_config("m 1"));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->model_name, "qwen");
    EXPECT_EQ(read->id, "m 1");
    // An unknown id gives an empty result instead of an error.
    EXPECT_FALSE(run(models.get_model_config("unknown")));

    auto listed = run(models.get_available_models());
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].llm_id, "m 1");

    LLMGlobalSetting setting;
    setting.function_llm = "m 1";
    // Only the function model is set, so the body holds that key alone.
    EXPECT_TRUE(run(models.update_global_setting(setting)));
    EXPECT_EQ(server.requests_to(fakes::TESSAL_LLM_SETTING_PATH).at(0).body,
              R"({"functionLLM":"m 1"})");

    EXPECT_TRUE(run(models.delete_model("m 1")));
    EXPECT_EQ(server.requests_to(fakes::TESSAL_LLM_PATH).back().target, "/api/llm?llmId=m%201");
    try {
        // Deleting the same id a second time fails with a TessalAPIError whose message includes
        // the HTTP status.
        run(models.delete_model("m 1"));
        FAIL() << "no error";
    } catch (const TessalAPIError& e) {
        EXPECT_THAT(e.message(), HasSubstr("删除大模型失败: HTTP "));
    }
}

TEST(ModelFromEntry, UsesTheIdWhenTheNameIsMissing) {
    // The missing modelName falls back to llmId, unknown types are dropped and maxTokens is read.
    auto model =
        model_from_entry({{"llmId", "m1"}, {"llmType", {"chat", "bogus"}}, {"maxTokens", 9}});
    ASSERT_TRUE(model);
    EXPECT_EQ(model->model_name, "m1");
    EXPECT_EQ(model->llm_type, std::vector<LLMType>{LLMType::CHAT});
    EXPECT_EQ(model->max_tokens, 9);
    // An entry without llmId, or one that is not an object, gives no model.
    EXPECT_FALSE(model_from_entry({{"modelName", "x"}}));
    EXPECT_FALSE(model_from_entry(Json::array()));
}

} // namespace
} // namespace zelto::backend::tessal::api
