/*
 * Builds style rules from TOML tables keyed by "#id" or ".class" selectors, each holding colours,
 * flags and a border, and applies them to ftxui elements. The built-in text is parsed once into
 * defaults(); parse() and load() lay a user's rules over a copy of it, replacing rules whole by
 * selector, and fall back to the defaults with a warning when the text or file cannot be used.
 * lookup() merges class rules in order, then the id rule, later ones winning field by field
 * through Style::over. The terminal's colour depth is picked from environment variables.
 */
#include "ui/stylesheet.hpp"

#include "log/manager.hpp"
#include "platform/text.hpp"
#include "platform/toml.hpp"

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <utility>

namespace zelto::ui {
namespace {

// The same rules as the shipped app/css/styles; a test keeps the two in step.
constexpr std::string_view BUILT_IN = R"toml(
[".header"]
color = "#D0D8E8"
background = "#262A36"

[".header-icon"]
color = "#5F87FF"
bold = true

[".header-title"]
bold = true

[".header-sub-title"]
dim = true

["#zelto-logo"]
bold = true

["#output-container"]
border = false

[".command-line"]
color = "#87AFFF"
bold = true

[".llm-output"]

[".mcp-progress-block"]
dim = true

[".mcp-waiting-block"]
color = "#FFD787"
border = "rounded"
border-color = "#FFAF00"

[".new-output"]
color = "#FFFFFF"
background = "#005FAF"
bold = true

["#input-container"]
border = "rounded"

[".normal-mode"]
border-color = "#5F87FF"

[".mcp-mode"]
border-color = "#FFAF00"

["#command-input"]
color = "default"

["#mcp-confirm"]
bold = true

["#mcp-parameter"]
bold = true

# The MCP widgets: the risk grade colours the tool line of a confirmation.
[".confirm-info"]
bold = true

[".risk-low"]
color = "#87D787"

[".risk-medium"]
color = "#FFD75F"

[".risk-high"]
color = "#FF5F5F"

# The keys a confirmation takes; after a key it does not take, they are named louder.
[".confirm-keys"]
dim = true

[".confirm-hint"]
color = "#FFD75F"
bold = true

[".param-header"]
color = "#FFAF00"
bold = true

[".param-tool"]
dim = true

[".param-input-compact"]
color = "default"

[".button-success"]
color = "#87D787"
bold = true

[".button-error"]
color = "#FF5F5F"
bold = true

# Footer of key bindings.
[".footer"]
color = "#D0D8E8"
background = "#262A36"

[".footer-key"]
color = "#FFAF00"
bold = true

# The line above the input while a question or command runs.
[".busy-line"]
color = "#87AFFF"

# Notifications over the bottom right of the output area.
[".toast"]
border = "rounded"
border-color = "#5F87FF"

# Dialogs.
["#exit-dialog"]
border = "rounded"
border-color = "#FFAF00"

["#dialog-text"]
bold = true

["#backend-dialog"]
border = "rounded"
border-color = "#5F87FF"

["#backend-dialog-title"]
bold = true

["#backend-dialog-help"]
dim = true
# The settings screen.
[".settings-hint"]
dim = true

[".settings-required"]
color = "#FFD75F"

["#settings-screen"]
border = "rounded"
border-color = "#5F87FF"

["#settings-title"]
bold = true

[".settings-label"]
color = "#87AFFF"

[".settings-button"]
color = "#AFFFFF"

[".primary"]
color = "#FFFFFF"
background = "#005FAF"
bold = true

# The agent and user dialogs.
["#agent-dialog"]
border = "rounded"
border-color = "#5F87FF"

["#agent-dialog-title"]
bold = true

["#agent-dialog-help"]
dim = true

["#user-dialog"]
border = "rounded"
border-color = "#5F87FF"

[".user-type-admin"]
color = "#FFFFFF"
background = "#AF5F00"
bold = true

[".user-type-user"]
color = "#FFFFFF"
background = "#005F87"

[".llm-error"]
color = "#FF5F5F"

# Why a save in a dialog did not keep anything.
[".form-error"]
color = "#FF5F5F"
bold = true

[".llm-loading"]
dim = true

[".llm-empty"]
dim = true

[".llm-model-saved"]
color = "#87D787"

[".llm-model-activated"]
bold = true

[".llm-detail-label"]
color = "#87AFFF"

[".llm-dialog-help"]
dim = true

[".toast-error"]
border-color = "#FF5F5F"

["#confirm-dialog"]
border = "rounded"
border-color = "#FF5F5F"

# The model administration tool.
["#llm-config-screen"]
border = "rounded"
border-color = "#5F87FF"

[".screen-title"]
bold = true

[".model-item-name"]
bold = true

[".model-item-types"]
dim = true

[".status-bar"]
dim = true

[".help-line"]
dim = true

[".form-section"]
bold = true
color = "#87AFFF"

[".form-label"]
color = "#87AFFF"

[".json-valid"]
color = "#87D787"

[".json-invalid"]
color = "#FF5F5F"

[".form-hint"]
dim = true

[".error"]
color = "#FFFFFF"
background = "#AF0000"
bold = true

[".warning"]
color = "#000000"
background = "#FFAF00"
bold = true

# The deployment assistant of `zelto init`.
[".init-box"]
border = "rounded"
border-color = "#5F87FF"

[".mode-container"]
border = "rounded"
border-color = "#5F87FF"

[".mode-title"]
color = "#87AFFF"
bold = true

[".mode-description"]
dim = true

[".connect-container"]
border = "rounded"
border-color = "#5F87FF"

[".connect-title"]
color = "#87AFFF"
bold = true

[".connect-label"]
color = "#4963B1"
bold = true

[".help-text"]
dim = true

[".success"]
color = "#FFFFFF"
background = "#008700"
bold = true

["#error-dialog"]
border = "rounded"
border-color = "#FF5F5F"

[".error-title"]
color = "#FF5F5F"
bold = true

[".deployment-log"]
border = "rounded"
)toml";

log::Logger logger() {
    return log::get_logger("ui.stylesheet");
}

bool contains(const std::optional<std::string>& value, std::string_view needle) {
    // A case-insensitive substring test; an unset variable never matches.
    return value && platform::to_lower(*value).find(needle) != std::string::npos;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // -1 marks a character that is not a hex digit; the caller then rejects the whole value.
    return -1;
}

using ftxui::Color;

// The sixteen names taken for palette colours, compared with the value after lowering it, so "Red"
// matches too.
constexpr std::array<std::pair<std::string_view, Color::Palette16>, 16> NAMED = {{
    {"black", Color::Black},
    {"red", Color::Red},
    {"green", Color::Green},
    {"yellow", Color::Yellow},
    {"blue", Color::Blue},
    {"magenta", Color::Magenta},
    {"cyan", Color::Cyan},
    {"gray-light", Color::GrayLight},
    {"gray-dark", Color::GrayDark},
    {"red-light", Color::RedLight},
    {"green-light", Color::GreenLight},
    {"yellow-light", Color::YellowLight},
    {"blue-light", Color::BlueLight},
    {"magenta-light", Color::MagentaLight},
    {"cyan-light", Color::CyanLight},
    {"white", Color::White},
}};

std::optional<Color> parse_colour(const toml::node& node) {
    // An integer is a palette index; value_exact means a float such as 3.0 is not taken as one,
    // and an index outside 0 to 255 is rejected.
    if (auto index = node.value_exact<std::int64_t>()) {
        if (*index < 0 || *index > 255) return std::nullopt;
        return Color(static_cast<Color::Palette256>(*index));
    }
    auto text = node.value_exact<std::string>();
    if (!text) return std::nullopt;
    // Hex is tried before names, so a value such as "#12ABCD" never reaches the name table.
    if (auto rgb = parse_hex_colour(*text)) return to_color(*rgb);
    std::string name = platform::to_lower(*text);
    if (name == "default") return Color(Color::Default);
    for (const auto& [known, colour] : NAMED)
        if (name == known) return Color(colour);
    return std::nullopt;
}

std::optional<BorderKind> parse_border(const toml::node& node) {
    // A boolean border is a light border when true and none when false; a string names a kind in
    // any case.
    if (auto on = node.value_exact<bool>()) return *on ? BorderKind::Light : BorderKind::None;
    auto text = node.value_exact<std::string>();
    if (!text) return std::nullopt;
    constexpr std::array<std::pair<std::string_view, BorderKind>, 6> KINDS = {{
        {"none", BorderKind::None},
        {"light", BorderKind::Light},
        {"rounded", BorderKind::Rounded},
        {"heavy", BorderKind::Heavy},
        {"double", BorderKind::Double},
        {"dashed", BorderKind::Dashed},
    }};
    for (const auto& [name, kind] : KINDS)
        if (platform::iequals(*text, name)) return kind;
    return std::nullopt;
}

// One rule's table, or why it is rejected (`reason` filled, untranslated log text).
std::optional<Style> parse_rule(const toml::table& table, std::string& reason) {
    Style style;
    // The first bad key ends the loop: a rule with one unknown key or one invalid value is
    // rejected whole, never kept in part.
    for (const auto& entry : table) {
        // A plain reference, not a structured binding: clang before 16 cannot capture those.
        const toml::node& node = entry.second;
        const std::string_view name = entry.first.str();
        bool ok = true;
        // Each helper stores the parsed value and records whether it had the right type; ok is
        // checked after the dispatch below.
        auto flag = [&](std::optional<bool>& field) {
            // A string such as "true" is not a boolean here, so it leaves the field empty and
            // fails.
            field = node.value_exact<bool>();
            ok = field.has_value();
        };
        auto colour = [&](std::optional<Color>& field) {
            field = parse_colour(node);
            ok = field.has_value();
        };
        if (name == "color")
            colour(style.foreground);
        else if (name == "background")
            colour(style.background);
        else if (name == "border-color")
            colour(style.border_colour);
        else if (name == "bold")
            flag(style.bold);
        else if (name == "dim")
            flag(style.dim);
        else if (name == "italic")
            flag(style.italic);
        else if (name == "underline")
            flag(style.underline);
        else if (name == "border") {
            style.border = parse_border(node);
            ok = style.border.has_value();
        } else {
            reason = "未知的键 " + std::string(name);
            return std::nullopt;
        }
        if (!ok) {
            reason = "键 " + std::string(name) + " 的值无效";
            return std::nullopt;
        }
    }
    return style;
}

bool valid_selector(std::string_view selector) {
    // A selector is '#' or '.' followed by at least one letter, digit, '-' or '_'; "#" alone or
    // "header" fail.
    if (selector.size() < 2 || (selector[0] != '#' && selector[0] != '.')) return false;
    return std::all_of(selector.begin() + 1, selector.end(),
                       [](unsigned char c) { return std::isalnum(c) || c == '-' || c == '_'; });
}

// `base` with the rules of `text` replacing its rules selector by selector.
std::map<std::string, Style, std::less<>> parse_over(std::map<std::string, Style, std::less<>> base,
                                                     std::string_view text,
                                                     std::string_view origin) {
    toml::table root;
    try {
        // A parse error drops the whole text: every rule of base is kept and none of the new text
        // applies.
        root = toml::parse(text, origin);
    } catch (const toml::parse_error& error) {
        logger()->warn("样式表解析失败，使用内置样式: {}:{}:{}: {}", origin,
                       error.source().begin.line, error.source().begin.column, error.description());
        return base;
    }
    // Each top-level key is one rule; a value that is not a table, such as a plain string, is
    // rejected with its reason.
    for (const auto& [key, node] : root) {
        const std::string_view selector = key.str();
        std::string reason;
        std::optional<Style> style;
        if (!valid_selector(selector))
            reason = "选择器应为 #id 或 .class";
        else if (const auto* table = node.as_table())
            style = parse_rule(*table, reason);
        else
            reason = "应为表";
        // An invalid rule is skipped with a warning; the other rules still apply, and base keeps
        // its own rule for that selector.
        if (!style) {
            logger()->warn("样式表规则无效，已忽略: {} 中的 {}: {}", origin, selector, reason);
            continue;
        }
        // The new rule replaces the base rule whole: fields it leaves unset are not inherited from
        // the built-in rule of the same selector.
        base.insert_or_assign(std::string(selector), *style);
    }
    return base;
}

} // namespace

