/*
 * Implements the model list screen: it signs in to the backend at the configured URL, requires an
 * administrator, loads the models and offers creating, editing, deleting, refreshing and choosing
 * defaults. Every action runs as one coroutine through run_operation, which cancels the one still
 * running; the form, the confirmation and the default-model screen are awaited inside that
 * coroutine. A successful save or delete marks the screen changed and reloads the list. Quitting
 * cancels all work, closes the client and completes with whether anything changed; the header,
 * footer look and model key are shared with the edit form.
 */
#include "app/llm_config/model_list_screen.hpp"

#include "app/dialogs/common.hpp"
#include "app/shell/error_text.hpp"
#include "app/llm_config/default_model_screen.hpp"
#include "app/llm_config/model_edit_screen.hpp"
#include "app/chat/chat_header.hpp"
#include "backend/tessal/client.hpp"
#include "i18n/manager.hpp"
#include "ui/centred_box.hpp"
#include "ui/focus_container.hpp"
#include "ui/footer.hpp"
#include "ui/sanitize.hpp"
#include "ui/selectable_list.hpp"

#include <ftxui/component/component.hpp>
#include <ftxui/component/event.hpp>
#include <ftxui/dom/elements.hpp>

namespace zelto::app::llm_config {

using namespace ftxui;
using i18n::_;

namespace {

// Catches what `operation` throws, except a cancellation, which goes on.
template <class Operation> asio::awaitable<std::exception_ptr> failure_of(Operation operation) {
    std::exception_ptr error;
    try {
        co_await operation();
    } catch (...) {
        error = std::current_exception();
    }
    // A cancellation is rethrown so a cancelled operation ends instead of being reported; any
    // other error is returned for the caller to show.
    runtime::rethrow_if_cancelled(error);
    co_return error;
}

std::string types_text(const backend::ModelInfo& model) {
    // An entry without types shows "unknown"; otherwise the types are joined with ", ", so two
    // types give "first, second".
    if (model.llm_type.empty()) return "unknown";
    std::string joined;
    for (backend::LLMType type : model.llm_type) {
        if (!joined.empty()) joined += ", ";
        joined += backend::to_value(type);
    }
    return joined;
}

const char* const TITLE = "LLM Configurator";

// The keys' labels in the user's language.
std::vector<ui::KeyBinding> list_keys() {
    return {{"n", _("新建")},
            {"enter", _("编辑")},
            {"d", _("删除")},
            {"r", _("刷新")},
            {"esc", _("退出"), "", true}};
}

} // namespace


Component tool_header(const Shell& shell) {
    HeaderOptions options;
    // The header title is the constant above, with an empty second text.
    options.titles = [] { return std::optional<HeaderText>(HeaderText{TITLE, ""}); };
    options.stylesheet = shell.stylesheet_ptr();
    return QZHeader(std::move(options));
}

ui::FooterLook footer_look(const ui::Stylesheet& sheet) {
    return {sheet.lookup({}, {"footer"}), sheet.lookup({}, {"footer-key"}),
            sheet.lookup({}, {"footer-description"})};
}

// Entries without an llm_id are keyed by model name; this key is what is drawn, fetched and
// deleted.
std::string model_key(const backend::ModelInfo& model) {
    return model.llm_id.value_or(model.model_name);
}

Element ModelListItem(const backend::ModelInfo& model, bool highlighted,
                      const ui::Stylesheet& sheet) {
    const std::string types = "[" + types_text(model) + "]";
    // Name and types are sanitized before drawing.
    Element line =
        hbox({text(highlighted ? "► " : "  "),
              sheet.lookup({}, {"model-item-name"})
                  .apply(text(ui::sanitize_for_terminal(model_key(model)))),
              filler(),
              sheet.lookup({}, {"model-item-types"}).apply(text(ui::sanitize_for_terminal(types))),
              text(" ")});
    // Reversed only when the caller passes true, which the list does for the selected row while it
    // has focus.
    if (highlighted) line = line | inverted;
    // A blank row above and below each entry's line.
    return vbox({text(""), line, text("")});
}

std::shared_ptr<LLMConfigScreen> LLMConfigScreen::make(Shell& shell, config::ConfigManager& config,
                                                       Dismiss<bool> done) {
    // mount is called only after make_shared, because it uses shared_from_this, which needs the
    // object already owned by a shared_ptr.
    auto screen = std::make_shared<LLMConfigScreen>(shell, config, std::move(done));
    screen->mount();
    return screen;
}

LLMConfigScreen::LLMConfigScreen(Shell& shell, config::ConfigManager& config, Dismiss<bool> done)
    : shell_(shell)
    , config_(config)
    , done_(std::move(done))
    , tasks_(shell)
    , logger_(log::get_logger("tool.qz_llm_config"))
    , loading_text_(_("正在加载模型列表...")) {
    const ui::Stylesheet& sheet = shell.stylesheet();
    header_ = tool_header(shell);
    // The list reads models_ by index through callbacks, so it always draws the current vector;
    // activating a row opens the editor.
    list_ = ui::SelectableList(
        &selected_, {.size = [this] { return static_cast<int>(models_.size()); },
                     .row =
                         [this](const ui::ListRow& row) {
                             return ModelListItem(models_[row.index], row.selected && row.focused,
                                                  shell_.stylesheet());
                         },
                     .row_height = ROW_HEIGHT,
                     .on_activate = [this](int) { action_edit_model(); }});
    buttons_ = ui::FocusContainer(
        {ui::styled_button(sheet, _("新建模型"), [this] { action_new_model(); }, "new-btn", {"primary"}),
         ui::styled_button(sheet, _("刷新列表"), [this] { action_refresh(); }, "refresh-btn",
                     {"default"}),
         ui::styled_button(sheet, _("退出"), [this] { action_quit(); }, "quit-btn", {"error"}),
         ui::styled_button(sheet, _("设置默认"), [this] { action_set_defaults(); }, "default-btn",
                     {"warning"})},
        ui::Layout::Row);
    Add(ui::FocusContainer({list_, buttons_}));
}

void LLMConfigScreen::mount() {
    // initialise holds its own shared pointer, keeping the screen alive while it runs.
    run_operation(initialise(shared_from_this()));
}

void LLMConfigScreen::run_operation(asio::awaitable<void> operation) {
    // Once quitting has begun no new operation starts.
    if (closing_) return;
    // One operation at a time: starting one cancels the one still running, e.g. a refresh cancels
    // a pending load.
    if (operation_) tasks_.cancel(*operation_);
    // The id sits in a shared cell because the completion callback is built before start returns
    // the id it must compare against.
    auto id = std::make_shared<runtime::TaskSet::TaskId>();
    *id = tasks_.start(std::move(operation),
                       [weak = weak_from_this(), id](const runtime::TaskResult&) {
                           auto screen = weak.lock();
                           // The weak pointer keeps the callback from holding the screen alive;
                           // operation_ is cleared only if no newer operation replaced it.
                           if (screen && screen->operation_ == *id) screen->operation_.reset();
                       });
    // An operation that already ended inside start is not recorded.
    if (tasks_.running(*id)) operation_ = *id;
}

const backend::ModelInfo* LLMConfigScreen::highlighted() const {
    // Nothing counts as highlighted before loading, after an error, or with the index out of
    // range, e.g. an empty list with selected_ at 0.
    if (!loaded_ || error_ || selected_ < 0 || selected_ >= static_cast<int>(models_.size()))
        return nullptr;
    return &models_[selected_];
}

void LLMConfigScreen::show_error(std::string text) {
    // An error takes over the list area, since render_list_area checks it first.
    error_ = std::move(text);
    loading_ = false;
    shell_.request_redraw();
}

void LLMConfigScreen::notify(std::string text) {
    shell_.toasts().show(std::move(text));
}

void LLMConfigScreen::notify_error(std::string text) {
    shell_.toasts().show(std::move(text), ui::Toasts::DEFAULT_DURATION, {.error = true});
}

// ---- signing in and the list ------------------------------------------------------------------

asio::awaitable<void> LLMConfigScreen::initialise(Self self) {
    const std::string url = self->config_.get_zelto_url();
    // An empty URL ends here with the error shown and no client made.
    if (url.empty()) {
        self->show_error(_("未配置后端服务地址"));
        co_return;
    }
    bool ready = false;
    // sign_in sets ready by reference; it stays false when sign-in is refused, where show_error
    // has already run.
    auto sign_in = [&]() -> asio::awaitable<void> {
        // No token of its own: a refused user record signs in as the local user and stores
        // the new token in this configuration.
        self->client_ = std::make_shared<backend::tessal::TessalChatClient>(
            self->shell_.executor(), url, "", &self->config_);
        const bool loaded = co_await self->client_->ensure_user_info_loaded();
        if (!loaded) {
            self->show_error(_("登录失败，无法获取用户信息"));
            co_return;
        }
        if (!self->client_->is_admin()) {
            self->show_error(_("当前用户不是管理员，无法管理模型"));
            co_return;
        }
        ready = true;
    };
    const std::exception_ptr error = co_await failure_of(sign_in);
    // A thrown error is shown as an initialisation failure.
    if (error) {
        log::log_exception(self->logger_, "初始化后端客户端失败", error);
        self->show_error(_("初始化失败: {error}", {{"error", error_what(error)}}));
        co_return;
    }
    if (!ready) co_return;
    // ready_ gates refresh, new and defaults; edit and delete depend on a highlighted model
    // instead, which requires a loaded list.
    self->ready_ = true;
    self->logger_->info("后端客户端初始化成功（管理员权限）");
    co_await load_models(self);
}

asio::awaitable<void> LLMConfigScreen::load_models(Self self) {
    // Clears any previous error so the loading text shows during the fetch.
    self->loading_ = true;
    self->error_.reset();
    self->shell_.request_redraw();
    std::vector<backend::ModelInfo> models;
    auto fetch = [&]() -> asio::awaitable<void> {
        models = co_await self->client_->model_manager().get_available_models();
    };
    const std::exception_ptr error = co_await failure_of(fetch);
    if (error) {
        log::log_exception(self->logger_, "加载模型列表失败", error);
        self->show_error(_("加载模型列表失败: {error}", {{"error", error_what(error)}}));
        co_return;
    }
    self->models_ = std::move(models);
    // The selection keeps its index across reloads, clamped to the new list: 5 with 3 models
    // becomes 2, and an empty list gives 0.
    self->selected_ =
        std::clamp(self->selected_, 0, std::max(0, static_cast<int>(self->models_.size()) - 1));
    self->loading_ = false;
    self->loaded_ = true;
    self->error_.reset();
    self->status_ = _("共 {count} 个模型", {{"count", std::to_string(self->models_.size())}});
    self->shell_.request_redraw();
}

// ---- actions ------------------------------------------------------------------------------------

void LLMConfigScreen::action_refresh() {
    // Until sign-in has succeeded these actions do nothing.
    if (!ready_) return;
    loading_text_ = _("正在刷新...");
    run_operation(load_models(shared_from_this()));
}

void LLMConfigScreen::action_new_model() {
    if (!ready_) return;
    run_operation(open_form(shared_from_this(), EditableModelConfig{}));
}

void LLMConfigScreen::action_edit_model() {
    const backend::ModelInfo* model = highlighted();
    if (!model) {
        // The hint appears only once a list is loaded; while loading or after an error the key
        // does nothing visible.
        if (loaded_) shell_.toasts().show(_("请先选择一个模型"));
        return;
    }
    run_operation(edit(shared_from_this(), *model));
}

void LLMConfigScreen::action_delete_model() {
    const backend::ModelInfo* model = highlighted();
    if (!model) {
        if (loaded_) shell_.toasts().show(_("请先选择一个模型"));
        return;
    }
    // Passes true so the user confirms before anything is sent.
    run_operation(remove(shared_from_this(), model_key(*model), true));
}

void LLMConfigScreen::action_set_defaults() {
    if (!ready_) return;
    // Defaults need at least one model to choose from.
    if (models_.empty()) {
        shell_.toasts().show(_("暂无可用模型"));
        return;
    }
    run_operation(set_defaults(shared_from_this()));
}

void LLMConfigScreen::action_quit() {
    if (closing_) return;
    // Everything is cancelled, including the current operation, and closing_ is set before the
    // close coroutine starts.
    tasks_.cancel_all();
    operation_.reset();
    closing_ = true;
    // Started directly on tasks_, since run_operation refuses work once closing_ is set.
    tasks_.start(close_and_leave(shared_from_this()));
}

asio::awaitable<void> LLMConfigScreen::close_and_leave(Self self) {
    // client_ exists only when initialise got past the URL check.
    if (self->client_) {
        auto close = [&]() -> asio::awaitable<void> { co_await self->client_->close(); };
        const std::exception_ptr error = co_await failure_of(close);
        // A failed close is only logged at debug level; leaving goes on.
        if (error) self->logger_->debug("关闭客户端失败: {}", error_what(error));
    }
    // changed_ is true once any save or delete succeeded.
    self->done_(self->changed_);
}

asio::awaitable<void> LLMConfigScreen::edit(Self self, backend::ModelInfo model) {
    const std::string id = model_key(model);
    std::optional<backend::LLMConfig> config;
    auto read = [&]() -> asio::awaitable<void> {
        // The configuration is fetched by the same key the list shows.
        config = co_await self->client_->model_manager().get_model_config(id);
    };
    const std::exception_ptr error = co_await failure_of(read);
    if (error) {
        log::log_exception(self->logger_, "获取模型配置失败", error);
        self->notify_error(_("获取模型配置失败: {error}", {{"error", error_what(error)}}));
        co_return;
    }
    if (!config) {
        // A form of defaults would overwrite the server's settings with them when saved.
        self->notify_error(
            _("The settings of {model} could not be read from the server, so they are not shown "
              "for editing; see the log (zelto logs).",
              {{"model", ui::sanitize_for_terminal(id)}}));
        co_return;
    }
    // from_model_info merges the list entry with the configuration just read.
    co_await open_form(self, EditableModelConfig::from_model_info(model, config));
}

asio::awaitable<void> LLMConfigScreen::open_form(Self self, EditableModelConfig record) {
    Shell* shell = &self->shell_;
    // The record is captured by value, so every showing of the form starts from its own copy.
    auto make = [shell, record](Dismiss<EditableModelConfig> done) {
        return ModelEditScreen(*shell, record, std::move(done));
    };
    const std::optional<EditableModelConfig> result =
        co_await self->shell_.show<EditableModelConfig>(std::move(make), ui::Placement::Full);
    // No result means the form was cancelled; nothing is sent.
    if (!result) co_return;
    if (const auto target = deletion_target(*result)) {
        // A deletion request from the form still goes through the confirmation dialog.
        co_await remove(self, *target, true);
        co_return;
    }
    co_await save(self, *result);
}

asio::awaitable<void> LLMConfigScreen::save(Self self, EditableModelConfig record) {
    auto send = [&]() -> asio::awaitable<void> {
        // The same call serves a new and an edited model; to_tessal_config builds what the server
        // receives.
        co_await self->client_->model_manager().create_or_update_model(record.to_tessal_config());
    };
    const std::exception_ptr error = co_await failure_of(send);
    if (error) {
        log::log_exception(self->logger_, "保存模型失败", error);
        self->notify_error(_("保存模型失败: {error}", {{"error", error_what(error)}}));
        // The form comes back with what was typed: a refused save loses none of it.
        co_await open_form(self, std::move(record));
        co_return;
    }
    self->notify(_("模型保存成功"));
    // Set only after the server accepted the save, so the application reports a change.
    self->changed_ = true;
    self->loading_text_ = _("正在刷新...");
    co_await load_models(self);
}

asio::awaitable<void> LLMConfigScreen::remove(Self self, std::string llm_id, bool ask) {
    // With ask false the dialog is skipped; each call here passes true.
    if (ask) {
        const ui::Stylesheet* sheet = &self->shell_.stylesheet();
        dialogs::ConfirmText words{_("确定删除模型 {id} 吗？", {{"id", llm_id}}), _("删除")};
        auto make = [words, sheet](Dismiss<bool> done) {
            return dialogs::ConfirmDialog(words, std::move(done), *sheet);
        };
        const std::optional<bool> confirmed = co_await self->shell_.show<bool>(std::move(make));
        // A dialog closed without an answer counts as no.
        if (!confirmed.value_or(false)) co_return;
    }
    auto send = [&]() -> asio::awaitable<void> {
        co_await self->client_->model_manager().delete_model(llm_id);
    };
    const std::exception_ptr error = co_await failure_of(send);
    if (error) {
        log::log_exception(self->logger_, "删除模型失败", error);
        self->notify_error(_("删除模型失败: {error}", {{"error", error_what(error)}}));
        co_return;
    }
    self->notify(_("模型已删除: {id}", {{"id", llm_id}}));
    self->changed_ = true;
    self->loading_text_ = _("正在刷新...");
    co_await load_models(self);
}

// A choice the server refuses to save comes back in the form, under the error, until it is
// saved or the form is left.
asio::awaitable<void> LLMConfigScreen::set_defaults(Self self) {
    Shell* shell = &self->shell_;
    // A snapshot of the list taken when the dialog opens.
    const std::vector<backend::ModelInfo> models = self->models_;
    std::optional<backend::LLMGlobalSetting> chosen;
    // Loops until the setting saves or the dialog is left; each failure reopens it with the
    // refused choice passed back in chosen.
    for (;;) {
        auto make = [shell, models, chosen](Dismiss<backend::LLMGlobalSetting> done) {
            return DefaultModelScreen(*shell, models, std::move(done), chosen);
        };
        const std::optional<backend::LLMGlobalSetting> setting =
            co_await self->shell_.show<backend::LLMGlobalSetting>(std::move(make));
        // Leaving the dialog ends without sending anything.
        if (!setting) co_return;
        auto send = [&]() -> asio::awaitable<void> {
            co_await self->client_->model_manager().update_global_setting(*setting);
        };
        const std::exception_ptr error = co_await failure_of(send);
        if (!error) break;
        log::log_exception(self->logger_, "保存默认模型设置失败", error);
        self->notify_error(_("保存默认模型设置失败: {error}", {{"error", error_what(error)}}));
        chosen = setting;
    }
    // Defaults do not change the model list, so there is no reload and changed_ stays as it was.
    self->notify(_("默认模型设置已保存"));
}

// ---- keys and drawing ---------------------------------------------------------------------------

bool LLMConfigScreen::OnEvent(Event event) {
    // Escape quits the whole screen, the same as the Quit button.
    if (event == Event::Escape) {
        action_quit();
        return true;
    }
    if (event == Event::Character('n')) {
        action_new_model();
        return true;
    }
    if (event == Event::Character('d')) {
        action_delete_model();
        return true;
    }
    if (event == Event::Character('r')) {
        action_refresh();
        return true;
    }
    // Other keys go to the children; the list's activation calls action_edit_model.
    return ComponentBase::OnEvent(event);
}

Element LLMConfigScreen::render_list_area() {
    const ui::Stylesheet& sheet = shell_.stylesheet();
    // Precedence: error, then loading, then the empty message, then the list.
    if (error_)
        return sheet.lookup({}, {"llm-error"}).apply(paragraph(ui::sanitize_for_terminal(*error_)));
    if (loading_) return sheet.lookup({}, {"llm-loading"}).apply(text(loading_text_));
    if (models_.empty())
        return sheet.lookup({}, {"llm-empty"}).apply(text(_("暂无模型，点击「新建模型」添加")));
    return list_->Render();
}

Element LLMConfigScreen::Render() {
    const ui::Stylesheet& sheet = shell_.stylesheet();
    Element body = vbox({
        header_->Render(),
        sheet.lookup({}, {"screen-title"}).apply(text(_("大模型配置管理"))) | hcenter,
        render_list_area() | flex,
        sheet.lookup({}, {"status-bar"}).apply(text(status_)),
        hbox({buttons_->Render(), filler()}),
        // The keys once, in the footer as on every other screen.
        ui::render_footer(list_keys(), footer_look(sheet)),
    });
    // The screen is capped below 130 columns and flexes under that.
    return sheet.lookup("llm-config-screen")
        .apply(ui::padded(body) | size(WIDTH, LESS_THAN, 130) | flex);
}

} // namespace zelto::app::llm_config
