/*
 * Runs the settings screen for the chat backend: it holds the backend, URL, key, model and
 * share-output choice in fields that the form's widgets edit in place. Each edit saves a draft and
 * schedules a debounced check of the endpoint. A generation counter makes waits that a newer edit
 * has overtaken quit without checking. Save stays disabled until the check for the current field
 * values passes. Saving writes only the settings that differ from the stored ones, rewrites all of
 * them after a failed save, and may ask for a new client. Closing reports once, through the
 * dismiss callback, whether anything was saved.
 */
#include "app/chat/settings.hpp"

#include "app/dialogs/user_config.hpp"
#include "app/shell/error_text.hpp"
#include "i18n/manager.hpp"
#include "platform/text.hpp"
#include "runtime/sleep.hpp"
#include "ui/centred_box.hpp"
#include "ui/choice.hpp"
#include "ui/focus_container.hpp"
#include "ui/sanitize.hpp"
#include "ui/text_field.hpp"

#include <algorithm>
#include <ftxui/component/event.hpp>
#include <ftxui/dom/elements.hpp>
#include <ftxui/screen/string.hpp>

namespace zelto::app {

using namespace ftxui;
using i18n::_;

namespace {

// Returns a trimmed copy, so the checks and the save never alter what the user sees in the field.
std::string trimmed(const std::string& text) {
    return std::string(platform::trim(text));
}

// Only reached when the server listed a number of models other than one, so the count shown is 0
// or at least 2.
std::string no_model_message(std::size_t listed) {
    if (listed == 0) return _("Enter a model name: the server lists none.");
    return _("Choose a model: the server offers {count}; Up and Down in the model field go "
             "through them.",
             {{"count", std::to_string(listed)}});
}

// The model name comes from the server, so it is sanitised before it goes into the status text.
std::string only_model_note(const std::string& model) {
    return _("The server's only model, {model}, is used.",
             {{"model", ui::sanitize_for_terminal(model)}});
}

} // namespace

// The screen is mounted only after make_shared, because mount schedules a check through
// shared_from_this, which cannot work inside the constructor.
std::shared_ptr<SettingsScreen> SettingsScreen::make(Shell& shell, config::ConfigManager& config,
                                                     std::shared_ptr<backend::LLMClientBase> client,
                                                     SettingsOptions options, Dismiss<bool> done) {
    auto screen = std::make_shared<SettingsScreen>(shell, config, std::move(client),
                                                   std::move(options), std::move(done));
    screen->mount();
    return screen;
}

// Fields start from the stored configuration; a draft that names a backend then replaces them with
// what was typed before.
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
    , selected_model_(model_)
    , share_output_(config.get_share_command_output()) {
    // With no clock given, the debounce sleeps on a steady clock bound to the shell's executor.
    if (!options_.clock) options_.clock = runtime::make_steady_clock(shell.executor());
    // If either required check is missing, the whole set of checks is replaced with the live ones,
    // including the model listing.
    if (!options_.checks.chat_model || !options_.checks.framework)
        options_.checks = live_endpoint_checks(shell.executor(), shell.env());
    // A draft without a backend holds nothing typed, so the values are loaded from the
    // configuration for the current backend.
    if (options_.draft && options_.draft->backend) {
        backend_ = *options_.draft->backend;
        base_url_ = options_.draft->url;
        api_key_ = options_.draft->key;
        model_ = selected_model_ = options_.draft->model;
        share_output_ = options_.draft->share_output;
    } else {
        load_fields();
    }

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
    // Every text field calls on_config_changed on edit, so each keystroke saves the draft and
    // restarts the debounced check.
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
    // The two URL fields are bound to the same string and differ only in their hint; build_form
    // puts just one of them in the form, chosen by backend.
    url_field_ =
        field(&base_url_, "base-url", _("Base URL:"), _("e.g. http://127.0.0.1:11434/v1"), false);
    framework_url_field_ =
        field(&base_url_, "base-url", _("Base URL:"), _("e.g. http://127.0.0.1:8002"), false);
    // The key field is masked, so the key is not shown in plain text.
    key_field_ = field(&api_key_, "api-key", _("API Key:"), _("API 访问密钥，可选"), true);
    model_field_ = field(&model_, "model-input", _("模型:"), _("模型名称，可选"), false);
    // A local choice: it needs no check of the endpoint.
    share_box_ = ui::Checkbox(_("Send the output of recent commands with questions"),
                              &share_output_, {.on_change = [this] { keep_draft(); }});
    // The form needs the buttons and fields above, so it is built last.
    build_form();
}

// Starts the first check of what the screen opened with.
void SettingsScreen::mount() {
    schedule_validation();
}

// Each backend has its own URL and key in the store; the pair loaded matches the current backend.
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
    // The children are detached before the new form is added, so a backend switch replaces the old
    // rows instead of stacking a second form.
    Component backend_row = backend_button_;
    const bool openai = backend_ == config::Backend::OPENAI;
    Component own_row = openai ? model_field_ : Component(user_button_);
    Component actions = ui::FocusContainer({save_button_, cancel_button_}, ui::Layout::Row);
    DetachAllChildren();
    form_ = ui::FocusContainer({backend_row, openai ? url_field_ : framework_url_field_, key_field_,
                                own_row, share_box_, actions});
    Add(form_);
}

