#pragma once

// The settings screen: the backend and its connection (address, key and, for the
// OpenAI-compatible backend, the model), and whether questions carry what recent commands
// showed. Every change is checked against the live endpoint one
// second after the last keystroke; only a configuration that passed can be saved.
//
// At most one check runs at a time: a newer change cancels the wait and the running check, and
// a generation number lets only the newest change start one.

#include "app/shell/endpoint_checks.hpp"
#include "app/shell/screen_tasks.hpp"
#include "app/shell/shell.hpp"
#include "backend/base.hpp"
#include "config/manager.hpp"
#include "log/manager.hpp"
#include "runtime/clock.hpp"
#include "runtime/task_set.hpp"
#include "ui/button.hpp"

#include <ftxui/component/component_base.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zelto::app {

// What was typed on a settings screen that closed without saving, for the next one the
// start-up check opens: a failed check never throws away what the user typed.
struct SettingsDraft {
    std::optional<config::Backend> backend;
    std::string url;
    std::string key;
    std::string model;
    bool share_output = true;
};

struct SettingsOptions {
    EndpointChecks checks;
    // The debounce's time source; the steady clock when null.
    std::shared_ptr<runtime::Clock> clock;
    // Called after a save that changed the backend, its address or key, or the model.
    std::function<void()> refresh_client;
    // When set, the fields start from it if it holds anything, and it follows every change
    // until a save empties it.
    std::shared_ptr<SettingsDraft> draft;
    // Opened because no working configuration exists yet: closing it checks again, and the
    // screen says that Ctrl+Q is the way out.
    bool required = false;
};

class SettingsScreen : public ftxui::ComponentBase,
                       public std::enable_shared_from_this<SettingsScreen> {
public:
    static constexpr std::chrono::seconds DEBOUNCE{1};
    static constexpr std::chrono::seconds CHAT_MODEL_TIMEOUT{10};

    // Completes with true after a save, false when left without saving. `client` is the
    // application's client, handed on to the user dialog.
    static std::shared_ptr<SettingsScreen> make(Shell& shell, config::ConfigManager& config,
                                                std::shared_ptr<backend::LLMClientBase> client,
                                                SettingsOptions options, Dismiss<bool> done);

    SettingsScreen(Shell& shell, config::ConfigManager& config,
                   std::shared_ptr<backend::LLMClientBase> client, SettingsOptions options,
                   Dismiss<bool> done);

    config::Backend backend() const { return backend_; }
    bool is_validated() const { return is_validated_; }
    // A wait or a check is under way.
    bool checking() const { return state_ == State::Waiting || state_ == State::Checking; }
    const std::string& validation_message() const { return validation_message_; }

    void toggle_backend();
    void save_settings();
    void cancel_settings();
    void open_user_config();

    ftxui::Element Render() override;
    bool OnEvent(ftxui::Event event) override;
    bool Focusable() const override { return true; }

private:
    enum class State { Idle, Waiting, Checking, Passed, Failed };

    void mount();
    void build_form();
    void load_fields();
    void keep_draft();
    void on_config_changed();
    void schedule_validation();
    void finish_validation(bool valid, std::string message);
    void close(bool saved);
    ftxui::Element render_status() const;
    bool choose_model(bool next);
    std::string model_list_text() const;

    static asio::awaitable<void> wait_then_validate(std::shared_ptr<SettingsScreen> self,
                                                    std::uint64_t generation);
    static asio::awaitable<void> validate_configuration(std::shared_ptr<SettingsScreen> self);
    static asio::awaitable<void> show_user_config(std::shared_ptr<SettingsScreen> self);

    Shell& shell_;
    config::ConfigManager& config_;
    std::shared_ptr<backend::LLMClientBase> client_;
    SettingsOptions options_;
    Dismiss<bool> done_;
    ScreenTasks tasks_;
    log::Logger logger_;

    config::Backend backend_;
    std::string base_url_;
    std::string api_key_;
    std::string model_;
    std::string selected_model_;
    // Questions carry the output of the commands run since the previous one.
    bool share_output_ = true;
    // What the OpenAI-compatible endpoint listed at the last check.
    std::vector<std::string> models_;
    int label_width_ = 0;

    State state_ = State::Idle;
    bool is_validated_ = false;
    std::string validation_message_;
    // The last check logged in without a key and filled in the one it got.
    bool key_from_login_ = false;
    std::uint64_t generation_ = 0;
    std::optional<runtime::TaskSet::TaskId> wait_task_;
    std::optional<runtime::TaskSet::TaskId> validation_task_;
    bool closed_ = false;
    // What the file held before a save that failed to write it.
    struct Stored {
        config::Backend backend;
        std::string url, key, model;
        bool share_output = true;
    };
    std::optional<Stored> unsaved_;

    std::shared_ptr<ui::Button> backend_button_;
    std::shared_ptr<ui::Button> user_button_;
    std::shared_ptr<ui::Button> save_button_;
    std::shared_ptr<ui::Button> cancel_button_;
    // One address field per backend, each with an example address of its own.
    ftxui::Component url_field_;
    ftxui::Component framework_url_field_;
    ftxui::Component key_field_;
    ftxui::Component model_field_;
    ftxui::Component share_box_;
    ftxui::Component form_;
};

} // namespace zelto::app
