// Which part of a conversation a request carries, and which refusals mean "too long".
#include "backend/context_window.hpp"
#include "platform/utf8.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace zelto::backend {
namespace {

// Builds a chat message object from a role and content.
Json message(const char* role, const std::string& content) {
    return Json{{"role", role}, {"content", content}};
}

// Turns "q1", "a1", ... of `length` characters each.
std::vector<Json> turns(int count, std::size_t length) {
    // Each turn adds a user message and then an assistant message, so the history holds 2 × count
    // entries.
    std::vector<Json> history;
    for (int i = 1; i <= count; ++i) {
        history.push_back(message("user", std::string(length, 'q')));
        history.push_back(message("assistant", std::string(length, 'a')));
    }
    return history;
}

TEST(ContextWindow, TheNewestTurnsThatFitGoWithTheQuestion) {
    // budget caps the characters of the kept history plus the question; dropped counts the oldest
    // messages left out.
    struct Case {
        std::string name;
        std::vector<Json> history;
        std::size_t question;
        std::size_t budget;
        std::size_t dropped;
    };
    // Worked cases: five turns of 10 with a question of 10 and a budget of 50 leave 40, enough for
    // the newest four messages, so 6 are dropped; three turns with a budget of 40 could keep a2 q3
    // a3, but a2 is an answer without its question, so 4 are dropped; a question of 95 leaves 5,
    // so nothing fits.
    const std::vector<Case> cases = {
        {"empty history", {}, 10, 100, 0},
        {"everything fits", turns(3, 10), 10, 100, 0},
        {"exactly fits", turns(2, 10), 20, 60, 0},
        {"the oldest turns stay behind", turns(5, 10), 10, 50, 6},
        // One more message would fit, but it is an answer without its question.
        {"no answer without its question", turns(3, 10), 10, 40, 4},
        {"only the question", turns(3, 10), 95, 100, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string question(c.question, '?');
        const ContextWindow window = fit_context(c.history, question, c.budget);
        EXPECT_EQ(window.dropped, c.dropped);
        // The window is the kept suffix of the history with the question appended last.
        ASSERT_EQ(window.messages.size(), c.history.size() - c.dropped + 1);
        EXPECT_TRUE(std::equal(c.history.begin() + static_cast<long>(c.dropped), c.history.end(),
                               window.messages.begin()));
        EXPECT_EQ(window.messages.back(), message("user", question));
        // Whenever history is kept, it starts with a user message.
        if (window.messages.size() > 1) EXPECT_EQ(window.messages.front()["role"], "user");
    }
}

TEST(ContextWindow, CharactersAreCountedNotBytes) {
    const std::string chinese = "磁盘满了怎么办"; // 7 characters, 21 bytes
    EXPECT_EQ(platform::code_point_count(chinese), 7U);
    const auto history = std::vector<Json>{message("user", chinese), message("assistant", chinese)};
    // Two messages of 7 plus the question's 7 make 21, so a budget of 21 keeps both; with 20, only
    // the answer would fit, and an answer alone is dropped, so both go.
    EXPECT_EQ(fit_context(history, chinese, 21).dropped, 0U);
    EXPECT_EQ(fit_context(history, chinese, 20).dropped, 2U);
}

TEST(ContextWindow, AQuestionLongerThanTheBudgetIsCutFromItsMiddle) {
    const std::string question = "START" + std::string(10'000, 'x') + "END";
    // Every history message is dropped and the 10,008-byte question is shortened in the middle:
    // 10,008 less the 9008 reported leaves the 1000 of the budget, plus the note.
    const ContextWindow window = fit_context(turns(2, 10), question, 1000);
    EXPECT_EQ(window.dropped, 4U);
    ASSERT_EQ(window.messages.size(), 1U);
    const std::string sent = window.messages.back()["content"];
    EXPECT_TRUE(sent.starts_with("START"));
    EXPECT_TRUE(sent.ends_with("END"));
    EXPECT_NE(sent.find("\n… 9008 bytes not shown …\n"), std::string::npos) << sent.size();
    EXPECT_LT(sent.size(), 1100U);
}

TEST(ContextWindow, RefusalsThatSayTheRequestWasTooLong) {
    struct Case {
        int status;
        const char* message;
        bool too_long;
    };
    const Case cases[] = {
        // OpenAI, Azure, vLLM
        {400, "This model's maximum context length is 8192 tokens. However, your messages "
              "resulted in 9001 tokens. Please reduce the length of the messages.", true},
        {400, "context_length_exceeded", true},
        // llama.cpp and Ollama
        {400, "the request exceeds the available context size, try increasing it", true},
        {400, "input is too long for the model", true},
        // Anthropic-compatible gateways
        {400, "prompt is too long: 250000 tokens > 200000 maximum", true},
        {413, "Request too large: too many tokens", true},
        // Other refusals
        {400, "Invalid value for 'temperature'", false},
        {401, "maximum context length exceeded", false},
        {500, "context length exceeded", false},
        {404, "The model `gpt-9` does not exist", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_context_length_error(c.status, c.message), c.too_long) << c.message;
}

TEST(ContextWindow, DroppingTheOlderHalfKeepsWholeTurns) {
    std::vector<Json> history = turns(3, 1);
    // Three turns keep the newest one and four keep the newest two, so whole turns stay; a lone
    // user message is removed entirely.
    drop_older_half(history);
    EXPECT_EQ(history, turns(1, 1));
    history = turns(4, 1);
    drop_older_half(history);
    EXPECT_EQ(history, turns(2, 1));
    history = {message("user", "q")};
    drop_older_half(history);
    EXPECT_TRUE(history.empty());
}

} // namespace
} // namespace zelto::backend
