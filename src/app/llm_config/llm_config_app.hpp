#pragma once

// The model administration tool as a full-screen application: it shows the model list
// screen at once and ends when that screen closes, keeping the screen's result.

#include "app/shell/shell.hpp"
#include "config/manager.hpp"

namespace zelto::app::llm_config {

class LLMConfigApp {
public:
    static constexpr const char* TITLE = "LLM Configurator";

    LLMConfigApp(Shell& shell, config::ConfigManager& config);

    // Sets up the main screen and opens the list; run() does it itself.
    void mount();
    // Drives the screens until the application ends.
    void run();

    // Whether a model was saved or deleted.
    bool config_result() const { return config_result_; }
    // Ended by an interrupt (Ctrl+C or a signal) rather than by the list screen.
    bool interrupted() const { return interrupted_; }

private:
    static asio::awaitable<void> show_list(LLMConfigApp* self);
    void interrupt();

    Shell& shell_;
    config::ConfigManager& config_;
    bool config_result_ = false;
    bool interrupted_ = false;
    bool mounted_ = false;
};

} // namespace zelto::app::llm_config
