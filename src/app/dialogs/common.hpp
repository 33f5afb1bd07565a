#pragma once

// Small modal dialogs of the terminal application: the exit confirmation and the notice that
// agents need the framework backend.

#include "ui/stylesheet.hpp"

#include <ftxui/component/component_base.hpp>
#include <functional>

namespace zelto::app::dialogs {

// "确认退出吗？" with the buttons "取消" (focused first; also Escape) and "确认". Tab and the
// arrow keys move between the buttons.
ftxui::Component ExitDialog(std::function<void()> on_confirm, std::function<void()> on_cancel,
                            const ui::Stylesheet& sheet = ui::Stylesheet::defaults());

// Tells that agents need the Kelvane backend; any key closes it.
ftxui::Component BackendRequiredDialog(std::function<void()> on_close,
                                       const ui::Stylesheet& sheet = ui::Stylesheet::defaults());

// True for a component made by ExitDialog.
bool is_exit_dialog(const ftxui::Component& component);

} // namespace zelto::app::dialogs
