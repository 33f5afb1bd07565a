#pragma once

// The default-agent selector: an empty main screen with the agent selection dialog over it.
// Enter in the dialog records the highlighted entry and ends the application; Escape closes
// the dialog only, and Escape on the empty screen ends the application without a choice.

#include "app/dialogs/agent_list.hpp"
#include "app/shell/shell.hpp"

#include <optional>
#include <vector>

namespace zelto::app {

class AgentSelectorApp {
public:
    AgentSelectorApp(Shell& shell, std::vector<dialogs::AgentPair> agents,
                     dialogs::AgentPair current);

    // Sets up the main screen and its keys and opens the dialog; run() does it itself.
    void mount();
    // Drives the screens until the application ends; the chosen entry, if any.
    std::optional<dialogs::AgentPair> run();
    void action_quit();

    bool selection_made() const { return selection_made_; }
    const std::optional<dialogs::AgentPair>& chosen() const { return chosen_; }

private:
    static asio::awaitable<void> show_dialog(AgentSelectorApp* self);
    void on_chosen(dialogs::AgentPair agent);
    ftxui::Element render_main() const;

    Shell& shell_;
    std::vector<dialogs::AgentPair> agents_;
    dialogs::AgentPair current_;
    std::optional<dialogs::AgentPair> chosen_;
    bool selection_made_ = false;
    bool mounted_ = false;
};

} // namespace zelto::app
