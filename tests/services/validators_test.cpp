// Endpoint checks against real loopback servers: the fake OpenAI-compatible server for the
// model checks, a small framework server for the connection check.
#include "backend/tls.hpp"
#include "fakes/fake_openai.hpp"
#include "fakes/fake_tessal.hpp"
#include "i18n/manager.hpp"
#include "log/manager.hpp"
#include "services/validators.hpp"
#include "support/async.hpp"
#include "support/env.hpp"
#include "support/temp_dir.hpp"

#include <arpa/inet.h>
#include <boost/system/system_error.hpp>
#include <condition_variable>
#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace zelto::services {
namespace {

using namespace std::chrono_literals;
using fakes::CHAT_PATH;
using fakes::EMBED_PATH;
using fakes::EMBEDDINGS_PATH;
using fakes::Reply;
using Json = nlohmann::ordered_json;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Timeout tests pass 300ms instead and hold their answers back by 2s or 3s, so this limit sits
// well above the first and below the second.
constexpr auto FAST = 2s; // time limit per request where the server answers at once

// A port on which nothing listens.
int unused_port() {
    // Binding to port 0 makes the kernel choose a free loopback port, and getsockname reads back
    // which one. The socket never listens and is closed at once, so a later connect to that port
    // is refused; the tests use this for an unreachable endpoint.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    // sin_port is held in network byte order, hence ntohs.
    return ntohs(addr.sin_port);
}

// Runs `task` and expects it to be cancelled (not to fail) once `when` holds.
template <typename T>
void expect_cancellation_reaches_caller(asio::io_context& io, asio::awaitable<T> task,
                                        const std::function<bool()>& when) {
    // A normal return from run_on means the task finished on its own, which counts as a failure
    // here; a cancelled task comes out as a thrown system_error instead.
    try {
        testing::run_on(io, std::move(task), 5s, when);
        ADD_FAILURE() << "the check ended instead of being cancelled";
    } catch (const boost::system::system_error& e) {
        // Only operation_aborted passes. Another system_error code means the task ended in some
        // other way. Exceptions of other types are not caught and escape to the test.
        EXPECT_EQ(e.code(), asio::error::operation_aborted);
    }
}

// Messages are compared as the system writes them: Chinese ids stay as they are in zh_CN.
class ValidatorTest : public ::testing::Test {
protected:
    // The locale is process-wide, so it is saved here and put back in TearDown; otherwise later
    // tests would run under zh_CN too.
    void SetUp() override {
        saved_locale_ = i18n::get_locale();
        i18n::set_locale("zh_CN");
    }
    void TearDown() override { i18n::set_locale(saved_locale_); }

    // Key "sk-key" and model "m1" are fixed. Empty max_tokens and temperature are passed on as
    // empty, and then neither appears in the request bodies.
    ValidationResult check_llm(fakes::FakeOpenAIServer& on, std::optional<int> max_tokens = {},
                               std::optional<double> temperature = {},
                               std::chrono::milliseconds timeout = FAST) {
        return testing::run_on(io, validator.validate_llm_config(on.base_url(), "sk-key", "m1",
                                                                 timeout, max_tokens, temperature));
    }

    // The endpoint is a plain string so tests can vary trailing slashes and choose between the
    // root and the /v1 base. The model is always "emb".
    ValidationResult check_embedding(const std::string& endpoint, std::string key = "emb-key",
                                     std::chrono::milliseconds timeout = FAST) {
        return testing::run_on(
            io, validator.validate_embedding_config(endpoint, std::move(key), "emb", timeout));
    }

    // The chat request bodies in arrival order, keys in the order sent.
    std::vector<Json> chat_bodies(const fakes::FakeOpenAIServer& on) const {
        // Only requests to CHAT_PATH are kept. Parsing into ordered_json keeps each body's key
        // order for the dump() comparisons.
        std::vector<Json> bodies;
        for (const auto& request : on.requests_to(CHAT_PATH))
            bodies.push_back(Json::parse(request.body));
        return bodies;
    }

    // The whole current log file is read on every call, so a HasSubstr match may come from any
    // line written to it so far.
    std::string log_text() const { return testing::read_text(log::manager().current_log_file()); }

