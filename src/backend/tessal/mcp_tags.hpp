#pragma once

// The vocabulary of MCP tool-step progress texts that travel in-band with the answer text
// of the framework's chat stream, and the small tag protocol that lets the terminal tell
// them apart:
//
//     [MCP:<step id>|<tool name>]<text>      a new progress line of a step
//     [REPLACE:<step id>|<tool name>]<text>  replaces the open progress line of that step
//     [LLM_STATS]<statistics>                the statistics of the model's final answer
//
// Every function that returns a visible text translates it at call time, so the texts
// follow the current locale.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelto::backend::tessal {

namespace MCPTags {
inline constexpr std::string_view MCP_PREFIX = "[MCP:";
inline constexpr std::string_view REPLACE_PREFIX = "[REPLACE:";
inline constexpr std::string_view TAG_SUFFIX = "]";
} // namespace MCPTags

// Prefix of the statistics chunk: "[LLM_STATS]↑1200 ↓350 2.5s".
inline constexpr std::string_view LLM_STATS_PREFIX = "[LLM_STATS]";

// What extract_mcp_tag found: the step identifier and the tool name of a tag.
class MCPTagInfo {
public:
    explicit MCPTagInfo(std::string identifier, std::optional<std::string> tool_name = {})
        : identifier_(std::move(identifier))
        , tool_name_(std::move(tool_name)) {}

    const std::string& identifier() const { return identifier_; }
    const std::optional<std::string>& tool_name() const { return tool_name_; }
    // The tool name when there is a non-empty one, else the identifier.
    const std::string& display_name() const {
        return tool_name_ && !tool_name_->empty() ? *tool_name_ : identifier_;
    }

    bool operator==(const MCPTagInfo&) const = default;

private:
    std::string identifier_;
    std::optional<std::string> tool_name_;
};

namespace MCPEmojis {
inline constexpr std::string_view INIT = "\U0001F527";            // 🔧
inline constexpr std::string_view INPUT = "\U0001F4E5";           // 📥
inline constexpr std::string_view OUTPUT = "\u2705";              // ✅
// Text presentation, no variation selector: a terminal and a multiplexer may disagree
// on the width of "⏹️" (one column or two), and a box drawn around it breaks.
inline constexpr std::string_view CANCEL = "\u23F9";              // ⏹
inline constexpr std::string_view ERROR = "\u274C";               // ❌
inline constexpr std::string_view WAITING_START = "\u23F8";       // ⏸
inline constexpr std::string_view WAITING_PARAM = "\U0001F4DD";   // 📝
} // namespace MCPEmojis

// The translated words the templates and indicators are made of.
namespace MCPTextFragments {
std::string init_tool();
std::string tool_word();
std::string executing();
std::string completed();
std::string cancelled();
std::string failed();
std::string waiting_confirm(); // Markdown bold
std::string waiting_param();   // Markdown bold
} // namespace MCPTextFragments

namespace MCPEventTypes {
inline constexpr std::string_view STEP_INIT = "step.init";
inline constexpr std::string_view STEP_INPUT = "step.input";
inline constexpr std::string_view STEP_OUTPUT = "step.output";
inline constexpr std::string_view STEP_CANCEL = "step.cancel";
inline constexpr std::string_view STEP_ERROR = "step.error";
inline constexpr std::string_view STEP_WAITING_FOR_START = "step.waiting_for_start";
inline constexpr std::string_view STEP_WAITING_FOR_PARAM = "step.waiting_for_param";

inline constexpr std::array<std::string_view, 7> ALL_STEP_EVENTS = {STEP_INIT,
                                                                    STEP_INPUT,
                                                                    STEP_OUTPUT,
                                                                    STEP_CANCEL,
                                                                    STEP_ERROR,
                                                                    STEP_WAITING_FOR_START,
                                                                    STEP_WAITING_FOR_PARAM};
inline constexpr std::array<std::string_view, 3> FINAL_STATE_EVENTS = {STEP_OUTPUT, STEP_CANCEL,
                                                                       STEP_ERROR};
inline constexpr const auto& PROGRESS_MESSAGE_EVENTS = ALL_STEP_EVENTS;

// Membership of ALL_STEP_EVENTS and FINAL_STATE_EVENTS.
bool is_step_event(std::string_view type);
bool is_final_state(std::string_view type);
} // namespace MCPEventTypes

namespace MCPRiskLevels {
inline constexpr std::string_view LOW = "low";
inline constexpr std::string_view MEDIUM = "medium";
inline constexpr std::string_view HIGH = "high";
inline constexpr std::string_view UNKNOWN = "unknown";

// A coloured dot and the translated level; any unknown value shows as "unknown".
std::string get_risk_display(std::string_view level);
} // namespace MCPRiskLevels

// Progress texts of the step events. Each begins and ends with a line feed; the tool name
// is shown as Markdown inline code.
namespace MCPMessageTemplates {
std::string init_message(std::string_view tool_name);
std::string input_message(std::string_view tool_name);
std::string output_message(std::string_view tool_name);
std::string cancel_message(std::string_view tool_name);
std::string error_message(std::string_view tool_name);
std::string waiting_start_message(std::string_view tool_name, std::string_view risk_info,
                                         std::string_view reason);
std::string waiting_param_message(std::string_view tool_name,
                                         std::string_view message_content);

// Fragments that mark a text as MCP progress (see is_mcp_message).
std::string init_indicator();
std::string input_indicator();
std::string executing_indicator();
std::string output_indicator();
std::string completed_indicator();
std::string cancel_indicator();
std::string cancelled_indicator();
std::string error_indicator();
std::string failed_indicator();
std::string waiting_start_indicator();
std::string waiting_param_indicator();
} // namespace MCPMessageTemplates

namespace MCPIndicators {
// The eleven indicators: init, input, executing, waiting start, waiting param, output,
// completed, cancel, cancelled, error, failed.
std::vector<std::string> all_indicators();
} // namespace MCPIndicators

// "[MCP:<step id>|<tool name>]", or "[MCP:<tool name>]" without a (non-empty) step id;
// "[REPLACE:" instead of "[MCP:" when `is_replace`. "|" and "]" inside the values become
// their full-width forms so that they cannot end the tag.
std::string create_mcp_tag(std::string_view tool_name,
                           std::optional<std::string_view> step_id = std::nullopt,
                           bool is_replace = false);

// The first "[REPLACE:" tag, or failing that the first "[MCP:" tag, and the content with
// every tag of that kind removed and surrounding white space stripped. Without a tag:
// absent and the content unchanged. Tags with an empty identifier or an empty tool name
// after the bar are not tags.
std::pair<std::optional<MCPTagInfo>, std::string> extract_mcp_tag(std::string_view content);

// True when the content has a tag prefix or one of the (translated) indicators.
bool is_mcp_message(std::string_view content);

// How a failed request is shown: "❌ <error>".
std::string format_error_message(std::string_view error);

} // namespace zelto::backend::tessal
