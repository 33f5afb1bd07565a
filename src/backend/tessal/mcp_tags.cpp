/*
 * Builds the translated progress texts of MCP tool steps and the in-band tags that mark them, and
 * recognises both again in answer text. The templates join their pieces with concat and fetch each
 * translated fragment through _ at call time, so a locale change affects the next text built.
 * create_mcp_tag writes tags and extract_mcp_tag reads them back. Its TagScanner walks the text
 * left to right with two StopFinder caches, so even text full of unclosed prefixes is scanned in
 * linear time. is_mcp_message keeps a static cache of the translated indicators, rebuilt whenever
 * the current locale differs from the one it was built for.
 */
#include "backend/tessal/mcp_tags.hpp"

#include "i18n/manager.hpp"
#include "platform/text.hpp"

#include <algorithm>
#include <initializer_list>

namespace zelto::backend::tessal {

using i18n::_;

namespace {

// Sizes the result first, so the pieces are joined with a single allocation.
std::string concat(std::initializer_list<std::string_view> parts) {
    std::size_t size = 0;
    for (auto part : parts)
        size += part.size();
    std::string out;
    out.reserve(size);
    for (auto part : parts)
        out += part;
    return out;
}

// "\n<emoji> <tool word> `<name>` <state>\n"
std::string tool_state_message(std::string_view emoji, std::string_view tool_name,
                               const std::string& state) {
    // Shared by the input, output, cancel and error templates, which differ only in emoji and
    // state word; init and the two waiting texts use their own layouts.
    return concat(
        {"\n", emoji, " ", MCPTextFragments::tool_word(), " `", tool_name, "` ", state, "\n"});
}

bool contains(std::string_view haystack, std::string_view needle) {
    return haystack.find(needle) != std::string_view::npos;
}

// A tag found in a text: where it starts and ends, and its two parts.
struct TagMatch {
    std::size_t begin;
    // One past the closing ']'. The next scan starts here, and copying of the remaining text
    // resumes here.
    std::size_t end;
    std::string_view identifier;
    // Absent when ']' closes the identifier directly, as in "[MCP:ls]".
    std::optional<std::string_view> tool_name;
};

// The first '|' or ']' at or after a position, for positions that never decrease. Every
// candidate tag in a run of unclosed "[MCP:" shares the same stop: remembering it keeps the
// whole scan linear instead of rescanning to the end of the text for each candidate.
class StopFinder {
public:
    explicit StopFinder(std::string_view text)
        : text_(text) {}

    std::size_t operator()(std::size_t pos) {
        // The cached stop is still the answer while pos has not passed it, because the earlier
        // search started at or before pos. npos stays final, since no later position can find a
        // stop either.
        if (!searched_ || (found_ != std::string_view::npos && pos > found_)) {
            found_ = text_.find_first_of("|]", pos);
            searched_ = true;
        }
        return found_;
    }

private:
    std::string_view text_;
    // Meaningless until the first call sets searched_.
    std::size_t found_ = 0;
    bool searched_ = false;
};

// Finds the tags of one prefix from left to right, each call starting at or after the end
// of the previous match: prefix, one or more part characters (neither '|' nor ']'),
// optionally '|' and one or more, then ']'.
class TagScanner {
public:
    TagScanner(std::string_view text, std::string_view prefix)
        : text_(text)
        , prefix_(prefix)
        , identifier_end_(text)
        , name_end_(text) {}