    // Members are built in declaration order: io exists before validator takes its executor, and
    // it is destroyed after the validator. The true argument is the explicit SSL-verify flag.
    asio::io_context io;
    // Shared by tests that need one server. Tests that loop over cases make a fresh fake per case,
    // so queued replies and recorded requests don't carry over between cases.
    fakes::FakeOpenAIServer server;
    APIValidator validator{io.get_executor(), true};

private:
    std::string saved_locale_;
};

// The cases trace this precedence. An explicit flag wins outright. Otherwise QZ_SKIP_SSL_VERIFY
// decides when its trimmed value is a recognised yes or no, in any case (" Yes " skips, "0" keeps
// verifying). An empty or unknown skip value falls through to QZ_SSL_VERIFY, where "off" or
// "\tFALSE\n" turns verification off. When both are unknown, verification stays on.
TEST(ShouldVerifySsl, ExplicitFlagThenSkipVariableThenVerifyVariable) {
    struct Case {
        const char* name;
        std::optional<bool> explicit_flag;
        std::map<std::string, std::string> env;
        bool verify;
    };
    const Case cases[] = {
        {"neither variable", std::nullopt, {}, true},
        {"explicit on beats skip", true, {{"QZ_SKIP_SSL_VERIFY", "yes"}}, true},
        {"explicit off beats verify", false, {{"QZ_SSL_VERIFY", "1"}}, false},
        {"skip ' Yes ' beats verify",
         std::nullopt,
         {{"QZ_SKIP_SSL_VERIFY", " Yes "}, {"QZ_SSL_VERIFY", "true"}},
         false},
        {"skip '0' beats verify '0'",
         std::nullopt,
         {{"QZ_SKIP_SSL_VERIFY", "0"}, {"QZ_SSL_VERIFY", "0"}},
         true},
        {"unknown skip falls through to verify 'off'",
         std::nullopt,
         {{"QZ_SKIP_SSL_VERIFY", "maybe"}, {"QZ_SSL_VERIFY", "off"}},
         false},
        {"empty skip falls through to verify 'FALSE'",
         std::nullopt,
         {{"QZ_SKIP_SSL_VERIFY", ""}, {"QZ_SSL_VERIFY", "\tFALSE\n"}},
         false},
        {"unknown values on both",
         std::nullopt,
         {{"QZ_SKIP_SSL_VERIFY", "maybe"}, {"QZ_SSL_VERIFY", "perhaps"}},
         true},
    };
    // This context only supplies an executor for the validators built below; it is never run.
    asio::io_context io;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The same env goes to both the free function and the constructor, so the two decide on
        // equal inputs.
        auto env = testing::env_of(c.env);
        EXPECT_EQ(backend::should_verify_ssl(c.explicit_flag, env), c.verify);
        EXPECT_EQ(APIValidator(io.get_executor(), c.explicit_flag, env).verify_ssl(), c.verify)
            << "the validator takes the same decision";
    }
}

// An error status, a rejected key or a non-JSON body give one message; a reply without choices, or
// with an empty list, gives another. In every case details stay empty and exactly one chat request
// arrives, because detection never starts.
TEST_F(ValidatorTest, BasicTestFailureEndsTheCheckBeforeAnyProbe) {
    struct Case {
        const char* name;
        Reply reply;
        const char* message;
    };
    // Not const: each reply is moved into its fake.
    Case cases[] = {
        {"error status", Reply::error(500, "model exploded"), "基本对话测试失败"},
        {"rejected key", Reply::error(401, "Incorrect API key"), "基本对话测试失败"},
        {"body that is not JSON", Reply::raw(200, "<html>gateway</html>", "text/html"),
         "基本对话测试失败"},
        {"no choices", Reply::json({{"id", "x"}}), "对话响应为空"},
        {"empty choices", Reply::json({{"choices", nlohmann::json::array()}}), "对话响应为空"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fake per case means one queued reply and a request count that starts at zero.
        fakes::FakeOpenAIServer fresh;
        fresh.push(CHAT_PATH, std::move(c.reply));
        auto result = check_llm(fresh);
        EXPECT_FALSE(result.success);
        EXPECT_EQ(result.message, c.message);
        EXPECT_EQ(result.details, Json::object());
        EXPECT_EQ(fresh.requests_to(CHAT_PATH).size(), 1u) << "no probe after a failed basic test";
    }
}

// The 307 itself counts as a failed basic test. The single recorded chat request shows the
// Location header was never fetched.
TEST_F(ValidatorTest, RedirectsAreNotFollowed) {
    // Followed, the redirect would reach a chat path that answers, and the check would pass.
    Reply moved = Reply::raw(307, "");
    moved.headers = {{"Location", server.base_url() + "/chat/completions"}};
    server.push(CHAT_PATH, std::move(moved));
    auto result = check_llm(server);
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.message, "基本对话测试失败");
    EXPECT_EQ(server.requests_to(CHAT_PATH).size(), 1u);
}

// The rule the cases show: surrounding whitespace is trimmed from the key first, and a CR or LF
// left inside it is refused before any request, with a message that names api_key. This holds for
// both the chat check and the embedding check.
TEST_F(ValidatorTest, KeysWithLineBreaksAreRefusedBeforeAnyRequest) {
    auto chat = testing::run_on(
        io, validator.validate_llm_config(server.base_url(), "sk-a\nb", "m1", FAST));
    EXPECT_FALSE(chat.success);
    EXPECT_THAT(chat.message, HasSubstr("api_key"));
    auto embedding = testing::run_on(
        io, validator.validate_embedding_config(server.base_url(), "sk-a\rb", "emb", FAST));
    EXPECT_FALSE(embedding.success);
    EXPECT_THAT(embedding.message, HasSubstr("api_key"));
    // requests() covers every path, so neither refused check reached the fake at all.
    EXPECT_TRUE(server.requests().empty());

    // Trimmed, " sk-test\n" has no line break left, so it is accepted and sent as "Bearer
    // sk-test".
    auto trimmed = testing::run_on(
        io, validator.validate_llm_config(server.base_url(), " sk-test\n", "m1", FAST));
    EXPECT_TRUE(trimmed.success) << trimmed.message;
    EXPECT_EQ(server.requests_to(CHAT_PATH).at(0).header("Authorization"), "Bearer sk-test");
}

