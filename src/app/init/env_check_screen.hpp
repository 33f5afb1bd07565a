#pragma once

// The checks before a deployment: the supported distribution and password-less sudo, run one
// after the other when the screen opens. Only when both pass can the user go on to the
// deployment's configuration.

#include "app/init/init_context.hpp"
#include "app/shell/screen_tasks.hpp"
#include "services/deployment/service.hpp"
#include "ui/button.hpp"

#include <ftxui/component/component_base.hpp>
#include <map>
#include <memory>
#include <string>

namespace zelto::app::init {

class EnvironmentCheck : public ftxui::ComponentBase,
                         public std::enable_shared_from_this<EnvironmentCheck> {
public:
    static std::shared_ptr<EnvironmentCheck> make(InitContext& context, Dismiss<bool> done);
    EnvironmentCheck(InitContext& context, Dismiss<bool> done);

    const std::map<std::string, bool>& results() const { return results_; }
    bool can_continue() const { return continue_->enabled(); }

    ftxui::Element Render() override;
    bool OnEvent(ftxui::Event event) override;
    bool Focusable() const override { return true; }

private:
    struct Row {
        std::string status;      // markup
        std::string description; // markup
    };

    static asio::awaitable<void> run_checks(std::shared_ptr<EnvironmentCheck> self);
    static asio::awaitable<void> open_configuration(std::shared_ptr<EnvironmentCheck> self);

    InitContext& context_;
    Dismiss<bool> done_;
    ScreenTasks tasks_;
    log::Logger logger_;
    std::unique_ptr<services::deployment::DeploymentService> service_;
    std::map<std::string, bool> results_;
    Row os_;
    Row sudo_;

    ftxui::Component header_;
    std::shared_ptr<ui::Button> continue_;
    ftxui::Component back_;
    ftxui::Component exit_;
};

ftxui::Component EnvironmentCheckScreen(InitContext& context, Dismiss<bool> done);

} // namespace zelto::app::init
