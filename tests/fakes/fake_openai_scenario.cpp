/*
 * Turns a JSON scenario into queued replies, per-path defaults, a model list and an API key on a
 * FakeOpenAIServer. apply_scenario walks the scenario's top-level keys through apply_entries,
 * which sends each list of reply objects to a path queue through queue_all, or installs a default.
 * Each reply object goes through reply_from_json: reply_kind picks its single kind key and rejects
 * unknown keys, reply_of_kind builds the Reply with its stream options, and apply_reply_settings
 * then lays status, content type, headers and delay over it. Any nlohmann::json exception, such as
 * a wrong type or a missing key, is rethrown as std::invalid_argument with the reply or
 * "scenario:" in front. scenario_options reads only "prefix", which apply_entries skips, because
 * the prefix is a construction option.
 */
#include "fakes/fake_openai_scenario.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zelto::fakes {

namespace {

using nlohmann::json;

// A reply object carries exactly one of these keys. reply_kind enforces that and reply_of_kind
// dispatches on it; a key in neither this array nor REPLY_SETTINGS makes reply_kind throw.
constexpr std::array<std::string_view, 12> REPLY_KINDS = {
    "deltas", "events", "bulk_bytes",          "content",       "tool_call", "error", "json",
    "body",   "models", "embedding_dimension", "tei_dimension", "hang_up"};

// Keys allowed beside the kind. status, headers, content_type and response_delay_ms apply to every
// kind through apply_reply_settings. The others are read only by the kinds that use them and are
// otherwise accepted and ignored, so "count" next to "deltas" has no effect.
constexpr std::array<std::string_view, 13> REPLY_SETTINGS = {
    "status",   "headers",        "response_delay_ms", "content_type",
    "delay_ms", "first_delay_ms", "role_chunk",        "finish_chunk",
    "end",      "error_type",     "error_code",        "delta_bytes",
    "count"};

// Being [[noreturn]] lets stream_end, event_from_json and reply_of_kind end on a fail() call
// without a return statement.
[[noreturn]] void fail(const std::string& what) {
    throw std::invalid_argument(what);
}

// A missing key means no pause. The value is read as int, so a non-number throws a json exception,
// which reply_from_json turns into std::invalid_argument.
std::chrono::milliseconds millis(const json& reply, const char* key) {
    return std::chrono::milliseconds(reply.value(key, 0));
}

// Names are lower-case and matched exactly, so "Done" fails.
StreamEnd stream_end(const std::string& name) {
    if (name == "done") return StreamEnd::Done;
    if (name == "cut") return StreamEnd::Cut;
    if (name == "drop") return StreamEnd::Drop;
    if (name == "stall") return StreamEnd::Stall;
    fail("\"end\" must be done, cut, drop or stall, not \"" + name + "\"");
}

// Absent keys keep the StreamOptions defaults: no pauses, no role or finish chunk, and end "done".
StreamOptions stream_options(const json& reply) {
    StreamOptions options;
    options.delay = millis(reply, "delay_ms");
    options.first_delay = millis(reply, "first_delay_ms");
    options.role_chunk = reply.value("role_chunk", false);
    options.finish_chunk = reply.value("finish_chunk", false);
    options.end = stream_end(reply.value("end", std::string("done")));
    return options;
}

// Each event is a one-key object such as {"content":"Hi"} or
// {"tool_call":{"name":"f","arguments":"{}"}}, and the key picks the sse builder. The values of
// "usage" and "done" are never read, so {"done":null} works. "role" and "finish" need a string
// even though their builders have defaults.
SseEvent event_from_json(const json& event) {
    if (!event.is_object() || event.size() != 1) {
        fail("a stream event is an object with one key: " + event.dump());
    }
    // The size check above guarantees that begin() is the object's only key.
    const auto first = event.begin();
    const std::string& kind = first.key();
    const json& value = first.value();
    if (kind == "content") return sse::content(value.get<std::string>());
    if (kind == "role") return sse::role(value.get<std::string>());
    if (kind == "reasoning") return sse::reasoning(value.get<std::string>());
    if (kind == "tool_call") {
        return sse::tool_call(value.at("name").get<std::string>(),
                              value.at("arguments").get<std::string>());
    }
    if (kind == "usage") return sse::usage();
    if (kind == "finish") return sse::finish(value.get<std::string>());
    if (kind == "data") return sse::data(value.get<std::string>());
    if (kind == "verbatim") return sse::verbatim(value.get<std::string>());
    if (kind == "done") return sse::done();
    fail("unknown stream event \"" + kind + "\"");
}

// reply_kind has already checked `kind`, so reply.at(kind) cannot throw, and the last branch is
// reached only for "hang_up".
Reply reply_of_kind(const std::string& kind, const json& reply) {
    const auto& value = reply.at(kind);
    if (kind == "deltas") {
        return Reply::streamed(value.get<std::vector<std::string>>(), stream_options(reply));
    }
    if (kind == "events") {
        std::vector<SseEvent> events;
        for (const auto& event : value)
            events.push_back(event_from_json(event));
        return Reply::streamed_events(std::move(events), stream_options(reply));
    }
    if (kind == "bulk_bytes") {
        // The bulk reply's options are replaced whole by stream_options, so delay_ms, end and the
        // role and finish chunks apply to bulk streams too. delta_bytes defaults to 20, as in
        // Reply::bulk.
        Reply bulk = Reply::bulk(value.get<std::size_t>(), reply.value("delta_bytes", 20U));
        bulk.stream->options = stream_options(reply);
        return bulk;
    }
    if (kind == "content") return Reply::completion(value.get<std::string>());
    if (kind == "tool_call") {
        return Reply::tool_call_completion(value.at("name").get<std::string>(),
                                           value.at("arguments").get<std::string>());
    }
    // Status defaults to 500 here. A "status" key is applied again by apply_reply_settings with
    // the same value, and a missing error_code becomes "code":null.
    if (kind == "error") {
        return Reply::error(reply.value("status", 500), value.get<std::string>(),
                            reply.value("error_type", std::string("invalid_request_error")),
                            reply.value("error_code", json(nullptr)));
    }
    if (kind == "json") return Reply::json(value);
    // "body" is built as 200 text/plain; apply_reply_settings can then change the status and
    // content type.
    if (kind == "body") return Reply::raw(200, value.get<std::string>(), "text/plain");
    if (kind == "models") return Reply::models(value.get<std::vector<std::string>>());
    if (kind == "embedding_dimension") {
        return Reply::embeddings(value.get<std::size_t>(), reply.value("count", 1U));
    }
    if (kind == "tei_dimension") {
        return Reply::tei_embeddings(value.get<std::size_t>(), reply.value("count", 1U));
    }
    // {"hang_up":false} is rejected rather than meaning an ordinary reply.
    if (value.get<bool>()) return Reply::closed();
    fail("\"hang_up\" may only be true");
}

// Replies are pushed in list order, so the server answers them first to last on that path. A
// non-list fails before anything is pushed for that path, but earlier entries stay applied.
void queue_all(FakeOpenAIServer& server, std::string_view path, const json& replies) {
    if (!replies.is_array()) fail("the replies for " + std::string(path) + " must be a list");
    for (const auto& reply : replies)
        server.push(path, reply_from_json(reply));
}

// nlohmann::json objects iterate in sorted key order, not file order. So when "chat" and "replies"
// both fill CHAT_PATH, the "chat" list is queued first.
void apply_entries(FakeOpenAIServer& server, const json& scenario) {
    for (const auto& [key, value] : scenario.items()) {
        // The prefix has already been used by scenario_options when the server was built.
        if (key == "prefix") continue;
        if (key == "api_key") {
            server.require_api_key(value.get<std::string>());
        } else if (key == "models") {
            server.set_models(value.get<std::vector<std::string>>());
        } else if (key == "chat") {
            queue_all(server, CHAT_PATH, value);
        } else if (key == "checks") {
            queue_all(server, CHECK_PATH, value);
        } else if (key == "embeddings") {
            queue_all(server, EMBEDDINGS_PATH, value);
        } else if (key == "embed") {
            queue_all(server, EMBED_PATH, value);
        } else if (key == "replies") {
            // "replies" maps any path string to a list, for paths that have no shorthand key.
            for (const auto& [path, replies] : value.items())
                queue_all(server, path, replies);
        } else if (key == "defaults") {
            // Each path takes one reply object, not a list; the tests show it answering whenever
            // that path's queue is empty.
            for (const auto& [path, reply] : value.items()) {
                server.set_default(path, reply_from_json(reply));
            }
        } else {
            fail("unknown scenario key \"" + key + "\"");
        }
    }
}

} // namespace