// A refused connection on the basic request is reported with the same message as a basic test the
// server rejected.
TEST_F(ValidatorTest, UnreachableEndpointFailsTheBasicTest) {
    auto result = testing::run_on(
        io, validator.validate_llm_config(
                "http://127.0.0.1:" + std::to_string(unused_port()) + "/v1", "", "m1", FAST));
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.message, "基本对话测试失败");
}

// The basic test is answered first; the tool-call reply answers probe 1. Detection stops at the
// first success, so exactly two chat requests arrive, and both carry the caller's key as a Bearer
// header.
TEST_F(ValidatorTest, ToolCallOnTheFirstProbeStopsDetection) {
    server.reply_completion("测试成功");
    server.push(CHAT_PATH, Reply::tool_call_completion("get_current_time", "{}"));
    auto result = check_llm(server);
    EXPECT_TRUE(result.success);
    EXPECT_EQ(result.message, "LLM 配置验证成功 - 支持工具调用，类型: function_call");
    EXPECT_EQ(result.details.dump(),
              R"({"supports_function_call":true,"detected_function_call_type":"function_call"})");
    EXPECT_EQ(server.requests_to(CHAT_PATH).size(), 2u);
    for (const auto& request : server.requests_to(CHAT_PATH))
        EXPECT_EQ(request.header("Authorization"), "Bearer sk-key");
}

// The probes run in a fixed order: tool call (function_call), JSON schema (structured_output),
// JSON mode (json_mode), guided JSON ("vllm"), then a text prompt asking for a FUNCTION_CALL line
// ("ollama"). The first that succeeds names the type. So the request count is 1 plus the number of
// that probe, or 6 when none succeeds.
TEST_F(ValidatorTest, FirstProbeThatSucceedsNamesTheType) {
    // Replies to probes 1..5 in order; probes not listed get the fake's "Hello from fake",
    // which satisfies none of them.
    struct Case {
        const char* name;
        std::vector<Reply> probes;
        const char* type;
        std::size_t requests; // basic test included
    };
    // A plain completion whose content is the given text.
    auto text = [](const char* content) { return Reply::completion(content); };
    nlohmann::json no_calls{
        {"role", "assistant"}, {"content", "x"}, {"tool_calls", nlohmann::json::array()}};
    // A message carrying an empty tool_calls array: probe 1 must not count it as a tool call, so
    // detection goes on to probe 2.
    auto empty_tool_calls =
        Reply::json({{"choices", nlohmann::json::array({nlohmann::json{{"message", no_calls}}})}});
    Case cases[] = {
        {"JSON answer to the schema probe",
         {text("no tools here"), text(R"({"status":"ok"})")},
         "structured_output",
         3},
        {"empty tool-call list is no tool call",
         {std::move(empty_tool_calls), text(R"({"status":"ok"})")},
         "structured_output",
         3},
        {"errors absorbed, JSON mode works",
         {Reply::error(400, "tools unsupported"), text(""), text(R"({"status":"ok"})")},
         "json_mode",
         4},
        {"guided probe: JSON-ish text is enough",
         {text("nope"), text("not json"), text("still not"), text("Here is your JSON")},
         "vllm",
         5},
        {"guided probe: a lone brace is enough",
         {text("nope"), text("nope"), text("nope"), text("{ broken")},
         "vllm",
         5},
        {"function name in the last probe",
         {text("nope"), text("nope"), text("nope"), text("nope"), text("I will call it")},
         "ollama",
         6},
        {"last probe is case-sensitive",
         {text("nope"), text("nope"), text("nope"), text("nope"), text("Calling Function")},
         "none",
         6},
        {"nothing useful anywhere", {}, "none", 6},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        fakes::FakeOpenAIServer fresh;
        // Queued before the probe replies, so it answers the basic request and the probes get
        // their replies in list order.
        fresh.reply_completion("测试成功");
        for (auto& reply : c.probes)
            fresh.push(CHAT_PATH, std::move(reply));
        auto result = check_llm(fresh);
        ASSERT_TRUE(result.success) << result.message;
        EXPECT_EQ(result.details["detected_function_call_type"], c.type);
        // supports_function_call is true for every detected type except "none".
        EXPECT_EQ(result.details["supports_function_call"], std::string(c.type) != "none");
        // Two message forms: with a type, the type is appended after the comma; with "none", the
        // message says tool calling is not supported.
        EXPECT_EQ(result.message,
                  std::string(c.type) == "none"
                      ? "LLM 配置验证成功 - 不支持工具调用"
                      : "LLM 配置验证成功 - 支持工具调用，类型: " + std::string(c.type));
        EXPECT_EQ(fresh.requests_to(CHAT_PATH).size(), c.requests);
    }
}

