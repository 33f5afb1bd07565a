/*
 * Builds the user settings dialog with two tabs. The general tab shows the signed-in user, the MCP
 * auto-execute toggle and the save and cancel buttons. The model tab lists the client's chat
 * models, which are fetched in the background. The constructor reads the user fields only when
 * ChatClientAccess yields a framework for the client, and UserConfigDialog calls mount afterwards
 * so that model loading can start. The general tab saves through the send_and_close coroutine,
 * while Enter on the model tab writes the configuration directly. Every way out, whether Escape,
 * cancel, a successful save or a stored model, passes through close, which calls done_ at most
 * once.
 */
#include "app/dialogs/user_config.hpp"

#include "app/chat/client_access.hpp"
#include "app/shell/error_text.hpp"
#include "app/shell/screen_tasks.hpp"
#include "backend/tessal/client.hpp"
#include "i18n/manager.hpp"
#include "log/manager.hpp"
#include "ui/button.hpp"
#include "ui/focus_container.hpp"
#include "ui/sanitize.hpp"
#include "ui/tabs.hpp"

#include <ftxui/component/component.hpp>
#include <ftxui/component/event.hpp>
#include <ftxui/dom/elements.hpp>
#include <ftxui/screen/string.hpp>

namespace zelto::app::dialogs {

using namespace ftxui;
using i18n::_;

namespace {

// Positions of the two pages in the Tabs built by build(); selected_tab_ holds one of them.
enum TabIndex { GENERAL_TAB = 0, LLM_TAB = 1 };

// True when the model's type list contains CHAT; load_models keeps only such models.
bool is_chat_model(const backend::ModelInfo& model) {
    return std::find(model.llm_type.begin(), model.llm_type.end(), backend::LLMType::CHAT) !=
           model.llm_type.end();
}

// Joins backend::to_value of each type with ", ", so two types A and B give "A, B"; an empty list
// gives an empty string, which model_detail never shows.
std::string types_text(const backend::ModelInfo& model) {
    std::string joined;
    for (backend::LLMType type : model.llm_type) {
        if (!joined.empty()) joined += ", ";
        joined += backend::to_value(type);
    }
    return joined;
}

class UserConfigImpl : public ComponentBase, public std::enable_shared_from_this<UserConfigImpl> {
public:
    // saved_chat_model_ and activated_chat_model_ both start from the configured chat model, so
    // the list marks it and load_models can put the cursor on it. Without a framework, username_
    // stays empty and mcp_status_loaded_ stays false, so build() creates no toggle. build() must
    // run after these fields are set.
    UserConfigImpl(Shell& shell, config::ConfigManager& config,
                   std::shared_ptr<backend::LLMClientBase> client, Dismiss<std::monostate> done)
        : shell_(shell)
        , config_(config)
        , client_(std::move(client))
        , done_(std::move(done))
        , tasks_(shell)
        , logger_(log::get_logger("app.dialogs"))
        , saved_chat_model_(config.get_llm_chat_model())
        , activated_chat_model_(saved_chat_model_) {
        if (auto* framework = ChatClientAccess::framework(client_)) {
            username_ = ui::display_name(framework->get_user_name());
            is_admin_ = framework->is_admin();
            auto_execute_ = framework->get_auto_execute_status();
            mcp_status_loaded_ = true;
        }
        build();
    }

    // Loads the models once the dialog is shown.
    void mount() {
        // With no client, the model tab shows the load failure at once and models_loaded_ never
        // becomes true.
        if (!client_) {
            loading_error_ = true; // no client could be made for the configuration
            return;
        }
        // shared_from_this needs the dialog to be owned by a shared_ptr already, which is why
        // UserConfigDialog calls mount after make_shared instead of the constructor starting the
        // load.
        tasks_.start(load_models(shared_from_this()));
    }

    bool Focusable() const override { return true; }

    // Escape closes from either tab. Model keys are taken only on the model tab with at least one
    // model. Keys that model_key rejects fall through to the tabs and their buttons.
    bool OnEvent(Event event) override {
        if (event == Event::Escape) {
            close();
            return true;
        }
        // The non-empty check matters because model_key computes size() - 1, which would wrap
        // around for an empty list.
        if (selected_tab_ == LLM_TAB && !chat_models_.empty() && model_key(event)) {
            shell_.request_redraw();
            return true;
        }
        return ComponentBase::OnEvent(event);
    }

