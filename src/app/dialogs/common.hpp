#pragma once

// Small modal dialogs: the exit confirmation and other yes-or-no questions, and the notice that
// agents need the framework backend.

#include "app/shell/shell.hpp"
#include "ui/stylesheet.hpp"

#include <ftxui/component/component_base.hpp>
#include <string>
#include <variant>

namespace zelto::app::dialogs {

// "确认退出吗？" with the buttons "取消" (focused first; also Escape) and "确认": true when
// confirmed. Tab and the arrow keys move between the buttons.
ftxui::Component ExitDialog(Dismiss<bool> done,
                            const ui::Stylesheet& sheet = ui::Stylesheet::defaults());

// The texts of a confirmation: the question (may be untrusted: it is shown as plain text) and
// the confirm button's label.
struct ConfirmText {
    std::string question;
    std::string confirm;
};

// The question with the buttons "取消" (focused first; also Escape) and the confirm label:
// true when confirmed, as ExitDialog.
ftxui::Component ConfirmDialog(ConfirmText words, Dismiss<bool> done,
                               const ui::Stylesheet& sheet = ui::Stylesheet::defaults());

// Tells that agents need the Kelvane backend; any key closes it.
ftxui::Component BackendRequiredDialog(Dismiss<std::monostate> done,
                                       const ui::Stylesheet& sheet = ui::Stylesheet::defaults());

} // namespace zelto::app::dialogs