// With only the fake's default reply, no probe succeeds, so all six bodies go out. The dump()
// comparison checks key order and exact values. Without caller limits each body has its own
// max_tokens (10, 50, 50, 50, 50, 100) and no temperature.
TEST_F(ValidatorTest, RequestBodiesAreSentAsDefined) {
    auto result = check_llm(server); // nothing succeeds: every probe is sent
    ASSERT_TRUE(result.success);
    const char* expected[] = {
        R"({"model":"m1","messages":[{"role":"user","content":"请回复'测试成功'"}],"max_tokens":10})",
        R"({"model":"m1","messages":[{"role":"user","content":"请调用函数获取当前时间"}],)"
        R"("tools":[{"type":"function","function":{"name":"get_current_time",)"
        R"("description":"获取当前时间","parameters":{"type":"object","properties":{},)"
        R"("required":[]}}}],"tool_choice":"auto","max_tokens":50})",
        R"({"model":"m1","messages":[{"role":"user","content":"请返回状态信息的JSON"}],)"
        R"("response_format":{"type":"json_schema","json_schema":{"name":"status_response",)"
        R"("description":"Status response in JSON format","strict":true,"schema":{)"
        R"("type":"object","properties":{"status":{"type":"string"},)"
        R"("timestamp":{"type":"string"}},"required":["status"],)"
        R"("additionalProperties":false}}},"max_tokens":50})",
        R"({"model":"m1","messages":[{"role":"system","content":"你必须返回有效的JSON格式"},)"
        R"({"role":"user","content":"请返回包含status字段的JSON对象"}],)"
        R"("response_format":{"type":"json_object"},"max_tokens":50})",
        R"({"model":"m1","messages":[{"role":"user","content":"请返回状态信息的JSON"}],)"
        R"("guided_json":{"type":"object","properties":{"status":{"type":"string"},)"
        R"("message":{"type":"string"}},"required":["status"]},"max_tokens":50})",
        R"({"model":"m1","messages":[{"role":"user","content":"\n你是一个助手，可以调用函数。)"
        R"(当需要调用函数时，请按以下格式回复：\nFUNCTION_CALL: get_current_time()\n\n)"
        R"(现在请调用 get_current_time 函数获取当前时间。\n"}],"max_tokens":100})",
    };
    auto bodies = chat_bodies(server);
    ASSERT_EQ(bodies.size(), std::size(expected));
    for (std::size_t i = 0; i < bodies.size(); ++i)
        EXPECT_EQ(bodies[i].dump(), expected[i]) << "request " << i;
}

TEST_F(ValidatorTest, CallerLimitsGoIntoEveryRequest) {
    // Each body's own max_tokens is replaced by the caller's 64, and temperature 0.5 is added
    // after it.
    check_llm(server, 64, 0.5);
    auto bodies = chat_bodies(server);
    ASSERT_EQ(bodies.size(), 6u);
    for (const auto& body : bodies) {
        ASSERT_GE(body.size(), 3u);
        // items() on ordered_json iterates in insertion order, so advancing by size() - 2 lands on
        // the second-to-last key. That key must be max_tokens, followed by temperature as the last
        // key.
        auto last = body.items().begin();
        std::advance(last, body.size() - 2);
        EXPECT_EQ(last.key(), "max_tokens") << body.dump();
        EXPECT_EQ(last.value(), 64);
        EXPECT_EQ((++last).key(), "temperature");
        EXPECT_EQ(last.value(), 0.5);
    }
}

// The rule the cases show for probe 4 (guided JSON): an error whose text mentions guided_json or
// extra_body (in any case), or says "not supported", is absorbed, and probe 5 still runs, giving 6
// requests. Any other HTTP error, including a 401, fails the whole check after 5 requests. The
// failure message carries the status and the error text.
TEST_F(ValidatorTest, GuidedProbeAbsorbsOnlyUnsupportedFieldErrors) {
    struct Case {
        const char* name;
        Reply probe4;
        bool success;
        const char* message;
        std::size_t requests;
    };
    Case cases[] = {
        {"mentions guided_json", Reply::error(400, "Unknown field: guided_json"), true,
         "LLM 配置验证成功 - 不支持工具调用", 6},
        {"mentions extra_body", Reply::error(400, "EXTRA_BODY is rejected"), true,
         "LLM 配置验证成功 - 不支持工具调用", 6},
        {"says not supported", Reply::error(422, "Option Not Supported"), true,
         "LLM 配置验证成功 - 不支持工具调用", 6},
        {"plain 400", Reply::error(400, "Bad request"), false,
         "LLM 配置验证失败: HTTP 400: Bad request", 5},
        {"rejected key", Reply::error(401, "Incorrect API key"), false,
         "LLM 配置验证失败: HTTP 401: Incorrect API key", 5},
    };
    std::string first_url;
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        fakes::FakeOpenAIServer fresh;
        // Only the first case's URL is looked for in the log's start line.
        if (first_url.empty()) first_url = fresh.base_url();
        // These four answer the basic test and probes 1 to 3, none of which succeeds, so the
        // queued error answers probe 4.
        for (int i = 0; i < 4; ++i)
            fresh.reply_completion("nope");
        fresh.push(CHAT_PATH, std::move(c.probe4));
        auto result = check_llm(fresh);
        EXPECT_EQ(result.success, c.success);
        EXPECT_EQ(result.message, c.message);
        // details are empty exactly when the check fails.
        EXPECT_EQ(result.details.empty(), !c.success) << "details only on success";
        EXPECT_EQ(fresh.requests_to(CHAT_PATH).size(), c.requests);
    }
    auto log = log_text();
    EXPECT_THAT(log, HasSubstr("LLM 配置验证失败: HTTP 400: Bad request"));
    EXPECT_THAT(log, HasSubstr("开始验证 LLM 配置 - 端点: " + first_url + ", 模型: m1"));
    // The endpoint and model are logged at the start, but the key "sk-key" must not appear
    // anywhere in the log.
    EXPECT_THAT(log, Not(HasSubstr("sk-key"))) << "the key is never logged";
}

