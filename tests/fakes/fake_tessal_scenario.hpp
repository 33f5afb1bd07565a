#pragma once

// Scenario files for the fake framework server: the JSON form of its scripted replies and
// state. The format is described at the top of fake_tessal_main.cpp.

#include "fakes/fake_tessal.hpp"

#include <nlohmann/json.hpp>

namespace zelto::fakes {

// One stream item ({"text": "x"}, {"pause_ms": 5}, ...). Throws std::invalid_argument.
void add_chat_item(ChatScript& script, const nlohmann::json& item);

// One reply object, plain or streamed. Throws std::invalid_argument naming what is wrong.
TessalReply tessal_reply_from_json(const nlohmann::json& reply);

// Sets the scenario's state and queues its replies. Throws std::invalid_argument on an
// unknown key or a malformed entry.
void apply_tessal_scenario(FakeTessalServer& server, const nlohmann::json& scenario);

// A recorded request as one JSON object: method, path, target, query (name to value, the
// first of each), headers (name to value), body, and json (the parsed body, or null).
nlohmann::json tessal_request_to_json(const TessalRequest& request);

} // namespace zelto::fakes
