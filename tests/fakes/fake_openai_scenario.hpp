#pragma once

// Scenario files for the fake OpenAI-compatible server: the JSON form of its scripted replies.
// The format is described at the top of fake_openai_main.cpp.

#include "fakes/fake_openai.hpp"

#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>

namespace zelto::fakes {

// One reply object. Throws std::invalid_argument naming what is wrong.
Reply reply_from_json(const nlohmann::json& reply);

// The construction options a scenario asks for (its "prefix").
FakeOpenAIServer::Options scenario_options(const nlohmann::json& scenario);

// Queues the scenario's replies and sets its defaults, model list and key. Throws
// std::invalid_argument on an unknown key or a malformed reply.
void apply_scenario(FakeOpenAIServer& server, const nlohmann::json& scenario);

// A recorded request as one JSON object: method, path, target, headers (name to value),
// body, and json (the parsed body, or null).
nlohmann::json request_to_json(const RecordedRequest& request);

namespace detail {

// What the scenario formats of both fakes share about a reply object.

// Its one kind key, among `kinds`; every other key must be among `settings`. Throws
// std::invalid_argument, with `missing` when the object has no kind.
std::string reply_kind(const nlohmann::json& reply, std::span<const std::string_view> kinds,
                       std::span<const std::string_view> settings, const std::string& missing);

// Applies its "status", "content_type", "headers" and "response_delay_ms", where present.
void apply_reply_settings(const nlohmann::json& reply, Reply& result);

} // namespace detail

} // namespace zelto::fakes