// The 3s delay is far past the 300ms per-request limit. A timeout is not absorbed like an
// unsupported-field error: the check fails after 5 requests and returns in under 2s, without
// waiting for the late answer.
TEST_F(ValidatorTest, GuidedProbeTimeoutFailsTheCheck) {
    for (int i = 0; i < 4; ++i)
        server.reply_completion("nope");
    server.push(CHAT_PATH, Reply::completion("{}").after(3s));
    auto started = std::chrono::steady_clock::now();
    auto result = check_llm(server, {}, {}, 300ms);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    EXPECT_FALSE(result.success);
    EXPECT_THAT(result.message, StartsWith("LLM 配置验证失败: "));
    EXPECT_EQ(server.requests_to(CHAT_PATH).size(), 5u);
}

TEST_F(ValidatorTest, SuccessMessagePiecesAreTranslatedSeparately) {
    // Skipped where the en_US catalogs are absent under share_dir, since the English text below
    // can only come from them.
    if (!std::filesystem::exists(platform::share_dir() / "i18n/locales/en_US/LC_MESSAGES"))
        GTEST_SKIP() << "message catalogs not built";
    i18n::set_locale("en_US");
    server.reply_completion("ok");
    server.push(CHAT_PATH, Reply::tool_call_completion("get_current_time", "{}"));
    EXPECT_EQ(check_llm(server).message,
              "LLM configuration validated - tool calling supported, type: function_call");
}

// The trailing slash on the endpoint is dropped before the embeddings path is appended. The
// dimension is the length of the returned vector, 1024. Because this first style succeeds, the
// fallback route is never tried.
TEST_F(ValidatorTest, OpenAIStyleEmbeddings) {
    server.push(EMBEDDINGS_PATH, Reply::embeddings(1024));
    auto result = check_embedding(server.base_url() + "/");
    EXPECT_TRUE(result.success);
    EXPECT_EQ(result.message, "OpenAI Embedding 配置验证成功 - 维度: 1024");
    EXPECT_EQ(result.details.dump(),
              R"({"type":"openai","dimension":1024,"sample_embedding_length":1024})");
    auto requests = server.requests_to(EMBEDDINGS_PATH);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].json->at("model"), "emb");
    EXPECT_EQ(requests[0].json->at("input"), "这是一个测试文本");
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer emb-key");
    EXPECT_TRUE(server.requests_to(EMBED_PATH).empty()) << "no fallback after a success";
}

TEST_F(ValidatorTest, EmbedRouteIsTheFallback) {
    // The endpoint is the server's root: only "/embed" is served there.
    server.push(EMBED_PATH, Reply::tei_embeddings(384));
    // Both trailing slashes are dropped. The fallback body is exactly inputs plus normalize, sent
    // as JSON with the same Bearer key.
    auto result = check_embedding(server.root_url() + "//");
    EXPECT_TRUE(result.success);
    EXPECT_EQ(result.message, "Corvel Embedding 配置验证成功 - 维度: 384");
    EXPECT_EQ(result.details.dump(),
              R"({"type":"corvel","dimension":384,"sample_embedding_length":384})");
    auto requests = server.requests_to(EMBED_PATH);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].body, R"({"inputs":"这是一个测试文本","normalize":true})");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer emb-key");
}

// A first-style answer with an empty data list is no success, so the fallback runs. With an empty
// key, that fallback request carries no Authorization header.
TEST_F(ValidatorTest, EmbedRouteWithoutKeySendsNoAuthorization) {
    server.push(EMBEDDINGS_PATH, Reply::json({{"data", nlohmann::json::array()}}));
    server.push("/v1/embed", Reply::tei_embeddings(8));
    auto result = check_embedding(server.base_url(), "");
    EXPECT_TRUE(result.success) << "an empty OpenAI answer falls back too";
    EXPECT_EQ(result.details["type"], "corvel");
    // base_url ends in /v1: the route is looked up under it.
    ASSERT_EQ(server.requests_to("/v1/embed").size(), 1u);
    EXPECT_FALSE(server.requests_to("/v1/embed")[0].has_header("Authorization"));
}

