#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelto::backend {

using Json = nlohmann::ordered_json;

// Model capabilities, in listing order.
enum class LLMType { CHAT, FUNCTION, EMBEDDING, VISION, THINKING };
// Model providers known to the framework server.
enum class LLMProvider { OLLAMA, OPENAI, TEI };

std::string_view to_value(LLMType type);
std::optional<LLMType> llm_type_from_value(std::string_view value);
std::string_view to_value(LLMProvider provider);
std::optional<LLMProvider> llm_provider_from_value(std::string_view value);

// The known capability values of `values`, in their order; anything else is dropped.
std::vector<LLMType> parse_llm_types(const Json& values);

// One model as either backend lists it.
struct ModelInfo {
    std::string model_name;              // what the serving side calls the model
    std::optional<std::string> llm_id{}; // the framework's identifier: shown and stored
    std::optional<std::string> llm_description{};
    std::vector<LLMType> llm_type{};
    std::optional<long> max_tokens{};

    // llm_id when present and not empty, else model_name.
    std::string to_string() const;
    std::string debug_string() const;
};

// The full configuration of one model on the framework server.
struct LLMConfig {
    LLMProvider provider = LLMProvider::OPENAI;
    long ctx_length = 0;
    std::optional<std::string> id;
    std::string base_url;
    std::string api_key;
    std::optional<std::string> model_name;
    long max_tokens = 8192;
    std::string llm_description;
    std::vector<LLMType> llm_type;
    std::optional<Json> extra_data;

    // Body of create and update requests.
    Json to_api_dict() const;
    // From a model-detail response; missing or mistyped fields take their defaults.
    static LLMConfig from_api_response(const Json& response);
};

// The framework's machine-wide model choices.
struct LLMGlobalSetting {
    std::optional<std::string> function_llm;
    std::optional<std::string> embedding_llm;

    Json to_api_dict() const;
};

} // namespace zelto::backend
