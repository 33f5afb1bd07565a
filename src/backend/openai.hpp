#pragma once

#include "backend/base.hpp"
#include "backend/openai_api.hpp"
#include "config/model.hpp"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace zelto::backend {

// A chat client for any server with the OpenAI chat-completions API.
//
// The client keeps the conversation and sends with every question the newest turns that fit
// `max_context_chars` (see context_window.hpp); the first time older turns stay behind, a
// notice piece says so, and what no request can carry any more is forgotten. A server that
// still finds the request too long loses the older half of the history and gets the question
// once more. Only completed turns stay in the
// history: a question whose request fails or is cancelled is taken out again, so the
// history is always what the model has answered.
//
// Time limits: 10 s to connect; no limit on a streamed answer, which may take minutes
// while the model thinks; the model list gets 30 s and one retry after a short pause,
// since a settings screen waits on it.
class OpenAIClient : public LLMClientBase {
public:
    OpenAIClient(asio::any_io_executor executor, std::string base_url, std::string model,
                 std::string api_key = "", std::optional<bool> verify_ssl = std::nullopt,
                 std::size_t max_context_chars = config::DEFAULT_MAX_CONTEXT_CHARS);

    asio::awaitable<void> get_llm_response(std::string prompt, ChunkSink sink) override;
    asio::awaitable<void> interrupt() override;
    asio::awaitable<std::vector<ModelInfo>> get_available_models() override;
    void reset_conversation() override;
    asio::awaitable<void> close() override;

    const std::string& base_url() const { return base_url_; }
    const std::string& model() const { return model_; }
    bool verify_ssl() const { return verify_ssl_; }

    // {"role": "user"|"assistant", "content": text}, oldest first. Public: the terminal
    // hands it to a new client when the settings change, so the conversation goes on.
    std::vector<Json> conversation_history;

private:
    void forget_pending_question(const std::string& prompt);
    // The question with the turns that fit; the answer's text.
    asio::awaitable<std::string> ask_within_context(const std::string& prompt,
                                                    const ChunkSink& sink);
    asio::awaitable<std::string> stream_answer(std::vector<Json> messages, const ChunkSink& sink);
    asio::awaitable<std::vector<ModelInfo>> fetch_models();

    asio::any_io_executor executor_;
    std::string base_url_;
    std::string model_;
    bool verify_ssl_;
    std::size_t max_context_chars_;
    bool forgot_turns_ = false;       // turns left the history for good
    bool dropping_announced_ = false; // the consumer was told once
    OpenAIApi chat_api_;
    OpenAIApi models_api_;
};

// The text of one streamed chat-completion chunk: the first choice's content delta, or
// empty for chunks that carry none. Throws for payloads that are not chunks at all.
std::string chunk_text(std::string_view payload);

} // namespace zelto::backend
