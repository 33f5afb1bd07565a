#pragma once

// The chat screen of the terminal application, on the application shell: a header, the
// output area, the input area and a footer of key bindings. Each submitted line becomes one
// background request whose stream is rendered into the output area while it arrives (see
// stream_view.hpp); Ctrl+C cancels it, or copies the focused block when nothing runs.

#include "app/chat/busy_indicator.hpp"
#include "app/chat/client_access.hpp"
#include "app/dialogs/agent_list.hpp"
#include "app/shell/endpoint_checks.hpp"
#include "app/chat/mcp_exchange.hpp"
#include "app/chat/output_blocks.hpp"
#include "app/shell/shell.hpp"
#include "app/chat/stream_view.hpp"
#include "app/chat/chat_layout.hpp"
#include "config/manager.hpp"
#include "runtime/command_runner.hpp"
#include "runtime/clock.hpp"
#include "services/command_processor.hpp"
#include "ui/input_history.hpp"
#include "ui/input_line.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace zelto::app {

struct SettingsDraft;

struct TerminalOptions {
    // How command lines are looked up and run.
    services::CommandOptions commands;
    // Builds the chat client; BackendFactory when empty.
    ClientFactory make_client;
    // Runs the program Ctrl+Z hands the terminal to, once the interface is gone; the real
    // runner when null.
    std::shared_ptr<runtime::CommandRunner> runner;
    // Puts text on the user's clipboard; OSC 52 on the terminal when empty.
    std::function<void(std::string_view)> copy_to_clipboard;
    // The live checks of the settings screen and of the start-up check; the validators' when
    // empty.
    EndpointChecks checks;
    // The time source of the settings screen's debounce; the steady clock when null.
    std::shared_ptr<runtime::Clock> clock;
    // Where the input history is kept; the user's state directory when empty.
    std::filesystem::path history_file;
    // The user's configuration as the program opened it; read from the user's file when empty.
    std::optional<config::ConfigManager> config;
};

class IntelligentTerminal {
public:
    IntelligentTerminal(Shell& shell, TerminalOptions options = {});
    ~IntelligentTerminal();
    IntelligentTerminal(const IntelligentTerminal&) = delete;
    IntelligentTerminal& operator=(const IntelligentTerminal&) = delete;

    // Starts the start-up check of the stored backend: while it fails, a notification and
    // the settings screen come back until it passes. run() calls it.
    void on_mount();
    // Shows the interface until exit(); then gives the client's clean-up a moment and runs
    // the program handed over by Ctrl+Z, if any.
    void run();

    // The chat client, made on first use.
    std::shared_ptr<backend::LLMClientBase> get_llm_client();
    // A new client after the connection settings changed; an OpenAI-compatible
    // conversation carries over.
    void refresh_llm_client();
    // Cancels the application's tasks, starts the client's clean-up, ends the loop.
    void exit();

    void handle_input(const std::string& value);
    void action_request_quit();
    void action_settings();
    void action_reset_conversation();
    void action_choose_agent();
    void action_cancel();
    void action_opencode();
    void action_toggle_focus();

    // The input area shows `widget` in place of the input line, with the focus, until
    // restore_input_line().
    void replace_input_area(ftxui::Component widget);
    void restore_input_line();

