#pragma once

#include "platform/paths.hpp"

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <locale>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelto::i18n {

// Named placeholder values: {{"path", p}, {"error", e}} fills {path} and {error}.
using Values = std::initializer_list<std::pair<std::string_view, std::string_view>>;

// Supported locale codes with their display names, in listing order.
using LocaleList = std::vector<std::pair<std::string, std::string>>;
extern const LocaleList SUPPORTED_LOCALES;
inline constexpr std::string_view FALLBACK_LOCALE = "en_US";
inline constexpr std::string_view DOMAIN = "messages";

// The supported locale that an environment asks for (LC_ALL, LC_CTYPE, LANG,
// LANGUAGE): any Chinese locale gives zh_CN, anything else en_US.
std::string detect_locale(const platform::EnvLookup& env);

// Replaces every {name} in `text` by its value; other braces stay as they are.
std::string fill(std::string text, Values values);

// The message catalogs of every supported locale and the current display language.
class I18nManager {
public:
    I18nManager(std::filesystem::path catalog_dir, std::string initial_locale);

    bool set_locale(std::string_view code);
    const std::string& get_locale() const { return locale_; }
    LocaleList get_supported_locales() const { return SUPPORTED_LOCALES; }
    static std::string detect_system_locale();

    std::string translate(std::string_view id, Values values = {}) const;
    std::string translate_plural(std::string_view singular, std::string_view plural, long n,
                                 Values values = {}) const;

private:
    std::filesystem::path catalog_dir_;
    // Loaded on first use: a run that shows no text reads no catalog.
    mutable std::map<std::string, std::locale, std::less<>> catalogs_;
    const std::locale& catalog() const;
    std::string locale_;
};

// The locale detected from the process environment at start; fixed for the run.
const std::string& DEFAULT_LOCALE();

// The process-wide manager, with catalogs from share/zelto/i18n/locales.
I18nManager& manager();

// Without a code, uses the detected locale. An unsupported code changes nothing.
void init_i18n(std::optional<std::string> code = std::nullopt);
bool set_locale(std::string_view code);
std::string get_locale();
LocaleList get_supported_locales();
std::string detect_system_locale();

// Marks a message id for extraction where it is stored and translated later.
constexpr std::string_view N_(std::string_view id) {
    return id;
}

// Translation in the current locale, with optional named placeholder values.
std::string _(std::string_view id, Values values = {});
std::string _n(std::string_view singular, std::string_view plural, long n, Values values = {});

} // namespace zelto::i18n