void SettingsScreen::keep_draft() {
    // With no draft given, nothing is kept between openings of the screen.
    if (options_.draft) *options_.draft = {backend_, base_url_, api_key_, model_, share_output_};
}

void SettingsScreen::on_config_changed() {
    // Only the OpenAI-compatible backend has a model field, so the chosen model follows the typed
    // text only there.
    if (backend_ == config::Backend::OPENAI) selected_model_ = model_;
    keep_draft();
    schedule_validation();
}

// ---- validation -----------------------------------------------------------------------------

void SettingsScreen::schedule_validation() {
    // Each call takes a new generation; a sleeping wait with an older generation finds the
    // mismatch and ends without checking.
    const std::uint64_t generation = ++generation_;
    // A key obtained by login belongs to the earlier check; a new check must earn that note again.
    key_from_login_ = false;
    // Both a pending wait and a running check are cancelled, so at most one check runs at a time
    // and it always sees the latest fields.
    if (wait_task_) tasks_.cancel(*wait_task_);
    if (validation_task_) tasks_.cancel(*validation_task_);
    wait_task_.reset();
    validation_task_.reset();
    // What the fields hold now has not passed a check: it cannot be saved until it does.
    is_validated_ = false;
    save_button_->set_enabled(false);
    state_ = State::Waiting;
    // The wait holds a shared_ptr, so the screen lives until the wait ends or is cancelled.
    wait_task_ = tasks_.start(wait_then_validate(shared_from_this(), generation));
    shell_.request_redraw();
}

