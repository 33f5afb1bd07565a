/*
 * Drives the deployment settings screen. Text fields for the LLM and embedding models feed edits
 * to on_llm_change and on_embedding_change. These mark the model pending and, after a delay, run
 * validate_llm or validate_embedding, which copy the fields into config_, ask the InitContext
 * checks, and record a status and markup text. update_deploy_button enables Deploy only while
 * neither status blocks. start_deployment parses the fields afresh into a DeploymentConfig and
 * either shows its validation errors or opens the progress screen. Objects must be made through
 * make, since the checks and screen tasks rely on shared ownership.
 */
#include "app/init/config_screen.hpp"

#include "app/shell/error_text.hpp"
#include "app/init/error_screen.hpp"
#include "app/init/progress_screen.hpp"
#include "i18n/manager.hpp"
#include "platform/text.hpp"
#include "ui/centred_box.hpp"
#include "ui/focus_container.hpp"
#include "ui/form.hpp"
#include "ui/markup.hpp"
#include "ui/tabs.hpp"
#include "ui/text_field.hpp"

#include <ftxui/component/component.hpp>
#include <ftxui/component/event.hpp>
#include <ftxui/dom/elements.hpp>
#include <ftxui/screen/string.hpp>

namespace zelto::app::init {

using namespace ftxui;
using i18n::_;
using i18n::N_;
using services::deployment::DeploymentConfig;

namespace {

constexpr int LABEL_WIDTH = 18;
// A fake key in the shape of the usual OpenAI-style secret keys.
constexpr const char* KEY_PLACEHOLDER = "sk-123456";
// Marked with N_ so it is extracted for translation; it is translated with _ each time a check
// starts.
constexpr std::string_view VALIDATING = N_("[yellow]验证中...[/yellow]");

std::string trimmed(std::string_view text) {
    return std::string(platform::trim(text));
}

// Text that is blank after trimming gives the default, so "  " with a default of 8192 yields 8192.
// Otherwise it gives the parse result, which the callers treat as a failure when it is empty.
template <class Number> std::optional<Number> number_or(std::string_view text, Number empty) {
    if (platform::trim(text).empty()) return empty;
    return platform::parse_number<Number>(text);
}

// Rethrows the stored exception only to classify it. System errors and any std::runtime_error
// count as check failures, as do invalid_argument and out_of_range. Every other type returns
// false, and fail rethrows those.
bool is_validation_error(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::system_error&) {
        return true;
    } catch (const std::invalid_argument&) {
        return true;
    } catch (const std::out_of_range&) {
        return true;
    } catch (const std::runtime_error&) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

// NOT_REQUIRED leaves the switch and shares the final return, so any value outside the listed
// cases also maps to "not_required".
std::string_view to_value(ValidationStatus status) {
    switch (status) {
    case ValidationStatus::PENDING:
        return "pending";
    case ValidationStatus::VALIDATING:
        return "validating";
    case ValidationStatus::VALID:
        return "valid";
    case ValidationStatus::INVALID:
        return "invalid";
    case ValidationStatus::NOT_REQUIRED:
        break;
    }
    return "not_required";
}

std::optional<long> whole_number_or(std::string_view text, long empty) {
    return number_or<long>(text, empty);
}

std::optional<double> real_number_or(std::string_view text, double empty) {
    return number_or<double>(text, empty);
}

// make_shared gives the screen the shared ownership that weak_from_this in schedule and
// shared_from_this in start_deployment require. The initial call sets Deploy's enabled state from
// the starting statuses before the first render.
std::shared_ptr<DeploymentConfigScreen> DeploymentConfigScreen::make(InitContext& context,
                                                                     Dismiss<bool> done) {
    auto screen = std::make_shared<DeploymentConfigScreen>(context, std::move(done));
    screen->update_deploy_button();
    return screen;
}

DeploymentConfigScreen::DeploymentConfigScreen(InitContext& context, Dismiss<bool> done)
    : context_(context)
    , done_(std::move(done))
    , tasks_(context.shell)
    , llm_check_(tasks_, context.clock)
    , embedding_check_(tasks_, context.clock)
    , logger_(log::get_logger("app.deployment.ui"))
    , llm_status_text_(_("未验证"))
    , embedding_status_text_(_("未验证")) {
    const ui::Stylesheet& sheet = context.shell.stylesheet();
    header_ = init_header(context.shell);
    auto field = [&](std::string* value, std::string placeholder, bool masked,
                     std::function<void()> on_change) {
        return ui::TextField(value, {.placeholder = std::move(placeholder),
                                     .masked = masked,
                                     .on_change = std::move(on_change),
                                     .style = sheet.lookup({}, {"settings-input"})});
    };
    auto llm = [this] { on_llm_change(); };
    auto embedding = [this] { on_embedding_change(); };
    // The renderer holds a pointer to the status string, so each frame shows the latest text that
    // finish wrote.
    auto status = [&sheet](const std::string* markup) {
        return Renderer([markup, style = sheet.lookup({}, {"validation-status"})] {
            return style.apply(ui::render_markup_paragraph(*markup));
        });
    };
    ui::Style label = sheet.lookup({}, {"form-label"});
    label.bold = true;
    // The column keeps its width unless a translated label needs more.
    int label_width = LABEL_WIDTH;
    // These ids must match the labels used in the forms below. For example, a translation 20 cells
    // wide widens the column to 21 cells.
    for (const char* id : {"API 端点:", "API 密钥:", "模型名称:", "验证状态:", "最大输出令牌数:",
                           "上下文长度:", "Temperature:", "请求超时 (秒):"})
        label_width = std::max(label_width, ftxui::string_width(_(id)) + 1);
    const ui::FormOptions form{.label_width = label_width, .row_gap = 1, .label_style = label};
    ModelFields& f = fields_;
    Component first_field =
        field(&f.llm_endpoint, _("例如：http://localhost:11434/v1"), false, llm);
    Component llm_form = ui::Form(
        {
            {_("API 端点:"), first_field},
            {_("API 密钥:"), field(&f.llm_api_key, KEY_PLACEHOLDER, true, llm)},
            {_("模型名称:"), field(&f.llm_model, _("例如：deepseek-llm-7b-chat"), false, llm)},
            {_("验证状态:"), status(&llm_status_text_)},
            {_("最大输出令牌数:"), field(&f.llm_max_tokens, "", false, {})},
            {_("上下文长度:"), field(&f.llm_ctx_length, "", false, {})},
            {_("Temperature:"), field(&f.llm_temperature, "", false, {})},
            {_("请求超时 (秒):"), field(&f.llm_timeout, "", false, {})},
        },
        form);
    Component embedding_form = ui::Form(
        {
            {_("API 端点:"),
             field(&f.embedding_endpoint, _("例如：http://localhost:11434/v1"), false, embedding)},
            {_("API 密钥:"), field(&f.embedding_api_key, KEY_PLACEHOLDER, true, embedding)},
            {_("模型名称:"), field(&f.embedding_model, _("例如：bge-m3"), false, embedding)},
            {_("验证状态:"), status(&embedding_status_text_)},
            {_("上下文长度:"), field(&f.embedding_ctx_length, "", false, {})},
        },
        form);
    auto page = [&sheet](std::string heading, Component body) {
        return Renderer(body, [body, heading, style = sheet.lookup({}, {"form-section"})] {
            return ui::padded(vbox({style.apply(text(heading)), text(""), body->Render()})) |
                   vscroll_indicator | yframe | flex;
        });
    };
    tabs_ = ui::Tabs({{_("LLM 配置"), page(_("大语言模型配置"), llm_form)},
                      {_("Embedding 配置"), page(_("嵌入模型配置"), embedding_form)}},
                     &tab_, {.selected_title = sheet.lookup({}, {"tab-selected"})});
    deploy_ = ui::styled_button(sheet, _("开始部署"), [this] { start_deployment(); }, "deploy",
                                {"success"});
    cancel_ = ui::styled_button(sheet, _("取消"), [this] { context_.quit(); }, "cancel", {"error"});
    Add(ui::FocusContainer({tabs_, ui::FocusContainer({deploy_, cancel_}, ui::Layout::Row)}));
    // Typing starts in the first field, not on the tab bar above it.
    first_field->TakeFocus();
}

// ---- validation -----------------------------------------------------------------------------

void DeploymentConfigScreen::on_llm_change() {
    // Any edit invalidates the last result and cancels a waiting or running check. With a blank
    // endpoint no check is scheduled, so the status stays PENDING and Deploy stays disabled.
    llm_status_ = ValidationStatus::PENDING;
    llm_check_.cancel();
    update_deploy_button();
    if (!trimmed(fields_.llm_endpoint).empty()) schedule(llm_check_, &validate_llm);
}

void DeploymentConfigScreen::on_embedding_change() {
    // Embedding is optional: with all three fields blank, the status becomes NOT_REQUIRED, which
    // does not block Deploy. A key or model typed without an endpoint leaves it PENDING with no
    // check, so Deploy stays disabled until an endpoint is entered or the fields are cleared.
    const bool empty = trimmed(fields_.embedding_endpoint).empty() &&
                       trimmed(fields_.embedding_api_key).empty() &&
                       trimmed(fields_.embedding_model).empty();
    embedding_status_ = empty ? ValidationStatus::NOT_REQUIRED : ValidationStatus::PENDING;
    embedding_check_.cancel();
    update_deploy_button();
    if (!trimmed(fields_.embedding_endpoint).empty())
        schedule(embedding_check_, &validate_embedding);
}

void DeploymentConfigScreen::schedule(DelayedValidation& check, Validation validate) {
    // Only a weak pointer waits through the delay, so a pending check does not keep the screen
    // alive. If the screen is gone when the delay ends, nothing runs.
    std::weak_ptr<DeploymentConfigScreen> weak = weak_from_this();
    check.restart([weak, validate]() -> asio::awaitable<void> {
        auto self = weak.lock();
        if (self) co_await validate(self);
    });
}

void DeploymentConfigScreen::update_deploy_button() {
    // PENDING, VALIDATING and INVALID block deployment; VALID and NOT_REQUIRED allow it.
    auto blocks = [](ValidationStatus status) {
        return status == ValidationStatus::PENDING || status == ValidationStatus::VALIDATING ||
               status == ValidationStatus::INVALID;
    };
    deploy_->set_enabled(!blocks(llm_status_) && !blocks(embedding_status_));
    // Every status change redraws here, including changes made from inside the check coroutines.
    context_.shell.request_redraw();
}

// Copies the fields in order; a number that does not parse ends the copying, leaving it and
// the ones after it as they were.
void DeploymentConfigScreen::copy_llm_fields() {
    // Writes into config_, which check_llm receives. Blank number fields take their defaults:
    // 8192, 128000, 0.7 and 300.
    auto& llm = config_.llm;
    llm.endpoint = trimmed(fields_.llm_endpoint);
    llm.api_key = trimmed(fields_.llm_api_key);
    llm.model = trimmed(fields_.llm_model);
    const auto max_tokens = whole_number_or(fields_.llm_max_tokens, 8192);
    if (!max_tokens) return;
    llm.max_tokens = *max_tokens;
    const auto ctx_length = whole_number_or(fields_.llm_ctx_length, 128000);
    if (!ctx_length) return;
    llm.ctx_length = *ctx_length;
    const auto temperature = real_number_or(fields_.llm_temperature, 0.7);
    if (!temperature) return;
    llm.temperature = *temperature;
    const auto timeout = whole_number_or(fields_.llm_timeout, 300);
    if (!timeout) return;
    llm.request_timeout = *timeout;
}

void DeploymentConfigScreen::copy_embedding_fields() {
    auto& embedding = config_.embedding;
    // The type is set to "openai" on every copy, so build_config always finds it non-empty after a
    // check has run.
    embedding.type = "openai";
    embedding.endpoint = trimmed(fields_.embedding_endpoint);
    embedding.api_key = trimmed(fields_.embedding_api_key);
    embedding.model = trimmed(fields_.embedding_model);
    // A context length that does not parse leaves the earlier value in place.
    if (const auto ctx_length = whole_number_or(fields_.embedding_ctx_length, 8192))
        embedding.ctx_length = *ctx_length;
}

// This is the one place that moves a status. It also refreshes Deploy and redraws through
// update_deploy_button.
void DeploymentConfigScreen::finish(ValidationStatus& status, std::string& text,
                                    ValidationStatus result, std::string markup) {
    status = result;
    text = std::move(markup);
    update_deploy_button();
}

// A system, value or type error of a check is its failure; anything else goes to the edge.
void DeploymentConfigScreen::fail(const std::exception_ptr& error, ValidationStatus& status,
                                  std::string& text) {
    // A cancellation is passed on so that the task ends cancelled rather than showing an error.
    // Exception types that is_validation_error rejects also leave the coroutine.
    if (runtime::is_cancellation(error) || !is_validation_error(error))
        std::rethrow_exception(error);
    log::log_exception(logger_, "模型验证异常", error);
    finish(status, text, ValidationStatus::INVALID,
           status_markup(N_("[red]✗ 验证异常: {error}[/red]"), "error", error_what(error)));
}

asio::awaitable<void>
DeploymentConfigScreen::validate_llm(std::shared_ptr<DeploymentConfigScreen> self) {
    // VALIDATING is set before the request, so Deploy stays disabled while the check runs.
    self->finish(self->llm_status_, self->llm_status_text_, ValidationStatus::VALIDATING,
                 _(VALIDATING));
    self->copy_llm_fields();
    std::exception_ptr error;
    try {
        const services::ValidationResult result = co_await self->context_.check_llm(self->config_);
        // Success alone is not enough: the details must be a JSON object with
        // supports_function_call set to true. If the flag is missing, it counts as false.
        const bool tools =
            result.details.is_object() && result.details.value("supports_function_call", false);
        if (result.success && tools) {
            self->finish(self->llm_status_, self->llm_status_text_, ValidationStatus::VALID,
                         tagged("green", "✓ ", result.message));
        } else if (result.success) {
            self->finish(self->llm_status_, self->llm_status_text_, ValidationStatus::INVALID,
                         _("[red]✗ 不支持工具调用[/red]"));
            // The missing tool support is also shown in a toast, because the status line alone
            // gives no reason.
            self->context_.shell.toasts().show(
                _("LLM 验证失败：模型不支持工具调用功能，无法用于部署。请选择支持工具调用的模型。"),
                ui::Toasts::DEFAULT_DURATION, {.error = true});
        } else {
            self->finish(self->llm_status_, self->llm_status_text_, ValidationStatus::INVALID,
                         tagged("red", "✗ ", result.message));
        }
    } catch (...) {
        // The exception is kept and handled after the try, so that fail's rethrow happens outside
        // the handler.
        error = std::current_exception();
    }
    if (error) self->fail(error, self->llm_status_, self->llm_status_text_);
}

asio::awaitable<void>
DeploymentConfigScreen::validate_embedding(std::shared_ptr<DeploymentConfigScreen> self) {
    self->finish(self->embedding_status_, self->embedding_status_text_,
                 ValidationStatus::VALIDATING, _(VALIDATING));
    self->copy_embedding_fields();
    std::exception_ptr error;
    try {
        const services::ValidationResult result =
            co_await self->context_.check_embedding(self->config_);
        if (result.success) {
            std::string dimension = _("未知");
            // The dimension is written as JSON, so 1024 shows as 1024 and a string value keeps its
            // quotes. Without the field, the translated "unknown" is shown.
            if (result.details.is_object() && result.details.contains("dimension"))
                dimension = result.details["dimension"].dump();
            // The server's message is escaped before it is put into the translated markup, as is
            // the dimension.
            const std::string message = ui::escape_markup(result.message);
            self->finish(self->embedding_status_, self->embedding_status_text_,
                         ValidationStatus::VALID,
                         _("[green]✓ {message} (维度: {dimension})[/green]",
                           {{"message", message}, {"dimension", ui::escape_markup(dimension)}}));
        } else {
            self->finish(self->embedding_status_, self->embedding_status_text_,
                         ValidationStatus::INVALID, tagged("red", "✗ ", result.message));
        }
    } catch (...) {
        error = std::current_exception();
    }
    if (error) self->fail(error, self->embedding_status_, self->embedding_status_text_);
}

// ---- deployment -----------------------------------------------------------------------------

std::optional<DeploymentConfig> DeploymentConfigScreen::build_config(std::string& error) const {
    // The first number that does not parse is the one reported.
    auto whole = [&error](const std::string& text, long empty, std::string_view label) {
        // Records only the first field that fails, and returns the default so the remaining fields
        // still fill. With max tokens "abc" and timeout "x", only max tokens is reported.
        auto number = whole_number_or(text, empty);
        if (!number && error.empty())
            error = _("{field} 不是整数: {value}", {{"field", _(label)}, {"value", trimmed(text)}});
        return number.value_or(empty);
    };
    DeploymentConfig config;
    config.detected_backend_type = config_.detected_backend_type;
    config.llm.endpoint = trimmed(fields_.llm_endpoint);
    config.llm.api_key = trimmed(fields_.llm_api_key);
    config.llm.model = trimmed(fields_.llm_model);
    config.llm.max_tokens = whole(fields_.llm_max_tokens, 8192, N_("最大输出令牌数:"));
    config.llm.ctx_length = whole(fields_.llm_ctx_length, 128000, N_("上下文长度:"));
    const auto temperature = real_number_or(fields_.llm_temperature, 0.7);
    if (!temperature && error.empty())
        error = _("{field} 不是数字: {value}",
                  {{"field", _("Temperature:")}, {"value", trimmed(fields_.llm_temperature)}});
    config.llm.temperature = temperature.value_or(0.7);
    config.llm.request_timeout = whole(fields_.llm_timeout, 300, N_("请求超时 (秒):"));
    // Keeps a type that an earlier embedding check stored in config_, otherwise uses "openai".
    config.embedding.type = config_.embedding.type.empty() ? "openai" : config_.embedding.type;
    config.embedding.endpoint = trimmed(fields_.embedding_endpoint);
    config.embedding.api_key = trimmed(fields_.embedding_api_key);
    config.embedding.model = trimmed(fields_.embedding_model);
    config.embedding.ctx_length = whole(fields_.embedding_ctx_length, 8192, N_("上下文长度:"));
    // Any parse error discards the whole config, even though every field was filled.
    if (!error.empty()) return std::nullopt;
    return config;
}

void DeploymentConfigScreen::start_deployment() {
    // Returns at once while either status blocks deployment, matching the disabled button.
    if (!deploy_->enabled()) return;
    std::string error;
    std::optional<DeploymentConfig> config = build_config(error);
    if (!config) {
        context_.shell.toasts().show(_("配置输入错误: ") + error, ui::Toasts::DEFAULT_DURATION,
                                     {.error = true});
        return;
    }
    // Parsing succeeded, but the config's own checks can still reject it; their messages go to an
    // error screen instead of a toast.
    auto [valid, messages] = config->validate();
    if (!valid) {
        tasks_.start(show_errors(shared_from_this(), std::move(messages)));
        return;
    }
    // Both screens run as tasks of this screen's ScreenTasks, with a shared_ptr keeping the screen
    // alive until they are dismissed.
    tasks_.start(show_progress(shared_from_this(), std::move(*config)));
}

asio::awaitable<void>
DeploymentConfigScreen::show_errors(std::shared_ptr<DeploymentConfigScreen> self,
                                    std::vector<std::string> messages) {
    const ui::Stylesheet* sheet = &self->context_.shell.stylesheet();
    // messages is captured by reference and moved into the error screen when the shell calls make;
    // this coroutine waits until that screen is dismissed.
    auto make = [&messages, sheet](Dismiss<std::monostate> done) {
        return ErrorMessageScreen(_("配置验证失败"), std::move(messages), std::move(done), *sheet);
    };
    co_await self->context_.shell.show<std::monostate>(std::move(make));
}

asio::awaitable<void>
DeploymentConfigScreen::show_progress(std::shared_ptr<DeploymentConfigScreen> self,
                                      DeploymentConfig config) {
    InitContext* context = &self->context_;
    // config is captured by reference and moved into the progress screen when it is made;
    // ui::Placement::Full gives that screen the whole terminal.
    auto make = [context, &config](Dismiss<bool> done) {
        return DeploymentProgressScreen::make(*context, std::move(config), std::move(done));
    };
    co_await self->context_.shell.show<bool>(std::move(make), ui::Placement::Full);
}

bool DeploymentConfigScreen::OnEvent(Event event) {
    // Escape reports false through done_ without deploying. Cancel instead calls context_.quit().
    if (event == Event::Escape) {
        done_(false);
        return true;
    }
    return ComponentBase::OnEvent(event);
}

Element DeploymentConfigScreen::Render() {
    const ui::Stylesheet& sheet = context_.shell.stylesheet();
    Element box = vbox({
        header_->Render(),
        tabs_->Render() | flex,
        hbox({deploy_->Render(), text(" "), cancel_->Render(), filler()}),
    });
    box = sheet.lookup("deployment-config", {"init-box"}).apply(box);
    // The box takes 95% of the width up to 130 columns and 95% of the height. The footer lists the
    // keys below it.
    return vbox(
        {ui::centred_box(box, {.width_percent = 95, .max_width = 130, .height_percent = 95}) | flex,
         ui::render_footer({{"esc", _("返回")}, {"^q", _("退出")}}, init_footer_look(sheet))});
}

} // namespace zelto::app::init
