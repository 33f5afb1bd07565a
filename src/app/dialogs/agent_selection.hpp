#pragma once

// The agent choice: a list moved through with Up and Down, Enter to choose, Escape to leave.

#include "app/dialogs/agent_list.hpp"
#include "app/shell/shell.hpp"
#include "ui/stylesheet.hpp"

#include <ftxui/component/component_base.hpp>

namespace zelto::app::dialogs {

// Enter completes with the entry under the cursor; Escape with nothing. Names are shown
// literally. See AgentList for the order and the cursor. `screen_rows` gives the height of the
// screen the dialog is drawn on, none when unknown.
ftxui::Component AgentSelectionDialog(std::vector<AgentPair> agents, Dismiss<AgentPair> done,
                                      std::optional<AgentPair> current,
                                      std::function<std::optional<int>()> screen_rows = {},
                                      const ui::Stylesheet& sheet = ui::Stylesheet::defaults());

} // namespace zelto::app::dialogs
