/*
 * A settings screen for choosing the backend, its address and key, and the model for the
 * OpenAI-compatible backend; it checks the connection before it lets the user save. Every field
 * edit or backend toggle goes through schedule_validation, which bumps a generation counter and
 * starts a debounce wait. wait_then_validate then starts validate_configuration unless a newer
 * edit or a running check supersedes it, and finish_validation sets state_, the message and the
 * save button. Saving writes only the changed settings and closes with true, while cancel or
 * Escape closes with false. Tasks run through ScreenTasks and take shared_from_this(), so the
 * screen must be created by make.
 */
#include "app/settings.hpp"

#include "app/dialogs/user_config.hpp"
#include "app/error_text.hpp"
#include "i18n/manager.hpp"
#include "platform/text.hpp"
#include "runtime/sleep.hpp"
#include "ui/centred_box.hpp"
#include "ui/focus_container.hpp"
#include "ui/sanitize.hpp"
#include "ui/text_field.hpp"

#include <ftxui/component/event.hpp>
#include <ftxui/dom/elements.hpp>
#include <ftxui/screen/string.hpp>

namespace zelto::app {

using namespace ftxui;
using i18n::_;

namespace {

// Copies the trimmed text into an owning string; the URL, key and model are checked in this form,
// and the model is also saved trimmed.
std::string trimmed(const std::string& text) {
    return std::string(platform::trim(text));
}

} // namespace

// Two-step creation: mount starts the first check, which calls shared_from_this(), and that only
// works once a shared_ptr owns the object, so it cannot run in the constructor.
std::shared_ptr<SettingsScreen> SettingsScreen::make(Shell& shell, config::ConfigManager& config,
                                                     std::shared_ptr<backend::LLMClientBase> client,
                                                     SettingsOptions options, Dismiss<bool> done) {
    auto screen = std::make_shared<SettingsScreen>(shell, config, std::move(client),
                                                   std::move(options), std::move(done));
    screen->mount();
    return screen;
}

SettingsScreen::SettingsScreen(Shell& shell, config::ConfigManager& config,
                               std::shared_ptr<backend::LLMClientBase> client,
                               SettingsOptions options, Dismiss<bool> done)
    : shell_(shell)
    , config_(config)
    , client_(std::move(client))
    , options_(std::move(options))
    , done_(std::move(done))
    , tasks_(shell)
    , logger_(log::get_logger("app.settings"))
    , backend_(config.get_backend())
    , model_(config.get_model())
    , selected_model_(model_) {
    // Tests may pass their own clock and checks, and only what is missing is filled in. If either
    // of the two required checks is absent, the whole set is replaced by the live checks.
    if (!options_.clock) options_.clock = runtime::make_steady_http_clock(shell.executor());
    if (!options_.checks.chat_model || !options_.checks.framework)
        options_.checks = live_endpoint_checks(shell.executor(), shell.env());
    // Fills the URL and key from the stored pair of the configured backend before the fields are
    // built.
    load_fields();

    const ui::Stylesheet& sheet = shell.stylesheet();
    backend_button_ =
        ui::styled_button(sheet, std::string(config::get_display_name(backend_)),
                          [this] { toggle_backend(); }, "backend-btn", {"settings-button"});
    user_button_ = ui::styled_button(sheet, _("更改用户设置"), [this] { open_user_config(); },
                                     "user-config-btn", {"settings-button"});
    save_button_ =
        ui::styled_button(sheet, _("保存"), [this] { save_settings(); }, "save-btn", {"primary"});
    cancel_button_ = ui::styled_button(sheet, _("取消"), [this] { cancel_settings(); },
                                       "cancel-btn", {"default"});
    // Nothing has passed a check yet.
    save_button_->set_enabled(false);

    // One column for the labels, as wide as the widest in the user's language.
    for (const char* label : {"后端:", "Base URL:", "API Key:", "模型:", "用户设置:"})
        label_width_ = std::max(label_width_, ftxui::string_width(_(label)));
    // Every field reports edits to on_config_changed, which restarts the check; all labels share
    // label_width_ so the inputs line up in one column.
    auto field = [&](std::string* value, const char* id, std::string label, std::string hint,
                     bool masked) {
        return ui::TextField(value, {.label = std::move(label),
                                     .label_width = label_width_,
                                     .placeholder = std::move(hint),
                                     .masked = masked,
                                     .on_change = [this] { on_config_changed(); },
                                     .label_style = sheet.lookup({}, {"settings-label"}),
                                     .style = sheet.lookup(id, {"settings-input"})});
    };
    url_field_ = field(&base_url_, "base-url", _("Base URL:"), "", false);
    key_field_ = field(&api_key_, "api-key", _("API Key:"), _("API 访问密钥，可选"), true);
    model_field_ = field(&model_, "model-input", _("模型:"), _("模型名称，可选"), false);
    // The form depends on backend_, so it is built last, once every button and field exists.
    build_form();
}

// Checks the stored settings at once, so an already working configuration can be saved unchanged
// once the debounce has passed.
void SettingsScreen::mount() {
    schedule_validation();
}

// Each backend keeps its own URL and key in the config; the fields show the pair of the backend
// chosen on screen, which after a toggle is not the saved one.
void SettingsScreen::load_fields() {
    if (backend_ == config::Backend::OPENAI) {
        base_url_ = config_.get_base_url();
        api_key_ = config_.get_api_key();
    } else {
        base_url_ = config_.get_zelto_url();
        api_key_ = config_.get_zelto_key();
    }
}

// The rows differ by backend: the model for the OpenAI-compatible one, the user settings for
// the framework.
void SettingsScreen::build_form() {
    Component backend_row = backend_button_;
    Component own_row =
        backend_ == config::Backend::OPENAI ? model_field_ : Component(user_button_);
    Component actions = ui::FocusContainer({save_button_, cancel_button_}, ui::Layout::Row);
    // The previous form is detached before the new one is added, so after a toggle only one form
    // takes events.
    DetachAllChildren();
    form_ = ui::FocusContainer({backend_row, url_field_, key_field_, own_row, actions});
    Add(form_);
}

void SettingsScreen::on_config_changed() {
    // The model field exists only in the OpenAI-compatible form, so only there does an edit change
    // the selected model.
    if (backend_ == config::Backend::OPENAI) selected_model_ = model_;
    schedule_validation();
}

// ---- validation -----------------------------------------------------------------------------

void SettingsScreen::schedule_validation() {
    // Each call takes a new generation number, and a wait that wakes with an older number starts
    // no check.
    const std::uint64_t generation = ++generation_;
    // Stops both a pending wait and a check of older field contents before the new wait begins.
    if (wait_task_) tasks_.cancel(*wait_task_);
    if (validation_task_) tasks_.cancel(*validation_task_);
    wait_task_.reset();
    validation_task_.reset();
    // What the fields hold now has not passed a check: it cannot be saved until it does.
    is_validated_ = false;
    save_button_->set_enabled(false);
    state_ = State::Waiting;
    wait_task_ = tasks_.start(wait_then_validate(shared_from_this(), generation));
    shell_.request_redraw();
}

// Debounce: edits closer together than DEBOUNCE each restart the wait, so only the last one is
// checked.
asio::awaitable<void> SettingsScreen::wait_then_validate(std::shared_ptr<SettingsScreen> self,
                                                         std::uint64_t generation) {
    co_await runtime::sleep_for(self->options_.clock, DEBOUNCE);
    self->wait_task_.reset();
    // A changed generation means the fields were edited during the sleep; a recorded validation
    // task means a check is already under way.
    if (generation != self->generation_ || self->validation_task_) co_return;
    // The id lives in a shared pointer because the completion callback needs it and may run before
    // start returns. The callback clears validation_task_ only while it still names this task, so
    // a later check's id is kept.
    auto id = std::make_shared<runtime::TaskSet::TaskId>();
    *id = self->tasks_.start(validate_configuration(self),
                             [weak = std::weak_ptr(self), id](const runtime::TaskResult&) {
                                 auto screen = weak.lock();
                                 if (screen && screen->validation_task_ == *id)
                                     screen->validation_task_.reset();
                             });
    // A check that ended at once has already run its callback, so its id is recorded only while it
    // still runs.
    if (self->tasks_.running(*id)) self->validation_task_ = *id;
}

// Reads the fields as the check starts, and an empty URL fails without any request. The
// OpenAI-compatible backend is checked with a chat model call limited to CHAT_MODEL_TIMEOUT, the
// framework with a connection check.
asio::awaitable<void> SettingsScreen::validate_configuration(std::shared_ptr<SettingsScreen> self) {
    self->state_ = State::Checking;
    self->shell_.request_redraw();
    const std::string url = trimmed(self->base_url_);
    const std::string key = trimmed(self->api_key_);
    if (url.empty()) {
        self->finish_validation(false, _("Base URL 不能为空"));
        co_return;
    }
    std::exception_ptr error;
    try {
        if (self->backend_ == config::Backend::OPENAI) {
            const std::string model = trimmed(self->model_);
            const services::ValidationResult result =
                co_await self->options_.checks.chat_model(url, key, model, CHAT_MODEL_TIMEOUT);
            self->finish_validation(result.success, result.message);
        } else {
            const services::ConnectionResult result =
                co_await self->options_.checks.framework(url, key);
            self->finish_validation(result.success, result.message);
        }
    } catch (...) {
        error = std::current_exception();
    }
    if (!error) co_return;
    // Cancellation is rethrown so the task ends as cancelled; any other exception is logged and
    // shown as a failed check, with its text from format_error_message.
    if (runtime::is_cancellation(error)) std::rethrow_exception(error);
    log::log_exception(self->logger_, "配置验证异常", error);
    self->is_validated_ = false;
    self->validation_message_ = format_error_message(error);
    self->state_ = State::Failed;
    self->save_button_->set_enabled(false);
    self->shell_.request_redraw();
}

// The save button is enabled exactly when the check passed; success is logged at info, failure at
// warn.
void SettingsScreen::finish_validation(bool valid, std::string message) {
    is_validated_ = valid;
    validation_message_ = std::move(message);
    if (valid)
        logger_->info("配置验证成功: {}", validation_message_);
    else
        logger_->warn("配置验证失败: {}", validation_message_);
    state_ = valid ? State::Passed : State::Failed;
    save_button_->set_enabled(valid);
    shell_.request_redraw();
}

// ---- actions --------------------------------------------------------------------------------

void SettingsScreen::toggle_backend() {
    backend_ =
        backend_ == config::Backend::OPENAI ? config::Backend::KELVANE : config::Backend::OPENAI;
    backend_button_->set_label(std::string(config::get_display_name(backend_)));
    // What was typed for the other backend and not saved is dropped.
    load_fields();
    // Rebuilds the form so that the fourth row follows the backend, then rechecks, because the URL
    // and key now come from the other backend's settings.
    build_form();
    schedule_validation();
}

void SettingsScreen::open_user_config() {
    // Runs the dialog as a screen task, so closing this screen cancels it.
    tasks_.start(show_user_config(shared_from_this()));
}

asio::awaitable<void> SettingsScreen::show_user_config(std::shared_ptr<SettingsScreen> self) {
    // Named, not a temporary of the co_await expression: GCC 12 destroys a lambda temporary
    // there twice, and with it the client it holds.
    auto make = [self](Dismiss<std::monostate> done) {
        return dialogs::UserConfigDialog(self->shell_, self->config_, self->client_,
                                         std::move(done));
    };
    co_await self->shell_.show<std::monostate>(std::move(make));
}

void SettingsScreen::save_settings() {
    // Nothing is saved after close, nor while the current fields lack a passed check.
    if (closed_ || !is_validated_) return;
    // Cancels the running tasks first, so no late check result touches the screen after it closes.
    tasks_.cancel_all();
    wait_task_.reset();
    validation_task_.reset();

    // The old values are read before any setter runs, so the comparisons see what is stored; URL
    // and key are compared with the stored pair of the backend chosen on screen.
    const config::Backend old_backend = config_.get_backend();
    const bool openai = backend_ == config::Backend::OPENAI;
    const std::string old_url = openai ? config_.get_base_url() : config_.get_zelto_url();
    const std::string old_key = openai ? config_.get_api_key() : config_.get_zelto_key();
    const std::string old_model = config_.get_model();

    // Only what changed is written: each setter saves the file.
    if (old_backend != backend_) config_.set_backend(backend_);
    // On the framework backend new_model stays the stored model, so the model never counts as
    // changed there.
    std::string new_model = old_model;
    if (openai) {
        new_model = trimmed(model_);
        selected_model_ = new_model;
        if (old_url != base_url_) config_.set_base_url(base_url_);
        if (old_key != api_key_) config_.set_api_key(api_key_);
        if (old_model != new_model) config_.set_model(new_model);
    } else {
        if (old_url != base_url_) config_.set_zelto_url(base_url_);
        if (old_key != api_key_) config_.set_zelto_key(api_key_);
    }
    // Example: on the OpenAI-compatible backend with only the model changed from a to b, the last
    // term alone makes renew true; on the framework backend that term is always false.
    const bool renew = old_backend != backend_ || old_url != base_url_ || old_key != api_key_ ||
                       (openai && new_model != old_model);
    // refresh_client is optional; without it the settings are still written.
    if (renew && options_.refresh_client) options_.refresh_client();
    close(true);
}

void SettingsScreen::cancel_settings() {
    tasks_.cancel_all();
    close(false);
}

void SettingsScreen::close(bool saved) {
    // closed_ makes done_ run at most once, whether the screen closes by save, cancel or Escape.
    if (closed_) return;
    closed_ = true;
    done_(saved);
}

bool SettingsScreen::OnEvent(Event event) {
    // Escape is handled here before the children see it, so it leaves without saving even while a
    // field has focus.
    if (event == Event::Escape) {
        cancel_settings();
        return true;
    }
    return ComponentBase::OnEvent(event);
}

// ---- drawing --------------------------------------------------------------------------------

Element SettingsScreen::render_status() const {
    // Waiting and Checking look the same; a failure message may carry server text, so it is
    // sanitized and wrapped as a paragraph; Idle draws an empty line.
    switch (state_) {
    case State::Waiting:
    case State::Checking:
        return text(_("Checking the connection…")) | dim;
    case State::Passed:
        return text("✓ " + _("Connection verified")) | color(Color::Green);
    case State::Failed:
        return paragraph("✗ " + ui::sanitize_for_terminal(validation_message_)) | color(Color::Red);
    case State::Idle:
        break;
    }
    return text("");
}

Element SettingsScreen::Render() {
    const ui::Stylesheet& sheet = shell_.stylesheet();
    const ui::Style label = sheet.lookup({}, {"settings-label"});
    const ui::Style option = sheet.lookup({}, {"settings-option"});
    // The text fields draw their own labels, while the backend and user settings rows get a label
    // cell of the same width.
    auto row = [&](const std::string& name, Element field) {
        return option.apply(hbox({ui::label_cell(name, label_width_, ui::LabelAlign::Left, label),
                                  std::move(field), filler()}));
    };
    Elements rows{
        sheet.lookup("settings-title").apply(text(_("设置"))) | hcenter,
        text(""),
        row(_("后端:"), backend_button_->Render()),
        option.apply(url_field_->Render()),
        option.apply(key_field_->Render()),
    };
    // Mirrors build_form: the model field for the OpenAI-compatible backend, the user settings
    // button otherwise.
    if (backend_ == config::Backend::OPENAI)
        rows.push_back(option.apply(model_field_->Render()));
    else
        rows.push_back(row(_("用户设置:"), user_button_->Render()));
    rows.push_back(text(""));
    rows.push_back(render_status());
    rows.push_back(filler());
    rows.push_back(
        sheet.lookup("action-buttons")
            .apply(hbox({save_button_->Render(), text("  "), cancel_button_->Render(), filler()})));
    rows.push_back(text(_("Tab: next field  Enter: press  Esc: leave without saving")) | dim);
    return sheet.lookup("settings-screen").apply(ui::padded(vbox(std::move(rows)) | yframe) | flex);
}

} // namespace zelto::app
