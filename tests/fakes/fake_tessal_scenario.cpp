/*
 * Turns JSON scenario documents into the fake framework server's state and scripted replies.
 * apply_tessal_scenario walks the top-level keys through apply_entry, which either calls a server
 * setter or builds replies with tessal_reply_from_json. That function picks exactly one reply
 * kind. It then builds either a ChatScript, filled item by item through add_chat_item, or a plain
 * Reply, and applies the shared settings to either one. Errors from the JSON library, such as a
 * wrong type or a missing key, are caught and thrown again as std::invalid_argument together with
 * the offending text. tessal_request_to_json runs the other way and flattens a recorded request
 * for the log.
 */
#include "fakes/fake_tessal_scenario.hpp"

#include "fakes/fake_openai_scenario.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zelto::fakes {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// detail::reply_kind checks a reply against these lists, and the tests expect it to refuse a reply
// with no kind, with two kinds, or with a key outside both lists.
constexpr std::array<std::string_view, 6> REPLY_KINDS = {"events", "result", "failure",
                                                         "json",   "body",   "hang_up"};
constexpr std::array<std::string_view, 6> REPLY_SETTINGS = {
    "status", "content_type", "headers", "response_delay_ms", "conversation_id", "pace_ms"};

// std::invalid_argument is the only exception this code lets out. Callers and tests rely on that
// single type.
[[noreturn]] void fail(const std::string& what) {
    throw std::invalid_argument(what);
}

// A value that is not a number throws json::exception here, which the surrounding try blocks turn
// into invalid_argument.
std::chrono::milliseconds millis(const json& value) {
    return std::chrono::milliseconds(value.get<long long>());
}

// A missing key gives the fallback. A key that is present with a non-string value throws a JSON
// type error instead of falling back.
std::string text(const json& object, const char* key, const char* fallback = "") {
    return object.value(key, std::string(fallback));
}

// A missing key gives {}. A present value is copied whatever its type, since nothing here checks
// that it is an object.
ordered_json object_or_empty(const json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() ? ordered_json::object() : ordered_json(*it);
}

// A flag item such as {"done": true}: only true makes sense.
void require_true(const std::string& kind, const json& value) {
    // get<bool> already rejects non-booleans. The explicit check then rejects false, for example
    // {"done":false}.
    if (!value.get<bool>()) fail("\"" + kind + "\" may only be true");
}

// Replies are pushed in list order, so the server answers successive requests to that path in the
// same order.
void queue_all(FakeTessalServer& server, std::string_view path, const json& replies) {
    if (!replies.is_array()) fail("the replies for " + std::string(path) + " must be a list");
    for (const auto& reply : replies)
        server.push(path, tessal_reply_from_json(reply));
}

// Catalogue entries: objects as they are, a text as a valid entry of that id and name.
template <typename Make> std::vector<json> entries(const json& list, Make make) {
    // Non-string entries, even numbers, are passed on unchecked. Only strings go through make.
    if (!list.is_array()) fail("a catalogue is a list");
    std::vector<json> result;
    for (const auto& entry : list)
        result.push_back(entry.is_string() ? make(entry.get<std::string>()) : entry);
    return result;
}

