#pragma once

// The user's framework settings, opened from the settings screen: who is signed in, whether
// MCP tools run at once or ask first, and which chat model the framework answers with.

#include "app/shell/shell.hpp"
#include "backend/base.hpp"
#include "config/manager.hpp"

#include <ftxui/component/component_base.hpp>
#include <memory>
#include <variant>

namespace zelto::app::dialogs {

// Two tabs. "常规设置": the user name and role, the MCP authorisation toggle; "保存" sends the
// toggle to the server, then closes. "大模型设置": the chat models of `client`, Up/Down to
// move, Space to mark one, Enter to store the marked one in `config` and close. Escape closes
// without saving. A client other than the framework's shows nobody signed in.
ftxui::Component UserConfigDialog(Shell& shell, config::ConfigManager& config,
                                  std::shared_ptr<backend::LLMClientBase> client,
                                  Dismiss<std::monostate> done);

} // namespace zelto::app::dialogs
