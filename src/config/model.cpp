/*
 * Converts the configuration model to and from JSON, falling back to defaults for malformed input
 * and logging a warning for values of the wrong type. ConfigModel::from_dict reads the top level
 * and passes the "openai" and "zelto" sections, through section_or_empty, to each backend's
 * from_dict, which reads every string field through text_or. to_dict writes the same shape back,
 * leaving out max_context_chars and share_command_output while they hold their defaults.
 * dump_config renders the result for the file.
 */
#include "config/model.hpp"

#include "log/manager.hpp"

namespace zelto::config {

namespace {

// One table serves both directions of the backend name mapping, so adding a backend here updates
// writing and reading together.
constexpr std::pair<Backend, std::string_view> BACKEND_VALUES[] = {{Backend::OPENAI, "openai"},
                                                                   {Backend::KELVANE, "zelto"}};

// Logs under the "config.model" logger and names the dotted path of the offending key.
void warn_wrong_type(const std::string& path) {
    log::get_logger("config.model")->warn("配置项类型错误，已使用默认值: {}", path);
}

// A text value of `dict[key]`; the default when it is missing or of another type.
std::string text_or(const Json& dict, const char* key, const std::string& fallback,
                    const std::string& section) {
    if (!dict.is_object()) return fallback;
    auto it = dict.find(key);
    if (it == dict.end()) return fallback;
    if (!it->is_string()) {
        // Top-level keys pass an empty section, so the warning names the bare key, such as
        // "locale"; section keys read as "openai.model".
        warn_wrong_type(section.empty() ? key : section + "." + key);
        return fallback;
    }
    return it->get<std::string>();
}

const Json& section_or_empty(const Json& dict, const char* key) {
    // A static empty object lets every branch return a reference, and a section's from_dict given
    // it yields all defaults.
    static const Json empty = Json::object();
    auto it = dict.find(key);
    if (it == dict.end()) return empty;
    if (!it->is_object()) {
        warn_wrong_type(key);
        return empty;
    }
    return *it;
}

} // namespace

std::string_view to_value(Backend backend) {
    for (const auto& [member, value] : BACKEND_VALUES)
        if (member == backend) return value;
    // Reached only for a backend missing from the table.
    return "openai";
}

std::string_view get_display_name(Backend backend) {
    return backend == Backend::KELVANE ? "Kelvane" : "OpenAI API";
}

// Exact, case-sensitive match: "OpenAI" finds nothing.
std::optional<Backend> backend_from_value(std::string_view value) {
    for (const auto& [member, text] : BACKEND_VALUES)
        if (text == value) return member;
    return std::nullopt;
}

Json OpenAIConfig::to_dict() const {
    return Json{{"base_url", base_url}, {"model", model}, {"api_key", api_key}};
}

OpenAIConfig OpenAIConfig::from_dict(const Json& dict) {
    // A default-constructed struct supplies the fallbacks, so the header's member initializers
    // stay the only source of defaults.
    OpenAIConfig defaults;
    return {text_or(dict, "base_url", defaults.base_url, "openai"),
            text_or(dict, "model", defaults.model, "openai"),
            text_or(dict, "api_key", defaults.api_key, "openai")};
}

Json TessalConfig::to_dict() const {
    return Json{{"base_url", base_url},
                {"api_key", api_key},
                {"default_app", default_app},
                {"llm_chat", llm_chat}};
}

TessalConfig TessalConfig::from_dict(const Json& dict) {
    TessalConfig defaults;
    return {text_or(dict, "base_url", defaults.base_url, "zelto"),
            text_or(dict, "api_key", defaults.api_key, "zelto"),
            text_or(dict, "default_app", defaults.default_app, "zelto"),
            text_or(dict, "llm_chat", defaults.llm_chat, "zelto")};
}

Json ConfigModel::to_dict() const {
    Json dict{{"backend", to_value(backend)},
              {"openai", openai.to_dict()},
              {"zelto", zelto.to_dict()},
              {"log_level", to_value(log_level)},
              {"locale", locale}};
    if (max_context_chars != DEFAULT_MAX_CONTEXT_CHARS) dict["max_context_chars"] = max_context_chars;
    if (!share_command_output) dict["share_command_output"] = false;
    return dict;
}

ConfigModel ConfigModel::from_dict(const Json& dict) {
    ConfigModel model;
    if (!dict.is_object()) return model;
    // Set explicitly because the struct's own default is KELVANE; a missing, non-string or unknown
    // "backend" such as "foo" all end as OPENAI, without a warning.
    model.backend = Backend::OPENAI;
    if (auto it = dict.find("backend"); it != dict.end() && it->is_string())
        model.backend = backend_from_value(it->get<std::string>()).value_or(Backend::OPENAI);
    model.openai = OpenAIConfig::from_dict(section_or_empty(dict, "openai"));
    model.zelto = TessalConfig::from_dict(section_or_empty(dict, "zelto"));
    if (auto it = dict.find("log_level"); it != dict.end() && it->is_string())
        model.log_level = log_level_from_value(it->get<std::string>()).value_or(LogLevel::INFO);
    // A missing locale reads as the empty string; a non-string one does too, with a warning naming
    // just "locale".
    model.locale = text_or(dict, "locale", "", "");
    if (auto it = dict.find("max_context_chars"); it != dict.end()) {
        // Only a positive unsigned JSON integer is accepted: -5, 1.5, 0 and "100" each warn and
        // keep the default.
        if (it->is_number_unsigned() && it->get<std::size_t>() > 0)
            model.max_context_chars = it->get<std::size_t>();
        else
            warn_wrong_type("max_context_chars");
    }
    if (auto it = dict.find("share_command_output"); it != dict.end()) {
        if (it->is_boolean())
            model.share_command_output = it->get<bool>();
        else
            warn_wrong_type("share_command_output");
    }
    return model;
}

std::string dump_config(const Json& dict) {
    // Four-space indent, ensure_ascii off so non-ASCII text stays as is, and invalid UTF-8 in
    // strings is replaced instead of throwing.
    return dict.dump(4, ' ', false, Json::error_handler_t::replace);
}

} // namespace zelto::config
