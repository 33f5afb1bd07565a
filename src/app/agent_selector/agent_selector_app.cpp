/*
 * Runs the default-agent selector. mount installs an empty main screen, a key handler and a
 * coroutine that shows the selection dialog, and run drives the shell until it quits. A choice
 * goes from show_dialog to on_chosen, which stores it, sets selection_made_ and quits. Quitting
 * any other way leaves run returning nothing.
 */
#include "app/agent_selector/agent_selector_app.hpp"

#include "app/dialogs/agent_selection.hpp"
#include "i18n/manager.hpp"
#include "ui/footer.hpp"
#include "ui/keys.hpp"

#include <ftxui/component/component.hpp>
#include <ftxui/component/event.hpp>
#include <ftxui/dom/elements.hpp>

namespace zelto::app {

using namespace ftxui;
using i18n::_;

AgentSelectorApp::AgentSelectorApp(Shell& shell, std::vector<dialogs::AgentPair> agents,
                                   dialogs::AgentPair current)
    : shell_(shell)
    , agents_(std::move(agents))
    , current_(std::move(current)) {}

void AgentSelectorApp::mount() {
    // Guards against a second mount, including the one run() makes, so the screen, the key handler
    // and the dialog are installed only once.
    if (mounted_) return;
    mounted_ = true;
    shell_.set_main_screen(Renderer([this] { return render_main(); }));
    shell_.set_key_handler([this](const Event& event) {
        // Escape belongs to the dialog while it is open; Ctrl+C leaves from anywhere.
        if ((event == Event::Escape && shell_.on_main_screen()) || event == ui::CTRL_C) {
            action_quit();
            return true;
        }
        return false;
    });
    shell_.start(show_dialog(this));
}

std::optional<dialogs::AgentPair> AgentSelectorApp::run() {
    mount();
    shell_.run();
    return selection_made_ ? chosen_ : std::nullopt;
}

void AgentSelectorApp::action_quit() {
    shell_.quit();
}

asio::awaitable<void> AgentSelectorApp::show_dialog(AgentSelectorApp* self) {
    ui::ScreenStack* stack = &self->shell_.screens();
    auto make = [self, stack](Dismiss<dialogs::AgentPair> done) {
        return dialogs::AgentSelectionDialog(
            self->agents_, std::move(done), self->current_, [stack] { return stack->rows(); },
            self->shell_.stylesheet());
    };
    const std::optional<dialogs::AgentPair> chosen =
        co_await self->shell_.show<dialogs::AgentPair>(std::move(make));
    // A dismissed dialog gives nullopt and leaves the application running on the empty screen,
    // where Escape then quits without a choice.
    if (chosen) self->on_chosen(*chosen);
}

void AgentSelectorApp::on_chosen(dialogs::AgentPair agent) {
    chosen_ = std::move(agent);
    selection_made_ = true;
    action_quit();
}

// The footer names only Escape, since Enter and the other dialog keys belong to the dialog drawn
// over this screen.
Element AgentSelectorApp::render_main() const {
    const ui::Stylesheet& sheet = shell_.stylesheet();
    const ui::FooterLook look{sheet.lookup({}, {"footer"}), sheet.lookup({}, {"footer-key"}),
                              sheet.lookup({}, {"footer-description"})};
    Element container = sheet.lookup("main-container").apply(filler());
    return vbox({container | flex, ui::render_footer({{"esc", _("退出")}}, look)});
}

} // namespace zelto::app
