#pragma once

// Connecting the user to a framework server that exists: its address and access token,
// checked against the server one second after the last change, and saved (to the user's file
// and, for the superuser, to the machine-wide template without the token) once a check passed.

#include "app/init/init_context.hpp"
#include "app/init/common.hpp"
#include "ui/button.hpp"

#include <ftxui/component/component_base.hpp>
#include <memory>
#include <string>

namespace zelto::app::init {

class ConnectScreen : public ftxui::ComponentBase,
                      public std::enable_shared_from_this<ConnectScreen> {
public:
    ConnectScreen(InitContext& context, Dismiss<bool> done);
    // The screen, checking at once what it brought back from an earlier visit.
    static std::shared_ptr<ConnectScreen> make(InitContext& context, Dismiss<bool> done);

    bool is_validated() const { return is_validated_; }
    const std::string& status() const { return status_; }
    bool validation_pending() const { return validation_.pending(); }
    void save();

    ftxui::Element Render() override;
    bool OnEvent(ftxui::Event event) override;
    bool Focusable() const override { return true; }

private:
    void on_change();
    void set_status(std::string markup, bool validated);
    static asio::awaitable<void> validate(std::shared_ptr<ConnectScreen> self);

    InitContext& context_;
    Dismiss<bool> done_;
    ScreenTasks tasks_;
    DelayedValidation validation_;
    log::Logger logger_;

    std::string url_;
    std::string token_;
    std::string status_;
    bool is_validated_ = false;

    ftxui::Component header_;
    ftxui::Component url_field_;
    ftxui::Component token_field_;
    std::shared_ptr<ui::Button> connect_;
    ftxui::Component back_;
    ftxui::Component exit_;
};

ftxui::Component ConnectExistingServiceScreen(InitContext& context, Dismiss<bool> done);

} // namespace zelto::app::init
