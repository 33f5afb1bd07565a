#pragma once

// Answers the fake OpenAI-compatible server can give: plain bodies, OpenAI error bodies and
// streamed chat completions (server-sent events), plus the builders for single stream events.

#include <chrono>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelto::fakes {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The model name the fake puts in its chunks, completions and default model list.
inline constexpr std::string_view FAKE_MODEL = "fake-model";

// One server-sent event exactly as it goes on the wire, its ending blank line included.
struct SseEvent {
    std::string wire;
    bool operator==(const SseEvent&) const = default;
};

// Builders for the events of a streamed chat completion. Every chunk has the form
// data: {"id":"chatcmpl-fake","object":"chat.completion.chunk","created":...,"model":...,
//        "choices":[{"index":0,"delta":{...},"finish_reason":null}]}
namespace sse {
// A chunk whose delta carries answer text.
SseEvent content(std::string_view text);
// A chunk whose delta carries only the role, as servers send first.
SseEvent role(std::string_view role = "assistant");
// A chunk whose delta carries reasoning text and no answer text.
SseEvent reasoning(std::string_view text);
// A chunk whose delta carries one tool call and no answer text.
SseEvent tool_call(std::string_view name, std::string_view arguments);
// A chunk with an empty "choices" array and a "usage" object, as sent for include_usage.
SseEvent usage();
// A chunk with an empty delta and the given finish reason.
SseEvent finish(std::string_view reason = "stop");
// "data: <payload>" and a blank line; the payload is sent as given (non-JSON, arrays, ...).
SseEvent data(std::string_view payload);
// Bytes sent exactly as given: comments, "event:" lines, CRLF endings, split events.
SseEvent verbatim(std::string bytes);
// The terminating "data: [DONE]" event.
SseEvent done();
} // namespace sse

// How a streamed answer ends after its last scripted event.
enum class StreamEnd {
    Done,  // "data: [DONE]", then the end of the body
    Cut,   // the end of the body without "data: [DONE]"
    Drop,  // the connection closes without ending the chunked body
    Stall, // nothing more is sent until the client hangs up or the server stops
};

struct StreamOptions {
    // Pause before every event after the first.
    std::chrono::milliseconds delay{0};
    // Pause between the response headers and the first event.
    std::chrono::milliseconds first_delay{0};
    // Prepend a role-only chunk.
    bool role_chunk = false;
    // Append a chunk with an empty delta and finish_reason "stop".
    bool finish_chunk = false;
    StreamEnd end = StreamEnd::Done;
};

// A streamed body: scripted events, or a lazily generated bulk answer for benchmarks.
struct StreamBody {
    std::vector<SseEvent> events;
    StreamOptions options;
    // When non-zero, the events are ignored and the body carries content chunks whose
    // deltas (bulk_delta_bytes each, the last one shorter) add up to exactly bulk_bytes.
    std::size_t bulk_bytes = 0;
    std::size_t bulk_delta_bytes = 20;
};

struct Reply {
    int status = 200;
    std::string content_type = "application/json";
    std::string body;
    HeaderList headers;
    // Pause before the response starts (the client sees nothing until then).
    std::chrono::milliseconds response_delay{0};
    // Close the connection without sending any response.
    bool hang_up = false;
    // When set, the body is streamed from these events instead of `body`.
    std::optional<StreamBody> stream;

    static Reply json(const nlohmann::json& body, int status = 200);
    static Reply raw(int status, std::string body, std::string content_type = "text/plain");
    // The OpenAI error form {"error": {"message", "type", "code"}}.
    static Reply error(int status, std::string_view message,
                       std::string_view type = "invalid_request_error",
                       const nlohmann::json& code = nullptr);
    // One content chunk per delta.
    static Reply streamed(const std::vector<std::string>& deltas, StreamOptions options = {});
    static Reply streamed_events(std::vector<SseEvent> events, StreamOptions options = {});
    // content_bytes of answer text in deltas of delta_bytes, generated while sending, then
    // "data: [DONE]". Each event adds about 175 bytes of JSON around its delta: 50 MB of
    // 20-byte deltas is about 500 MB on the wire.
    static Reply bulk(std::size_t content_bytes, std::size_t delta_bytes = 20);
    // A non-streamed chat completion whose message carries `content`.
    static Reply completion(std::string_view content);
    // A non-streamed chat completion whose message carries one tool call and no content.
    static Reply tool_call_completion(std::string_view name, std::string_view arguments);
    // GET /v1/models: {"object":"list","data":[{"id":..,"object":"model"},...]}.
    static Reply models(const std::vector<std::string>& ids);
    // OpenAI embeddings: {"object":"list","data":[{"object":"embedding","embedding":[..],
    // "index":i}],"model":..}, `count` vectors of `dimension` numbers.
    static Reply embeddings(std::size_t dimension, std::size_t count = 1);
    // Text-embeddings-inference /embed: a JSON array of `count` arrays of `dimension` numbers.
    static Reply tei_embeddings(std::size_t dimension, std::size_t count = 1);
    // No response at all: the connection closes.
    static Reply closed();

    // The same reply, started only after `delay`.
    Reply after(std::chrono::milliseconds delay) &&;
};

// The vector the fake returns for embedding number `index`: deterministic, never all zero.
std::vector<double> fake_embedding(std::size_t dimension, std::size_t index = 0);

} // namespace zelto::fakes
