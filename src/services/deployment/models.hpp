#pragma once

// The settings a deployment is made from, their checks, and the progress record of a run.

#include "services/validators.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace zelto::services::deployment {

inline constexpr double MIN_TEMPERATURE = 0.0;
inline constexpr double MAX_TEMPERATURE = 10.0;

enum class AgentInitStatus { SUCCESS, SKIPPED, FAILED };
std::string_view to_value(AgentInitStatus status);

// The chat model the framework server is to use.
struct LLMConfig {
    std::string endpoint;
    std::string api_key;
    std::string model;
    long max_tokens = 8192;
    long ctx_length = 128000;
    double temperature = 0.7;
    long request_timeout = 300; // seconds, for the validation requests
};

// The embedding model; all empty means a deployment without one.
struct EmbeddingConfig {
    std::string type; // "openai" or "corvel" (text-embeddings request format)
    std::string endpoint;
    std::string api_key;
    std::string model;
    long ctx_length = 8192;
};

struct DeploymentConfig {
    LLMConfig llm;
    EmbeddingConfig embedding;
    std::string detected_backend_type = "function_call";

    // (valid, messages): LLM field checks, embedding field checks, then numeric checks.
    std::pair<bool, std::vector<std::string>> validate() const;

    // The validators' outcome unchanged; an empty endpoint is refused without a request.
    // A check that finds tool calling records its style in detected_backend_type.
    asio::awaitable<ValidationResult> validate_llm_connectivity(asio::any_io_executor executor);
    // As above; a detected "openai" or "corvel" endpoint kind is stored in embedding.type.
    asio::awaitable<ValidationResult>
    validate_embedding_connectivity(asio::any_io_executor executor);
};

// Progress of one run, shared by the service, the agent registration and the screen.
struct DeploymentState {
    int current_step = 0; // 1-based; 0 before the first step
    int total_steps = 0;
    std::string current_step_name;
    bool is_running = false;
    bool is_completed = false;
    bool is_failed = false;
    std::string error_message;
    std::vector<std::string> output_log; // display markup, oldest first

    // Converts colour sequences to markup, balances the colour tags, and appends the line
    // unless it repeats the last one.
    void add_log(std::string_view message);
    void clear_log() { output_log.clear(); }
    // Everything but total_steps back to its start.
    void reset();
};

// Told of every line added and every change of step; called on the loop, returns quickly.
// The newest line is state.output_log.back().
using ProgressCallback = std::function<void(const DeploymentState& state)>;

} // namespace zelto::services::deployment