    Element Render() override {
        const ui::Stylesheet& sheet = shell_.stylesheet();
        // One size for both tabs, so that switching does not resize the dialog.
        return sheet.lookup("user-dialog")
            .apply(tabs_->Render() | size(WIDTH, EQUAL, 64) | size(HEIGHT, EQUAL, 14));
    }

private:
    // The general page's container holds the toggle (when present) before the buttons, which sets
    // the focus order. The model page is a plain Renderer with no child, so it takes no focus; its
    // keys reach it only through OnEvent.
    void build() {
        const ui::Stylesheet& sheet = shell_.stylesheet();
        Components general;
        if (mcp_status_loaded_) {
            toggle_ = ui::styled_button(sheet, toggle_label(), [this] { toggle_auto_execute(); },
                                        "mcp-toggle-btn", {"settings-button"});
            general.push_back(toggle_);
        }
        buttons_ = ui::FocusContainer({ui::styled_button(sheet, _("保存"), [this] { save(); },
                                                         "save-user-settings-btn", {"primary"}),
                                       ui::styled_button(sheet, _("取消"), [this] { close(); },
                                                         "cancel-general-btn", {"default"})},
                                      ui::Layout::Row);
        general.push_back(buttons_);
        auto general_page =
            Renderer(ui::FocusContainer(general), [this] { return render_general(); });
        auto llm_page = Renderer([this] { return render_models(); });
        tabs_ = ui::Tabs({{_("常规设置"), general_page}, {_("大模型设置"), llm_page}},
                         &selected_tab_, {.on_change = [this] { shell_.request_redraw(); }});
        Add(tabs_);
    }

    // The label names the current mode, so it changes on every toggle.
    std::string toggle_label() const { return auto_execute_ ? _("自动执行") : _("手动确认"); }

    // Changes only the local flag and label; the server hears of it only when save runs.
    void toggle_auto_execute() {
        auto_execute_ = !auto_execute_;
        toggle_->set_label(toggle_label());
        shell_.request_redraw();
    }

    Element render_general() {
        const ui::Stylesheet& sheet = shell_.stylesheet();
        const ui::Style label = sheet.lookup({}, {"settings-label"});
        Elements user{text(username_.empty() ? _("未登录") : username_) |
                      bold};
        if (!username_.empty()) {
            const char* role_class = is_admin_ ? "user-type-admin" : "user-type-user";
            user.push_back(text(" "));
            user.push_back(sheet.lookup("user-type-display", {"user-type-badge", role_class})
                               .apply(text(" " + (is_admin_ ? _("管理员") : _("普通用户")) + " ")));
        }
        // Both label cells use the wider of the two translated labels plus one cell, so the values
        // line up in one column.
        const int width =
            std::max(ftxui::string_width(_("用户名:")), ftxui::string_width(_("MCP 工具授权:"))) +
            1;
        Elements rows{
            hbox({label.apply(text(_("用户名:"))) | size(WIDTH, EQUAL, width), hbox(user)})};
        if (toggle_)
            rows.push_back(hbox({label.apply(text(_("MCP 工具授权:"))) | size(WIDTH, EQUAL, width),
                                 toggle_->Render()}));
        rows.push_back(text(""));
        rows.push_back(sheet.lookup("general-buttons", {"form-buttons"})
                           .apply(hbox({buttons_->Render(), filler()})));
        // Shown only after a save that the server refused or that threw; send_and_close fills it.
        if (!general_error_.empty())
            rows.push_back(sheet.lookup({}, {"form-error"}).apply(paragraph("✗ " + general_error_)));
        return vbox(std::move(rows));
    }

    // There are three states: not loaded yet or failed; loaded with no chat models; or the list
    // plus the details of the model under the cursor. models_error_ appears below any of them
    // after a failed Enter.
    Element render_models() {
        const ui::Stylesheet& sheet = shell_.stylesheet();
        Elements content;
        if (!models_loaded_) {
            content.push_back(loading_error_
                                  ? sheet.lookup({}, {"llm-error"}).apply(text(_("加载模型失败")))
                                  : sheet.lookup({}, {"llm-loading"}).apply(text(_("加载中..."))));
        } else if (chat_models_.empty()) {
            content.push_back(sheet.lookup({}, {"llm-empty"}).apply(text(_("暂无可用模型"))));
        } else {
            for (std::size_t i = 0; i < chat_models_.size(); ++i)
                content.push_back(model_line(i));
            content.push_back(text(""));
            content.push_back(model_detail(chat_models_[chat_cursor_]));
        }
        content.push_back(filler());
        if (!models_error_.empty())
            content.push_back(
                sheet.lookup({}, {"form-error"}).apply(paragraph("✗ " + models_error_)));
        content.push_back(sheet.lookup({}, {"llm-dialog-help"})
                              .apply(text(_("↑↓: 选择模型  空格: 激活  回车: 保存  ESC: 取消"))));
        return vbox(std::move(content));
    }

