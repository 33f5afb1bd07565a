#pragma once

// Copying to the user's clipboard through the terminal (OSC 52), which also works over SSH.

#include "platform/paths.hpp"

#include <string>
#include <string_view>

namespace zelto::app {

// The sequence that sets the clipboard to `text`: ESC ] 52 ; c ; base64 BEL. Inside tmux
// (TMUX set) it is wrapped in tmux's passthrough (ESC P tmux; … ESC \, with every ESC of the
// sequence doubled) so that it reaches the outer terminal.
std::string osc52_sequence(std::string_view text, bool inside_tmux);

// Writes that sequence to the terminal.
void copy_to_clipboard(std::string_view text, const platform::EnvLookup& env = platform::env);

} // namespace zelto::app
