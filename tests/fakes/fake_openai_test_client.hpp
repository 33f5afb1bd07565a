#pragma once

// A small httplib client for the fake server's own tests: one exchange with the body collected
// as it arrives, and readers for streamed chat bodies.

#include "fakes/fake_openai.hpp"

#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <httplib.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace zelto::fakes::testclient {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

inline const std::string STREAM_REQUEST = R"({"model":"m","messages":[],"stream":true})";

// What a client saw of one exchange.
struct Exchange {
    int status = 0;
    std::string content_type;
    std::string content_encoding;
    std::string body;
    httplib::Error error = httplib::Error::Success;
    Clock::time_point started;
    std::vector<Clock::time_point> arrivals;
};

// Sends one request and collects the body piece by piece as it arrives; `keep_reading` sees
// the body so far and may hang up by returning false.
inline Exchange exchange(httplib::Client& client, const std::string& method,
                         const std::string& path, const std::string& body = "",
                         httplib::Headers headers = {},
                         const std::function<bool(const std::string&)>& keep_reading = {}) {
    Exchange result;
    httplib::Request req;
    req.method = method;
    req.path = path;
    req.headers = std::move(headers);
    req.body = body;
    if (!body.empty() && !req.has_header("Content-Type")) {
        req.set_header("Content-Type", "application/json");
    }
    req.response_handler = [&](const httplib::Response& res) {
        result.status = res.status;
        result.content_type = res.get_header_value("Content-Type");
        result.content_encoding = res.get_header_value("Content-Encoding");
        return true;
    };
    req.content_receiver = [&](const char* data, size_t size, uint64_t, uint64_t) {
        result.body.append(data, size);
        result.arrivals.push_back(Clock::now());
        return !keep_reading || keep_reading(result.body);
    };
    result.started = Clock::now();
    result.error = client.send(req).error();
    return result;
}

inline Exchange post(httplib::Client& client, const std::string& path, const std::string& body,
                     httplib::Headers headers = {},
                     const std::function<bool(const std::string&)>& keep_reading = {}) {
    return exchange(client, "POST", path, body, std::move(headers), keep_reading);
}

// The events of a streamed body; fails the test on bytes outside "data: ...\n\n" events.
inline std::vector<std::string> split_events(const std::string& body) {
    std::vector<std::string> events;
    std::size_t at = 0;
    while (at < body.size()) {
        const auto end = body.find("\n\n", at);
        if (end == std::string::npos) {
            ADD_FAILURE() << "unterminated event: " << body.substr(at);
            break;
        }
        const std::string event = body.substr(at, end - at);
        EXPECT_TRUE(event.starts_with("data: ")) << event;
        EXPECT_EQ(event.find('\n'), std::string::npos) << "one line per event: " << event;
        events.push_back(event.substr(6));
        at = end + 2;
    }
    return events;
}

// A short description of one event: "content:Hel", "role:assistant", "finish:stop",
// "[DONE]", ... Every chunk must be a well-formed chat.completion.chunk.
inline std::string describe(const std::string& payload) {
    if (payload == "[DONE]") return payload;
    const json chunk = json::parse(payload);
    EXPECT_EQ(chunk.at("object"), "chat.completion.chunk");
    EXPECT_EQ(chunk.at("id"), "chatcmpl-fake");
    const json& choices = chunk.at("choices");
    if (choices.empty()) return chunk.contains("usage") ? "usage" : "no-choices";
    EXPECT_EQ(choices[0].at("index"), 0);
    const json& delta = choices[0].at("delta");
    const json& finish = choices[0].at("finish_reason");
    if (!finish.is_null()) return "finish:" + finish.get<std::string>();
    if (delta.contains("tool_calls")) {
        return "tool:" + delta["tool_calls"][0]["function"]["name"].get<std::string>();
    }
    if (delta.contains("reasoning_content") && delta.value("content", json()).is_null()) {
        return "reasoning:" + delta["reasoning_content"].get<std::string>();
    }
    if (delta.contains("role") && !delta.contains("content")) {
        return "role:" + delta["role"].get<std::string>();
    }
    return "content:" + delta.at("content").get<std::string>();
}

inline std::vector<std::string> describe_all(const std::string& body) {
    std::vector<std::string> described;
    for (const auto& event : split_events(body))
        described.push_back(describe(event));
    return described;
}

inline std::string streamed_text(const std::string& body) {
    std::string text;
    for (const auto& event : describe_all(body)) {
        if (event.starts_with("content:")) text += event.substr(8);
    }
    return text;
}

// A keep-alive client of the fake on `port`.
inline std::unique_ptr<httplib::Client> make_client(int port) {
    auto client = std::make_unique<httplib::Client>("127.0.0.1", port);
    client->set_read_timeout(std::chrono::seconds(5));
    client->set_keep_alive(true);
    // httplib writes headers and body apart; without this each request waits for the
    // server's delayed acknowledgement.
    client->set_tcp_nodelay(true);
    return client;
}

// A server with default options and a keep-alive client for it.
class ServerFixture : public ::testing::Test {
protected:
    httplib::Client& client() {
        if (!client_) client_ = make_client(server_.port());
        return *client_;
    }

    FakeOpenAIServer server_;
    std::unique_ptr<httplib::Client> client_;
};

// The payload of a "data: ..." event.
inline std::string payload_of(const SseEvent& event) {
    return event.wire.substr(6, event.wire.size() - 8);
}

} // namespace zelto::fakes::testclient