    // A model with no id is compared as "". The saved, activated and cursor classes stack, and the
    // cursor line is also inverted.
    Element model_line(std::size_t index) {
        const backend::ModelInfo& model = chat_models_[index];
        const std::string id = model.llm_id.value_or("");
        std::vector<std::string> classes{"llm-model-item"};
        if (id == saved_chat_model_) classes.push_back("llm-model-saved");
        if (id == activated_chat_model_) classes.push_back("llm-model-activated");
        const bool cursor = index == chat_cursor_;
        if (cursor) classes.push_back("llm-model-cursor");
        // The markers say in words what the colours say: saved, marked, under the cursor.
        std::string marker = cursor ? "► " : "  ";
        marker += id == activated_chat_model_ ? "● " : "  ";
        Element line = hbox({text(marker), text(ui::sanitize_for_terminal(id)),
                             id == saved_chat_model_ ? text(" ✓") : text(""), filler()});
        line = shell_.stylesheet().lookup({}, classes).apply(line);
        return cursor ? line | inverted : line;
    }

    // Adds a row only for fields that have content: an empty description, an empty type list, or
    // max_tokens absent or 0 are left out. Values are sanitised before they reach the terminal.
    Element model_detail(const backend::ModelInfo& model) {
        const ui::Stylesheet& sheet = shell_.stylesheet();
        const ui::Style label = sheet.lookup({}, {"llm-detail-label"});
        const ui::Style value = sheet.lookup({}, {"llm-detail-value"});
        Elements rows;
        auto row = [&](const std::string& name, const std::string& text_value) {
            rows.push_back(hbox({label.apply(text(name)),
                                 value.apply(paragraph(ui::sanitize_for_terminal(text_value)))}));
        };
        if (model.llm_description && !model.llm_description->empty())
            row(_("描述: "), *model.llm_description);
        if (!model.llm_type.empty()) row(_("类型: "), types_text(model));
        if (model.max_tokens && *model.max_tokens != 0)
            row(_("最大 Token: "), std::to_string(*model.max_tokens));
        return sheet.lookup({}, {"llm-model-detail"}).apply(vbox(std::move(rows)));
    }

    // Up and Down clamp at the ends, so with three models and the cursor on index 2, Down leaves
    // it at 2. Space only marks a model. Enter stores the marked one. Any other key returns false
    // so the tabs can handle it.
    bool model_key(const Event& event) {
        const std::size_t last = chat_models_.size() - 1;
        if (event == Event::ArrowUp) {
            if (chat_cursor_ > 0) --chat_cursor_;
        } else if (event == Event::ArrowDown) {
            if (chat_cursor_ < last) ++chat_cursor_;
        } else if (event == Event::Character(' ')) {
            // A model without an id marks "", which Enter would then store as the chat model.
            activated_chat_model_ = chat_models_[chat_cursor_].llm_id.value_or("");
        } else if (event == Event::Return) {
            try {
                // If no model was ever marked, this stores the model that was configured when the
                // dialog opened.
                config_.set_llm_chat_model(activated_chat_model_);
            } catch (const std::exception& e) {
                // The dialog stays, the mark with it, for another try or Escape.
                log::log_exception(logger_, "保存对话模型失败", e);
                models_error_ = _("Saving failed: {error}", {{"error", format_error_message(e)}});
                return true;
            }
            // Updated only after the configuration accepted the value, and before close, so the
            // dialog's state matches the stored setting.
            saved_chat_model_ = activated_chat_model_;
            close();
        } else {
            return false;
        }
        return true;
    }