// Together the cases show what an acceptable fallback answer is: a non-empty JSON array whose
// first element is itself a non-empty array. Every failure here, and a refused connection, ends
// with one shared message and empty details. Each fake receives exactly one fallback request, so
// nothing is retried.
TEST_F(ValidatorTest, BothEmbeddingStylesFailing) {
    struct Case {
        const char* name;
        Reply embed;
    };
    Case cases[] = {
        {"route missing", Reply::error(404, "not found")},
        {"empty array", Reply::json(nlohmann::json::array())},
        {"empty first vector", Reply::json(nlohmann::json::array({nlohmann::json::array()}))},
        {"object instead of array", Reply::json({{"embeddings", {1, 2}}})},
        {"flat array", Reply::json({0.1, 0.2})},
        {"too slow", Reply::tei_embeddings(8).after(2s)},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        fakes::FakeOpenAIServer fresh;
        fresh.push(EMBED_PATH, std::move(c.embed));
        // The 300ms limit is what makes the "too slow" case, delayed by 2s, fail.
        auto result = check_embedding(fresh.root_url(), "k", 300ms);
        EXPECT_FALSE(result.success);
        EXPECT_EQ(result.message, "无法连接到 Embedding 模型服务。");
        EXPECT_EQ(result.details, Json::object());
        EXPECT_EQ(fresh.requests_to(EMBED_PATH).size(), 1u);
    }
    auto unreachable = check_embedding("http://127.0.0.1:" + std::to_string(unused_port()));
    EXPECT_EQ(unreachable.message, "无法连接到 Embedding 模型服务。");
    // The message shown to the user is generic, while the log keeps the fallback style's own
    // failure line.
    EXPECT_THAT(log_text(), HasSubstr("Corvel Embedding 配置验证失败: "));
}

// Unlike the failures above, a 200 whose body is not JSON is not turned into a result: nlohmann's
// parse_error escapes from the check to its caller.
TEST_F(ValidatorTest, EmbedRouteAnsweringNonJsonRaises) {
    server.push(EMBED_PATH, Reply::raw(200, "<html>proxy</html>", "text/html"));
    EXPECT_THROW(check_embedding(server.root_url()), nlohmann::json::parse_error);
}

// Three cancellations: during the basic test (one request), during probe 1 (two requests), and
// during the first-style embedding request. Each is checked to send nothing afterwards.
TEST_F(ValidatorTest, CancellationIsNeverAFailedCheck) {
    // Each check is cancelled while a request whose errors it would otherwise turn into a
    // result is waiting for its answer.
    server.push(CHAT_PATH, Reply::completion("ok").after(3s));
    expect_cancellation_reaches_caller(
        io, validator.validate_llm_config(server.base_url(), "", "m1", 5s),
        [&] { return server.requests_to(CHAT_PATH).size() == 1; });

    // The shared fake is reused across the three checks, so its recorded requests are cleared and
    // each count starts at zero.
    server.clear_requests();
    server.reply_completion("ok");
    server.push(CHAT_PATH, Reply::tool_call_completion("f", "{}").after(3s));
    expect_cancellation_reaches_caller(
        io, validator.validate_llm_config(server.base_url(), "", "m1", 5s),
        [&] { return server.requests_to(CHAT_PATH).size() == 2; });
    EXPECT_EQ(server.requests_to(CHAT_PATH).size(), 2u) << "no probe after a cancel";

    server.push(EMBEDDINGS_PATH, Reply::embeddings(8).after(3s));
    expect_cancellation_reaches_caller(
        io, validator.validate_embedding_config(server.base_url(), "", "emb", 5s),
        [&] { return server.requests_to(EMBEDDINGS_PATH).size() == 1; });
    EXPECT_TRUE(server.requests_to("/v1/embed").empty()) << "no fallback after a cancel";
}

// A framework server answering GET /api/user as told, recording what it received.
class FrameworkServer {
public:
    // The defaults are the success case, so tests change only the fields they care about, using
    // designated initializers.
    struct Answer {
        int status = 200;
        std::string body = R"({"code":200,"data":{"name":"u"}})";
        std::string content_type = "application/json";
        std::chrono::milliseconds delay{0};
        std::string location{}; // sent as "Location" when set
    };

