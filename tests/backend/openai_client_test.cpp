/*
 * Drives OpenAIClient against a local fake OpenAI server and covers streamed answers, the history
 * they build, request bodies and headers, failures, trimming of long histories, the retry after a
 * context-length refusal, cancellation and the model list. The fixture owns the server, an
 * io_context and a client pointed at the server. Each test queues replies on the server and runs
 * the client's coroutine on the io_context through run_on. It then inspects the chunks received,
 * the recorded requests, the history and the log file. Queued replies are served to requests in
 * the order they were queued.
 */
#include "backend/openai.hpp"
#include "fakes/fake_openai.hpp"
#include "log/manager.hpp"
#include "runtime/http_error.hpp"
#include "support/async.hpp"
#include "support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zelto::backend {
namespace {
using namespace std::chrono_literals;
using fakes::CHAT_PATH;
using fakes::Reply;
using fakes::StreamEnd;
using fakes::StreamOptions;
using ::testing::HasSubstr;

// Collects the pieces of one answer.
asio::awaitable<void> ask(OpenAIClient* client, std::string prompt,
                          std::vector<std::string>* chunks) {
    // Each streamed piece is appended as it arrives, so a test sees what reached the consumer even
    // when the call throws later.
    co_await client->get_llm_response(std::move(prompt),
                                      [chunks](std::string chunk) -> asio::awaitable<void> {
                                          chunks->push_back(std::move(chunk));
                                          co_return;
                                      });
}

Json message(const char* role, const std::string& content) {
    return Json{{"role", role}, {"content", content}};
}

class OpenAIClientTest : public ::testing::Test {
protected:
    std::vector<std::string> ask_ok(const std::string& prompt) {
        std::vector<std::string> chunks;
        testing::run_on(io, ask(&client, prompt, &chunks));
        return chunks;
    }

    // The question fails; its error's text is returned and the history must be as before.
    std::string ask_failing(const std::string& prompt) {
        // The history is copied first so the catch block can check that a failure puts it back
        // exactly.
        auto before = client.conversation_history;
        std::vector<std::string> chunks;
        try {
            testing::run_on(io, ask(&client, prompt, &chunks));
        } catch (const std::exception& e) {
            EXPECT_EQ(client.conversation_history, before) << "history restored";
            return e.what();
        }
        // Reached only when no exception escaped, which counts as a test failure.
        ADD_FAILURE() << "no error for " << prompt;
        return {};
    }

    Json sent_body(std::size_t index) const {
        auto requests = server.requests_to(CHAT_PATH);
        // An out-of-range index or a non-JSON request gives a null Json, so the later comparison
        // fails instead of the parse throwing.
        if (index >= requests.size() || !requests[index].json) return {};
        return Json::parse(requests[index].body);
    }

    std::string log_text() const { return testing::read_text(log::manager().current_log_file()); }