asio::awaitable<void> SettingsScreen::wait_then_validate(std::shared_ptr<SettingsScreen> self,
                                                         std::uint64_t generation) {
    co_await runtime::sleep_for(self->options_.clock, DEBOUNCE);
    self->wait_task_.reset();
    // The generation test drops a wait that a later edit superseded; a check still recorded as
    // running is not started twice.
    if (generation != self->generation_ || self->validation_task_) co_return;
    // The id lives in a shared_ptr because the completion callback needs the id that start
    // returns; the callback holds a weak_ptr so it does not keep the screen alive, and clears
    // validation_task_ only if it still names this task.
    auto id = std::make_shared<runtime::TaskSet::TaskId>();
    *id = self->tasks_.start(validate_configuration(self),
                             [weak = std::weak_ptr(self), id](const runtime::TaskResult&) {
                                 auto screen = weak.lock();
                                 if (screen && screen->validation_task_ == *id)
                                     screen->validation_task_.reset();
                             });
    // A task that finished inside start has already run its completion, so it is recorded only
    // while still running.
    if (self->tasks_.running(*id)) self->validation_task_ = *id;
}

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
            std::vector<std::string> models;
            // Without a listing check the model list stays empty and the check then depends on a
            // typed model.
            if (self->options_.checks.list_models)
                models = co_await self->options_.checks.list_models(url, key);
            // The listed models feed Up/Down in the model field and the hint under it.
            self->models_ = models;
            std::string model = trimmed(self->model_);
            std::string note;
            if (model.empty()) {
                // Without a model the request names none: say which one answers, or ask.
                if (models.size() != 1) {
                    self->finish_validation(false, no_model_message(models.size()));
                    co_return;
                }
                // The single listed model is written into the field and the draft, so the check,
                // the status note and a later save all use it.
                model = models.front();
                self->model_ = self->selected_model_ = model;
                self->keep_draft();
                note = only_model_note(model);
            }
            const services::ValidationResult result =
                co_await self->options_.checks.chat_model(url, key, model, CHAT_MODEL_TIMEOUT);
            // The note about the chosen model is added only on success; a failure shows the
            // server's message alone.
            self->finish_validation(result.success,
                                    note.empty() || !result.success ? result.message
                                                                    : result.message + " " + note);
        } else {
            const services::ConnectionResult result =
                co_await self->options_.checks.framework(url, key);
            // A check without a key may have logged in: the key it got is the one to save.
            if (result.success && !result.token.empty() && key.empty()) {
                self->api_key_ = result.token;
                self->key_from_login_ = true;
                self->keep_draft();
            }
            self->finish_validation(result.success, result.message);
        }
    } catch (...) {
        error = std::current_exception();
    }
    // A normal finish returns here; only a caught exception goes on to the failure handling below.
    if (!error) co_return;
    // Cancellation is thrown again, so a check cancelled by a newer edit ends quietly instead of
    // showing a failure.
    runtime::rethrow_if_cancelled(error);
    log::log_exception(self->logger_, "配置验证异常", error);
    self->is_validated_ = false;
    self->validation_message_ = format_error_message(error);
    self->state_ = State::Failed;
    self->save_button_->set_enabled(false);
    self->shell_.request_redraw();
}

// Save is enabled exactly when the check passed, so a failed check blocks saving the current
// values.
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
    // Switching backend reloads the other backend's stored URL and key, rebuilds the rows and
    // checks again from scratch.
    backend_ =
        backend_ == config::Backend::OPENAI ? config::Backend::KELVANE : config::Backend::OPENAI;
    backend_button_->set_label(std::string(config::get_display_name(backend_)));
    // What was typed for the other backend and not saved is dropped.
    load_fields();
    keep_draft();
    build_form();
    schedule_validation();
}

// The dialog runs as one of the screen's tasks, so saving or cancelling, which cancel all tasks,
// also ends it.
void SettingsScreen::open_user_config() {
    tasks_.start(show_user_config(shared_from_this()));
}

asio::awaitable<void> SettingsScreen::show_user_config(std::shared_ptr<SettingsScreen> self) {
    auto make = [self](Dismiss<std::monostate> done) {
        return dialogs::UserConfigDialog(self->shell_, self->config_, self->client_,
                                         std::move(done));
    };
    co_await self->shell_.show<std::monostate>(std::move(make));
}

