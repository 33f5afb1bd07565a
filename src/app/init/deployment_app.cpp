/*
 * Runs the init flow as a shell application. `mount` installs an empty main screen, the Ctrl+Q and
 * Ctrl+C keys and the terminate handler, then shows the mode screen. Quitting from any path goes
 * through `quit`, which stops a running deployment before the shell quits. `interrupt` is `quit`
 * that also records the interruption.
 */
#include "app/init/deployment_app.hpp"

#include "app/dialogs/common.hpp"
#include "app/init/mode_screen.hpp"
#include "i18n/manager.hpp"
#include "ui/keys.hpp"

#include <ftxui/component/component.hpp>
#include <ftxui/component/event.hpp>
#include <ftxui/dom/elements.hpp>

namespace zelto::app::init {

using i18n::_;

DeploymentApp::DeploymentApp(InitContext& context)
    : context_(context) {
    // Replacing the context's quit routes every screen's exit button through `quit`, so a running
    // deployment is stopped first.
    context_.quit = [this] { quit(); };
}

void DeploymentApp::mount() {
    // Calling `mount` a second time does nothing, so `run` can follow an explicit `mount`.
    if (mounted_) return;
    mounted_ = true;
    Shell& shell = context_.shell;
    shell.set_main_screen(ftxui::Renderer([] { return ftxui::filler(); }));
    shell.set_key_handler([this](const ftxui::Event& event) {
        if (event == ui::CTRL_Q) {
            if (context_.run->running) {
                // While a deployment runs, Ctrl+Q asks first; `asking_` stops repeated presses
                // from stacking confirm dialogs.
                if (!asking_) context_.shell.start(confirm_quit(this));
            } else {
                quit();
            }
            return true;
        }
        if (event == ui::CTRL_C) {
            interrupt();
            return true;
        }
        return false;
    });
    shell.set_terminate_handler([this] { interrupt(); });
    shell.start(show_modes(this));
}

void DeploymentApp::run() {
    mount();
    context_.shell.run();
}

void DeploymentApp::quit() {
    // `stop` is called only when a run is active and provides one.
    if (context_.run->running && context_.run->stop) context_.run->stop();
    context_.shell.quit();
}

void DeploymentApp::interrupt() {
    interrupted_ = true;
    quit();
}

asio::awaitable<void> DeploymentApp::show_modes(DeploymentApp* self) {
    InitContext* context = &self->context_;
    auto make = [context](Dismiss<bool> done) {
        return InitializationModeScreen(*context, std::move(done));
    };
    co_await self->context_.shell.show<bool>(std::move(make), ui::Placement::Full);
    // Closing the mode screen, with any result, ends the application.
    self->quit();
}

asio::awaitable<void> DeploymentApp::confirm_quit(DeploymentApp* self) {
    self->asking_ = true;
    const ui::Stylesheet* sheet = &self->context_.shell.stylesheet();
    auto make = [sheet](Dismiss<bool> done) {
        return dialogs::ConfirmDialog(
            {_("部署正在进行，退出将终止正在运行的部署。确定退出吗？"), _("退出")}, std::move(done),
            *sheet);
    };
    const std::optional<bool> confirmed = co_await self->context_.shell.show<bool>(std::move(make));
    self->asking_ = false;
    // A dialog dismissed without an answer gives nothing, which counts as no.
    if (confirmed.value_or(false)) self->quit();
}

} // namespace zelto::app::init