std::optional<Rgb> parse_hex_colour(std::string_view text) {
    // Only '#' and six hex digits are taken, in either case; "#fff" or a name gives nothing.
    if (text.size() != 7 || text[0] != '#') return std::nullopt;
    std::array<std::uint8_t, 3> channels{};
    for (std::size_t i = 0; i < 3; ++i) {
        int high = hex_digit(text[1 + 2 * i]);
        int low = hex_digit(text[2 + 2 * i]);
        if (high < 0 || low < 0) return std::nullopt;
        // The two digits make one channel: "1F" gives 1 * 16 + 15 = 31.
        channels[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return Rgb{channels[0], channels[1], channels[2]};
}

ftxui::Color to_color(Rgb rgb) {
    return ftxui::Color::RGB(rgb.r, rgb.g, rgb.b);
}

bool supports_true_colour(const platform::EnvLookup& env) {
    // True colour when COLORTERM holds "truecolor" or "24bit", or TERM holds "truecolor", in any
    // case.
    auto colorterm = env("COLORTERM");
    return contains(colorterm, "truecolor") || contains(colorterm, "24bit") ||
           contains(env("TERM"), "truecolor");
}

ftxui::Terminal::Color colour_support(const platform::EnvLookup& env) {
    if (supports_true_colour(env)) return ftxui::Terminal::Color::TrueColor;
    // A TERM such as "xterm-256color" gives 256 colours; anything else, including no TERM at all,
    // gives 16.
    if (contains(env("TERM"), "256color")) return ftxui::Terminal::Color::Palette256;
    return ftxui::Terminal::Color::Palette16;
}

void use_colour_support(const platform::EnvLookup& env) {
    // The setting is global to ftxui, so it holds for every later draw.
    ftxui::Terminal::SetColorSupport(colour_support(env));
}

Style Style::over(const Style& base) const {
    // Fields set in this style win and unset ones keep base's value, so in a chain of over calls
    // the last value set for each field holds.
    Style out = base;
    auto take = [](auto& to, const auto& from) {
        if (from) to = from;
    };
    take(out.foreground, foreground);
    take(out.background, background);
    take(out.bold, bold);
    take(out.dim, dim);
    take(out.italic, italic);
    take(out.underline, underline);
    take(out.border, border);
    take(out.border_colour, border_colour);
    return out;
}

ftxui::Element Style::apply(ftxui::Element element) const {
    using namespace ftxui;
    // The border goes on first, so the attributes and colours below decorate the bordered element
    // as a whole.
    if (border && *border != BorderKind::None) {
        // Light serves for BorderKind::Light and any kind the switch does not name.
        BorderStyle kind = LIGHT;
        switch (*border) {
        case BorderKind::Rounded:
            kind = ROUNDED;
            break;
        case BorderKind::Heavy:
            kind = HEAVY;
            break;
        case BorderKind::Double:
            kind = DOUBLE;
            break;
        case BorderKind::Dashed:
            kind = DASHED;
            break;
        default:
            break;
        }
        element = border_colour ? element | borderStyled(kind, *border_colour)
                                : element | borderStyled(kind);
    }
    // Flags apply only when true; false looks the same as unset here, though in over a false still
    // replaces a true below it.
    if (bold.value_or(false)) element = ftxui::bold(std::move(element));
    if (dim.value_or(false)) element = ftxui::dim(std::move(element));
    // Italic and underline both end up as ftxui's underlined.
    if (italic.value_or(false) || underline.value_or(false))
        element = underlined(std::move(element));
    if (foreground) element = element | color(*foreground);
    if (background) element = element | bgcolor(*background);
    return element;
}

ftxui::Decorator Style::decorator() const {
    // The style is captured by value, so the decorator keeps working after this Style is gone.
    return [style = *this](ftxui::Element element) { return style.apply(std::move(element)); };
}

const Stylesheet& Stylesheet::defaults() {
    // Parsed on the first call only; the function-local static makes that once per process.
    static const Stylesheet sheet = [] {
        Stylesheet built;
        built.rules_ = parse_over({}, BUILT_IN, "<built-in>");
        return built;
    }();
    return sheet;
}

Stylesheet Stylesheet::parse(std::string_view toml, std::string_view origin) {
    Stylesheet sheet;
    // User rules go over a copy of the built-in rules, so selectors the user does not name keep
    // their built-in look.
    sheet.rules_ = parse_over(defaults().rules_, toml, origin);
    return sheet;
}

Stylesheet Stylesheet::load(const std::filesystem::path& path) {
    std::error_code ec;
    // With the error code form, a failure while checking also counts as a missing file.
    if (!std::filesystem::exists(path, ec)) {
        logger()->warn("样式表不存在，使用内置样式: {}", path.string());
        return defaults();
    }
    std::ifstream in(path, std::ios::binary);
    // A directory or a file that cannot be opened falls back to the defaults as well.
    if (!std::filesystem::is_regular_file(path, ec) || !in) {
        logger()->warn("无法读取样式表，使用内置样式: {}", path.string());
        return defaults();
    }
    // Read whole in binary mode, so the bytes reach the TOML parser unchanged.
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // The path is the origin named in the warnings for this text.
    return parse(text, path.string());
}

std::filesystem::path Stylesheet::installed_path() {
    return platform::share_dir() / "app/css/styles";
}

Style Stylesheet::lookup(std::string_view id, const std::vector<std::string>& classes) const {
    // Classes apply in the given order, later over earlier, and the id rule over them all.
    // Example: classes "footer" then "footer-key" give the background of .footer and the colour
    // and bold of .footer-key.
    Style style;
    for (const auto& name : classes)
        if (const Style* found = rule("." + name)) style = found->over(style);
    // An empty id looks up no id rule.
    if (!id.empty())
        if (const Style* found = rule("#" + std::string(id))) style = found->over(style);
    return style;
}

const Style* Stylesheet::rule(std::string_view selector) const {
    // rules_ compares with std::less<>, so the string_view is found without building a string.
    auto it = rules_.find(selector);
    return it == rules_.end() ? nullptr : &it->second;
}

} // namespace zelto::ui