// Scans every key once. A kind key sets `kind`, a second kind key fails naming both, and a key in
// neither list fails. For example {"content":"x","status":201} gives "content", while
// {"content":"x","error":"y"} throws.
std::string detail::reply_kind(const json& reply, std::span<const std::string_view> kinds,
                               std::span<const std::string_view> settings,
                               const std::string& missing) {
    if (!reply.is_object()) fail("a reply is an object: " + reply.dump());
    const auto among = [](std::span<const std::string_view> names, std::string_view name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    std::string kind;
    for (const auto& [key, value] : reply.items()) {
        if (among(kinds, key)) {
            if (!kind.empty()) fail("a reply has one of \"" + kind + "\" and \"" + key + "\"");
            kind = key;
        } else if (!among(settings, key)) {
            fail("unknown reply key \"" + key + "\"");
        }
    }
    if (kind.empty()) fail(missing);
    return kind;
}

// Runs after the kind's builder, so these keys override it: {"body":"x","status":502} ends as 502.
// Headers are appended in sorted key order after any the builder added.
void detail::apply_reply_settings(const json& reply, Reply& result) {
    if (reply.contains("status")) result.status = reply.at("status").get<int>();
    if (reply.contains("content_type")) {
        result.content_type = reply.at("content_type").get<std::string>();
    }
    if (const auto headers = reply.find("headers"); headers != reply.end()) {
        for (const auto& [name, value] : headers->items()) {
            result.headers.emplace_back(name, value.get<std::string>());
        }
    }
    if (reply.contains("response_delay_ms")) {
        result.response_delay =
            std::chrono::milliseconds(reply.at("response_delay_ms").get<long long>());
    }
}

// reply_kind runs outside the try because it throws std::invalid_argument itself. json errors
// raised while building, such as a number where a string is expected, are rewrapped with the whole
// reply dumped.
Reply reply_from_json(const json& reply) {
    const std::string kind =
        detail::reply_kind(reply, REPLY_KINDS, REPLY_SETTINGS,
                           "a reply needs one of deltas, events, content, error, ...");
    try {
        Reply result = reply_of_kind(kind, reply);
        detail::apply_reply_settings(reply, result);
        return result;
    } catch (const json::exception& e) {
        fail("reply " + reply.dump() + ": " + e.what());
    }
}

// A non-object scenario yields default options here; apply_scenario is what rejects it.
FakeOpenAIServer::Options scenario_options(const json& scenario) {
    FakeOpenAIServer::Options options;
    if (scenario.is_object()) options.prefix = scenario.value("prefix", std::string());
    return options;
}

// Entries applied before a failing one stay on the server; nothing is rolled back.
void apply_scenario(FakeOpenAIServer& server, const json& scenario) {
    if (!scenario.is_object()) fail("a scenario is a JSON object");
    try {
        apply_entries(server, scenario);
    } catch (const json::exception& e) {
        fail(std::string("scenario: ") + e.what());
    }
}

// Headers become a JSON object, so a header name sent twice keeps only the last value iterated. A
// body that did not parse appears as null under "json", while "body" keeps the raw text.
json request_to_json(const RecordedRequest& request) {
    json headers = json::object();
    for (const auto& [name, value] : request.headers)
        headers[name] = value;
    return json{{"method", request.method}, {"path", request.path},
                {"target", request.target}, {"headers", std::move(headers)},
                {"body", request.body},     {"json", request.json.value_or(json(nullptr))}};
}

} // namespace zelto::fakes