void SettingsScreen::save_settings() {
    // Save is ignored after the screen closed or while the current values have not passed a check.
    if (closed_ || !is_validated_) return;
    // Pending waits and checks are cancelled so none of them can change the fields or the state
    // after saving.
    tasks_.cancel_all();
    wait_task_.reset();
    validation_task_.reset();

    const bool openai = backend_ == config::Backend::OPENAI;
    // After a save that failed, the store holds values the file does not: compare with what
    // the file held before, and write everything.
    const bool rewrite = unsaved_.has_value();
    // Without a failed save before, the baseline is read from the store for the current backend's
    // URL and key pair.
    const Stored before = rewrite ? *unsaved_
                                  : Stored{config_.get_backend(),
                                           openai ? config_.get_base_url() : config_.get_zelto_url(),
                                           openai ? config_.get_api_key() : config_.get_zelto_key(),
                                           config_.get_model(), config_.get_share_command_output()};
    const config::Backend old_backend = before.backend;
    const std::string& old_url = before.url;
    const std::string& old_key = before.key;
    const std::string& old_model = before.model;

    // Only what changed is written: each setter saves the file.
    std::string new_model = old_model;
    try {
        // Each setter writes the file, so a setter that throws leaves earlier settings written and
        // later ones not.
        if (rewrite || old_backend != backend_) config_.set_backend(backend_);
        if (openai) {
            new_model = trimmed(model_);
            selected_model_ = new_model;
            if (rewrite || old_url != base_url_) config_.set_base_url(base_url_);
            if (rewrite || old_key != api_key_) config_.set_api_key(api_key_);
            if (rewrite || old_model != new_model) config_.set_model(new_model);
        } else {
            if (rewrite || old_url != base_url_) config_.set_zelto_url(base_url_);
            if (rewrite || old_key != api_key_) config_.set_zelto_key(api_key_);
        }
        if (rewrite || before.share_output != share_output_)
            config_.set_share_command_output(share_output_);
        unsaved_.reset();
        // A successful save empties the draft, so the next opening starts from the stored
        // configuration.
        if (options_.draft) *options_.draft = {};
    } catch (const std::exception& e) {
        // The baseline is kept, so the next try compares against what the file held before and
        // rewrites every setting.
        unsaved_ = before;
        // The screen stays with what was typed, and Save with it for another try; the
        // status line says why it was not kept.
        log::log_exception(logger_, "保存配置失败", e);
        validation_message_ = _("Saving failed: {error}", {{"error", format_error_message(e)}});
        state_ = State::Failed;
        shell_.request_redraw();
        return;
    }
    // Only connection settings renew the client; a change to share-output alone does not.
    const bool renew = old_backend != backend_ || old_url != base_url_ || old_key != api_key_ ||
                       (openai && new_model != old_model);
    if (renew && options_.refresh_client) options_.refresh_client();
    close(true);
}

void SettingsScreen::cancel_settings() {
    tasks_.cancel_all();
    close(false);
}

// The dismiss callback runs at most once, whether Save or Cancel comes first.
void SettingsScreen::close(bool saved) {
    if (closed_) return;
    closed_ = true;
    done_(saved);
}

bool SettingsScreen::OnEvent(Event event) {
    // Escape always leaves without saving, whichever widget has focus.
    if (event == Event::Escape) {
        cancel_settings();
        return true;
    }
    // Arrows are consumed only when they changed the model; otherwise they go to the form for
    // focus movement.
    if ((event == Event::ArrowUp || event == Event::ArrowDown) && choose_model(event == Event::ArrowDown))
        return true;
    return ComponentBase::OnEvent(event);
}

// Up and Down in the model field go through the models the server listed.
bool SettingsScreen::choose_model(bool next) {
    // Cycling works only for the OpenAI-compatible backend, with a non-empty listing and focus in
    // the model field.
    if (backend_ != config::Backend::OPENAI || models_.empty() || !model_field_->Focused())
        return false;
    // For example, with three models and the field holding the third, Down wraps to the first and
    // Up gives the second; a name not in the list goes to the first on Down or the last on Up.
    const auto at = std::find(models_.begin(), models_.end(), trimmed(model_));
    std::size_t index = 0;
    if (at != models_.end()) {
        const auto current = static_cast<std::size_t>(at - models_.begin());
        index = next ? (current + 1) % models_.size()
                     : (current + models_.size() - 1) % models_.size();
    } else if (!next) {
        index = models_.size() - 1;
    }
    // The choice goes through on_config_changed like typing, so it saves the draft and restarts
    // the check.
    model_ = models_[index];
    on_config_changed();
    return true;
}

// ---- drawing --------------------------------------------------------------------------------

