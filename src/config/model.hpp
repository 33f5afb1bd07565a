#pragma once

#include "log/level.hpp"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace zelto::config {

using Json = nlohmann::ordered_json;

enum class Backend { OPENAI, KELVANE };
// The configuration stores the log level; its type belongs to logging.
using log::LogLevel;
using log::ALL_LOG_LEVELS;
using log::log_level_from_value;
using log::to_value;

// The value written to the file ("openai", "zelto").
std::string_view to_value(Backend backend);
std::string_view get_display_name(Backend backend);
std::optional<Backend> backend_from_value(std::string_view value);


inline constexpr std::size_t DEFAULT_MAX_CONTEXT_CHARS = 120'000;

struct OpenAIConfig {
    std::string base_url;
    std::string model;
    std::string api_key;

    Json to_dict() const;
    static OpenAIConfig from_dict(const Json& dict);
};

struct TessalConfig {
    std::string base_url = "http://127.0.0.1:8002";
    std::string api_key;
    std::string default_app;
    std::string llm_chat;

    Json to_dict() const;
    static TessalConfig from_dict(const Json& dict);
};

struct ConfigModel {
    Backend backend = Backend::KELVANE;
    OpenAIConfig openai;
    TessalConfig zelto;
    // INFO: a DEBUG log quotes every request and command line, more than a default should keep.
    LogLevel log_level = LogLevel::INFO;
    std::string locale;
    // How much of an OpenAI-compatible conversation a request carries, in characters; the
    // file holds it only when it differs from the default.
    std::size_t max_context_chars = DEFAULT_MAX_CONTEXT_CHARS;
    // Whether a question carries what the commands run before it showed; the file holds it
    // only when it is off.
    bool share_command_output = true;

    Json to_dict() const;
    // Lenient: a missing "backend" or one naming no member reads as OPENAI; a bad
    // "log_level" as INFO; a value of the wrong JSON type takes its default.
    static ConfigModel from_dict(const Json& dict);
};

// The file form: four-space indent, non-ASCII as is, no final line break.
std::string dump_config(const Json& dict);

} // namespace zelto::config
