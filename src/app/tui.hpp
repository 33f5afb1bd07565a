#pragma once

// The full-screen terminal application: a header, the output area, the input line and a
// footer of key bindings. Each submitted line becomes one background request whose stream
// is rendered into the output area while it arrives (see stream_state.hpp for the rules);
// Ctrl+C cancels it, or copies the focused block when nothing runs.
//
// Everything runs on the io_context handed in, on one thread.

#include "app/output_blocks.hpp"
#include "app/stream_state.hpp"
#include "backend/base.hpp"
#include "config/manager.hpp"
#include "platform/paths.hpp"
#include "runtime/task_set.hpp"
#include "ui/ui_loop.hpp"
#include "services/command_processor.hpp"
#include "ui/input_line.hpp"
#include "ui/screen_stack.hpp"
#include "ui/scroll_view.hpp"
#include "ui/stylesheet.hpp"
#include "ui/toast.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <spdlog/logger.h>
#include <string>

namespace zelto::app {

namespace asio = boost::asio;

using ClientFactory = std::function<std::shared_ptr<backend::LLMClientBase>(
    config::ConfigManager&, asio::any_io_executor)>;

struct TerminalOptions {
    platform::EnvLookup env = platform::env;
    // How command lines are looked up and run.
    services::CommandOptions commands;
    // Builds the chat client; BackendFactory when empty.
    ClientFactory make_client;
    // Runs a program on the terminal once the interface is gone and waits for it (Ctrl+Z);
    // posix_spawn when empty.
    std::function<void(const std::filesystem::path& program)> run_on_terminal;
    // Puts text on the user's clipboard; OSC 52 on the terminal when empty.
    std::function<void(std::string_view)> copy_to_clipboard;
    // Loaded from the installed stylesheet when null.
    std::shared_ptr<const ui::Stylesheet> stylesheet;
};

// The no-agent choice.
inline constexpr std::string_view NO_AGENT_NAME = "智能问答";

class IntelligentTerminal : public RenderHost {
public:
    explicit IntelligentTerminal(asio::io_context& io, TerminalOptions options = {});
    ~IntelligentTerminal() override;
    IntelligentTerminal(const IntelligentTerminal&) = delete;
    IntelligentTerminal& operator=(const IntelligentTerminal&) = delete;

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

    // What the user sees and drives (also for tests).
    ftxui::Component root() const { return root_; }
    ui::ScreenStack& screens() { return *stack_; }
    ui::ScrollView& output() { return *output_; }
    ui::InputLine& input() { return *input_; }
    ui::Toasts& toasts() { return toasts_; }
    bool processing() const { return processing_; }
    bool has_conversation() const { return has_conversation_; }
    bool exited() const { return exited_; }
    bool input_focused() const { return input_focused_; }
    config::ConfigManager& config_manager() { return config_manager_; }
    const StreamRenderer& renderer() const { return renderer_; }
    std::size_t background_task_count() const { return background_tasks_.size(); }
    // The program Ctrl+Z hands the terminal to, once found.
    const std::optional<std::filesystem::path>& handover_program() const { return handover_; }

    // RenderHost
    bool ui_running() const override;
    RenderGeneration render_generation() const override { return renderer_.render_generation(); }
    void report_markdown_render_duration(Seconds duration) override;
    void request_redraw() override;
    asio::any_io_executor executor() override { return io_.get_executor(); }

private:
    class MainScreen;
    struct StreamRun;

    bool is_in_main_interface() const { return stack_->depth() == 1; }
    void focus_current_input_widget();
    void start_task(asio::awaitable<void> task, bool request);
    void task_done(const runtime::TaskResult& result, bool request);
    void display_error_in_ui(const std::exception_ptr& error);
    void append_plain(std::string text, bool command_line = false);
    void scroll_to_end_now();
    bool handle_key(const ftxui::Event& event);
    ftxui::Element render_main();

    asio::awaitable<void> process_command_task(std::string line);
    asio::awaitable<bool> handle_command_stream(std::string line);
    asio::awaitable<void> on_stream_chunk(StreamRun& run, std::string text, bool is_llm_output);
    void arm_flush_timer(StreamRun& run, TimePoint at);
    void apply(const std::vector<Action>& actions);
    void apply_scroll(const ScrollToEnd& scroll);
    void cancel_pending_output_renders();
    void reset_mcp_state();
    std::shared_ptr<OutputBlock> block(BlockId id) const;
    asio::awaitable<void> cancel_llm_request(std::shared_ptr<backend::LLMClientBase> client);
    asio::awaitable<void> cleanup_llm_client(std::shared_ptr<backend::LLMClientBase> client);
    asio::awaitable<void> ensure_tessal_user_info(std::shared_ptr<backend::LLMClientBase> client);
    std::shared_ptr<backend::LLMClientBase> make_client();

    asio::io_context& io_;
    TerminalOptions options_;
    std::shared_ptr<const ui::Stylesheet> sheet_;
    std::string title_;
    std::string subtitle_;
    config::ConfigManager config_manager_;
    std::shared_ptr<spdlog::logger> logger_;
    runtime::TaskSet background_tasks_;
    std::optional<runtime::TaskSet::TaskId> cleanup_task_;
    std::shared_ptr<backend::LLMClientBase> llm_client_;
    std::pair<std::string, std::string> current_agent_;
    StreamRenderer renderer_;
    std::map<BlockId, std::shared_ptr<OutputBlock>> blocks_;
    asio::steady_timer scroll_timer_;
    StreamRun* active_stream_ = nullptr;

    bool processing_ = false;
    bool has_conversation_ = false;
    bool exited_ = false;
    bool input_focused_ = true;
    std::optional<std::filesystem::path> handover_;

    std::shared_ptr<ui::ScrollView> output_;
    std::shared_ptr<ui::InputLine> input_;
    std::shared_ptr<LogoBlock> logo_;
    std::shared_ptr<ui::ScreenStack> stack_;
    ftxui::Component root_;
    ui::Toasts toasts_;
    ui::UiLoop* ui_loop_ = nullptr;
};

} // namespace zelto::app