// The listed models, the first few of them, as the server named them (made safe to show).
std::string SettingsScreen::model_list_text() const {
    // For example, eight listed models show the first six names followed by ", …".
    constexpr std::size_t SHOWN = 6;
    std::string joined;
    for (std::size_t i = 0; i < models_.size() && i < SHOWN; ++i) {
        if (!joined.empty()) joined += ", ";
        joined += ui::sanitize_for_terminal(models_[i]);
    }
    if (models_.size() > SHOWN) joined += ", …";
    return joined;
}

// Waiting and Checking look the same, so the debounce shows as a check already under way.
Element SettingsScreen::render_status() const {
    switch (state_) {
    case State::Waiting:
    case State::Checking:
        return text(_("Checking the connection…")) | dim;
    case State::Passed:
        // After a login the status says the key shown was filled in by the server and will be
        // saved.
        if (key_from_login_)
            return paragraph("✓ " + _("Connection verified: logged in without a key; the key the "
                                      "server gave is filled in and saved with the settings.")) |
                   color(Color::Green);
        return text("✓ " + _("Connection verified")) | color(Color::Green);
    case State::Failed:
        // The message may come from the server or an exception, so it is sanitised before it is
        // shown.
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
    // Rows with a label share label_width_, so their fields start in one column.
    auto row = [&](const std::string& name, Element field) {
        return option.apply(hbox({ui::label_cell(name, label_width_, ui::LabelAlign::Left, label),
                                  std::move(field), filler()}));
    };
    const bool openai = backend_ == config::Backend::OPENAI;
    // What the two backends are, under the button that switches between them.
    const std::string backends =
        openai ? _("OpenAI API: any server with the OpenAI chat API (vLLM, Ollama, a cloud "
                   "service). The button switches to Kelvane, the Tarnix agent framework.")
               : _("Kelvane: the Tarnix agent framework server (agents, MCP tools). The button "
                   "switches to OpenAI API, any server with the OpenAI chat API.");
    Elements rows{
        sheet.lookup("settings-title").apply(text(_("设置"))) | hcenter,
        text(""),
        row(_("后端:"), backend_button_->Render()),
        sheet.lookup({}, {"settings-hint"}).apply(paragraph(backends)),
        option.apply((openai ? url_field_ : framework_url_field_)->Render()),
        option.apply(key_field_->Render()),
    };
    // The model row and the listing hint appear only for the OpenAI-compatible backend, mirroring
    // the rows in build_form.
    if (openai) {
        rows.push_back(option.apply(model_field_->Render()));
        if (!models_.empty())
            rows.push_back(sheet.lookup({}, {"settings-hint"})
                               .apply(paragraph(_("On the server: {models} (Up/Down in the "
                                                  "model field)",
                                                  {{"models", model_list_text()}}))));
    } else
        rows.push_back(row(_("用户设置:"), user_button_->Render()));
    rows.push_back(option.apply(share_box_->Render()));
    rows.push_back(text(""));
    rows.push_back(render_status());
    rows.push_back(filler());
    rows.push_back(
        sheet.lookup("action-buttons")
            .apply(hbox({save_button_->Render(), text("  "), cancel_button_->Render(), filler()})));
    // When a working configuration is required, the help explains that leaving checks the stored
    // one again, and Esc is described that way.
    if (options_.required) {
        rows.push_back(
            sheet.lookup({}, {"settings-required"})
                .apply(paragraph(_("No working configuration yet: leaving this screen checks "
                                   "the stored one again. Ctrl+Q quits Zelto."))));
        rows.push_back(text(_("Tab: next field  Enter: press  Esc: check again  Ctrl+Q: quit")) |
                       dim);
    } else {
        rows.push_back(text(_("Tab: next field  Enter: press  Esc: leave without saving")) | dim);
    }
    return sheet.lookup("settings-screen").apply(ui::padded(vbox(std::move(rows)) | yframe) | flex);
}

} // namespace zelto::app