    fakes::FakeOpenAIServer server;
    asio::io_context io;
    // Declared after server and io because the constructor uses the executor and the server's
    // address.
    OpenAIClient client{io.get_executor(), server.base_url(), "m1", "sk-test", true};
};

TEST_F(OpenAIClientTest, KeepsTheConversationAcrossQuestions) {
    // Each queued stream serves one request; the pieces "A" and "1" reach the consumer separately
    // but are stored in the history joined as "A1".
    server.reply_stream({"A", "1"});
    server.reply_stream({"A2"});
    EXPECT_EQ(ask_ok("Q1"), (std::vector<std::string>{"A", "1"}));
    EXPECT_EQ(client.conversation_history,
              (std::vector<Json>{message("user", "Q1"), message("assistant", "A1")}));
    EXPECT_EQ(sent_body(0).dump(),
              R"({"model":"m1","messages":[{"role":"user","content":"Q1"}],"stream":true})");
    EXPECT_EQ(server.requests_to(CHAT_PATH)[0].header("Authorization"), "Bearer sk-test");

    ask_ok("Q2");
    // Q1, its answer and Q2: the whole history goes along with the new question.
    EXPECT_EQ(sent_body(1)["messages"].size(), 3u);
    EXPECT_EQ(client.conversation_history.size(), 4u);

    // After the reset the next request carries only the new question.
    client.reset_conversation();
    ask_ok("Q3");
    EXPECT_EQ(sent_body(2)["messages"], Json::array({message("user", "Q3")}));
}

TEST_F(OpenAIClientTest, PassesOnlyAnswerText) {
    // Role, reasoning, usage, tool-call and empty-content events produce no chunk, so only the two
    // non-empty content pieces reach the consumer.
    server.push(CHAT_PATH,
                Reply::streamed_events({fakes::sse::role(), fakes::sse::reasoning("thinking"),
                                        fakes::sse::content("He"), fakes::sse::usage(),
                                        fakes::sse::tool_call("f", "{}"), fakes::sse::content(""),
                                        fakes::sse::content("llo")}));
    EXPECT_EQ(ask_ok("Q"), (std::vector<std::string>{"He", "llo"}));
    EXPECT_EQ(client.conversation_history.back(), message("assistant", "Hello"));
}

TEST_F(OpenAIClientTest, EmptyAnswerLeavesTheQuestionAlone) {
    server.push(CHAT_PATH, Reply::streamed_events({fakes::sse::role(), fakes::sse::usage()}));
    EXPECT_TRUE(ask_ok("Q").empty());
    // With no answer text the question stays in the history and no assistant message is added.
    EXPECT_EQ(client.conversation_history, std::vector<Json>{message("user", "Q")});
}

TEST_F(OpenAIClientTest, NoKeyMeansNoAuthorizationHeader) {
    // A trailing slash on the address still reaches the same path, and an empty key sends no
    // Authorization header.
    OpenAIClient keyless(io.get_executor(), server.base_url() + "/", "m1", "", true);
    std::vector<std::string> chunks;
    testing::run_on(io, ask(&keyless, "Q", &chunks));
    auto requests = server.requests_to(CHAT_PATH);
    ASSERT_EQ(requests.size(), 1u) << "a trailing slash in the address changes nothing";
    EXPECT_FALSE(requests[0].has_header("Authorization"));
}

TEST_F(OpenAIClientTest, UntrustedPromptBytesAreReplacedNotFatal) {
    // Each invalid byte in the prompt is sent as the UTF-8 replacement character instead of
    // failing the request.
    ask_ok("ls \xff\xfe failed");
    EXPECT_EQ(sent_body(0)["messages"][0]["content"], "ls \xEF\xBF\xBD\xEF\xBF\xBD failed");
}

TEST_F(OpenAIClientTest, FaultsEndInAnErrorWithTheHistoryRestored) {
    ask_ok("warm-up"); // the history is not empty: failures must restore it, not clear it
    // An error body nested 100,000 levels deep, which the case below expects to be refused as
    // invalid JSON.
    const std::string deep_error =
        R"({"error":)" + std::string(100'000, '[') + std::string(100'000, ']') + "}";
    struct Case {
        const char* name;
        Reply reply;
        const char* text; // part of the error's text
    };
    // Each case queues one faulty reply; an empty expected text accepts any message, because every
    // string contains it.
    Case cases[] = {
        {"401 with an OpenAI error body", Reply::error(401, "Incorrect API key"),
         "Incorrect API key"},
        {"404 without a body", Reply::raw(404, ""), "404"},
        {"429 with a plain body", Reply::raw(429, "slow down"), "slow down"},
        {"500 with an HTML body", Reply::raw(500, "<html>oops</html>", "text/html"), "500"},
        {"HTML with status 200", Reply::raw(200, "<html>hi</html>", "text/html"), "HTML page"},
        {"non-JSON data", Reply::streamed_events({fakes::sse::data("not json")}), "JSON"},
        {"a JSON array", Reply::streamed_events({fakes::sse::data("[1,2]")}), "JSON"},
        {"an error event",
         Reply::streamed_events({fakes::sse::data(R"({"error":{"message":"boom"}})")}), "boom"},
        {"an error nested 100,000 deep", Reply::streamed_events({fakes::sse::data(deep_error)}),
         "JSON"},
        {"dropped connection", Reply::streamed({"par", "tial"}, {.end = StreamEnd::Drop}), ""},
        {"a line past 8 MB without its end",
         Reply::streamed_events({fakes::sse::verbatim("data: " + std::string(9 << 20, 'x'))},
                                {.end = StreamEnd::Stall}),
         "longer than 8 MB"},
        {"no answer at all", Reply::closed(), ""},
    };
    // Every case must throw, and ask_failing also checks that the history is back to its state
    // after the warm-up.
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.push(CHAT_PATH, std::move(c.reply));
        EXPECT_THAT(ask_failing(std::string("question: ") + c.name), HasSubstr(c.text));
    }
}

TEST_F(OpenAIClientTest, ABodyThatEndsWithoutDoneIsTheWholeAnswer) {
    // Older llama.cpp servers never send [DONE]; the end of the body is the end of the answer.
    server.reply_stream({"par", "tial"}, {.end = StreamEnd::Cut});
    EXPECT_EQ(ask_ok("Q"), (std::vector<std::string>{"par", "tial"}));
    EXPECT_EQ(client.conversation_history,
              (std::vector<Json>{message("user", "Q"), message("assistant", "partial")}));
}

TEST_F(OpenAIClientTest, TextBeforeAFailureHasReachedTheConsumer) {
    struct Case {
        const char* name;
        Reply reply;
    };
    Case cases[] = {
        {"dropped connection", Reply::streamed({"par", "tial"}, {.end = StreamEnd::Drop})},
        {"an error event after text",
         Reply::streamed_events({fakes::sse::content("par"), fakes::sse::content("tial"),
                                 fakes::sse::data(R"({"error":{"message":"boom"}})")})},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.push(CHAT_PATH, std::move(c.reply));
        std::vector<std::string> chunks;
        // The call must throw, yet the pieces delivered before the failure stay with the consumer.
        EXPECT_ANY_THROW(testing::run_on(io, ask(&client, "Q", &chunks)));
        EXPECT_EQ(chunks, (std::vector<std::string>{"par", "tial"}));
    }
}

TEST_F(OpenAIClientTest, ANullErrorMemberIsNoError) {
    // A top-level error member holding null is ignored, so the content in the same event still
    // comes through.
    server.push(CHAT_PATH,
                Reply::streamed_events({fakes::sse::data(
                    R"({"error":null,"choices":[{"index":0,"delta":{"content":"ok"}}]})")}));
    EXPECT_EQ(ask_ok("Q"), std::vector<std::string>{"ok"});
    // chunk_text parses the data of a single event and returns its content text, or throws when
    // the event reports an error.
    EXPECT_THROW(chunk_text(R"({"choices":[],"error":false})"), std::runtime_error)
        << "only null is no error";
    EXPECT_EQ(chunk_text(R"({"choices":[{"delta":{"content":"a","error":1}}]})"), "a")
        << "only the top-level member counts";
}

TEST_F(OpenAIClientTest, KeysAreSentTrimmedOrNotAtAll) {
    // The blank and the newline around the key are stripped before it goes into the Bearer header.
    OpenAIClient padded(io.get_executor(), server.base_url(), "m1", " sk-test\n", true);
    std::vector<std::string> chunks;
    testing::run_on(io, ask(&padded, "Q", &chunks));
    EXPECT_EQ(server.requests_to(CHAT_PATH).at(0).header("Authorization"), "Bearer sk-test");
    EXPECT_EQ(server.requests_to(CHAT_PATH).at(0).header("User-Agent"), "zelto/2.0.3");

    // A key with a line break cannot go into a header, so the call fails with a 400 ApiStatusError
    // that names the setting but never echoes the key.
    OpenAIClient broken(io.get_executor(), server.base_url(), "m1", "sk-te\r\nX-Evil: 1", true);
    try {
        testing::run_on(io, ask(&broken, "Q", &chunks));
        FAIL() << "no error";
    } catch (const ApiStatusError& e) {
        EXPECT_EQ(e.status_code(), 400);
        EXPECT_THAT(e.message(), HasSubstr("openai.api_key"));
        EXPECT_THAT(e.message(), ::testing::Not(HasSubstr("sk-te")));
    }
    // Nothing reaches the history, and the server still holds only the padded client's request.
    EXPECT_TRUE(broken.conversation_history.empty());
    EXPECT_EQ(server.requests_to(CHAT_PATH).size(), 1u) << "nothing sent";
}

TEST_F(OpenAIClientTest, StatusErrorsCarryStatusAndMessage) {
    // reply_error sends an OpenAI-style error body; its message becomes the exception's message,
    // and the status is kept apart.
    server.reply_error(401, "Incorrect API key");
    try {
        ask_ok("Q");
        FAIL() << "no error";
    } catch (const ApiStatusError& e) {
        EXPECT_EQ(e.status_code(), 401);
        EXPECT_EQ(e.message(), "Incorrect API key");
    }
    // The failure is also written to the current log file, which is read back here.
    std::string log = log_text();
    EXPECT_THAT(log,
                HasSubstr("ERROR - OpenAI 流式聊天 API 请求失败: HTTP 401: Incorrect API key"));
    EXPECT_THAT(
        log, HasSubstr("API请求 - POST " + server.base_url() + "/chat/completions - HTTP 500 ("));
    EXPECT_THAT(log, ::testing::Not(HasSubstr("sk-test"))) << "the key is never logged";
}

// The pieces of one answer with their kinds.
asio::awaitable<void> ask_with_kinds(OpenAIClient* client, std::string prompt,
                                     std::vector<Chunk>* chunks) {
    // Same as ask, but keeps each chunk's kind so that notices can be told apart from answer text.
    co_await client->get_llm_response(std::move(prompt), [chunks](Chunk chunk) -> asio::awaitable<void> {
        chunks->push_back(std::move(chunk));
        co_return;
    });
}

TEST_F(OpenAIClientTest, ALongSessionSendsTheNewestTurnsThatFitAndSaysSoOnce) {
    // The extra last argument is the history budget that the comment below counts in characters.
    OpenAIClient small{io.get_executor(), server.base_url(), "m1", "sk-test", true, 30};
    std::vector<std::vector<Chunk>> answers;
    for (int i = 0; i < 4; ++i) {
        server.reply_stream({"answer" + std::to_string(i)});
        answers.emplace_back();
        testing::run_on(io, ask_with_kinds(&small, "question" + std::to_string(i), &answers.back()));
    }
    // 9 characters a question, 7 an answer: with 30, one earlier turn goes along.
    std::vector<std::size_t> sent;
    for (std::size_t i = 0; i < 4; ++i)
        sent.push_back(sent_body(i)["messages"].size());
    // With 30: question0 goes alone. question1 takes the 16-character turn before it, 9 + 16 = 25.
    // question2 again fits only the newest turn, because adding question0's turn would make 41, so
    // it is the first request that leaves a turn out.
    EXPECT_EQ(sent, (std::vector<std::size_t>{1, 3, 3, 3}));
    EXPECT_EQ(sent_body(3)["messages"][0]["content"], "question2");
    EXPECT_EQ(small.conversation_history,
              (std::vector<Json>{message("user", "question3"), message("assistant", "answer3")}))
        << "what no request can carry is not kept";
    int notices = 0;
    for (const auto& answer : answers)
        for (const auto& chunk : answer)
            notices += chunk.kind == ChunkKind::notice;
    EXPECT_EQ(notices, 1);
    // The notice comes first in the answer of the first request that dropped a turn, ahead of the
    // answer text.
    EXPECT_EQ(answers[2].front().kind, ChunkKind::notice);
    EXPECT_EQ(answers[2].front().text, "Earlier messages are no longer sent to the model.");

    small.reset_conversation();
    server.reply_stream({"a"});
    server.reply_stream({"b"});
    server.reply_stream({"c"});
    std::vector<Chunk> after_reset;
    // With "a" and "b" as answers, question-c plus the question-b turn is 21 characters; adding
    // the question-a turn would make 32, past 30, so trimming begins on the third question.
    for (const char* question : {"question-a", "question-b", "question-c"})
        testing::run_on(io, ask_with_kinds(&small, question, &after_reset));
    EXPECT_EQ(std::count_if(after_reset.begin(), after_reset.end(),
                            [](const Chunk& chunk) { return chunk.kind == ChunkKind::notice; }),
              1)
        << "a new conversation says it again";
}

TEST_F(OpenAIClientTest, AContextRefusalDropsTheOlderHalfAndAsksOnceMore) {
    // Four turns make eight history messages, so the next request carries nine.
    for (int i = 0; i < 4; ++i) {
        server.reply_stream({"A" + std::to_string(i)});
        ask_ok("Q" + std::to_string(i));
    }
    const std::string too_long = "This model's maximum context length is 8192 tokens.";
    // A 400 whose message reads as a context-length limit triggers the retry, and the queued
    // stream answers that retry.
    server.reply_error(400, too_long);
    server.reply_stream({"fine"});
    EXPECT_EQ(ask_ok("Q4"), std::vector<std::string>{"fine"});
    EXPECT_EQ(sent_body(4)["messages"].size(), 9U);
    // The retry drops the older half: the Q0 and Q1 turns go, while Q2, Q3 with their answers and
    // Q4 remain.
    EXPECT_EQ(sent_body(5)["messages"].size(), 5U) << "two turns and the question";
    EXPECT_EQ(client.conversation_history.size(), 6U);
    EXPECT_EQ(client.conversation_history.front(), message("user", "Q2"));

    // Both the attempt and its retry are refused. The attempt carries the six kept messages plus
    // Q5, the retry drops their older half, and then the error tells the user to start anew.
    server.reply_error(400, too_long);
    server.reply_error(400, too_long);
    try {
        ask_ok("Q5");
        ADD_FAILURE() << "no error";
    } catch (const ApiStatusError& e) {
        EXPECT_THAT(e.message(), HasSubstr("press Ctrl+R to start a new one"));
    }
    // Four warm-up turns, Q4 and its retry, then Q5 and its retry make eight.
    EXPECT_EQ(server.requests_to(CHAT_PATH).size(), 8U) << "one retry, not more";
    EXPECT_EQ(client.conversation_history,
              (std::vector<Json>{message("user", "Q4"), message("assistant", "fine")}))
        << "the older half stays dropped, the failed question is not kept";

    server.reply_error(400, "Invalid value for 'temperature'");
    EXPECT_THAT(ask_failing("Q6"), HasSubstr("temperature"));
    EXPECT_EQ(server.requests_to(CHAT_PATH).size(), 9U) << "other refusals are not retried";
}

TEST_F(OpenAIClientTest, CancellingLeavesTheHistoryAsItWas) {
    ask_ok("warm-up");
    // Captured after the warm-up so each case compares against a non-empty history.
    const auto before = client.conversation_history;
    struct Case {
        const char* name;
        StreamOptions options;
        std::size_t chunks_before_cancel;
    };
    // first_delay holds back the first chunk, so the cancel finds none delivered; Stall sends both
    // pieces and then keeps the stream open without ending it.
    const Case cases[] = {
        {"before the first chunk", {.first_delay = 5s}, 0},
        {"while chunks arrive", {.end = StreamEnd::Stall}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.reply_stream({"par", "tial"}, c.options);
        std::vector<std::string> chunks;
        auto closed_before = server.streams_closed_by_client();
        auto started = std::chrono::steady_clock::now();
        try {
            // The condition waits until the expected number of pieces has arrived and more than 50
            // ms have passed; the catch below expects the call to end with operation_aborted.
            testing::run_on(io, ask(&client, "cancel me", &chunks), 5s, [&] {
                return chunks.size() >= c.chunks_before_cancel &&
                       std::chrono::steady_clock::now() - started > 50ms;
            });
            ADD_FAILURE() << "the cancellation did not reach the caller";
        } catch (const boost::system::system_error& e) {
            EXPECT_EQ(e.code(), asio::error::operation_aborted);
        }
        // The cancellation must take effect within a second, well inside the 5 s limit.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
        EXPECT_EQ(chunks.size(), c.chunks_before_cancel);
        EXPECT_EQ(client.conversation_history, before);
        // streams_closed_by_client counts the connections the client closed, so it must grow by
        // one for this case.
        EXPECT_TRUE(server.wait_for_streams_closed_by_client(closed_before + 1, 2s))
            << "the server sees the request abandoned";
        server.clear_requests();
        ask_ok("again"); // the client stays usable
        // The extra exchange is undone and the request log cleared, so the next case starts from
        // the same state.
        client.conversation_history = before;
        server.clear_requests();
    }
}

TEST_F(OpenAIClientTest, ModelListInServerOrderOrEmpty) {
    server.set_models({"b-model", "a-model"});
    // The list keeps the server's order instead of sorting, and these entries carry no llm_id, so
    // to_string gives the model name.
    auto models = testing::run_on(io, client.get_available_models());
    ASSERT_EQ(models.size(), 2u);
    EXPECT_EQ(models[0].model_name, "b-model");
    EXPECT_EQ(models[1].to_string(), "a-model");
    EXPECT_FALSE(models[0].llm_id);

    // A 500 is retried once, and the queued list answers the retry.
    server.push(fakes::MODELS_PATH, Reply::error(500, "busy"));
    server.push(fakes::MODELS_PATH, Reply::models({"after-retry"}));
    models = testing::run_on(io, client.get_available_models());
    ASSERT_EQ(models.size(), 1u) << "one retry";
    EXPECT_EQ(models[0].model_name, "after-retry");

    server.push(fakes::MODELS_PATH, Reply::error(404, "no such route"));
    // After these failures the call returns an empty list instead of throwing, and writes the
    // failure to the log.
    server.push(fakes::MODELS_PATH, Reply::raw(200, "<html>", "text/html"));
    EXPECT_TRUE(testing::run_on(io, client.get_available_models()).empty());
    EXPECT_THAT(log_text(), HasSubstr("OpenAI 模型列表 API 请求失败"));
}

TEST_F(OpenAIClientTest, UnreachableServerIsAnErrorOrAnEmptyList) {
    // Nothing listens at this address, so the connection is refused.
    OpenAIClient nowhere(io.get_executor(), "http://127.0.0.1:1/v1", "m1", "", true);
    std::vector<std::string> chunks;
    try {
        testing::run_on(io, ask(&nowhere, "Q", &chunks));
        FAIL() << "no error";
    } catch (const runtime::HttpError& e) {
        // The streaming call throws runtime::HttpError, while the model list below reports the
        // same failure as an empty list.
        EXPECT_THAT(std::string(e.what()), HasSubstr("refused"));
    }
    EXPECT_TRUE(nowhere.conversation_history.empty());
    EXPECT_TRUE(testing::run_on(io, nowhere.get_available_models()).empty());
}

} // namespace
} // namespace zelto::backend
