/*
 * Runs one deployment per attempt and shows its progress. make constructs the screen first and
 * only then calls start_run, because start_run needs shared_from_this, which cannot be used inside
 * the constructor. The run coroutine first checks and installs dependencies, then deploys. It
 * reports through on_progress and normally ends by calling set_phase. on_run_ended handles the
 * ends the coroutine did not, namely an unrequested cancellation or an uncaught error. set_phase
 * alone enables the buttons, moves the focus and copies the running flag into the shared context
 * run, whose stop callback cancels a live run.
 */
#include "app/init/progress_screen.hpp"

#include "app/shell/error_text.hpp"
#include "app/init/common.hpp"
#include "i18n/manager.hpp"
#include "ui/centred_box.hpp"
#include "ui/focus_container.hpp"
#include "ui/log_view.hpp"
#include "ui/markup.hpp"
#include "ui/sanitize.hpp"

#include <ftxui/component/component.hpp>
#include <ftxui/component/event.hpp>
#include <ftxui/dom/elements.hpp>

namespace zelto::app::init {

using namespace ftxui;
using i18n::_;
using i18n::N_;
namespace deployment = services::deployment;

std::shared_ptr<DeploymentProgressScreen>
DeploymentProgressScreen::make(InitContext& context, deployment::DeploymentConfig config,
                               Dismiss<bool> done) {
    auto screen =
        std::make_shared<DeploymentProgressScreen>(context, std::move(config), std::move(done));
    screen->start_run();
    return screen;
}

// context.environment is called here, so it must be set before the screen is made; each screen
// gets its own service.
DeploymentProgressScreen::DeploymentProgressScreen(InitContext& context,
                                                   deployment::DeploymentConfig config,
                                                   Dismiss<bool> done)
    : context_(context)
    , config_(std::move(config))
    , done_(std::move(done))
    , tasks_(context.shell)
    , logger_(log::get_logger("app.deployment.ui"))
    , service_(std::make_unique<deployment::DeploymentService>(context.environment()))
    , step_text_(_("准备开始部署...")) {
    const ui::Stylesheet& sheet = context.shell.stylesheet();
    header_ = init_header(context.shell);
    log_view_ = ui::LogView(
        &lines_, {.shown_text = ui::markup_plain_text, .render_range = ui::render_markup_range});
    // Finishing records the outcome text that is printed after the screens close, then quits the
    // application instead of dismissing.
    finish_ = ui::styled_button(sheet, _("完成"),
                                [this] {
                                    context_.outcome = _("部署成功完成！");
                                    context_.quit();
                                },
                                "finish", {"success"});
    retry_ = ui::styled_button(sheet, _("重试"), [this] { retry(); }, "retry", {"warning"});
    // Reconfigure dismisses with false, which returns to the screen that showed this one.
    reconfigure_ = ui::styled_button(sheet, _("重新配置"), [this] { done_(false); }, "reconfigure",
                                     {"primary"});
    cancel_ = ui::styled_button(sheet, _("取消部署"), [this] { cancel(); }, "cancel", {"error"});
    Add(ui::FocusContainer({log_view_, ui::FocusContainer({finish_, retry_, reconfigure_, cancel_},
                                                          ui::Layout::Row)}));
    // Sets the buttons before any run exists; start_run sets Running again once the task starts.
    set_phase(Phase::Running);
}

void DeploymentProgressScreen::set_phase(Phase phase) {
    phase_ = phase;
    finish_->set_enabled(phase == Phase::Succeeded);
    retry_->set_enabled(phase == Phase::Failed);
    reconfigure_->set_enabled(phase == Phase::Failed);
    // Cancel stays enabled after a failure; with no live run, pressing it quits the application
    // (see cancel).
    cancel_->set_enabled(phase != Phase::Succeeded);
    context_.run->running = phase == Phase::Running;
    // Keys go on working: the focus moves to a button that can be pressed now.
    if (phase == Phase::Succeeded) finish_->TakeFocus();
    if (phase == Phase::Failed) retry_->TakeFocus();
    if (phase == Phase::Running) cancel_->TakeFocus();
    context_.shell.request_redraw();
}

void DeploymentProgressScreen::start_run() {
    // The stop callback holds only a weak pointer, so the shared run record does not keep a closed
    // screen alive, and it acts only while the phase is Running.
    std::weak_ptr<DeploymentProgressScreen> weak = weak_from_this();
    context_.run->stop = [weak] {
        if (auto self = weak.lock(); self && self->phase_ == Phase::Running) self->cancel();
    };
    set_phase(Phase::Running);
    try {
        // The id sits in a shared_ptr because the completion callback is created before start
        // returns the id; the callback reads *id only when it runs later.
        auto id = std::make_shared<runtime::TaskSet::TaskId>();
        *id = tasks_.start(run(shared_from_this()), [weak, id](const runtime::TaskResult& result) {
            if (auto self = weak.lock()) self->on_run_ended(result, *id);
        });
        // run_task_ is set only if the task is still running after start returns; a task that has
        // already ended leaves it empty.
        if (tasks_.running(*id)) run_task_ = *id;
    } catch (const std::exception& e) {
        log::log_exception(logger_, "部署启动失败", e);
        step_text_ = _("部署启动失败");
        // The error text is escaped because log lines are rendered as markup.
        write(_("部署启动失败: {error}", {{"error", ui::escape_markup(e.what())}}));
        set_phase(Phase::Failed);
    }
}

// self is a strong reference held for the whole coroutine, so the screen stays alive until the run
// ends; progress callbacks hold only a weak one.
asio::awaitable<void>
DeploymentProgressScreen::run(std::shared_ptr<DeploymentProgressScreen> self) {
    std::weak_ptr<DeploymentProgressScreen> weak = self;
    deployment::ProgressCallback callback = [weak](const deployment::DeploymentState& state) {
        if (auto screen = weak.lock()) screen->on_progress(state);
    };
    std::exception_ptr error;
    try {
        self->step_text_ = _("正在检查部署环境...");
        self->context_.shell.request_redraw();
        // checked.first tells whether the check succeeded; checked.second lists the problems, and
        // each one is written with a red cross.
        const auto checked = co_await self->service_->check_and_install_dependencies(callback);
        if (!checked.first) {
            self->step_text_ = _("环境检查失败");
            for (const auto& problem : checked.second)
                self->write(tagged("red", "✗ ", problem));
            self->set_phase(Phase::Failed);
            // Returning normally after set_phase(Failed) leaves on_run_ended nothing to report,
            // except a pending retry.
            co_return;
        }
        self->step_text_ = _("正在执行部署...");
        self->context_.shell.request_redraw();
        const bool deployed = co_await self->service_->deploy(self->config_, callback);
        if (deployed) {
            self->step_text_ = _("部署完成！");
            self->write(_("[bold green]部署成功完成！[/bold green]"));
            self->set_phase(Phase::Succeeded);
            self->context_.shell.toasts().show(_("部署成功完成！"));
        } else {
            self->step_text_ = _("部署失败");
            self->write(_("[bold red]部署失败，请查看上面的错误信息[/bold red]"));
            self->set_phase(Phase::Failed);
            self->context_.shell.toasts().show(_("部署失败，可以重试或重新配置参数"),
                                               ui::Toasts::DEFAULT_DURATION, {.error = true});
        }
    } catch (const std::system_error&) {
        error = std::current_exception();
    }
    if (!error) co_return;
    // A cancellation is rethrown, so the task ends as Cancelled and on_run_ended decides what to
    // show.
    runtime::rethrow_if_cancelled(error);
    log::log_exception(self->logger_, "部署过程中发生异常", error);
    self->step_text_ = _("部署异常");
    self->write(status_markup(N_("[bold red]部署过程中发生异常: {error}[/bold red]"), "error",
                              error_what(error)));
    self->set_phase(Phase::Failed);
}

// The run's own ends set the buttons themselves; what is left is a cancellation nobody asked
// for here and an error the run did not expect.
void DeploymentProgressScreen::on_run_ended(const runtime::TaskResult& result,
                                            runtime::TaskSet::TaskId id) {
    // A result from an earlier run that a retry has replaced is ignored; only the current
    // run_task_ counts.
    if (run_task_ != id) return;
    run_task_.reset();
    // cancel() and retry() set cancelled_ before cancelling, so this branch writes only for
    // cancellations they did not request.
    if (result.outcome == runtime::TaskOutcome::Cancelled && !cancelled_) {
        cancelled_ = true;
        step_text_ = _("部署已取消");
        write(_("部署被取消"));
        set_phase(Phase::Failed);
    } else if (result.outcome == runtime::TaskOutcome::Failed) {
        step_text_ = _("部署异常");
        write(status_markup(N_("部署异常: {error}"), "error", error_what(result.error)));
        set_phase(Phase::Failed);
    } else if (phase_ == Phase::Running) {
        set_phase(Phase::Failed);
    }
    // A retry requested while the previous run was still ending starts now, because run_task_ has
    // been cleared.
    if (retry_pending_) {
        retry_pending_ = false;
        retry();
    }
}

void DeploymentProgressScreen::on_progress(const deployment::DeploymentState& state) {
    current_step_ = state.current_step;
    total_steps_ = state.total_steps;
    step_text_ =
        _("步骤 {current}/{total}: {name}", {{"current", std::to_string(state.current_step)},
                                             {"total", std::to_string(state.total_steps)},
                                             {"name", state.current_step_name}});
    // Only the newest output line is looked at, and it is written only if it differs from the last
    // one written. For example, a state ending in 'b' after one ending in 'a' writes 'b' once, and
    // a later state still ending in 'b' writes nothing.
    if (!state.output_log.empty() && state.output_log.back() != last_line_) {
        const std::string& line = state.output_log.back();
        last_line_ = line;
        // Lines that begin with a check mark or a cross are coloured by wrapping them in markup
        // tags; other lines are written unchanged.
        if (line.starts_with("✓"))
            write("[green]" + line + "[/green]");
        else if (line.starts_with("✗"))
            write("[red]" + line + "[/red]");
        else
            write(line);
    }
    context_.shell.request_redraw();
}

void DeploymentProgressScreen::write(std::string line) {
    lines_.push_back(std::move(line));
    context_.shell.request_redraw();
}

void DeploymentProgressScreen::retry() {
    // The service runs one deployment at a time: a run still winding up ends first.
    if (run_task_) {
        retry_pending_ = true;
        cancelled_ = true;
        tasks_.cancel(*run_task_);
        return;
    }
    // Each new run starts with an empty log and zeroed progress, so the bar and the step text show
    // only the new attempt.
    lines_.clear();
    cancelled_ = false;
    last_line_.clear();
    step_text_.clear();
    current_step_ = total_steps_ = 0;
    start_run();
}

void DeploymentProgressScreen::cancel() {
    // With no live run, cancel quits the application; this is what the cancel button does after a
    // failure.
    if (!run_task_ || phase_ != Phase::Running) {
        context_.quit();
        return;
    }
    // The service is told to stop its installer before the task is cancelled, and cancelled_ keeps
    // on_run_ended from writing a second cancellation message.
    service_->cancel_deployment();
    cancelled_ = true;
    tasks_.cancel(*run_task_);
    step_text_ = _("部署已取消");
    write(_("部署已被用户取消"));
    set_phase(Phase::Failed);
}

Element DeploymentProgressScreen::Render() {
    const ui::Stylesheet& sheet = context_.shell.stylesheet();
    // Success always shows a full bar; otherwise the bar is current/total. For example, step 3 of
    // 8 gives 0.375, shown as 37%, and zero total steps gives 0.
    const float progress =
        phase_ == Phase::Succeeded
            ? 1.0F
            : (total_steps_ > 0 ? static_cast<float>(current_step_) / total_steps_ : 0.0F);
    // The cast truncates, so 99.9% shows as 99% until the phase is Succeeded.
    const std::string percent = std::to_string(static_cast<int>(progress * 100)) + "%";
    Element box =
        vbox({
            header_->Render(),
            text(""),
            hbox({sheet.lookup("progress_label").apply(text(_("部署进度:"))), text(" "),
                  sheet.lookup("step_label").apply(text(ui::sanitize_for_terminal(step_text_))) |
                      flex}),
            hbox({gauge(progress) | flex, text(" " + percent)}),
            sheet.lookup("deployment_log", {"deployment-log"}).apply(log_view_->Render()) | flex,
            hbox({finish_->Render(), text(" "), retry_->Render(), text(" "), reconfigure_->Render(),
                  text(" "), cancel_->Render(), filler()}),
        }) |
        borderEmpty;
    box = sheet.lookup("deployment-progress", {"init-box"}).apply(box);
    return vbox(
        {ui::centred_box(box, {.width_percent = 95, .max_width = 130, .height_percent = 95}) | flex,
         ui::render_footer({{"^q", _("退出")}}, init_footer_look(sheet))});
}

} // namespace zelto::app::init
