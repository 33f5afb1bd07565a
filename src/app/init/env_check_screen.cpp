/*
 * Runs the pre-deployment checks through a `DeploymentService` and shows one row for the OS check
 * and one for the sudo check. `make` starts `run_checks` as a screen task. The OS check runs first
 * and is drawn before the sudo check is awaited. Each check stores its pass or fail in `results_`
 * and its row text, and a check that throws counts as failed. The continue button, enabled only
 * when both pass, opens the configuration screen full-screen on top of this one.
 */
#include "app/init/env_check_screen.hpp"

#include "app/shell/error_text.hpp"
#include "app/init/config_screen.hpp"
#include "app/init/common.hpp"
#include "i18n/manager.hpp"
#include "ui/centred_box.hpp"
#include "ui/focus_container.hpp"
#include "ui/markup.hpp"

#include <ftxui/component/component.hpp>
#include <ftxui/component/event.hpp>
#include <ftxui/dom/elements.hpp>

namespace zelto::app::init {

using namespace ftxui;
using i18n::_;
using i18n::N_;

namespace {

constexpr int STATUS_WIDTH = 4;
const char* const PASSED = "[green]✓[/green]";
const char* const NOT_PASSED = "[red]✗[/red]";

} // namespace

std::shared_ptr<EnvironmentCheck> EnvironmentCheck::make(InitContext& context, Dismiss<bool> done) {
    auto screen = std::make_shared<EnvironmentCheck>(context, std::move(done));
    // The checks start here rather than in the constructor because `run_checks` needs a
    // `shared_ptr` to the screen.
    screen->tasks_.start(run_checks(screen));
    return screen;
}

EnvironmentCheck::EnvironmentCheck(InitContext& context, Dismiss<bool> done)
    : context_(context)
    , done_(std::move(done))
    , tasks_(context.shell)
    , logger_(log::get_logger("app.deployment.components.env_check"))
    , service_(std::make_unique<services::deployment::DeploymentService>(context.environment()))
    , os_{"", _("检查操作系统类型...")}
    , sudo_{"", _("检查管理员权限...")} {
    const ui::Stylesheet& sheet = context.shell.stylesheet();
    header_ = init_header(context.shell);
    // Continue starts a task that shows the configuration screen. It stays disabled until both
    // checks pass.
    continue_ = ui::styled_button(sheet, _("继续配置"),
                                  [this] { tasks_.start(open_configuration(shared_from_this())); },
                                  "continue", {"success"});
    continue_->set_enabled(false);
    back_ = ui::styled_button(sheet, _("返回"), [this] { done_(false); }, "back", {"primary"});
    exit_ = ui::styled_button(sheet, _("退出"), [this] { context_.quit(); }, "exit", {"error"});
    Add(ui::FocusContainer({continue_, back_, exit_}, ui::Layout::Row));
}

asio::awaitable<void> EnvironmentCheck::run_checks(std::shared_ptr<EnvironmentCheck> self) {
    std::exception_ptr error;
    try {
        bool os_ok = false;
        try {
            os_ok = self->service_->detect_tarnix();
            // The OS check is synchronous; any exception it throws is shown in the row and leaves
            // `os_ok` false.
            self->os_ = os_ok ? Row{PASSED, _("操作系统: Tarnix (支持)")}
                              : Row{NOT_PASSED, _("操作系统: 非 Tarnix (不支持)")};
        } catch (const std::exception& e) {
            self->os_ = {NOT_PASSED,
                         status_markup(N_("操作系统检查失败: {error}"), "error", e.what())};
        }
        self->results_["os"] = os_ok;
        // This redraw shows the OS result before the sudo check, which may take a while, is
        // awaited.
        self->context_.shell.request_redraw();

        bool sudo_ok = false;
        std::exception_ptr sudo_error;
        try {
            sudo_ok = co_await self->service_->check_sudo_privileges();
        } catch (...) {
            sudo_error = std::current_exception();
        }
        // A cancelled sudo check is rethrown to the outer catch, and then rethrown again below, so
        // cancellation ends the task without a toast. Any other sudo error becomes a failed row.
        runtime::rethrow_if_cancelled(sudo_error);
        if (sudo_error)
            self->sudo_ = {NOT_PASSED, status_markup(N_("权限检查失败: {error}"), "error",
                                                     error_what(sudo_error))};
        else
            self->sudo_ = sudo_ok ? Row{PASSED, _("管理员权限: 可用")}
                                  : Row{NOT_PASSED, _("管理员权限: 不可用 (需要 sudo)")};
        self->results_["sudo"] = sudo_ok;
        self->logger_->info("环境检查结果: os={}, sudo={}", os_ok, sudo_ok);
        self->continue_->set_enabled(os_ok && sudo_ok);
        // Focus moves to continue only when it is enabled, so Enter goes straight on.
        if (os_ok && sudo_ok) self->continue_->TakeFocus();
    } catch (...) {
        error = std::current_exception();
    }
    // The redraw runs on every path, including errors, before the error is handled.
    self->context_.shell.request_redraw();
    if (!error) co_return;
    runtime::rethrow_if_cancelled(error);
    log::log_exception(self->logger_, "环境检查过程中发生异常", error);
    // Only errors outside the two per-check handlers reach this toast.
    self->context_.shell.toasts().show(
        _("环境检查过程中发生异常: {error}", {{"error", error_what(error)}}),
        ui::Toasts::DEFAULT_DURATION, {.error = true});
}

asio::awaitable<void> EnvironmentCheck::open_configuration(std::shared_ptr<EnvironmentCheck> self) {
    InitContext* context = &self->context_;
    auto make = [context](Dismiss<bool> done) {
        return DeploymentConfigScreen::make(*context, std::move(done));
    };
    // The configuration screen's result is ignored; this screen stays beneath it, and the user
    // returns here when it closes.
    co_await self->context_.shell.show<bool>(std::move(make), ui::Placement::Full);
}

bool EnvironmentCheck::OnEvent(Event event) {
    if (event == Event::Escape) {
        done_(false);
        return true;
    }
    return ComponentBase::OnEvent(event);
}

Element EnvironmentCheck::Render() {
    const ui::Stylesheet& sheet = context_.shell.stylesheet();
    auto row = [](const Row& row) {
        // The status column is a fixed `STATUS_WIDTH` cells wide, so descriptions line up; a
        // description takes the remaining width and wraps.
        return hbox({ui::render_markup(row.status) | size(WIDTH, EQUAL, STATUS_WIDTH),
                     ui::render_markup_paragraph(row.description) | flex});
    };
    Element box = vbox({
                      sheet.lookup({}, {"env-check-title"}).apply(text(_("环境检查"))) | hcenter,
                      text(""),
                      row(os_),
                      row(sudo_),
                      filler(),
                      hbox({continue_->Render(), text(" "), back_->Render(), text(" "),
                            exit_->Render(), filler()}),
                  }) |
                  ftxui::borderEmpty;
    box = sheet.lookup("env-check", {"init-box"}).apply(box);
    // The box is centred at 70% of the width, at most 80 columns, and 60% of the height.
    return vbox({header_->Render(),
                 ui::centred_box(box, {.width_percent = 70, .max_width = 80, .height_percent = 60}),
                 ui::render_footer({{"esc", _("返回")}}, init_footer_look(sheet))});
}

Component EnvironmentCheckScreen(InitContext& context, Dismiss<bool> done) {
    return EnvironmentCheck::make(context, std::move(done));
}

} // namespace zelto::app::init
