#pragma once

// The record behind the model form: what the administrator edits, how it is filled from the
// server's list entry and configuration, and how it becomes the configuration sent back.

#include "backend/models.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zelto::app::llm_config {

inline constexpr long DEFAULT_LLM_CTX_LENGTH = 128000;
inline constexpr long DEFAULT_MAX_TOKENS = 8192;

// The form's deletion request travels as a record whose id is this prefix and the id.
inline constexpr std::string_view DELETE_PREFIX = "__DELETE__";

struct EditableModelConfig {
    std::string llm_id;
    std::string llm_description;
    bool has_chat = true;
    bool has_function = false;
    bool has_embedding = false;
    bool has_vision = false;
    bool has_thinking = false;
    backend::LLMProvider provider = backend::LLMProvider::OPENAI;
    std::string base_url;
    std::string api_key;
    std::string model_name;
    long ctx_length = DEFAULT_LLM_CTX_LENGTH;
    long max_tokens = DEFAULT_MAX_TOKENS;
    std::string extra_data_json = "{}";
    bool is_new = true;

    // An existing model: the list entry's id, description, output limit, capabilities and
    // name, with what its configuration (when it could be read) says about the rest.
    static EditableModelConfig from_model_info(const backend::ModelInfo& model,
                                               const std::optional<backend::LLMConfig>& config);

    // The set capabilities in the order chat, function, embedding, vision, thinking.
    std::vector<backend::LLMType> get_llm_types() const;
    // The extra data, absent when the text is no JSON or holds an empty value.
    std::optional<backend::Json> get_extra_data() const;
    // (valid, the parser's message); blank text is valid.
    std::pair<bool, std::string> validate_extra_data_json() const;
    backend::LLMConfig to_tessal_config() const;
};

// Whether a JSON value carries nothing: an empty object, array or text, zero, false or null.
bool is_empty_value(const backend::Json& value);

// The id a deletion request names, or nothing for a record to save.
std::optional<std::string> deletion_target(const EditableModelConfig& record);
EditableModelConfig deletion_request(const std::string& llm_id);

} // namespace zelto::app::llm_config
