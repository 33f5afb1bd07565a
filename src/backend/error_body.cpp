/*
 * Reduces a failed answer's body, a redirect or an unsendable setting to one message for the user.
 * An HTML body is recognised from its first kilobyte, turned into plain text by a small tag and
 * entity scanner, and summarised by its title or its first non-empty line. Any other body is
 * repaired to valid UTF-8 and capped in bytes.
 */
#include "backend/error_body.hpp"

#include "i18n/manager.hpp"
#include "platform/text.hpp"
#include "platform/utf8.hpp"

#include <cctype>

namespace zelto::backend {

using i18n::_;

namespace {

// Longest title or first line taken from an HTML page, and longest location shown.
constexpr std::size_t MAX_SUMMARY = 200;
// How far into a body to look for the signs of an HTML page.
constexpr std::size_t HTML_SNIFF = 1024;

// Searches case-insensitively from `from`; gives npos when the needle is absent or longer than the
// haystack.
std::size_t find_ascii_nocase(std::string_view haystack, std::string_view needle,
                              std::size_t from = 0) {
    if (needle.size() > haystack.size()) return std::string_view::npos;
    for (std::size_t i = from; i + needle.size() <= haystack.size(); ++i)
        if (platform::iequals(haystack.substr(i, needle.size()), needle)) return i;
    return std::string_view::npos;
}

bool looks_like_html(std::string_view body) {
    // Leading white space and a UTF-8 byte order mark are skipped; the page must then open with
    // '<' and name one of these elements.
    std::string_view head = platform::trim(body.substr(0, HTML_SNIFF));
    if (head.starts_with("\xEF\xBB\xBF")) head.remove_prefix(3);
    if (!head.starts_with('<')) return false;
    return find_ascii_nocase(head, "<html") != std::string_view::npos ||
           find_ascii_nocase(head, "<!doctype html") != std::string_view::npos ||
           find_ascii_nocase(head, "<head") != std::string_view::npos ||
           find_ascii_nocase(head, "<body") != std::string_view::npos;
}

// The character an entity stands for, appended; false for one not known here.
bool append_entity(std::string& out, std::string_view name) {
    static constexpr std::pair<std::string_view, std::string_view> NAMED[] = {
        {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", " "}};
    for (auto [entity, text] : NAMED) {
        if (name == entity) {
            out += text;
            return true;
        }
    }
    // Handles numeric references, decimal or hex after "#x", of at most six digits; any other
    // character in them rejects the entity.
    if (name.size() < 2 || name[0] != '#') return false;
    bool hex = name[1] == 'x' || name[1] == 'X';
    std::string_view digits = name.substr(hex ? 2 : 1);
    if (digits.empty() || digits.size() > 6) return false;
    char32_t code = 0;
    for (char c : digits) {
        int value = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                    : hex && std::isxdigit(static_cast<unsigned char>(c))
                        ? std::tolower(static_cast<unsigned char>(c)) - 'a' + 10
                        : -1;
        if (value < 0) return false;
        code = code * (hex ? 16 : 10) + static_cast<char32_t>(value);
    }
    platform::append_utf8(out, code);
    return true;
}

// Markup-free text of an HTML fragment: tags become line breaks, entities their characters.
std::string html_text(std::string_view html) {
    std::string out;
    for (std::size_t i = 0; i < html.size();) {
        char c = html[i];
        if (c == '<') {
            // Scripts and styles are no text for a person.
            for (std::string_view element : {"script", "style"}) {
                if (find_ascii_nocase(html.substr(i + 1, element.size()), element) == 0) {
                    std::string close = "</" + std::string(element);
                    std::size_t end = find_ascii_nocase(html, close, i);
                    i = end == std::string_view::npos ? html.size() : end;
                    break;
                }
            }
            std::size_t end = html.find('>', i);
            i = end == std::string_view::npos ? html.size() : end + 1;
            // Every tag becomes a line break, which lets the summary find the first line of text.
            out += '\n';
            continue;
        }
        if (c == '&') {
            std::size_t semicolon = html.find(';', i);
            // An entity must end within ten bytes and be known; otherwise the '&' is kept as an
            // ordinary character.
            if (semicolon != std::string_view::npos && semicolon - i <= 10 &&
                append_entity(out, html.substr(i + 1, semicolon - i - 1))) {
                i = semicolon + 1;
                continue;
            }
        }
        out += c;
        ++i;
    }
    return out;
}

// Runs of white space, line breaks and control characters as one space, none at the ends.
std::string one_line(std::string_view text) {
    std::string out;
    bool space = false;
    for (char c : text) {
        // A leading run sets no pending space because out is still empty, and a trailing run is
        // never written, since the space is only added before a following character.
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) {
            space = !out.empty();
            continue;
        }
        if (space) out += ' ';
        space = false;
        out += c;
    }
    return out;
}

std::string shortened(std::string_view text, std::size_t max_bytes) {
    // Cuts to whole characters and adds "..." when something was cut.
    std::string_view cut = platform::utf8_prefix(text, max_bytes);
    return cut.size() < text.size() ? std::string(cut) + "..." : std::string(text);
}

} // namespace

std::optional<std::string> html_page_summary(std::string_view body) {
    if (!looks_like_html(body)) return std::nullopt;
    std::string valid = platform::to_valid_utf8(body);
    std::string_view page(valid);
    std::size_t title = find_ascii_nocase(page, "<title");
    // An empty title falls through to the body's first line of text.
    if (title != std::string_view::npos) {
        std::size_t start = page.find('>', title);
        std::size_t end = start == std::string_view::npos
                              ? std::string_view::npos
                              : find_ascii_nocase(page, "</title", start);
        if (end != std::string_view::npos) {
            std::string text = one_line(html_text(page.substr(start + 1, end - start - 1)));
            if (!text.empty()) return shortened(text, MAX_SUMMARY);
        }
    }
    std::size_t body_start = find_ascii_nocase(page, "<body");
    std::string text =
        html_text(body_start == std::string_view::npos ? page : page.substr(body_start));
    std::string_view rest(text);
    while (!rest.empty()) {
        std::size_t end = rest.find('\n');
        std::string line = one_line(rest.substr(0, end));
        if (!line.empty()) return shortened(line, MAX_SUMMARY);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    // An HTML page with no text at all gives an empty summary, not an absent one, so the caller
    // still reports it as a page.
    return std::string();
}

std::string error_body_text(long status, std::string_view body) {
    if (auto summary = html_page_summary(body)) {
        std::string text = "HTTP " + std::to_string(status);
        // Example: status 502 with a title gives "HTTP 502: " followed by the title; a page
        // without text gives just "HTTP 502".
        if (!summary->empty()) text += ": " + *summary;
        return text;
    }
    std::string_view cut = platform::utf8_prefix(body, MAX_ERROR_TEXT);
    // Each malformed byte grows to a three-byte U+FFFD: the limit applies after repair.
    std::string text = platform::to_valid_utf8(cut);
    // Example: 500 bytes holding one malformed byte grow to 502 after repair, are cut back to at
    // most 500 whole characters, and are then marked with "...".
    std::size_t kept = platform::utf8_prefix(text, MAX_ERROR_TEXT).size();
    bool shortened = kept < text.size() || cut.size() < body.size();
    text.resize(kept);
    if (shortened) text += "...";
    return text;
}

std::optional<std::string> redirect_message(long status, const runtime::Headers& headers) {
    if (status < 300 || status >= 400) return std::nullopt;
    const std::string* location = runtime::find_header(headers, "Location");
    std::string where =
        location ? shortened(one_line(platform::to_valid_utf8(*location)), MAX_SUMMARY) : "";
    // A missing Location header and one that is blank after cleaning both show as "?".
    if (where.empty()) where = "?";
    return _("服务器重定向到 {location}（状态码: {status_code}），不跟随重定向",
             {{"location", where}, {"status_code", std::to_string(status)}});
}

std::string unsendable_setting_message(std::string_view setting) {
    return _("设置 {setting} 含有换行符或 NUL 字符，无法发送，请重新输入",
             {{"setting", std::string(setting)}});
}

} // namespace zelto::backend
