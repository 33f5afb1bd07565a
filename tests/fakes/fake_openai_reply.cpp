/*
 * Builds every reply the fake server can send: chat completion bodies, streamed chat chunks as
 * server-sent events, model lists, embeddings in the OpenAI and text-embeddings-inference forms,
 * errors, raw bodies and hang-ups. The anonymous helpers wrap each delta or message in one
 * envelope with a fixed id, model and creation time. The sse functions frame payloads as "data:
 * ...\n\n" events, and the Reply factories combine status, body, content type, headers and, for
 * streams, the events with their StreamOptions. A stream reply carries events instead of a body,
 * and a bulk reply carries a byte count instead of events.
 */
#include "fakes/fake_openai_reply.hpp"

namespace zelto::fakes {

namespace {

using ordered_json = nlohmann::ordered_json;

// A fixed creation time keeps the wire bytes identical from run to run.
constexpr long long CREATED = 1700000000;

// The -1 indent gives compact output and false keeps non-ASCII text as UTF-8 rather than escaping
// it.
std::string dump(const ordered_json& value) {
    // Scripted texts may hold invalid UTF-8 on purpose; send it replaced rather than throw.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// ordered_json keeps keys in insertion order, so bodies match exact strings such as the model-list
// body the scenario test compares byte for byte.
ordered_json chunk_with_choices(ordered_json choices) {
    return ordered_json{{"id", "chatcmpl-fake"},
                        {"object", "chat.completion.chunk"},
                        {"created", CREATED},
                        {"model", FAKE_MODEL},
                        {"choices", std::move(choices)}};
}

// finish_reason stays null on every chunk except the one finish() builds, which pairs a reason
// with an empty delta.
SseEvent delta_event(ordered_json delta, ordered_json finish_reason = nullptr) {
    ordered_json choice{
        {"index", 0}, {"delta", std::move(delta)}, {"finish_reason", std::move(finish_reason)}};
    return sse::data(dump(chunk_with_choices(ordered_json::array({std::move(choice)}))));
}

ordered_json completion_body(ordered_json message, std::string_view finish_reason) {
    ordered_json choice{
        {"index", 0}, {"message", std::move(message)}, {"finish_reason", finish_reason}};
    return ordered_json{
        {"id", "chatcmpl-fake"},
        {"object", "chat.completion"},
        {"created", CREATED},
        {"model", FAKE_MODEL},
        {"choices", ordered_json::array({std::move(choice)})},
        {"usage", {{"prompt_tokens", 1}, {"completion_tokens", 1}, {"total_tokens", 2}}}};
}

// Sets no content type, so it keeps Reply's default, which the scenario tests expect to be
// application/json for error, model and embedding replies alike.
Reply json_reply(const ordered_json& body, int status = 200) {
    Reply reply;
    reply.status = status;
    reply.body = dump(body);
    return reply;
}

} // namespace

namespace sse {

SseEvent content(std::string_view text) {
    return delta_event({{"content", text}});
}

SseEvent role(std::string_view role) {
    return delta_event({{"role", role}});
}

SseEvent reasoning(std::string_view text) {
    // The explicit null content sits beside reasoning_content in the same delta.
    return delta_event({{"reasoning_content", text}, {"content", nullptr}});
}

SseEvent tool_call(std::string_view name, std::string_view arguments) {
    ordered_json call{{"index", 0},
                      {"id", "call_fake"},
                      {"type", "function"},
                      {"function", {{"name", name}, {"arguments", arguments}}}};
    return delta_event({{"tool_calls", ordered_json::array({std::move(call)})}});
}

// A usage chunk has an empty choices array and carries the fixed token counts at the top level.
SseEvent usage() {
    ordered_json body = chunk_with_choices(ordered_json::array());
    body["usage"] = {{"prompt_tokens", 1}, {"completion_tokens", 1}, {"total_tokens", 2}};
    return sse::data(dump(body));
}

SseEvent finish(std::string_view reason) {
    return delta_event(ordered_json::object(), reason);
}

// The blank line after the payload ends the event; without it a client would join it to the next
// event.
SseEvent data(std::string_view payload) {
    std::string wire = "data: ";
    wire += payload;
    wire += "\n\n";
    return {std::move(wire)};
}

// Adds no framing, so scripts can send malformed or partial stream bytes.
SseEvent verbatim(std::string bytes) {
    return {std::move(bytes)};
}

SseEvent done() {
    return data("[DONE]");
}

} // namespace sse

// Unlike json_reply this dumps a plain nlohmann::json, whose object keys come out sorted by name
// rather than in insertion order.
Reply Reply::json(const nlohmann::json& body, int status) {
    Reply reply;
    reply.status = status;
    reply.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return reply;
}

Reply Reply::raw(int status, std::string body, std::string content_type) {
    Reply reply;
    reply.status = status;
    reply.body = std::move(body);
    reply.content_type = std::move(content_type);
    return reply;
}

Reply Reply::error(int status, std::string_view message, std::string_view type,
                   const nlohmann::json& code) {
    return json_reply({{"error", {{"message", message}, {"type", type}, {"code", code}}}}, status);
}

Reply Reply::streamed(const std::vector<std::string>& deltas, StreamOptions options) {
    std::vector<SseEvent> events;
    events.reserve(deltas.size());
    for (const auto& delta : deltas)
        events.push_back(sse::content(delta));
    return streamed_events(std::move(events), options);
}

// The role chunk always goes first and the finish chunk always goes last, even after a scripted
// done event, so [DONE] can precede the finish chunk.
Reply Reply::streamed_events(std::vector<SseEvent> events, StreamOptions options) {
    if (options.role_chunk) events.insert(events.begin(), sse::role());
    if (options.finish_chunk) events.push_back(sse::finish());
    Reply reply;
    reply.content_type = "text/event-stream";
    reply.headers = {{"Cache-Control", "no-cache"}};
    reply.stream = StreamBody{std::move(events), options};
    return reply;
}

// Starts from an empty stream; a delta size of 0 becomes 1 so every generated delta carries at
// least one byte.
Reply Reply::bulk(std::size_t content_bytes, std::size_t delta_bytes) {
    Reply reply = streamed_events({});
    reply.stream->bulk_bytes = content_bytes;
    reply.stream->bulk_delta_bytes = delta_bytes == 0 ? 1 : delta_bytes;
    return reply;
}

Reply Reply::completion(std::string_view content) {
    return json_reply(completion_body({{"role", "assistant"}, {"content", content}}, "stop"));
}

Reply Reply::tool_call_completion(std::string_view name, std::string_view arguments) {
    ordered_json call{{"id", "call_fake"},
                      {"type", "function"},
                      {"function", {{"name", name}, {"arguments", arguments}}}};
    ordered_json message{{"role", "assistant"},
                         {"content", nullptr},
                         {"tool_calls", ordered_json::array({std::move(call)})}};
    return json_reply(completion_body(std::move(message), "tool_calls"));
}

Reply Reply::models(const std::vector<std::string>& ids) {
    ordered_json data = ordered_json::array();
    for (const auto& id : ids) {
        data.push_back(
            {{"id", id}, {"object", "model"}, {"created", CREATED}, {"owned_by", "fake"}});
    }
    return json_reply({{"object", "list"}, {"data", std::move(data)}});
}

Reply Reply::embeddings(std::size_t dimension, std::size_t count) {
    ordered_json data = ordered_json::array();
    for (std::size_t i = 0; i < count; ++i) {
        data.push_back(
            {{"object", "embedding"}, {"embedding", fake_embedding(dimension, i)}, {"index", i}});
    }
    return json_reply({{"object", "list"},
                       {"data", std::move(data)},
                       {"model", FAKE_MODEL},
                       {"usage", {{"prompt_tokens", 1}, {"total_tokens", 1}}}});
}

Reply Reply::tei_embeddings(std::size_t dimension, std::size_t count) {
    ordered_json vectors = ordered_json::array();
    for (std::size_t i = 0; i < count; ++i)
        vectors.push_back(fake_embedding(dimension, i));
    return json_reply(vectors);
}

Reply Reply::closed() {
    Reply reply;
    reply.hang_up = true;
    return reply;
}

// Rvalue-qualified so it chains on a fresh reply, as in Reply::completion("x").after(20ms), moving
// the reply out with its delay set.
Reply Reply::after(std::chrono::milliseconds delay) && {
    response_delay = delay;
    return std::move(*this);
}

// For dimension 3 and index 1 this gives 0.2, 0.3, 0.4; because of the modulo, index 8 starts at
// 0.9 and wraps to 0.1.
std::vector<double> fake_embedding(std::size_t dimension, std::size_t index) {
    std::vector<double> values(dimension);
    for (std::size_t i = 0; i < dimension; ++i) {
        // Tenths from 0.1 to 0.9: short in JSON, never zero, shifted per vector.
        values[i] = static_cast<double>((i + index) % 9 + 1) / 10.0;
    }
    return values;
}

} // namespace zelto::fakes