    // Static and holding a shared_ptr, so the dialog stays alive across the awaited request even
    // if it is closed meanwhile. operation_aborted is rethrown so that task cancellation ends the
    // coroutine instead of showing as a load failure. Every other exception shows the failure
    // message.
    static asio::awaitable<void> load_models(std::shared_ptr<UserConfigImpl> self) {
        std::vector<backend::ModelInfo> models;
        try {
            models = co_await self->client_->get_available_models();
        } catch (const boost::system::system_error& e) {
            if (e.code() == asio::error::operation_aborted) throw;
            self->loading_failed(e);
            co_return;
        } catch (const std::exception& e) {
            self->loading_failed(e);
            co_return;
        }
        for (auto& model : models)
            if (is_chat_model(model)) self->chat_models_.push_back(std::move(model));
        self->models_loaded_ = true;
        // The cursor moves to the marked model when it is in the list; otherwise it stays on index
        // 0.
        if (!self->activated_chat_model_.empty())
            for (std::size_t i = 0; i < self->chat_models_.size(); ++i)
                if (self->chat_models_[i].llm_id.value_or("") == self->activated_chat_model_) {
                    self->chat_cursor_ = i;
                    break;
                }
        self->shell_.request_redraw();
    }

    // Only loading_error_ is set; models_loaded_ stays false, which is what makes render_models
    // show the failure text.
    void loading_failed(const std::exception& e) {
        log::log_exception(logger_, "加载模型列表失败", e);
        loading_error_ = true;
        shell_.request_redraw();
    }

    // saving_ keeps a second press from starting another request while one is in flight;
    // send_and_close clears it.
    void save() {
        if (saving_) return;
        saving_ = true;
        tasks_.start(send_and_close(shared_from_this()));
    }

    // Closes only once the server took the setting; otherwise the dialog stays with the
    // choice as it was made, and says that it was not saved.
    static asio::awaitable<void> send_and_close(std::shared_ptr<UserConfigImpl> self) {
        // Defaults to true: without a framework there is nothing to send, so saving just closes.
        bool saved = true;
        if (auto* framework = ChatClientAccess::framework(self->client_)) {
            try {
                // The server's answer decides whether the dialog closes; a false result is treated
                // like an exception.
                saved = co_await framework->update_user_info(self->auto_execute_);
            } catch (const boost::system::system_error& e) {
                if (e.code() == asio::error::operation_aborted) throw;
                log::log_exception(self->logger_, "更新用户设置失败", e);
                saved = false;
            } catch (const std::exception& e) {
                log::log_exception(self->logger_, "更新用户设置失败", e);
                saved = false;
            }
        }
        // Cleared before either branch, so that after a refusal the user can press save again.
        self->saving_ = false;
        if (saved) {
            self->close();
            co_return;
        }
        // The toggle keeps the state the user chose, so the next save sends the same choice.
        self->general_error_ =
            _("Saving failed: the server did not accept the setting. Nothing was changed.");
        self->shell_.request_redraw();
    }

    // closed_ ensures that done_ runs once even if Escape, cancel and a finished save all reach
    // close.
    void close() {
        if (closed_) return;
        closed_ = true;
        done_(std::monostate{});
    }

    Shell& shell_;
    config::ConfigManager& config_;
    // May be null; mount and the framework lookups check it.
    std::shared_ptr<backend::LLMClientBase> client_;
    Dismiss<std::monostate> done_;
    // Runs load_models and send_and_close.
    ScreenTasks tasks_;
    log::Logger logger_;

    std::string username_;
    bool is_admin_ = false;
    bool auto_execute_ = false;
    bool mcp_status_loaded_ = false;
    // saved is what the configuration holds; activated is the model marked with Space. Enter
    // copies activated into saved.
    std::string saved_chat_model_;
    std::string activated_chat_model_;
    std::vector<backend::ModelInfo> chat_models_;
    // An index into chat_models_, meaningful only while that list is non-empty.
    std::size_t chat_cursor_ = 0;
    bool models_loaded_ = false;
    bool loading_error_ = false;
    bool saving_ = false;
    bool closed_ = false;
    // Why the last save on a tab did not keep anything; empty when it did.
    std::string general_error_;
    std::string models_error_;

    int selected_tab_ = GENERAL_TAB;
    Component tabs_;
    Component buttons_;
    // Null when no framework status was read; render_general draws the toggle row only when it is
    // set.
    std::shared_ptr<ui::Button> toggle_;
};

} // namespace

// The factory exists so that mount runs after the dialog is owned by a shared_ptr.
Component UserConfigDialog(Shell& shell, config::ConfigManager& config,
                           std::shared_ptr<backend::LLMClientBase> client,
                           Dismiss<std::monostate> done) {
    auto dialog =
        std::make_shared<UserConfigImpl>(shell, config, std::move(client), std::move(done));
    dialog->mount();
    return dialog;
}

} // namespace zelto::app::dialogs