    // What the user sees and drives (also for tests).
    ftxui::Component root() const { return shell_.root(); }
    ui::ScreenStack& screens() { return shell_.screens(); }
    ui::ScrollView& output() { return *output_; }
    ui::InputLine& input() { return *input_; }
    ui::Toasts& toasts() { return shell_.toasts(); }
    bool processing() const { return processing_; }
    bool has_conversation() const { return has_conversation_; }
    bool exited() const { return exited_; }
    bool input_focused() const { return layout_->input_focused(); }
    config::ConfigManager& config_manager() { return config_manager_; }
    const StreamRenderer& renderer() const { return stream_.renderer(); }
    const dialogs::AgentPair& current_agent() const { return current_agent_; }
    // The agent dialog's choice (Enter).
    void on_agent_selected(const dialogs::AgentPair& agent);
    // Which widget the input area holds while the framework waits for the user.
    MCPMode mcp_mode() const { return mcp_->mode(); }
    // The program Ctrl+Z hands the terminal to, once found.
    const std::optional<std::filesystem::path>& handover_program() const { return handover_; }

private:
    void focus_current_input_widget();
    // Starts one of the chat's own tasks: Ctrl+C cancels these.
    void start_task(asio::awaitable<void> task, bool request);
    // What the busy line says runs for a submitted line (or an answer, when empty).
    std::string busy_label(const std::string& line);
    void display_error_in_ui(const std::exception_ptr& error);
    void append_plain(std::string text, bool command_line = false);
    void remember(const std::string& typed, const std::string& line);
    bool handle_key(const ftxui::Event& event);
    // Suggested commands (answer_commands.cpp): Alt+N and Ctrl+E take one into the input
    // line; false when the key is not theirs.
    bool handle_command_key(const ftxui::Event& event);
    void take_command(const std::string& command);
    // The commands of the latest answer; their count, for the footer of every frame.
    std::vector<std::string> suggested_commands();
    std::size_t suggested_command_count();
    // Which lines of a code block without a language read as commands.
    ui::md::CommandLineTest command_line_test();

    asio::awaitable<void> process_command_task(std::string line);
    asio::awaitable<StreamOutcome> handle_command_stream(std::string line);
    asio::awaitable<void> confirm_quit();
    asio::awaitable<void> show_backend_required();
    asio::awaitable<void> cancel_llm_request(std::shared_ptr<backend::LLMClientBase> client);
    asio::awaitable<void> cleanup_llm_client(std::shared_ptr<backend::LLMClientBase> client);
    asio::awaitable<void> hand_over_terminal(std::filesystem::path program);
    asio::awaitable<void> ensure_tessal_user_info(std::shared_ptr<backend::LLMClientBase> client);

    // Start-up check and the settings-fix loop (startup.cpp).
    asio::awaitable<void> validate_and_setup_configuration();
    asio::awaitable<bool> validate_backend_configuration(config::Backend backend);
    void show_config_validation_notification();
    asio::awaitable<void> show_settings_for_config_fix();
    // `draft` carries what was typed from one opening to the next.
    asio::awaitable<void> open_settings(std::shared_ptr<SettingsDraft> draft = nullptr);
    void sync_client_token_state();
    asio::awaitable<void> setup_agent_after_validation();
    asio::awaitable<void> update_agent_name_from_list();
    asio::awaitable<void> show_agent_selection();
    std::shared_ptr<backend::LLMClientBase> client_or_null();

    Shell& shell_;
    TerminalOptions options_;
    std::string title_;
    std::string subtitle_;
    std::string header_subtitle() const;
    // Ctrl+C cancels what runs, else clears a typed line, else copies the marked block.
    enum class CtrlC { cancel, clear, copy };
    CtrlC ctrl_c_action();
    void label_command_output(std::size_t first_block, const std::string& line);
    std::vector<ui::KeyBinding> current_bindings();
    config::ConfigManager config_manager_;
    std::shared_ptr<spdlog::logger> logger_;
    ChatClientAccess clients_;
    dialogs::AgentPair current_agent_;
    std::set<runtime::TaskSet::TaskId> own_tasks_;
    // Completions of tasks that outlived the program (their shutdown timed out) find it gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::optional<runtime::TaskSet::TaskId> cleanup_task_;

    bool processing_ = false;
    bool has_conversation_ = false;
    bool exited_ = false;
    bool exit_dialog_open_ = false;
    std::optional<std::filesystem::path> handover_;

    ui::InputHistory history_;
    bool history_refused_ = false; // the user was told that the history is not saved
    std::shared_ptr<ui::ScrollView> output_;
    std::shared_ptr<ui::InputLine> input_;
    std::shared_ptr<LogoBlock> logo_;
    std::shared_ptr<ChatLayout> layout_;
    StreamView stream_;
    std::shared_ptr<MCPExchange> mcp_;
    BusyIndicator busy_;
    // What the commands since the last question showed, for the next question.
    std::shared_ptr<services::CommandContext> command_context_ =
        std::make_shared<services::CommandContext>();
};

} // namespace zelto::app