    FrameworkServer() {
        // Matches every GET path. Under the mutex it records the path and the Authorization header
        // (nullopt when absent), copies the current answer, then waits out its delay. wait_for
        // releases the mutex while waiting, so answer(), paths() and authorization() don't block
        // behind a slow reply.
        server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
            std::unique_lock lock(mutex_);
            paths_.push_back(req.path);
            authorization_.push_back(req.has_header("Authorization")
                                         ? std::optional(req.get_header_value("Authorization"))
                                         : std::nullopt);
            // A copy, so an answer() call made during the delay does not change the reply already
            // being served.
            Answer answer = answer_;
            // Returns early once stopping_ is set, so destroying the server doesn't have to wait
            // out a 3s delay.
            wake_.wait_for(lock, answer.delay, [this] { return stopping_; });
            res.status = answer.status;
            res.set_content(answer.body, answer.content_type);
            if (!answer.location.empty()) res.set_header("Location", answer.location);
        });
        // Binds a free loopback port before listening starts on its own thread. The constructor
        // waits for is_running, so the first request is not refused.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running())
            std::this_thread::sleep_for(1ms);
    }
    // stopping_ is set under the lock before notify_all, so a handler about to wait still sees it.
    // The woken handler finishes, and stop() and join() then complete without waiting out the
    // delay.
    ~FrameworkServer() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        server_.stop();
        thread_.join();
    }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    void answer(Answer answer) {
        std::lock_guard lock(mutex_);
        answer_ = std::move(answer);
    }
    std::vector<std::string> paths() const {
        std::lock_guard lock(mutex_);
        return paths_;
    }
    std::vector<std::optional<std::string>> authorization() const {
        std::lock_guard lock(mutex_);
        return authorization_;
    }

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    // mutable so the const accessors can lock it.
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    Answer answer_;
    std::vector<std::string> paths_;
    std::vector<std::optional<std::string>> authorization_;
};

// 32 hex characters in mixed case: a well-formed token in the format checks below.
const std::string HEX32 = "0123456789abcdefABCDEF0123456789";

class QzConnectionTest : public ValidatorTest {
protected:
    // The default token HEX32 passes the format check, so requests reach the server unless a test
    // passes another token.
    ConnectionResult check(std::string url, std::string token = HEX32,
                           std::chrono::milliseconds timeout = FAST) {
        return testing::run_on(io,
                               validate_qz_connection(std::move(url), std::move(token), timeout));
    }

    // Each test gets a new fixture, so the server starts with the default answer and empty
    // records.
    FrameworkServer framework;
};