void apply_entry(FakeTessalServer& server, const std::string& key, const json& value) {
    if (key == "token") {
        server.require_token(value.get<std::string>());
    } else if (key == "login_token") {
        // null clears the login token. Any other value must be a string.
        server.set_login_token(value.is_null() ? std::nullopt
                                               : std::optional(value.get<std::string>()));
    } else if (key == "login_user") {
        server.set_login_user(value.get<std::string>());
    } else if (key == "user_requires_login") {
        server.require_login_for_user(value.get<bool>());
    } else if (key == "user") {
        if (!value.is_object()) fail("\"user\" is an object");
        server.set_user(value);
    } else if (key == "admin") {
        server.set_admin(value.get<bool>());
    } else if (key == "page_size") {
        server.set_page_size(value.get<std::size_t>());
    } else if (key == "agents") {
        // A plain string becomes an agent whose id and name are both that string, for example
        // "writer" becomes agent("writer","writer").
        server.set_agents(
            entries(value, [](const std::string& name) { return tessal::agent(name, name); }));
    } else if (key == "mcp_services") {
        server.set_mcp_services(entries(
            value, [](const std::string& name) { return tessal::mcp_service(name, name); }));
    } else if (key == "models") {
        if (!value.is_array()) fail("\"models\" is a list");
        for (const auto& config : value)
            server.add_model(ordered_json(config));
    } else if (key == "chat") {
        queue_all(server, TESSAL_CHAT_PATH, value);
    } else if (key == "mcp_continuations") {
        if (!value.is_array()) fail("\"mcp_continuations\" must be a list");
        for (const auto& reply : value)
            server.push_mcp_continuation(tessal_reply_from_json(reply));
    } else if (key == "replies") {
        // "replies" maps each path to its own list. Each list is queued in order behind anything
        // already queued for that path.
        for (const auto& [path, replies] : value.items())
            queue_all(server, path, replies);
    } else if (key == "defaults") {
        // "defaults" holds one reply per path, used once that path's queue is empty.
        for (const auto& [path, reply] : value.items())
            server.set_default(path, tessal_reply_from_json(reply));
    } else {
        fail("unknown scenario key \"" + key + "\"");
    }
}

// The "events" key is present here, because tessal_reply_from_json picked this kind only when it
// was. The conversation is left alone when conversation_id is absent, dropped when it is null, and
// fixed when it is a string.
ChatScript script_from_json(const json& reply) {
    const json& items = reply.at("events");
    if (!items.is_array()) fail("\"events\" must be a list");
    ChatScript script;
    for (const auto& item : items)
        add_chat_item(script, item);
    if (const auto id = reply.find("conversation_id"); id != reply.end()) {
        if (id->is_null()) {
            script.no_conversation();
        } else {
            script.conversation(id->get<std::string>());
        }
    }
    if (reply.contains("pace_ms")) script.pace(millis(reply.at("pace_ms")));
    return script;
}

// Plain kinds are built here. The settings are applied only afterwards, so "status" still
// overrides the 200 of json and body. failure reads "status" itself, so its envelope's code
// matches it; for example {"failure":"nope","status":403} gives code 403. The only kind left at
// the end is hang_up.
Reply plain_of_kind(const std::string& kind, const json& reply) {
    const json& value = reply.at(kind);
    if (kind == "result") return tessal::ok(value);
    if (kind == "failure")
        return tessal::failure(reply.value("status", 500), value.get<std::string>());
    if (kind == "json") return Reply::json(value);
    if (kind == "body") return Reply::raw(200, value.get<std::string>(), "text/plain");
    require_true(kind, value);
    return Reply::closed();
}

} // namespace

