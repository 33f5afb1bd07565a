/*
 * Chooses which of a conversation's newest messages go into a request under a budget of code
 * points, recognises a server's refusal of an overlong request, and halves a history. The
 * question's own length is counted against the budget first, and every cut is moved forward past
 * answers, so the part carried never starts with the assistant.
 */
#include "backend/context_window.hpp"

#include "backend/cut_text.hpp"
#include "platform/text.hpp"
#include "platform/utf8.hpp"

#include <algorithm>
#include <array>

namespace zelto::backend {

namespace {

// Counts the code points of string content; a message without one counts zero and so always fits.
std::size_t message_characters(const Json& message) {
    const auto content = message.find("content");
    if (content == message.end() || !content->is_string()) return 0;
    return platform::code_point_count(content->get_ref<const std::string&>());
}

bool is_answer(const Json& message) {
    return message.value("role", "") == "assistant";
}

} // namespace

std::size_t messages_beyond(const std::vector<Json>& history, std::size_t used,
                            std::size_t budget) {
    std::size_t first = history.size();
    // Walks back from the newest message. Example: budget 100, used 30, lengths 20, 30, 10, 25:
    // the lengths 25, 10 and 30 fit (95), but 20 would make 115, so first is 1; message 1 is an
    // answer, so 2 is returned.
    while (first > 0 && used + message_characters(history[first - 1]) <= budget) {
        used += message_characters(history[first - 1]);
        --first;
    }
    // An answer without its question reads as the model speaking first.
    while (first < history.size() && is_answer(history[first]))
        ++first;
    return first;
}

ContextWindow fit_context(const std::vector<Json>& history, const std::string& question,
                          std::size_t budget) {
    ContextWindow window;
    const std::size_t asked = platform::code_point_count(question);
    std::string sent = question;
    if (asked > budget) sent = cut_for_model(question, budget / 2, budget / 2);
    // A question longer than the budget counts as the whole budget, which leaves room only for
    // messages of zero length.
    const std::size_t first = messages_beyond(history, std::min(asked, budget), budget);
    window.dropped = first;
    window.messages.assign(history.begin() + static_cast<std::ptrdiff_t>(first), history.end());
    window.messages.push_back({{"role", "user"}, {"content", std::move(sent)}});
    return window;
}

bool is_context_length_error(int status, std::string_view message) {
    if (status != 400 && status != 413) return false;
    static constexpr std::array WORDINGS = {
        "context_length_exceeded", "context length",      "maximum context",
        "context window",          "too many tokens",     "prompt is too long",
        "input is too long",       "reduce the length",   "maximum length",
        "token limit",             "too long for the model", "context size"};
    // The text is lower-cased so the wordings match in any case.
    const std::string text = platform::to_lower(message);
    return std::any_of(WORDINGS.begin(), WORDINGS.end(), [&](const char* wording) {
        return text.find(wording) != std::string::npos;
    });
}

void drop_older_half(std::vector<Json>& history) {
    // Rounds up: five messages lose three, and an empty history loses none.
    std::size_t cut = (history.size() + 1) / 2;
    while (cut < history.size() && is_answer(history[cut]))
        ++cut;
    history.erase(history.begin(), history.begin() + static_cast<std::ptrdiff_t>(cut));
}

} // namespace zelto::backend