// The rules the cases show: an empty or whitespace-only token is accepted. Otherwise the trimmed
// token must be exactly 32 hex characters of either case, optionally after a lowercase "sk-".
// Lengths 31 or 33, a non-hex character, "SK-" or a "Bearer " prefix are refused.
TEST(TokenFormat, ShortAndLongTermTokens) {
    const std::string hex31 = HEX32.substr(1);
    const struct {
        std::string token;
        bool valid;
    } cases[] = {
        {"", true},
        {"  \t", true},
        {HEX32, true},
        {"0123456789ABCDEF0123456789ABCDEF", true},
        {" " + HEX32 + "\n", true},
        {hex31, false},
        {HEX32 + "0", false},
        {hex31 + "g", false},
        {"sk-" + HEX32, true},
        {"sk-" + hex31, false},
        {"sk-" + hex31 + "z", false},
        {"SK-" + HEX32, false},
        {"Bearer " + HEX32, false},
        {"not-a-token", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_valid_token_format(c.token), c.valid) << "'" << c.token << "'";
}

// The scheme is checked first (an empty URL fails it too), then the token format. Both checks come
// before any request, so the server records no path.
TEST_F(QzConnectionTest, AddressAndTokenAreCheckedBeforeAnyRequest) {
    const struct {
        std::string url;
        std::string token;
        const char* message;
    } cases[] = {
        {"127.0.0.1:8002", HEX32, "服务 URL 必须以 http:// 或 https:// 开头"},
        {"ftp://127.0.0.1", HEX32, "服务 URL 必须以 http:// 或 https:// 开头"},
        {"", HEX32, "服务 URL 必须以 http:// 或 https:// 开头"},
        {framework.url(), HEX32.substr(1), "访问令牌格式无效"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto result = check(c.url, c.token);
        EXPECT_FALSE(result.success);
        EXPECT_EQ(result.message, c.message);
    }
    EXPECT_TRUE(framework.paths().empty());
}

TEST_F(QzConnectionTest, TokenGoesAsBearerAndEmptyTokenSendsNone) {
    // The trailing slash is dropped, and every check asks for /api/user. The token goes out as
    // "Bearer <token>" with any "sk-" kept, and an empty token sends no header.
    auto with_token = check(framework.url() + "/", HEX32);
    EXPECT_TRUE(with_token.success);
    EXPECT_EQ(with_token.message, "连接成功");
    auto long_term = check(framework.url(), "sk-" + HEX32);
    EXPECT_TRUE(long_term.success);
    auto without = check(framework.url(), "");
    EXPECT_TRUE(without.success);

    EXPECT_EQ(framework.paths(), (std::vector<std::string>{"/api/user", "/api/user", "/api/user"}));
    EXPECT_EQ(framework.authorization(),
              (std::vector<std::optional<std::string>>{"Bearer " + HEX32, "Bearer sk-" + HEX32,
                                                       std::nullopt}));
    EXPECT_THAT(log_text(), HasSubstr("Kelvane 服务连接成功"));
}

// Only status 200 with a JSON object whose code is the number 200 succeeds. A 201 fails. A code
// given as text fails, and so does a missing code, reported as null. A redirect is not followed,
// and its Location and status appear in the message.
TEST_F(QzConnectionTest, ServerAnswers) {
    // A body of the form {"code":[[...]]} with 100,000 levels of nesting; it is reported like a
    // body that is not JSON.
    const std::string nested_code =
        R"({"code":)" + std::string(100'000, '[') + std::string(100'000, ']') + "}";
    const struct {
        const char* name;
        FrameworkServer::Answer answer;
        bool success;
        std::string message;
    } cases[] = {
        {"code 200", {}, true, "连接成功"},
        {"401", {.status = 401}, false, "访问令牌无效或已过期"},
        {"403", {.status = 403}, false, "访问权限不足"},
        {"404", {.status = 404}, false, "API 接口不存在，请检查服务版本"},
        {"500", {.status = 500}, false, "服务响应异常，状态码: 500"},
        {"201 is not 200", {.status = 201}, false, "服务响应异常，状态码: 201"},
        {"body not JSON",
         {.body = "<html>ok</html>", .content_type = "text/html"},
         false,
         "服务返回的数据格式不正确"},
        {"code 401 in the body",
         {.body = R"({"code":401,"msg":"expired"})"},
         false,
         "服务返回错误代码: 401"},
        {"code as text", {.body = R"({"code":"200"})"}, false, "服务返回错误代码: 200"},
        {"no code", {.body = R"({"data":{}})"}, false, "服务返回错误代码: null"},
        {"code nested 100,000 deep", {.body = nested_code}, false, "服务返回的数据格式不正确"},
        {"redirect to a login page",
         {.status = 302, .location = "http://127.0.0.1:1/login"},
         false,
         "服务器重定向到 http://127.0.0.1:1/login（状态码: 302），不跟随重定向"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        framework.answer(c.answer);
        auto result = check(framework.url());
        EXPECT_EQ(result.success, c.success);
        EXPECT_EQ(result.message, c.message);
    }
}

// A second fake requires HEX32 and lets "ann" log in. With an empty or whitespace token the
// refusal leads to a login sent with X-Remote-User, and the returned token comes from that login.
// A user the server refuses fails with no token and a message that names the user. A token that
// was given and refused fails without any login, so the login count stays at one.
TEST_F(QzConnectionTest, WithoutATokenARefusalIsFollowedByALoginAsAtStart) {
    fakes::FakeTessalServer server;
    server.require_token(HEX32);
    server.set_login_user("ann");
    auto validate = [&](std::string token, std::string name) {
        return testing::run_on(io, validate_qz_connection(server.base_url(), std::move(token),
                                                          FAST, std::move(name)));
    };

    const ConnectionResult logged_in = validate("", "ann");
    EXPECT_TRUE(logged_in.success) << logged_in.message;
    EXPECT_EQ(logged_in.token, fakes::TESSAL_LOGIN_TOKEN);
    EXPECT_THAT(logged_in.message, HasSubstr("ann"));
    const auto logins = server.requests_to(fakes::TESSAL_LOGIN_PATH);
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0].header("X-Remote-User"), "ann");

    // A name the server does not take: the check fails, says how to go on, and gives no token.
    const ConnectionResult refused = validate("  ", "bob");
    EXPECT_FALSE(refused.success);
    EXPECT_TRUE(refused.token.empty());
    EXPECT_THAT(refused.message, HasSubstr("bob"));

    // A token that was given and refused is the user's to fix: no login in its place.
    const ConnectionResult wrong = validate("sk-" + HEX32, "ann");
    EXPECT_FALSE(wrong.success);
    EXPECT_EQ(wrong.message, "访问令牌无效或已过期");
    EXPECT_TRUE(wrong.token.empty());
    EXPECT_EQ(server.logins(), 1u);
}

// Valid JSON that is not an object is not reported as a format error: it falls to the general
// failure message, and the log records an exception line.
TEST_F(QzConnectionTest, JsonThatIsNoObjectIsAnUnexpectedError) {
    framework.answer({.body = "[1,2]"});
    auto result = check(framework.url());
    EXPECT_FALSE(result.success);
    EXPECT_THAT(result.message, StartsWith("连接验证失败: "));
    EXPECT_THAT(log_text(), HasSubstr("验证 Kelvane 连接时发生异常: "));
}

// A refused connection and a timeout get different messages. Despite the 3s delay, the timed-out
// check returns in under 2s.
TEST_F(QzConnectionTest, TransportFailures) {
    auto refused = check("http://127.0.0.1:" + std::to_string(unused_port()));
    EXPECT_FALSE(refused.success);
    EXPECT_EQ(refused.message, "无法连接到服务，请检查 URL 和网络连接");

    framework.answer({.delay = 3s});
    auto started = std::chrono::steady_clock::now();
    auto slow = check(framework.url(), HEX32, 300ms);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    EXPECT_FALSE(slow.success);
    EXPECT_EQ(slow.message, "连接超时，请检查网络连接或服务状态");
}

TEST_F(QzConnectionTest, CancellationReachesTheCaller) {
    // The delay holds the request open at the server, so the cancel lands while the check waits,
    // and it must arrive as a thrown cancellation, not as a failed result.
    framework.answer({.delay = 3s});
    expect_cancellation_reaches_caller(io, validate_qz_connection(framework.url(), HEX32, 5s),
                                       [&] { return framework.paths().size() == 1; });
}

} // namespace
} // namespace zelto::services
