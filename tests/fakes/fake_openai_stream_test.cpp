// How streams end, pause and stop, how connections are counted, and the bulk stream.

#include "fakes/fake_openai.hpp"
#include "fakes/fake_openai_test_client.hpp"

#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <httplib.h>
#include <string>
#include <vector>

namespace zelto::fakes {
namespace {

using namespace std::chrono_literals;
using namespace testclient;

class FakeOpenAIStreamTest : public ServerFixture {};

// Hangs up once the body holds `text`.
std::function<bool(const std::string&)> hang_up_after(std::string text) {
    // Returns true, meaning keep reading, while `text` is absent, and false once the body holds
    // it. The marker "never" used below does not appear in these streams, so reading goes on until
    // the client's read timeout ends it.
    return [text = std::move(text)](const std::string& body) {
        return body.find(text) == std::string::npos;
    };
}

// Truncates to whole milliseconds so that timings compare as plain integers.
template <class Duration> long long ms(Duration d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

// The cases share one client connection. Done and Cut finish the chunked body, so the connection
// survives. Drop makes the client report an error, yet it keeps the two chunks it already
// received.
TEST_F(FakeOpenAIStreamTest, ServerSideEndingsReachTheClientAsScripted) {
    struct Case {
        const char* name;
        StreamEnd end;
        bool client_error;
        std::vector<std::string> events;
    };
    const std::vector<Case> cases = {
        {"done", StreamEnd::Done, false, {"content:a", "content:b", "[DONE]"}},
        {"cut: body ends without [DONE]", StreamEnd::Cut, false, {"content:a", "content:b"}},
        {"drop: connection closes mid-body", StreamEnd::Drop, true, {"content:a", "content:b"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server_.reply_stream({"a", "b"}, {.end = c.end});
        const Exchange got = post(client(), "/v1/chat/completions", STREAM_REQUEST);
        EXPECT_EQ(got.error != httplib::Error::Success, c.client_error) << got.error;
        EXPECT_EQ(got.status, 200);
        EXPECT_EQ(describe_all(got.body), c.events);
    }
    // The client hung up on none of them.
    EXPECT_EQ(server_.streams_closed_by_client(), 0U);
    // The dropped connection is not reused.
    EXPECT_EQ(post(client(), "/v1/chat/completions", "{}").status, 200);
    // Done and Cut used the first connection; Drop closed it, so the follow-up POST had to open a
    // second.
    EXPECT_EQ(server_.connections_accepted(), 2U);
}

TEST_F(FakeOpenAIStreamTest, PausesPaceTheStream) {
    // after(100ms) holds back the whole response. Then the 60 ms delay comes before each event
    // after the first: before "b", before "c" and before [DONE].
    server_.push(CHAT_PATH, Reply::streamed({"a", "b", "c"}, {.delay = 60ms}).after(100ms));
    const Exchange got = post(client(), "/v1/chat/completions", STREAM_REQUEST);
    ASSERT_EQ(got.error, httplib::Error::Success);
    EXPECT_EQ(streamed_text(got.body), "abc");
    ASSERT_FALSE(got.arrivals.empty());
    // Nothing before the response delay; then the first chunk at once and the rest paced:
    // two pauses between the three chunks and one before the end.
    EXPECT_GE(ms(got.arrivals.front() - got.started), 100);
    // Three pauses of 60 ms, less 10 ms of slack for timer granularity.
    EXPECT_GE(ms(got.arrivals.back() - got.arrivals.front()), 3 * 60 - 10);
    // The first chunk must arrive more than 100 ms before the last, so it was not buffered and
    // released with the rest.
    EXPECT_LT(ms(got.arrivals.front() - got.started), ms(got.arrivals.back() - got.started) - 100);
}

// In the first two cases the client hangs up once "a" has arrived. In the last two it never sees
// "a" and gives up on a 200 ms read timeout, while the server still sits in a 10 s pause. The
// server must count each hang-up within 3 s, well before the pause would end.
TEST_F(FakeOpenAIStreamTest, AClientHangingUpIsCountedWithoutWaitingForThePause) {
    struct Case {
        const char* name;
        Reply reply;
        std::chrono::milliseconds client_timeout;
        std::string hang_up_at;
    };
    std::vector<Case> cases;
    cases.push_back({"between chunks", Reply::streamed({"a", "b"}, {.delay = 10s}), 5s, "\"a\""});
    cases.push_back(
        {"during a stall", Reply::streamed({"a"}, {.end = StreamEnd::Stall}), 5s, "\"a\""});
    cases.push_back(
        {"before the first chunk", Reply::streamed({"a"}, {.first_delay = 10s}), 200ms, "never"});
    cases.push_back(
        {"before the response starts", Reply::streamed({"a"}).after(10s), 200ms, "never"});

    // The server's counter is cumulative across cases, so the expected value grows by one per
    // case.
    std::size_t expected = 0;
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        server_.push(CHAT_PATH, std::move(c.reply));
        // Each case uses its own client, so resetting it closes exactly that case's connection and
        // leaves the fixture's client alone.
        auto fresh = make_client(server_.port());
        fresh->set_read_timeout(c.client_timeout);
        const auto start = Clock::now();
        const Exchange got =
            post(*fresh, "/v1/chat/completions", STREAM_REQUEST, {}, hang_up_after(c.hang_up_at));
        EXPECT_NE(got.error, httplib::Error::Success);
        // Destroying the client closes its socket; the wait below then expects the server to have
        // counted this case.
        fresh.reset();
        EXPECT_TRUE(server_.wait_for_streams_closed_by_client(++expected, 3s));
        EXPECT_LT(ms(Clock::now() - start), 3000);
    }
    EXPECT_EQ(server_.streams_closed_by_client(), cases.size());
    // The server is still fine.
    EXPECT_EQ(post(client(), "/v1/chat/completions", "{}").status, 200);
}

// Stop must end both an idle keep-alive connection and a stream stuck in Stall without waiting on
// either.
TEST_F(FakeOpenAIStreamTest, StopEndsStalledStreamsAndIdleConnectionsAtOnce) {
    // One idle keep-alive connection and one stalled stream in flight.
    ASSERT_EQ(exchange(client(), "GET", "/v1/models").status, 200);
    server_.reply_stream({"a"}, {.end = StreamEnd::Stall});
    auto streaming = std::async(std::launch::async, [port = server_.port()] {
        auto other = make_client(port);
        other->set_read_timeout(30s);
        return post(*other, "/v1/chat/completions", STREAM_REQUEST);
    });
    // Two requests: the models GET and the streaming POST. The short sleep gives the first chunk
    // time to go out before stop.
    ASSERT_TRUE(server_.wait_for_requests(2, 5s));
    std::this_thread::sleep_for(50ms);

    const auto start = Clock::now();
    server_.stop();
    // stop() must return within 500 ms rather than wait for the stall or the idle connection.
    EXPECT_LT(ms(Clock::now() - start), 500);

    ASSERT_EQ(streaming.wait_for(5s), std::future_status::ready);
    const Exchange got = streaming.get();
    EXPECT_NE(got.error, httplib::Error::Success);
    EXPECT_EQ(describe_all(got.body), std::vector<std::string>{"content:a"});
    // The server ended this stream, so it is not counted as closed by the client.
    EXPECT_EQ(server_.streams_closed_by_client(), 0U);

    // Nothing listens any more; a second stop is harmless.
    auto late = make_client(server_.port());
    late->set_connection_timeout(1s);
    // Get gives a falsy result when it cannot connect.
    EXPECT_FALSE(late->Get("/v1/models"));
    server_.stop();
}

// A closed reply gives no status at all, which shows as 0. The next request gets the built-in
// answer, and both requests are recorded even though the first got no reply.
TEST_F(FakeOpenAIStreamTest, ClosedReplyHangsUpWithoutAnswering) {
    server_.push(CHAT_PATH, Reply::closed());
    const Exchange got = post(client(), "/v1/chat/completions", "{}");
    EXPECT_NE(got.error, httplib::Error::Success);
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(post(client(), "/v1/chat/completions", "{}").status, 200);
    EXPECT_EQ(server_.requests().size(), 2U);
}

// The fixture's client keeps one keep-alive connection across the three streams, so one connection
// is accepted. Each fresh client then opens its own, for 3.
TEST_F(FakeOpenAIStreamTest, ConnectionsAreCountedSoReuseShows) {
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(post(client(), "/v1/chat/completions", STREAM_REQUEST).status, 200);
    }
    EXPECT_EQ(server_.connections_accepted(), 1U);
    for (int i = 0; i < 2; ++i) {
        auto fresh = make_client(server_.port());
        ASSERT_EQ(exchange(*fresh, "GET", "/v1/models").status, 200);
    }
    EXPECT_EQ(server_.connections_accepted(), 3U);
}

// 1048576 bytes in 20-byte deltas leaves 16 over, giving 52429 chunks with one short last delta.
// 100003 bytes in 7-byte deltas is 14286 full deltas plus 1 byte, giving 14287 chunks.
TEST_F(FakeOpenAIStreamTest, BulkStreamCarriesExactlyTheRequestedBytes) {
    struct Case {
        std::size_t bytes;
        std::size_t delta;
    };
    for (const Case c : {Case{1 << 20, 20}, Case{100003, 7}}) {
        SCOPED_TRACE(std::to_string(c.bytes) + " bytes in deltas of " + std::to_string(c.delta));
        server_.push(CHAT_PATH, Reply::bulk(c.bytes, c.delta));
        const Exchange got = post(client(), "/v1/chat/completions", STREAM_REQUEST);
        ASSERT_EQ(got.error, httplib::Error::Success);
        const auto events = describe_all(got.body);
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back(), "[DONE]");
        std::size_t total = 0;
        std::size_t short_deltas = 0;
        for (std::size_t i = 0; i + 1 < events.size(); ++i) {
            ASSERT_TRUE(events[i].starts_with("content:")) << events[i];
            // 8 is the length of the "content:" prefix that describe_all puts on content events.
            const std::size_t size = events[i].size() - 8;
            total += size;
            if (size != c.delta) ++short_deltas;
        }
        EXPECT_EQ(total, c.bytes);
        EXPECT_EQ(short_deltas, c.bytes % c.delta == 0 ? 0U : 1U);
        // Ceiling division: the number of content events, with [DONE] excluded by the minus one.
        EXPECT_EQ(events.size() - 1, (c.bytes + c.delta - 1) / c.delta);
    }
}

} // namespace
} // namespace zelto::fakes
