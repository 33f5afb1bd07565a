/*
 * Translates between the capability and provider enums and the strings the framework server uses,
 * and converts model configurations to and from its JSON. Both directions of each enum search one
 * constexpr table, so a member and its string are paired in exactly one place. Small readers take
 * a typed field from a JSON object, giving a fallback when the key is missing or holds another
 * type. LLMConfig::from_api_response is built on these readers, so a partial or odd response still
 * yields a complete configuration.
 */
#include "backend/models.hpp"

#include <array>
#include <utility>

namespace zelto::backend {

namespace {

// Rows follow the enum's order; a member with no row makes to_value return an empty view and can
// never be parsed back.
constexpr std::array<std::pair<LLMType, std::string_view>, 5> TYPE_VALUES{{
    {LLMType::CHAT, "chat"},
    {LLMType::FUNCTION, "function"},
    {LLMType::EMBEDDING, "embedding"},
    {LLMType::VISION, "vision"},
    {LLMType::THINKING, "thinking"},
}};

constexpr std::array<std::pair<LLMProvider, std::string_view>, 3> PROVIDER_VALUES{{
    {LLMProvider::OLLAMA, "ollama"},
    {LLMProvider::OPENAI, "openai"},
    {LLMProvider::TEI, "tei"},
}};

// Linear scan over a handful of rows; a member absent from the table yields an empty string_view,
// not an exception.
template <class Enum, size_t N>
std::string_view value_of(const std::array<std::pair<Enum, std::string_view>, N>& table,
                          Enum member) {
    for (const auto& [m, value] : table)
        if (m == member) return value;
    return {};
}

// Exact, case-sensitive match: "Chat" or " chat" gives nullopt.
template <class Enum, size_t N>
std::optional<Enum> member_of(const std::array<std::pair<Enum, std::string_view>, N>& table,
                              std::string_view value) {
    for (const auto& [member, text] : table)
        if (text == value) return member;
    return std::nullopt;
}

// A key that is present but not a string, such as "baseUrl": 5, gets the fallback just like a
// missing key.
std::string text_or(const Json& object, const char* key, std::string fallback) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : fallback;
}

std::optional<std::string> optional_text(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Only integer JSON numbers count: "maxTokens": 8192.0 is a float and gives the fallback.
long number_or(const Json& object, const char* key, long fallback) {
    auto it = object.find(key);
    return it != object.end() && it->is_number_integer() ? it->get<long>() : fallback;
}

} // namespace

std::string_view to_value(LLMType type) {
    return value_of(TYPE_VALUES, type);
}
std::optional<LLMType> llm_type_from_value(std::string_view value) {
    return member_of(TYPE_VALUES, value);
}
std::string_view to_value(LLMProvider provider) {
    return value_of(PROVIDER_VALUES, provider);
}
std::optional<LLMProvider> llm_provider_from_value(std::string_view value) {
    return member_of(PROVIDER_VALUES, value);
}

// Example: ["chat", 3, "audio", "vision"] gives {CHAT, VISION}; a value that is not an array gives
// an empty vector.
std::vector<LLMType> parse_llm_types(const Json& values) {
    std::vector<LLMType> types;
    if (!values.is_array()) return types;
    for (const auto& value : values)
        if (value.is_string())
            if (auto type = llm_type_from_value(value.get<std::string>())) types.push_back(*type);
    return types;
}

// An llm_id of "" counts as absent, so model_name is shown instead.
std::string ModelInfo::to_string() const {
    return llm_id && !llm_id->empty() ? *llm_id : model_name;
}

std::string ModelInfo::debug_string() const {
    return "ModelInfo(model_name=" + model_name + ", llm_id=" + llm_id.value_or("None") + ")";
}

// The six scalar keys are always written; id, modelName, llmType and extraData appear only when
// set, and an empty capability list is left out rather than sent as [].
Json LLMConfig::to_api_dict() const {
    Json dict{{"provider", to_value(provider)},
              {"ctxLength", ctx_length},
              {"baseUrl", base_url},
              {"apiKey", api_key},
              {"maxTokens", max_tokens},
              {"llmDescription", llm_description}};
    if (id) dict["id"] = *id;
    if (model_name) dict["modelName"] = *model_name;
    if (!llm_type.empty()) {
        Json types = Json::array();
        for (auto type : llm_type)
            types.push_back(to_value(type));
        dict["llmType"] = types;
    }
    if (extra_data) dict["extraData"] = *extra_data;
    return dict;
}

LLMConfig LLMConfig::from_api_response(const Json& response) {
    LLMConfig config;
    // A non-object response returns the defaults unchanged.
    if (!response.is_object()) return config;
    config.provider =
        llm_provider_from_value(text_or(response, "provider", "")).value_or(LLMProvider::OPENAI);
    config.ctx_length = number_or(response, "ctxLength", 0);
    config.id = optional_text(response, "llmId");
    config.base_url = text_or(response, "baseUrl", "");
    config.api_key = text_or(response, "apiKey", "");
    config.model_name = optional_text(response, "modelName");
    config.max_tokens = number_or(response, "maxTokens", 8192);
    config.llm_description = text_or(response, "llmDescription", "");
    if (auto it = response.find("llmType"); it != response.end())
        config.llm_type = parse_llm_types(*it);
    // A non-empty "extraConfig" object wins; an empty {} falls through to "extraData".
    if (auto it = response.find("extraConfig");
        it != response.end() && it->is_object() && !it->empty()) {
        config.extra_data = *it;
    } else if (auto data = response.find("extraData");
               data != response.end() && data->is_object()) {
        config.extra_data = *data;
    }
    return config;
}

Json LLMGlobalSetting::to_api_dict() const {
    Json dict = Json::object();
    // Unset choices are left out, so with neither set the body is {}.
    if (function_llm) dict["functionLLM"] = *function_llm;
    if (embedding_llm) dict["embeddingLLM"] = *embedding_llm;
    return dict;
}

} // namespace zelto::backend
