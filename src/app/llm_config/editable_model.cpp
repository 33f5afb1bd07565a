/*
 * Converts between the server's model records and the editor's flat form record. from_model_info
 * fills the flags and fields from ModelInfo and, when a stored LLMConfig is given, overrides them
 * with its values. to_tessal_config builds an LLMConfig back, turning the flags into a type list
 * and the extra-data text into JSON. A deletion is encoded as a record whose llm_id is
 * DELETE_PREFIX followed by the id, and deletion_target strips that prefix again.
 */
#include "app/llm_config/editable_model.hpp"

#include "platform/text.hpp"
#include "ui/sanitize.hpp"

#include <algorithm>

namespace zelto::app::llm_config {

using backend::Json;
using backend::LLMType;

// Counts null, empty containers and strings, false and zero as empty. For example, {}, "", 0 and
// false are all empty, while {"a":0} is not; other kinds are never empty.
bool is_empty_value(const Json& value) {
    if (value.is_null()) return true;
    if (value.is_object() || value.is_array()) return value.empty();
    if (value.is_string()) return value.get_ref<const std::string&>().empty();
    if (value.is_boolean()) return !value.get<bool>();
    if (value.is_number()) return value.get<double>() == 0.0;
    return false;
}

EditableModelConfig
EditableModelConfig::from_model_info(const backend::ModelInfo& model,
                                     const std::optional<backend::LLMConfig>& config) {
    EditableModelConfig record;
    record.is_new = false;
    record.llm_id = model.llm_id.value_or("");
    record.llm_description = model.llm_description.value_or("");
    // max_tokens falls back to DEFAULT_MAX_TOKENS here, but the config's value overwrites it when
    // a config exists.
    record.max_tokens = model.max_tokens.value_or(DEFAULT_MAX_TOKENS);
    auto has = [&](LLMType type) {
        return std::find(model.llm_type.begin(), model.llm_type.end(), type) !=
               model.llm_type.end();
    };
    record.has_chat = has(LLMType::CHAT);
    record.has_function = has(LLMType::FUNCTION);
    record.has_embedding = has(LLMType::EMBEDDING);
    record.has_vision = has(LLMType::VISION);
    record.has_thinking = has(LLMType::THINKING);
    record.model_name = model.model_name;
    // Without a stored config, the provider, URL, key and context length keep their defaults.
    if (!config) return record;
    record.provider = config->provider;
    record.base_url = config->base_url;
    record.api_key = config->api_key;
    record.ctx_length = config->ctx_length;
    record.max_tokens = config->max_tokens;
    // The config's model name wins only when it is non-empty.
    if (config->model_name && !config->model_name->empty()) record.model_name = *config->model_name;
    if (config->extra_data && !is_empty_value(*config->extra_data))
        // The server chose these strings: shown in the editor, none may reorder or hide text.
        record.extra_data_json = ui::json_for_display(
            config->extra_data->dump(2, ' ', false, Json::error_handler_t::replace));
    return record;
}

std::vector<LLMType> EditableModelConfig::get_llm_types() const {
    std::vector<LLMType> types;
    // The type list always comes out in this fixed order, whatever order the model listed its
    // types in.
    const std::pair<bool, LLMType> flags[] = {{has_chat, LLMType::CHAT},
                                              {has_function, LLMType::FUNCTION},
                                              {has_embedding, LLMType::EMBEDDING},
                                              {has_vision, LLMType::VISION},
                                              {has_thinking, LLMType::THINKING}};
    for (const auto& [set, type] : flags)
        if (set) types.push_back(type);
    return types;
}

std::optional<Json> EditableModelConfig::get_extra_data() const {
    // Parses without throwing: invalid or blank text, or JSON that is_empty_value counts as empty,
    // gives no extra data.
    Json value = Json::parse(extra_data_json, nullptr, false);
    if (value.is_discarded() || is_empty_value(value)) return std::nullopt;
    return value;
}

std::pair<bool, std::string> EditableModelConfig::validate_extra_data_json() const {
    // Blank text is valid and means no extra data.
    if (platform::trim(extra_data_json).empty()) return {true, ""};
    try {
        // Parses with exceptions so that the parser's message reaches the caller.
        const Json parsed = Json::parse(extra_data_json);
        return {!parsed.is_discarded(), ""};
    } catch (const Json::parse_error& e) {
        return {false, e.what()};
    }
}

backend::LLMConfig EditableModelConfig::to_tessal_config() const {
    backend::LLMConfig config;
    config.provider = provider;
    config.ctx_length = ctx_length;
    config.max_tokens = max_tokens;
    config.base_url = base_url;
    config.api_key = api_key;
    config.llm_description = llm_description;
    // An empty id or model name is left unset rather than sent as an empty string.
    if (!llm_id.empty()) config.id = llm_id;
    if (!model_name.empty()) config.model_name = model_name;
    config.llm_type = get_llm_types();
    config.extra_data = get_extra_data();
    return config;
}

// For example, an llm_id of DELETE_PREFIX followed by "m1" returns "m1"; any other id gives
// nothing.
std::optional<std::string> deletion_target(const EditableModelConfig& record) {
    if (!record.llm_id.starts_with(DELETE_PREFIX)) return std::nullopt;
    return record.llm_id.substr(DELETE_PREFIX.size());
}

// The record carries nothing but the prefixed id, which deletion_target reads back.
EditableModelConfig deletion_request(const std::string& llm_id) {
    EditableModelConfig record;
    record.llm_id = std::string(DELETE_PREFIX) + llm_id;
    record.is_new = false;
    return record;
}

} // namespace zelto::app::llm_config
