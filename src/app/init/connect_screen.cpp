/*
 * Lets the user connect to a backend that is already running, through a URL field and a masked
 * token field bound to `url_` and `token_`. Each edit copies both into `context.connect_draft`,
 * cancels any pending check and, when the trimmed URL is not empty, schedules `validate`. The
 * result of `validate` sets `status_`, `is_validated_` and the connect button. `save` accepts only
 * a passed check, writes the configuration and quits the whole application. Build the screen
 * through `make`, because `on_change` needs `weak_from_this`, which only works once a `shared_ptr`
 * owns the screen.
 */
#include "app/init/connect_screen.hpp"

#include "app/shell/error_text.hpp"
#include "i18n/manager.hpp"
#include "platform/text.hpp"
#include "ui/centred_box.hpp"
#include "ui/focus_container.hpp"
#include "ui/markup.hpp"
#include "ui/text_field.hpp"

#include <ftxui/component/component.hpp>
#include <ftxui/component/event.hpp>
#include <ftxui/dom/elements.hpp>

namespace zelto::app::init {

using namespace ftxui;
using i18n::_;
using i18n::N_;

namespace {

constexpr int LABEL_WIDTH = 20;
constexpr int MAX_WIDTH = 100;

// Blanks around the URL and token are dropped everywhere they are tested, checked or saved, so a
// URL of only spaces counts as empty.
std::string trimmed(const std::string& text) {
    return std::string(platform::trim(text));
}

// Form rows are three lines high: a blank line above and below the field.
Element form_row(Element field) {
    // The blank lines are plain empty text elements, so a row's height does not depend on the
    // stylesheet.
    return vbox({text(""), std::move(field), text("")});
}

} // namespace

// The fields start from the draft, so text typed on an earlier visit is still there when the user
// comes back.
ConnectScreen::ConnectScreen(InitContext& context, Dismiss<bool> done)
    : context_(context)
    , done_(std::move(done))
    , tasks_(context.shell)
    , validation_(tasks_, context.clock)
    , logger_(log::get_logger("app.deployment.components.modes"))
    , url_(context.connect_draft.url)
    , token_(context.connect_draft.token)
    , status_(_("未验证")) {
    const ui::Stylesheet& sheet = context.shell.stylesheet();
    header_ = init_header(context.shell);
    const ui::Style label = sheet.lookup({}, {"connect-label"});
    url_field_ = ui::TextField(&url_, {.label = _("服务 URL:"),
                                       .label_width = LABEL_WIDTH,
                                       .placeholder = _("例如：http://kelvane.example.com:8002"),
                                       .on_change = [this] { on_change(); },
                                       .label_style = label,
                                       .style = sheet.lookup("service_url", {"settings-input"})});
    token_field_ =
        ui::TextField(&token_, {.label = _("访问令牌:"),
                                .label_width = LABEL_WIDTH,
                                .placeholder = _("可选，您的访问令牌"),
                                .masked = true,
                                .on_change = [this] { on_change(); },
                                .label_style = label,
                                .style = sheet.lookup("access_token", {"settings-input"})});
    connect_ =
        ui::styled_button(sheet, _("连接并保存"), [this] { save(); }, "connect", {"success"});
    // The connect button stays disabled until a check passes; `set_status` is the only place that
    // enables it.
    connect_->set_enabled(false);
    back_ = ui::styled_button(sheet, _("返回"), [this] { done_(false); }, "back", {"primary"});
    exit_ = ui::styled_button(sheet, _("退出"), [this] { context_.quit(); }, "exit", {"error"});
    // Focus moves from the URL field to the token field, then to the three buttons laid out in one
    // row.
    Add(ui::FocusContainer(
        {url_field_, token_field_, ui::FocusContainer({connect_, back_, exit_}, ui::Layout::Row)}));
}

void ConnectScreen::on_change() {
    // The draft is stored first. The pending check is then cancelled and the validated state
    // cleared before a new check is scheduled, so no earlier result can enable saving for the new
    // text. An empty URL schedules nothing and leaves the status text as it was.
    context_.connect_draft = {url_, token_};
    validation_.cancel();
    is_validated_ = false;
    connect_->set_enabled(false);
    if (!trimmed(url_).empty()) {
        // A weak pointer lets a scheduled check run without keeping the screen alive; if the
        // screen is gone by then, the lambda does nothing.
        std::weak_ptr<ConnectScreen> weak = weak_from_this();
        validation_.restart([weak]() -> asio::awaitable<void> {
            auto self = weak.lock();
            if (self) co_await validate(self);
        });
    }
    context_.shell.request_redraw();
}

void ConnectScreen::set_status(std::string markup, bool validated) {
    status_ = std::move(markup);
    is_validated_ = validated;
    connect_->set_enabled(validated);
    context_.shell.request_redraw();
}

asio::awaitable<void> ConnectScreen::validate(std::shared_ptr<ConnectScreen> self) {
    // Marking the screen unvalidated before the await means `save` refuses while the check runs.
    self->set_status(_("[yellow]验证连接中...[/yellow]"), false);
    // The trimmed values are copied before the await, so the check tests exactly what was typed
    // when it began.
    const std::string url = trimmed(self->url_);
    const std::string token = trimmed(self->token_);
    std::exception_ptr error;
    try {
        const services::ConnectionResult result =
            co_await self->context_.checks.framework(url, token);
        // Without a token the check logs in as the program does at start: keep what it got.
        if (result.success && !result.token.empty() && token.empty()) {
            // The token is assigned directly rather than through `on_change`, so filling it in
            // does not cancel this check or schedule another.
            self->token_ = result.token;
            self->context_.connect_draft.token = result.token;
        }
        if (result.success)
            self->set_status(tagged("green", "✓ ", result.message), true);
        else
            self->set_status(tagged("red", "✗ ", result.message), false);
    } catch (...) {
        error = std::current_exception();
    }
    // A cancelled check is rethrown and changes no status, because only a newer edit or leaving
    // the screen cancels one. Any other error is logged and shown in red, with saving still
    // disabled.
    if (!error) co_return;
    runtime::rethrow_if_cancelled(error);
    log::log_exception(self->logger_, "连接验证异常", error);
    self->set_status(
        status_markup(N_("[red]✗ 验证异常: {error}[/red]"), "error", error_what(error)), false);
}

void ConnectScreen::save() {
    // This guard matters for `save` called from outside, since the button is already disabled
    // while unvalidated.
    if (!is_validated_) {
        context_.shell.toasts().show(_("请等待连接验证完成"));
        return;
    }
    const std::string url = trimmed(url_);
    const std::string token = trimmed(token_);
    try {
        const config::ConfigModel user =
            config::save(context_.config_paths, [&](config::ConfigModel& record) {
                record.zelto.base_url = url;
                record.zelto.api_key = token;
                record.backend = config::Backend::KELVANE;
            });
        logger_->info("用户配置已保存: URL={}", url);
        // For root, the saved user model is also written as a global template. Failing to create
        // the template only logs a warning, because the user file is already saved.
        if (context_.is_root) {
            logger_->info("检测到 root 用户，创建全局配置模板");
            auto global = config::ConfigManager::create_deployment_manager(context_.config_paths);
            global.data = user;
            if (global.create_global_template())
                logger_->info("全局配置模板创建成功");
            else
                logger_->warn("创建全局配置模板失败，但用户配置已保存");
        }
    } catch (const std::exception& e) {
        // A failed save shows an error toast and keeps the screen open, with the draft and status
        // unchanged.
        log::log_exception(logger_, "保存配置时发生错误", e);
        context_.shell.toasts().show(_("保存配置时发生错误: {error}", {{"error", e.what()}}),
                                     ui::Toasts::DEFAULT_DURATION, {.error = true});
        return;
    }
    // After a successful save, any check is cancelled and the draft cleared. The outcome text is
    // recorded and shown, then the application quits.
    validation_.cancel();
    context_.connect_draft = {};
    context_.outcome = _("配置已保存，初始化完成！");
    context_.shell.toasts().show(context_.outcome);
    context_.quit();
}

bool ConnectScreen::OnEvent(Event event) {
    if (event == Event::Escape) {
        // The check is cancelled before the screen is dismissed so it cannot update a screen that
        // has left.
        validation_.cancel();
        done_(false);
        return true;
    }
    return ComponentBase::OnEvent(event);
}

Element ConnectScreen::Render() {
    const ui::Stylesheet& sheet = context_.shell.stylesheet();
    Element form = vbox({
        sheet.lookup({}, {"connect-title"}).apply(text(_("连接现有后端服务"))) | hcenter,
        sheet.lookup({}, {"connect-description"}).apply(text(_("请输入您的后端服务连接信息："))),
        form_row(url_field_->Render()),
        form_row(token_field_->Render()),
        sheet.lookup("validation_status", {"validation-status"})
            .apply(ui::render_markup_paragraph(status_)),
        text(""),
        sheet.lookup({}, {"help-text"})
            .apply(
                ui::render_markup_paragraph(_("提示：\n• 服务 URL 通常以 http:// 或 https:// "
                                              "开头\n• 访问令牌为可选项，如果服务无需认证可留空\n• "
                                              "系统会自动验证连接并保存配置"))),
        text(""),
        sheet.lookup({}, {"mode-button-row"})
            .apply(hbox({connect_->Render(), text(" "), back_->Render(), text(" "), exit_->Render(),
                         filler()})),
    });
    Element content = sheet.lookup({}, {"connect-container"}).apply(ui::padded(std::move(form)));
    // The form is centred at 90% of the width, never wider than `MAX_WIDTH`, between the header
    // and the footer.
    return vbox(
        {header_->Render(),
         ui::centred_box(std::move(content), {.width_percent = 90, .max_width = MAX_WIDTH}),
         ui::render_footer({{"esc", _("返回")}, {"^q", _("退出")}}, init_footer_look(sheet))});
}

std::shared_ptr<ConnectScreen> ConnectScreen::make(InitContext& context, Dismiss<bool> done) {
    auto screen = std::make_shared<ConnectScreen>(context, std::move(done));
    // If the draft brought back a URL, it is checked at once instead of waiting for an edit.
    if (!trimmed(screen->url_).empty()) screen->on_change();
    return screen;
}

Component ConnectExistingServiceScreen(InitContext& context, Dismiss<bool> done) {
    return ConnectScreen::make(context, std::move(done));
}

} // namespace zelto::app::init
