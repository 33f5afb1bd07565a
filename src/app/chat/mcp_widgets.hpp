#pragma once

// The widgets that take the input line's place while the framework waits for the user to
// allow a tool call or to give the parameters it lacks. Each one answers through the
// callback it is given, once per press: it never talks to the server itself, and it stays
// on screen until the application takes the answer (the application may refuse it, for
// instance while the asking stream still runs, and the user can then answer again).
//
// The callback is called from inside the widget's key handling: an application that swaps
// the widget away in response must post that work to the loop first.

#include "backend/tessal/stream.hpp"
#include "ui/stylesheet.hpp"

#include <chrono>
#include <ftxui/component/component_base.hpp>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zelto::app {

// The user allowed (confirmed) or refused the tool call of the conversation that asked.
struct MCPConfirmResult {
    bool confirmed = false;
    std::string conversation_id;
};

// Parameter name to entered value, in the order the fields are shown.
using MCPParameterValues = std::vector<std::pair<std::string, std::string>>;

// The entered parameters, or none when the user cancelled.
struct MCPParameterResult {
    std::optional<MCPParameterValues> params;
    std::string conversation_id;
};

// The risk grade of a confirmation request as shown: its raw value ("unknown" when the
// event has none), which names the style class "risk-<value>", and the symbol with the
// translated grade, "⚪ 未知风险" for a value outside low, medium and high.
struct RiskLook {
    std::string value;
    std::string display;
};
RiskLook risk_look(const backend::tessal::TessalStreamEvent& event);

// The parameters the user must supply: those whose value is missing, null or empty, in the
// order of the event's "params" object.
std::vector<std::string> missing_parameters(const backend::tessal::TessalStreamEvent& event);

// The time source of the confirmation widget's type-ahead guard.
using WidgetClock = std::function<std::chrono::steady_clock::time_point()>;

// Keys that arrive this soon after the confirmation widget was made are no answers: they
// were typed for the input line the widget replaced.
inline constexpr std::chrono::milliseconds TYPE_AHEAD_GUARD{500};

// Tool name and risk, the buttons "✓ 确认" and "✗ 取消" and a line naming the keys. Keys:
// "y" confirms, "n" or Escape refuses; Tab and Shift+Tab move between the buttons, and
// Enter on a button presses it. For a low or medium risk no button has the focus at first
// and Enter confirms; for a high or unknown risk the focus starts on "✗ 取消", so a bare
// Enter refuses. Any other printable key answers nothing and shows which keys do; so does
// every key within TYPE_AHEAD_GUARD of the widget being made or of such a key (on `now`,
// the steady clock when empty), so a word typed for the input line never answers.
ftxui::Component MCPConfirmWidget(const backend::tessal::TessalStreamEvent& event,
                                  std::string widget_id, const ui::Stylesheet& sheet,
                                  std::function<void(MCPConfirmResult)> post,
                                  WidgetClock now = {});

// One field per missing parameter, then "✓ 提交" (the trimmed, non-empty values) and
// "✗ 取消" (no values). Up and Down move between the fields and buttons, as do Tab and
// Shift+Tab until the last or first control, where the key is left to the application.
// Enter in a field does nothing; on a button it presses it.
ftxui::Component MCPParameterWidget(const backend::tessal::TessalStreamEvent& event,
                                    std::string widget_id, const ui::Stylesheet& sheet,
                                    std::function<void(MCPParameterResult)> post);

} // namespace zelto::app
