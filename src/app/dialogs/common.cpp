/*
 * Builds the small modal dialogs as ftxui components. ExitDialog and ConfirmDialog share one
 * two-button implementation that differs only in its words and style id, while
 * BackendRequiredDialog shows a fixed notice. Each reports its end by calling its Dismiss
 * callback, and the confirm dialog passes true only from the confirm button.
 */
#include "app/dialogs/common.hpp"

#include "i18n/manager.hpp"
#include "ui/button.hpp"
#include "ui/sanitize.hpp"

#include <ftxui/component/event.hpp>
#include <ftxui/dom/elements.hpp>

namespace zelto::app::dialogs {

using namespace ftxui;
using i18n::_;

namespace {

class ConfirmDialogImpl : public ComponentBase {
public:
    ConfirmDialogImpl(ConfirmText words, Dismiss<bool> done, const ui::Stylesheet& sheet,
                      const char* dialog_id)
        : done_(std::move(done))
        , question_(ui::sanitize_for_terminal(words.question))
        , dialog_(sheet.lookup(dialog_id))
        , text_(sheet.lookup("dialog-text")) {
        auto button = [&](std::string label, std::function<void()> press, const char* id) {
            return ui::styled_button(sheet, std::move(label), std::move(press), id,
                                     {"dialog-button"});
        };
        // Both buttons end the dialog through done_. They are added as children, but ActiveChild
        // below decides which one has focus.
        cancel_ = button(
            _("取消"), [this] { done_(false); }, "cancel");
        confirm_ = button(
            std::move(words.confirm), [this] { done_(true); }, "confirm");
        Add(cancel_);
        Add(confirm_);
    }

    // active_ is 0 for cancel and 1 for confirm; it starts at 0, so cancel has focus first.
    Component ActiveChild() override { return active_ == 0 ? cancel_ : confirm_; }
    bool Focusable() const override { return true; }

    bool OnEvent(Event event) override {
        if (event == Event::Escape) {
            done_(false);
            return true;
        }
        if (event == Event::Tab || event == Event::TabReverse || event == Event::ArrowLeft ||
            event == Event::ArrowRight) {
            // With only two buttons, each of these keys toggles the focus between them, left and
            // right alike.
            active_ = 1 - active_;
            return true;
        }
        // Any other key, Enter included, goes only to the focused button.
        Component current = ActiveChild();
        return current->OnEvent(event);
    }

    Element Render() override {
        Element buttons =
            hbox({filler(), cancel_->Render(), text("   "), confirm_->Render(), filler()});
        Element body =
            vbox({text(""), text_.apply(text(question_)) | hcenter, text(""), buttons, text("")}) |
            size(WIDTH, GREATER_THAN, 36);
        return dialog_.apply(body);
    }

private:
    Dismiss<bool> done_;
    std::string question_;
    ui::Style dialog_;
    ui::Style text_;
    Component cancel_;
    Component confirm_;
    int active_ = 0;
};

class BackendRequiredImpl : public ComponentBase {
public:
    BackendRequiredImpl(Dismiss<std::monostate> done, const ui::Stylesheet& sheet)
        : done_(std::move(done))
        , dialog_(sheet.lookup("backend-dialog"))
        , title_(sheet.lookup("backend-dialog-title"))
        , text_(sheet.lookup("backend-dialog-text"))
        , help_(sheet.lookup("backend-dialog-help")) {}

    bool Focusable() const override { return true; }

    bool OnEvent(Event event) override {
        // Mouse events and custom events, which carry no key, pass through; every other event
        // closes the notice with an empty value.
        if (event.is_mouse() || event == Event::Custom) return false;
        done_(std::monostate{});
        return true;
    }

    Element Render() override {
        return dialog_.apply(vbox({
                                 title_.apply(text(_("智能体功能提示"))) | hcenter,
                                 text(""),
                                 text_.apply(text(_("请选择 Kelvane 来使用智能体功能"))) | hcenter,
                                 text(""),
                                 help_.apply(text(_("按任意键关闭"))) | hcenter,
                             }) |
                             size(WIDTH, GREATER_THAN, 40));
    }

private:
    Dismiss<std::monostate> done_;
    ui::Style dialog_, title_, text_, help_;
};

} // namespace

Component ExitDialog(Dismiss<bool> done, const ui::Stylesheet& sheet) {
    return std::make_shared<ConfirmDialogImpl>(ConfirmText{_("确认退出吗？"), _("确认")},
                                               std::move(done), sheet, "exit-dialog");
}

Component ConfirmDialog(ConfirmText words, Dismiss<bool> done, const ui::Stylesheet& sheet) {
    return std::make_shared<ConfirmDialogImpl>(std::move(words), std::move(done), sheet,
                                               "confirm-dialog");
}

Component BackendRequiredDialog(Dismiss<std::monostate> done, const ui::Stylesheet& sheet) {
    return std::make_shared<BackendRequiredImpl>(std::move(done), sheet);
}

} // namespace zelto::app::dialogs
