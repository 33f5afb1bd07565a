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

struct MCPTags {
    static constexpr std::string_view MCP_PREFIX = "[MCP:";
    static constexpr std::string_view REPLACE_PREFIX = "[REPLACE:";
    static constexpr std::string_view TAG_SUFFIX = "]";
};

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

struct MCPEmojis {
    static constexpr std::string_view INIT = "\U0001F527";            // 🔧
    static constexpr std::string_view INPUT = "\U0001F4E5";           // 📥
    static constexpr std::string_view OUTPUT = "\u2705";              // ✅
    // Text presentation, no variation selector: a terminal and a multiplexer may disagree
    // on the width of "⏹️" (one column or two), and a box drawn around it breaks.
    static constexpr std::string_view CANCEL = "\u23F9";              // ⏹
    static constexpr std::string_view ERROR = "\u274C";               // ❌
    static constexpr std::string_view WAITING_START = "\u23F8";       // ⏸
    static constexpr std::string_view WAITING_PARAM = "\U0001F4DD";   // 📝
};

// The translated words the templates and indicators are made of.
struct MCPTextFragments {
    static std::string init_tool();
    static std::string tool_word();
    static std::string executing();
    static std::string completed();
    static std::string cancelled();
    static std::string failed();
    static std::string waiting_confirm(); // Markdown bold
    static std::string waiting_param();   // Markdown bold
};

struct MCPEventTypes {
    static constexpr std::string_view STEP_INIT = "step.init";
    static constexpr std::string_view STEP_INPUT = "step.input";
    static constexpr std::string_view STEP_OUTPUT = "step.output";
    static constexpr std::string_view STEP_CANCEL = "step.cancel";
    static constexpr std::string_view STEP_ERROR = "step.error";
    static constexpr std::string_view STEP_WAITING_FOR_START = "step.waiting_for_start";
    static constexpr std::string_view STEP_WAITING_FOR_PARAM = "step.waiting_for_param";

    static constexpr std::array<std::string_view, 7> ALL_STEP_EVENTS = {STEP_INIT,
                                                                        STEP_INPUT,
                                                                        STEP_OUTPUT,
                                                                        STEP_CANCEL,
                                                                        STEP_ERROR,
                                                                        STEP_WAITING_FOR_START,
                                                                        STEP_WAITING_FOR_PARAM};
    static constexpr std::array<std::string_view, 3> FINAL_STATE_EVENTS = {STEP_OUTPUT, STEP_CANCEL,
                                                                           STEP_ERROR};
    static constexpr const auto& PROGRESS_MESSAGE_EVENTS = ALL_STEP_EVENTS;

    // Membership of ALL_STEP_EVENTS and FINAL_STATE_EVENTS.
    static bool is_step_event(std::string_view type);
    static bool is_final_state(std::string_view type);
};

struct MCPRiskLevels {
    static constexpr std::string_view LOW = "low";
    static constexpr std::string_view MEDIUM = "medium";
    static constexpr std::string_view HIGH = "high";
    static constexpr std::string_view UNKNOWN = "unknown";

    // A coloured dot and the translated level; any unknown value shows as "unknown".
    static std::string get_risk_display(std::string_view level);
};

// Progress texts of the step events. Each begins and ends with a line feed; the tool name
// is shown as Markdown inline code.
struct MCPMessageTemplates {
    static std::string init_message(std::string_view tool_name);
    static std::string input_message(std::string_view tool_name);
    static std::string output_message(std::string_view tool_name);
    static std::string cancel_message(std::string_view tool_name);
    static std::string error_message(std::string_view tool_name);
    static std::string waiting_start_message(std::string_view tool_name, std::string_view risk_info,
                                             std::string_view reason);
    static std::string waiting_param_message(std::string_view tool_name,
                                             std::string_view message_content);

    // Fragments that mark a text as MCP progress (see is_mcp_message).
    static std::string init_indicator();
    static std::string input_indicator();
    static std::string executing_indicator();
    static std::string output_indicator();
    static std::string completed_indicator();
    static std::string cancel_indicator();
    static std::string cancelled_indicator();
    static std::string error_indicator();
    static std::string failed_indicator();
    static std::string waiting_start_indicator();
    static std::string waiting_param_indicator();
};

struct MCPIndicators {
    // The eleven indicators: init, input, executing, waiting start, waiting param, output,
    // completed, cancel, cancelled, error, failed.
    static std::vector<std::string> all_indicators();
};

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
