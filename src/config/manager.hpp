#pragma once

#include "config/model.hpp"

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace zelto::config {

// A configuration file that is not valid JSON. The text names the file, the place and
// the kind of error, never the bytes read: they may hold a key.
class ConfigParseError : public std::runtime_error {
public:
    ConfigParseError(const std::filesystem::path& file, std::size_t line, std::size_t column,
                     std::string_view kind);
    std::size_t line() const { return line_; }
    std::size_t column() const { return column_; }

private:
    std::size_t line_;
    std::size_t column_;
};

// The error for a parse failure that the JSON parser reports at `byte` (its 1-based count of
// bytes read) of `text`. The parser's own message quotes the last token it read, which is
// often a key: only the place and the kind of error may reach a log line.
ConfigParseError parse_error_at(const std::filesystem::path& path, const std::string& text,
                                std::size_t byte);

// Where a ConfigManager finds the user's file and the machine-wide template.
struct ConfigPaths {
    std::filesystem::path user_file;
    std::filesystem::path global_template;
};

// The paths of this run: ~/.config/zelto/config.json and the template under /etc,
// fixed when first asked for.
const ConfigPaths& default_paths();

// The machine-wide template is readable by every user.
inline constexpr mode_t GLOBAL_TEMPLATE_MODE = 0644;

// The machine-wide template made from a user's record: every secret blanked (the framework
// token, since each user logs in for a token of their own, and the model provider's key), as
// every user can read the file.
Json global_template_dict(const ConfigModel& data);

// The per-user configuration file. Every setter saves at once: under a lock beside the file
// (platform::FileLock) it re-reads the file and writes back what it holds with this
// instance's changes applied, so concurrent writers keep each other's changes.
class ConfigManager {
public:
    static std::filesystem::path USER_CONFIG_DIR();
    static std::filesystem::path USER_CONFIG_PATH();
    static const std::filesystem::path GLOBAL_CONFIG_DIR;
    static const std::filesystem::path GLOBAL_CONFIG_PATH;

    // Binds to the user file and loads it, creating it when missing.
    ConfigManager();
    explicit ConfigManager(ConfigPaths paths);

    // Bound to the user file and loaded from it when present; creates no file, for runs
    // that must go on where the file cannot be created.
    static ConfigManager load_without_creating(ConfigPaths paths = default_paths());

    // Bound to the template: loaded from it when present, defaults otherwise; creates no file.
    static ConfigManager create_deployment_manager(ConfigPaths paths = default_paths());

    bool ensure_user_config_exists();
    bool create_global_template();
    bool validate_and_update_config();

    const std::filesystem::path& config_path() const { return config_path_; }

    Backend get_backend() const { return data.backend; }
    void set_backend(Backend value) { update(data.backend, std::move(value)); }
    const std::string& get_base_url() const { return data.openai.base_url; }
    void set_base_url(std::string value) { update(data.openai.base_url, std::move(value)); }
    const std::string& get_model() const { return data.openai.model; }
    void set_model(std::string value) { update(data.openai.model, std::move(value)); }
    const std::string& get_api_key() const { return data.openai.api_key; }
    void set_api_key(std::string value) { update(data.openai.api_key, std::move(value)); }
    const std::string& get_zelto_url() const { return data.zelto.base_url; }
    void set_zelto_url(std::string value) { update(data.zelto.base_url, std::move(value)); }
    const std::string& get_zelto_key() const { return data.zelto.api_key; }
    void set_zelto_key(std::string value) { update(data.zelto.api_key, std::move(value)); }
    const std::string& get_default_app() const { return data.zelto.default_app; }
    void set_default_app(std::string value) { update(data.zelto.default_app, std::move(value)); }
    const std::string& get_llm_chat_model() const { return data.zelto.llm_chat; }
    void set_llm_chat_model(std::string value) { update(data.zelto.llm_chat, std::move(value)); }
    LogLevel get_log_level() const { return data.log_level; }
    std::size_t get_max_context_chars() const { return data.max_context_chars; }
    bool get_share_command_output() const { return data.share_command_output; }
    void set_share_command_output(bool value) { update(data.share_command_output, value); }
    void set_log_level(LogLevel value) { update(data.log_level, std::move(value)); }
    const std::string& get_locale() const { return data.locale; }
    void set_locale(std::string value) { update(data.locale, std::move(value)); }

    // Makes `change` to the record and saves it once, however many fields it touches.
    void apply(const std::function<void(ConfigModel&)>& change) {
        change(data);
        save_settings();
    }

    // The record in memory; callers may replace it wholesale before a write.
    ConfigModel data;

private:
    ConfigManager(ConfigPaths paths, std::filesystem::path bound);

    template <class T> void update(T& field, T value) {
        field = std::move(value);
        save_settings();
    }

    bool is_user_file() const { return config_path_ == paths_.user_file; }
    // Reads the bound file (read_settings) and remembers what was read as the baseline of the
    // next save; a link that is not this user's makes the instance read-only.
    void load_settings();
    void read_settings();
    // `whole`: the record replaces the file rather than merging into it.
    void save_settings(bool whole = false);
    void write_bound_file(const Json& dict);
    void preserve_damaged_file();

    ConfigPaths paths_;
    std::filesystem::path config_path_;
    // The bound file's bytes could not be read as a configuration: they are kept
    // beside it before anything is written over them.
    bool damaged_ = false;
    // The record as last read or written: a save writes only what changed since.
    Json baseline_;
    // The file is a link that is not this user's: it is read, never written.
    bool read_only_ = false;
};

// The configuration as a value: what the user's file holds now, the defaults where it holds
// nothing. Creates no file.
ConfigModel load(const ConfigPaths& paths = default_paths());

// Makes `change` to the user's record and writes it: under the file's lock, only what `change`
// altered goes over what the file holds by then. Returns the record as written.
ConfigModel save(const ConfigPaths& paths, const std::function<void(ConfigModel&)>& change);

} // namespace zelto::config