    // A candidate that fails is skipped by searching for the prefix again one byte later, so
    // overlapping prefixes are each tried.
    std::optional<TagMatch> next(std::size_t from) {
        for (auto pos = text_.find(prefix_, from); pos != std::string_view::npos;
             pos = text_.find(prefix_, pos + 1)) {
            const std::size_t id_start = pos + prefix_.size();
            const std::size_t id_end = identifier_end_(id_start);
            // No stop left: no later candidate can close either.
            if (id_end == std::string_view::npos) return std::nullopt;
            // An empty identifier, as in "[MCP:]" or "[MCP:|ls]", is not a tag, and the scan moves
            // on to the next prefix.
            if (id_end == id_start) continue;
            TagMatch match{pos, id_end + 1, text_.substr(id_start, id_end - id_start),
                           std::nullopt};
            if (text_[id_end] == '|') {
                const std::size_t name_start = id_end + 1;
                const std::size_t name_end = name_end_(name_start);
                // No stop after the bar means that no later candidate, whose name would start
                // further right, can close either.
                if (name_end == std::string_view::npos) return std::nullopt;
                // An empty name or a second bar disqualifies the candidate: "[MCP:a|b|c]" stops at
                // the second '|' and is skipped.
                if (name_end == name_start || text_[name_end] != ']') continue;
                match.tool_name = text_.substr(name_start, name_end - name_start);
                match.end = name_end + 1;
            }
            return match;
        }
        return std::nullopt;
    }

private:
    std::string_view text_;
    std::string_view prefix_;
    StopFinder identifier_end_; // asked for increasing identifier starts
    StopFinder name_end_;       // asked for increasing name starts
};

std::optional<std::pair<MCPTagInfo, std::string>> extract_with(std::string_view content,
                                                               std::string_view prefix) {
    TagScanner scanner(content, prefix);
    auto first = scanner.next(0);
    if (!first) return std::nullopt;
    // A tag without a bar uses its identifier as the tool name too, so "[MCP:ls]" yields
    // identifier "ls" and tool name "ls".
    MCPTagInfo info(std::string(first->identifier),
                    std::string(first->tool_name.value_or(first->identifier)));
    std::string cleaned;
    cleaned.reserve(content.size());
    std::size_t copied = 0;
    // Every tag of this prefix is cut out, whatever its identifier, while the info still describes
    // the first. Example: "[MCP:s1|ls]\n✅ done\n" gives identifier s1, tool ls and the trimmed
    // text "✅ done".
    for (auto match = first; match; match = scanner.next(match->end)) {
        cleaned.append(content, copied, match->begin - copied);
        copied = match->end;
    }
    cleaned.append(content, copied);
    return std::pair{std::move(info), std::string(platform::trim(cleaned))};
}

void append_cleaned(std::string& out, std::string_view value) {
    for (char c : value) {
        // Replacing the two stop characters keeps a value like "a|b" from splitting the tag. The
        // full-width forms are multi-byte UTF-8, which never contains these ASCII bytes.
        if (c == '|')
            out += "\uFF5C"; // ｜
        else if (c == ']')
            out += "\uFF3D"; // ］
        else
            out += c;
    }
}

} // namespace

std::string MCPTextFragments::init_tool() {
    return _("正在初始化工具");
}
std::string MCPTextFragments::tool_word() {
    return _("工具");
}
std::string MCPTextFragments::executing() {
    return _("正在执行...");
}
std::string MCPTextFragments::completed() {
    return _("执行完成");
}
std::string MCPTextFragments::cancelled() {
    return _("已取消");
}
std::string MCPTextFragments::failed() {
    return _("执行失败");
}
std::string MCPTextFragments::waiting_confirm() {
    return _("**等待用户确认执行工具**");
}
std::string MCPTextFragments::waiting_param() {
    return _("**等待用户输入参数**");
}

bool MCPEventTypes::is_step_event(std::string_view type) {
    // Every step type begins "step."; the prefix test rejects answer text cheaply.
    if (!type.starts_with("step.")) return false;
    return std::find(ALL_STEP_EVENTS.begin(), ALL_STEP_EVENTS.end(), type) != ALL_STEP_EVENTS.end();
}

bool MCPEventTypes::is_final_state(std::string_view type) {
    return std::find(FINAL_STATE_EVENTS.begin(), FINAL_STATE_EVENTS.end(), type) !=
           FINAL_STATE_EVENTS.end();
}

// Any level other than the three exact lower-case strings, such as "High", gets the white dot and
// the unknown text.
std::string MCPRiskLevels::get_risk_display(std::string_view level) {
    if (level == LOW) return concat({"\U0001F7E2 ", _("低风险")});      // 🟢
    if (level == MEDIUM) return concat({"\U0001F7E1 ", _("中等风险")}); // 🟡
    if (level == HIGH) return concat({"\U0001F534 ", _("高风险")});     // 🔴
    return concat({"\u26AA ", _("未知风险")});                          // ⚪
}

std::string MCPMessageTemplates::init_message(std::string_view tool_name) {
    return concat(
        {"\n", MCPEmojis::INIT, " ", MCPTextFragments::init_tool(), ": `", tool_name, "`\n"});
}

std::string MCPMessageTemplates::input_message(std::string_view tool_name) {
    return tool_state_message(MCPEmojis::INPUT, tool_name, MCPTextFragments::executing());
}

std::string MCPMessageTemplates::output_message(std::string_view tool_name) {
    return tool_state_message(MCPEmojis::OUTPUT, tool_name, MCPTextFragments::completed());
}

std::string MCPMessageTemplates::cancel_message(std::string_view tool_name) {
    return tool_state_message(MCPEmojis::CANCEL, tool_name, MCPTextFragments::cancelled());
}

std::string MCPMessageTemplates::error_message(std::string_view tool_name) {
    return tool_state_message(MCPEmojis::ERROR, tool_name, MCPTextFragments::failed());
}

std::string MCPMessageTemplates::waiting_start_message(std::string_view tool_name,
                                                       std::string_view risk_info,
                                                       std::string_view reason) {
    // The pieces appear in display order: headline, blank line, the tool line with risk_info
    // appended, blank line, then the reason. risk_info and reason are inserted exactly as given.
    return concat({"\n", MCPEmojis::WAITING_START, " ", MCPTextFragments::waiting_confirm(), "\n\n",
                   MCPEmojis::INIT, " ", MCPTextFragments::tool_word(), _("名称"), ": `", tool_name,
                   "` ", risk_info, "\n\n\U0001F4AD ", _("说明"), ": ", reason, "\n"});
}

std::string MCPMessageTemplates::waiting_param_message(std::string_view tool_name,
                                                       std::string_view message_content) {
    return concat({"\n", MCPEmojis::WAITING_PARAM, " ", MCPTextFragments::waiting_param(), "\n\n",
                   MCPEmojis::INIT, " ", MCPTextFragments::tool_word(), _("名称"), ": `", tool_name,
                   "`\n\n\U0001F4AD ", _("说明"), ": ", message_content, "\n"});
}

// Indicators are fragments of the templates: output_message("ls") contains output_indicator(), the
// emoji plus the tool word. This lets is_mcp_message recognise a progress text even after its tag
// is stripped.
std::string MCPMessageTemplates::init_indicator() {
    return concat({MCPEmojis::INIT, " ", MCPTextFragments::init_tool()});
}
std::string MCPMessageTemplates::input_indicator() {
    return concat({MCPEmojis::INPUT, " ", MCPTextFragments::tool_word()});
}
std::string MCPMessageTemplates::executing_indicator() {
    return MCPTextFragments::executing();
}
std::string MCPMessageTemplates::output_indicator() {
    return concat({MCPEmojis::OUTPUT, " ", MCPTextFragments::tool_word()});
}
std::string MCPMessageTemplates::completed_indicator() {
    return MCPTextFragments::completed();
}
std::string MCPMessageTemplates::cancel_indicator() {
    return concat({MCPEmojis::CANCEL, " ", MCPTextFragments::tool_word()});
}
std::string MCPMessageTemplates::cancelled_indicator() {
    return MCPTextFragments::cancelled();
}
std::string MCPMessageTemplates::error_indicator() {
    return concat({MCPEmojis::ERROR, " ", MCPTextFragments::tool_word()});
}
std::string MCPMessageTemplates::failed_indicator() {
    return MCPTextFragments::failed();
}
std::string MCPMessageTemplates::waiting_start_indicator() {
    return concat({MCPEmojis::WAITING_START, " ", MCPTextFragments::waiting_confirm()});
}
std::string MCPMessageTemplates::waiting_param_indicator() {
    return concat({MCPEmojis::WAITING_PARAM, " ", MCPTextFragments::waiting_param()});
}

std::vector<std::string> MCPIndicators::all_indicators() {
    namespace T = MCPMessageTemplates;
    // The order only sets the order of checking; is_mcp_message stops at the first fragment the
    // text contains.
    return {T::init_indicator(),          T::input_indicator(),         T::executing_indicator(),
            T::waiting_start_indicator(), T::waiting_param_indicator(), T::output_indicator(),
            T::completed_indicator(),     T::cancel_indicator(),        T::cancelled_indicator(),
            T::error_indicator(),         T::failed_indicator()};
}

std::string create_mcp_tag(std::string_view tool_name, std::optional<std::string_view> step_id,
                           bool is_replace) {
    // Example: create_mcp_tag("ls", "s1") gives "[MCP:s1|ls]". With an empty or absent step id it
    // gives "[MCP:ls]", which extract_mcp_tag reads back with "ls" as both identifier and name.
    std::string tag(is_replace ? MCPTags::REPLACE_PREFIX : MCPTags::MCP_PREFIX);
    if (step_id && !step_id->empty()) {
        append_cleaned(tag, *step_id);
        tag += '|';
    }
    append_cleaned(tag, tool_name);
    tag += MCPTags::TAG_SUFFIX;
    return tag;
}

std::pair<std::optional<MCPTagInfo>, std::string> extract_mcp_tag(std::string_view content) {
    // REPLACE tags are looked for first, and MCP tags are considered only when none is found. A
    // text with both therefore keeps its MCP tags in the cleaned content.
    for (auto prefix : {MCPTags::REPLACE_PREFIX, MCPTags::MCP_PREFIX})
        if (auto found = extract_with(content, prefix))
            return {std::move(found->first), std::move(found->second)};
    // With no tag of either kind the content comes back untouched, not trimmed.
    return {std::nullopt, std::string(content)};
}

bool is_mcp_message(std::string_view content) {
    // The tag prefixes are plain ASCII and do not depend on the locale, so they are tested before
    // the cache is touched.
    if (contains(content, MCPTags::MCP_PREFIX) || contains(content, MCPTags::REPLACE_PREFIX))
        return true;
    // Called for every chunk of an answer: translate the indicators once per locale.
    struct Cache {
        std::string locale;
        std::vector<std::string> indicators;
    };
    // Function-local and shared by all callers. It is refilled when empty or when the locale name
    // has changed since it was built.
    static Cache cache;
    const std::string& locale = i18n::manager().get_locale();
    if (cache.indicators.empty() || cache.locale != locale) {
        cache.indicators = MCPIndicators::all_indicators();
        cache.locale = locale;
    }
    return std::any_of(cache.indicators.begin(), cache.indicators.end(),
                       [&](const std::string& indicator) { return contains(content, indicator); });
}

std::string format_error_message(std::string_view error) {
    return concat({MCPEmojis::ERROR, " ", error});
}

} // namespace zelto::backend::tessal
