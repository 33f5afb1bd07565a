/*
 * Runs the model list screen as the whole application: mount puts an empty main screen in place,
 * routes Ctrl+C and the terminate signal to interrupt, and starts the list coroutine; run then
 * drives the shell until that coroutine or an interrupt quits it.
 */
#include "app/llm_config/llm_config_app.hpp"

#include "app/llm_config/model_list_screen.hpp"
#include "ui/keys.hpp"

#include <ftxui/component/component.hpp>
#include <ftxui/component/event.hpp>
#include <ftxui/dom/elements.hpp>

namespace zelto::app::llm_config {

LLMConfigApp::LLMConfigApp(Shell& shell, config::ConfigManager& config)
    : shell_(shell)
    , config_(config) {}

void LLMConfigApp::mount() {
    if (mounted_) return;
    mounted_ = true;
    // An empty placeholder; the list is shown over it in full placement by show_list.
    shell_.set_main_screen(ftxui::Renderer([] { return ftxui::filler(); }));
    shell_.set_key_handler([this](const ftxui::Event& event) {
        if (event != ui::CTRL_C) return false;
        interrupt();
        return true;
    });
    shell_.set_terminate_handler([this] { interrupt(); });
    // show_list keeps a raw pointer to this object, so the application must outlive the shell's
    // run.
    shell_.start(show_list(this));
}

void LLMConfigApp::run() {
    mount();
    shell_.run();
}

void LLMConfigApp::interrupt() {
    interrupted_ = true;
    shell_.quit();
}

asio::awaitable<void> LLMConfigApp::show_list(LLMConfigApp* self) {
    Shell* shell = &self->shell_;
    config::ConfigManager* config = &self->config_;
    auto make = [shell, config](Dismiss<bool> done) {
        return LLMConfigScreen::make(*shell, *config, std::move(done));
    };
    const std::optional<bool> changed =
        co_await self->shell_.show<bool>(std::move(make), ui::Placement::Full);
    // A list closed without a value counts as no change.
    self->config_result_ = changed.value_or(false);
    self->shell_.quit();
}

} // namespace zelto::app::llm_config
