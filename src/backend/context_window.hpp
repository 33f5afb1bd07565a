#pragma once

// Which part of an OpenAI-compatible conversation a request carries. The client keeps the
// whole conversation and sends it with every question; a long session would outgrow the
// model's context until the server refused every request, so a request carries the newest
// turns that fit a budget of characters.

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace zelto::backend {

using Json = nlohmann::ordered_json;

struct ContextWindow {
    std::vector<Json> messages; // what the request carries, oldest first, the question last
    std::size_t dropped = 0;    // messages of the history left out
};

// The newest messages of `history` ({"role", "content"}, oldest first) that fit in `budget`
// characters together with `question`, then the question. A kept answer always keeps its
// question. The question always goes, cut from its middle with a marker when it alone is
// longer than the budget.
ContextWindow fit_context(const std::vector<Json>& history, const std::string& question,
                          std::size_t budget);

// How many of the oldest messages of `history` do not fit in `budget` characters after
// `used` are taken: the number fit_context leaves out.
std::size_t messages_beyond(const std::vector<Json>& history, std::size_t used,
                            std::size_t budget);

// Whether a refusal says the request was longer than the model's context (HTTP 400 or 413
// with the wording of the usual servers).
bool is_context_length_error(int status, std::string_view message);

// `history` without the older half of its messages, the cut moved to the start of a turn.
void drop_older_half(std::vector<Json>& history);

} // namespace zelto::backend