// The single key names the item's kind and its value carries the item's data. Any JSON error
// raised while reading that value is thrown again with the whole item in the message.
void add_chat_item(ChatScript& script, const json& item) {
    if (!item.is_object() || item.size() != 1) {
        fail("a stream item is an object with one key: " + item.dump());
    }
    const std::string& kind = item.begin().key();
    const json& value = item.begin().value();
    try {
        if (kind == "text") {
            script.text(value.get<std::string>());
        } else if (kind == "answer") {
            script.answer(value.get<std::vector<std::string>>());
        } else if (kind == "event") {
            script.event(ordered_json(value));
        } else if (kind == "data") {
            script.raw(value.get<std::string>());
        } else if (kind == "verbatim") {
            script.verbatim(value.get<std::string>());
        } else if (kind == "done" || kind == "error" || kind == "sensitive" ||
                   kind == "heartbeat" || kind == "stall" || kind == "until_stop" ||
                   kind == "drop") {
            // All seven flag items share the same true-only check before the matching builder
            // call.
            require_true(kind, value);
            if (kind == "done") script.done();
            if (kind == "error") script.error();
            if (kind == "sensitive") script.sensitive();
            if (kind == "heartbeat") script.heartbeat();
            if (kind == "stall") script.stall();
            if (kind == "until_stop") script.until_stop();
            if (kind == "drop") script.drop();
        } else if (kind == "pause_ms") {
            script.pause(millis(value));
        } else if (kind == "mcp_step") {
            // name and id are required, so a missing one throws from at(). The metadata is
            // optional and defaults to {}.
            script.mcp_step(value.at("name").get<std::string>(), value.at("id").get<std::string>(),
                            object_or_empty(value, "metadata"));
        } else if (kind == "mcp_step_after_answer") {
            script.mcp_step_after_answer(value.at("name").get<std::string>(),
                                         value.at("id").get<std::string>(),
                                         object_or_empty(value, "metadata"));
        } else if (kind == "step") {
            // Only "type" is required. name, id and both statuses become empty strings when
            // absent, which gives the "executorStatus":"" seen in the tests.
            const tessal::Flow flow{text(value, "name"), text(value, "id"),
                                    text(value, "step_status"), text(value, "executor_status")};
            script.event(tessal::step(value.at("type").get<std::string>(), flow,
                                      object_or_empty(value, "content"),
                                      object_or_empty(value, "metadata")));
        } else if (kind == "waiting_for_start") {
            script.waiting_for_start(value.at("name").get<std::string>(),
                                     value.at("id").get<std::string>(), text(value, "risk", "high"),
                                     text(value, "reason", "The tool changes files"));
        } else if (kind == "waiting_for_param") {
            script.waiting_for_param(value.at("name").get<std::string>(),
                                     value.at("id").get<std::string>(),
                                     text(value, "message", "Please supply the missing parameters"),
                                     object_or_empty(value, "params"));
        } else if (kind == "final_stats") {
            // Metadata is checked to be an object because it is copied into executor_stop as it
            // is. A list such as [1] is refused here.
            if (!value.is_object()) fail("\"final_stats\" is a metadata object");
            script.event(tessal::executor_stop(ordered_json(value)));
        } else {
            fail("unknown stream item \"" + kind + "\"");
        }
    } catch (const json::exception& e) {
        fail("stream item " + item.dump() + ": " + e.what());
    }
}

TessalReply tessal_reply_from_json(const json& reply) {
    const std::string kind =
        detail::reply_kind(reply, REPLY_KINDS, REPLY_SETTINGS,
                           "a reply needs one of events, result, failure, json, body, hang_up");
    // conversation_id and pace_ms only have meaning for a script, so a plain reply that carries
    // them is refused rather than having them ignored.
    if (kind != "events" && (reply.contains("conversation_id") || reply.contains("pace_ms"))) {
        fail("\"conversation_id\" and \"pace_ms\" belong to streamed replies");
    }
    try {
        TessalReply result =
            kind == "events" ? TessalReply(script_from_json(reply)) : plain_of_kind(kind, reply);
        // Settings go onto the plain part of every reply, streamed or not. A streamed reply keeps
        // its 200 event-stream status unless a setting changes it.
        detail::apply_reply_settings(reply, result.plain);
        return result;
    } catch (const json::exception& e) {
        fail("reply " + reply.dump() + ": " + e.what());
    }
}

void apply_tessal_scenario(FakeTessalServer& server, const json& scenario) {
    if (!scenario.is_object()) fail("a scenario is a JSON object");
    // Keys come sorted; "admin" changes the record that "user" sets, so it goes last.
    const auto apply = [&](const std::string& key, const json& value) {
        try {
            apply_entry(server, key, value);
        } catch (const json::exception& e) {
            fail("scenario key \"" + key + "\": " + e.what());
        }
    };
    // A plain nlohmann::json object iterates its keys in sorted order. Any key other than "admin"
    // is therefore applied in alphabetical order.
    for (const auto& [key, value] : scenario.items()) {
        if (key != "admin") apply(key, value);
    }
    if (const auto admin = scenario.find("admin"); admin != scenario.end()) apply("admin", *admin);
}

// request_to_json's query field is replaced. The first value met for each name is kept, so
// "?a=1&a=2" is logged as {"a":"1"}.
json tessal_request_to_json(const TessalRequest& request) {
    json result = request_to_json(request);
    json& query = result["query"] = json::object();
    for (const auto& [name, value] : request.query) {
        if (!query.contains(name)) query[name] = value;
    }
    return result;
}

} // namespace zelto::fakes
