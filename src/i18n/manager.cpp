/*
 * Translates message ids through gettext catalogs loaded with Boost.Locale and fills named
 * placeholders in the result. A process-wide I18nManager, built on first use with the locale
 * detected from the environment, holds the current locale; catalog() loads that locale's catalog
 * the first time it is needed and caches it, so switching locales only changes a string. The free
 * functions _, _n, set_locale and the others forward to that one instance. A text missing from the
 * catalog, or translated as empty, shows as its id, with placeholders still filled.
 */
#include "i18n/manager.hpp"

#include "platform/paths.hpp"

#include <boost/locale/gnu_gettext.hpp>
#include <boost/locale/message.hpp>

namespace zelto::i18n {
namespace gettext = boost::locale::gnu_gettext;
using MessageFacet = boost::locale::message_format<char>;

const LocaleList SUPPORTED_LOCALES = {{"en_US", "English"}, {"zh_CN", "简体中文"}};

namespace {

bool is_supported(std::string_view code) {
    for (const auto& [supported, name] : SUPPORTED_LOCALES)
        if (supported == code) return true;
    return false;
}

// The language-and-territory part of a POSIX locale name ("zh_TW.UTF-8@x" -> "zh_TW").
std::string language_territory(std::string_view name) {
    // With no '.' or '@', find_first_of gives npos and substr keeps the whole name.
    auto end = name.find_first_of(".@");
    std::string part(name.substr(0, end));
    // "C" and "POSIX" name no language, so they become empty and end at the fallback.
    if (part == "C" || part == "POSIX") return {};
    return part;
}

std::locale load_catalog(const std::filesystem::path& dir, const std::string& code) {
    gettext::messages_info info;
    auto underscore = code.find('_');
    // "zh_CN" gives language "zh" and country "CN"; a code without an underscore sets only the
    // language.
    info.language = code.substr(0, underscore);
    if (underscore != std::string::npos) info.country = code.substr(underscore + 1);
    info.encoding = "UTF-8";
    info.paths = {dir.string()};
    info.domains = {gettext::messages_info::domain(std::string(DOMAIN))};
    // A missing file yields a facet without entries: texts then show as their ids.
    return std::locale(std::locale::classic(), gettext::create_messages_facet<char>(info));
}

} // namespace

std::string detect_locale(const platform::EnvLookup& env) {
    std::string value;
    // The first set, non-empty variable wins; LC_ALL outranks the rest.
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG", "LANGUAGE"}) {
        auto v = env(name);
        if (!v || v->empty()) continue;
        value = *v;
        // LANGUAGE is a colon-separated preference list, so only its first entry counts:
        // "zh_TW:en" gives "zh_TW".
        if (std::string_view(name) == "LANGUAGE") value = value.substr(0, value.find(':'));
        break;
    }
    std::string part = language_territory(value);
    std::string result;
    if (part.starts_with("zh"))
        result = "zh_CN";
    else if (part.starts_with("en"))
        result = "en_US";
    // An unmatched language such as "fr_FR" leaves result empty, which is unsupported and so
    // yields FALLBACK_LOCALE.
    return is_supported(result) ? result : std::string(FALLBACK_LOCALE);
}

std::string fill(std::string text, Values values) {
    for (const auto& [name, value] : values) {
        std::string placeholder = "{" + std::string(name) + "}";
        // The search resumes after the inserted value, so a value that itself contains the
        // placeholder is not rescanned: "{a}{a}" with a="{a}" ends as "{a}{a}" without looping.
        for (auto pos = text.find(placeholder); pos != std::string::npos;
             pos = text.find(placeholder, pos + value.size()))
            text.replace(pos, placeholder.size(), value);
    }
    return text;
}

I18nManager::I18nManager(std::filesystem::path catalog_dir, std::string initial_locale)
    : catalog_dir_(std::move(catalog_dir))
    , locale_(is_supported(initial_locale) ? std::move(initial_locale)
                                           : std::string(FALLBACK_LOCALE)) {}

const std::locale& I18nManager::catalog() const {
    // A map node never moves, so the returned reference stays valid while other locales are added.
    auto it = catalogs_.find(locale_);
    if (it == catalogs_.end())
        it = catalogs_.emplace(locale_, load_catalog(catalog_dir_, locale_)).first;
    return it->second;
}

bool I18nManager::set_locale(std::string_view code) {
    // Only locale_ changes; the new catalog loads on the next translation.
    if (!is_supported(code)) return false;
    locale_ = std::string(code);
    return true;
}

std::string I18nManager::detect_system_locale() {
    return detect_locale(platform::env);
}

std::string I18nManager::translate(std::string_view id, Values values) const {
    std::string key(id);
    const char* found = nullptr;
    // Domain 0 and no context: the id is looked up as given.
    found = std::use_facet<MessageFacet>(catalog()).get(0, nullptr, key.c_str());
    return fill(found != nullptr && *found != '\0' ? std::string(found) : key, values);
}

std::string I18nManager::translate_plural(std::string_view singular, std::string_view plural,
                                          long n, Values values) const {
    std::string key(singular);
    const char* found = nullptr;
    found = std::use_facet<MessageFacet>(catalog()).get(0, nullptr, key.c_str(),
                                                         static_cast<int>(n));
    // Boost picks the plural form from the catalog's rule for n; without an entry, n == 1 uses the
    // singular id and any other n, including 0, the plural text.
    std::string text = found != nullptr && *found != '\0' ? std::string(found)
                       : n == 1                           ? key
                                                          : std::string(plural);
    if (values.size() == 0) return text;
    std::string count = std::to_string(n);
    return fill(fill(std::move(text), {{"n", count}}), values);
}

const std::string& DEFAULT_LOCALE() {
    // Detected once, at first call; later changes to the environment are not seen.
    static const std::string detected = I18nManager::detect_system_locale();
    return detected;
}

I18nManager& manager() {
    // Built on first call; its catalog path comes from the platform share directory.
    static I18nManager instance(platform::share_dir() / "i18n" / "locales", DEFAULT_LOCALE());
    return instance;
}

void init_i18n(std::optional<std::string> code) {
    // set_locale's result is dropped, so an unsupported code keeps the current locale.
    set_locale(code ? *code : detect_system_locale());
}

bool set_locale(std::string_view code) {
    return manager().set_locale(code);
}
std::string get_locale() {
    return manager().get_locale();
}
LocaleList get_supported_locales() {
    return manager().get_supported_locales();
}
std::string detect_system_locale() {
    return I18nManager::detect_system_locale();
}

std::string _(std::string_view id, Values values) {
    return manager().translate(id, values);
}

std::string _n(std::string_view singular, std::string_view plural, long n, Values values) {
    return manager().translate_plural(singular, plural, n, values);
}

} // namespace zelto::i18n
