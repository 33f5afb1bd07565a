#pragma once

// Untrusted names (users, agents, tools) made safe and short enough to lay out.

#include "platform/terminal_text.hpp"

#include <string>
#include <string_view>

namespace zelto::ui {

// Terminal-safe text is made below the UI, for the layers that print without it.
using platform::is_invisible_format;
using platform::is_safe_link;
using platform::json_for_display;
using platform::sanitize_for_terminal;

// Names from outside (a user, an agent, a tool) are shown on at most this many columns.
inline constexpr int NAME_COLUMNS = 120;

// Untrusted text shown as a name: made safe as above, on one line (line breaks and tabs
// become blanks) and cut to `max_columns` with "…". Meant to be done once, when the name
// arrives: a megabyte of name would otherwise be measured and wrapped at every frame. Keep
// the full value for requests.
std::string display_name(std::string_view text, int max_columns = NAME_COLUMNS);

} // namespace zelto::ui
