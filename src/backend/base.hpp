#pragma once

#include "backend/models.hpp"

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <string>
#include <vector>

namespace zelto::backend {

namespace asio = boost::asio;

// What a piece of a streamed answer is. Only the framework client's own events make progress
// and statistics pieces; the model's text is always an answer, whatever it looks like (an
// answer that reads "[MCP:…]" or "[LLM_STATS]" is text, not a tool step). A notice is the
// client's own remark on the request, shown as a plain line.
enum class ChunkKind { answer, progress, stats, notice };

struct Chunk {
    // Answer text: a piece given as a plain string.
    Chunk(std::string text) // NOLINT(google-explicit-constructor)
        : text(std::move(text)) {}
    Chunk(const char* text) // NOLINT(google-explicit-constructor)
        : text(text) {}
    Chunk(ChunkKind kind, std::string text)
        : kind(kind)
        , text(std::move(text)) {}
    // Consumers that only show text take the piece as a string.
    operator std::string() const& { return text; } // NOLINT(google-explicit-constructor)
    operator std::string() && { return std::move(text); }

    ChunkKind kind = ChunkKind::answer;
    std::string text;
};

// Receives the pieces of a streamed answer, in order, inside the producer's coroutine:
// the consumer's work (rendering) runs before the next piece is read.
using ChunkSink = std::function<asio::awaitable<void>(Chunk)>;

// A chat client of one backend.
class LLMClientBase {
public:
    virtual ~LLMClientBase() = default;

    // Sends `prompt` as one user message and passes the answer to `sink` as non-empty
    // pieces whose concatenation is the answer. Cancelling the awaiting task stops the
    // stream; the client stays usable. Failures are thrown as the backend's error.
    virtual asio::awaitable<void> get_llm_response(std::string prompt, ChunkSink sink) = 0;
    // Stops the request in progress where the backend can; harmless when none runs.
    virtual asio::awaitable<void> interrupt() = 0;
    // The backend's models; empty when it cannot be reached or answers badly.
    virtual asio::awaitable<std::vector<ModelInfo>> get_available_models() = 0;
    // The next prompt starts a new conversation.
    virtual void reset_conversation() = 0;
    // Releases the client's connections.
    virtual asio::awaitable<void> close() = 0;
};

} // namespace zelto::backend
