/*
 * Wires the chat screen onto the shell. The constructor builds the client access, output view,
 * stream view, input line, layout and MCP exchange, then gives the shell its key, error, suspend
 * and terminate handlers. A submitted line goes through handle_input, process_command_task and
 * handle_command_stream, which streams the answer into the output. Meanwhile processing_ and the
 * busy line are on, and start_task's completion turns them off for requests. exit() stops the
 * stream, cancels the tasks and starts the client's clean-up; run() waits briefly for it, then
 * hands the terminal to a program chosen by Ctrl+Z.
 */
#include "app/chat/chat_screen.hpp"

#include "app/chat/clipboard.hpp"
#include "app/dialogs/common.hpp"
#include "app/shell/error_text.hpp"
#include "app/chat/chat_header.hpp"
#include "backend/tessal/client.hpp"
#include "i18n/manager.hpp"
#include "log/manager.hpp"
#include "platform/files.hpp"
#include "platform/text.hpp"
#include "platform/version.hpp"
#include "ui/keys.hpp"
#include "ui/sanitize.hpp"
#include "ui/ui_loop.hpp"

#include <boost/asio/co_spawn.hpp>
#include <filesystem>
#include <utility>
#include <ftxui/component/event.hpp>

namespace zelto::app {

using namespace ftxui;
using i18n::_;
namespace fs = std::filesystem;

namespace {

// How long run() keeps turning the io_context after exit() so the client's close can finish before
// the remaining tasks are ended.
constexpr std::chrono::milliseconds CLEANUP_GRACE{2000};

// Awaits `operation`, then logs `done`, or `failed` with the error; a cancellation is no error.
asio::awaitable<void> logged(asio::awaitable<void> operation, log::Logger logger,
                             std::string_view done, std::string_view failed) {
    // The exception is only logged, never rethrown here, so the awaiting task ends normally
    // whether the operation failed or was cancelled.
    std::exception_ptr error;
    try {
        co_await std::move(operation);
        logger->info("{}", done);
    } catch (...) {
        error = std::current_exception();
    }
    if (error && !runtime::is_cancellation(error)) log::log_exception(logger, failed, error);
}

} // namespace

// config_manager_ moves the configuration out of options_.config, so options_ must come first in
// declaration order. clients_ refers to config_manager_ and stream_ to output_, and both are
// declared after what they use.
IntelligentTerminal::IntelligentTerminal(Shell& shell, TerminalOptions options)
    : shell_(shell)
    , options_(std::move(options))
    , title_(_("Zelto Assistant"))
    , subtitle_(_("Intelligent CLI Assistant {version}", {{"version", VERSION}}))
    , config_manager_(options_.config ? std::move(*options_.config) : config::ConfigManager())
    , logger_(log::get_logger("app.tui"))
    , clients_(config_manager_, shell.executor(), options_.make_client)
    , output_(std::make_shared<ui::ScrollView>(_("↓ new output"),
                                               shell.stylesheet().lookup({}, {"new-output"})))
    , stream_(shell, output_)
    , busy_(shell.executor(), [&shell] { shell.request_redraw(); }) {
    const ui::Stylesheet& sheet = shell_.stylesheet();
    // A stored default agent has no name until the server's list gives it one.
    const std::string& default_app = config_manager_.get_default_app();
    // An empty stored value means no agent; otherwise the id is shown as the name for now.
    current_agent_ =
        default_app.empty() ? dialogs::no_agent() : dialogs::AgentPair{default_app, default_app};
    if (!options_.commands.directory) {
        // Command lines start where the program was started; `cd` moves them on.
        std::error_code error;
        const fs::path home = platform::home_dir(shell_.env());
        fs::path here = fs::current_path(error);
        // If the current directory can't be read, command lines start in the home directory
        // instead.
        if (error) here = home;
        // home is kept beside the start directory so header_subtitle can shorten paths against it.
        options_.commands.directory = std::make_shared<services::WorkingDirectory>(
            services::WorkingDirectory{here, {}, home});
    }
    // If either check is missing, both are replaced by the live ones, so a partly filled set from
    // the options is discarded.
    if (!options_.checks.chat_model || !options_.checks.framework)
        options_.checks = live_endpoint_checks(shell_.executor(), shell_.env());
    if (options_.history_file.empty())
        options_.history_file =
            ui::history_path(shell_.env()("XDG_STATE_HOME"), platform::home_dir(shell_.env()));
    // history_ must be filled before input_ is built, because the input line keeps a pointer to
    // it. history_ is declared before input_ and so outlives it.
    history_ = ui::InputHistory(ui::load_history(options_.history_file));

    input_ = std::make_shared<ui::InputLine>(ui::InputLineOptions{
        .id = "command-input",
        .placeholder = _("Enter command or question..."),
        .multiline = true,
        .on_submit = [this](const std::string& value) { handle_input(value); },
        .history = &history_,
        .style = sheet.lookup("command-input"),
    });
    // Tells the stream view which lines of code blocks without a language count as commands.
    stream_.number_commands(command_line_test());
    logo_ = std::make_shared<LogoBlock>(ui::supports_true_colour(shell_.env()), sheet);
    // The logo is the output's only block until the first line is submitted; handle_input removes
    // it and a reset puts it back.
    output_->append(logo_);

    // The titles callback is asked on each drawing, so a change of directory or agent shows
    // without rebuilding the header.
    auto header = QZHeader({.id = "",
                            .classes = {},
                            .titles = [this]() -> std::optional<HeaderText> {
                                return HeaderText{title_, header_subtitle()};
                            },
                            .stylesheet = shell_.stylesheet_ptr()});
    // bindings stays empty because current_bindings is always set here and the layout prefers it.
    layout_ = std::make_shared<ChatLayout>(
        ChatLayoutParts{.header = header,
                        .output = output_,
                        .input_line = input_,
                        .toasts = &shell_.toasts(),
                        .busy_text = [this] { return busy_.text(); },
                        .bindings = {},
                        .current_bindings = [this] { return current_bindings(); }},
        sheet);
    shell_.set_main_screen(layout_);
    shell_.set_key_handler([this](const Event& event) { return handle_key(event); });
    shell_.set_error_handler(
        [this](const std::exception_ptr& error) { display_error_in_ui(error); });
    // The suspend key does not suspend: it hands the terminal over to another program.
    shell_.set_suspend_handler([this] { action_opencode(); });
    shell_.set_terminate_handler([this] { exit(); });

    // The hooks reach this screen's state without MCPExchange knowing its type. start_answer does
    // what handle_input does: it sets processing_ and the busy line, and starts a request task
    // whose end clears them.
    mcp_ = std::make_shared<MCPExchange>(
        shell_, stream_,
        MCPExchangeHooks{
            .current_client = [this] { return clients_.current(); },
            .get_llm_client = [this] { return get_llm_client(); },
            .processing = [this] { return processing_; },
            .start_answer =
                [this](asio::awaitable<void> task) {
                    processing_ = true;
                    busy_.start(busy_label({}));
                    start_task(std::move(task), true);
                },
            .replace_input_area = [this](Component widget) { replace_input_area(widget); },
            .restore_input_line = [this] { restore_input_line(); },
            .append_plain = [this](std::string text) { append_plain(std::move(text)); },
            .now =
                [this] {
                    // A clock given in the options replaces the steady clock, e.g. for tests.
                    return options_.clock ? options_.clock->now()
                                          : std::chrono::steady_clock::now();
                },
        });
}

IntelligentTerminal::~IntelligentTerminal() {
    // The coroutines of the program refer to it: they end, frames and all, while it stands.
    // A command that ignores SIGTERM takes the longest: its SIGKILL comes after term_grace.
    shell_.end_tasks(options_.commands.term_grace + options_.commands.kill_grace +
                     std::chrono::seconds(1));
    *alive_ = false;
}

void IntelligentTerminal::on_mount() {
    // The start-up check runs as a shell task, so the interface is up while it works.
    shell_.start(validate_and_setup_configuration());
}

void IntelligentTerminal::run() {
    focus_current_input_widget();
    on_mount();
    shell_.run();
    // The terminal went away without exit(): clean up all the same.
    exit();

    // Give the client's clean-up its moment, then end whatever is left.
    asio::io_context& io = shell_.io();
    // cleanup_task_ is reset by its completion, so the loop stops as soon as the close ends or
    // after 2 s at most.
    const auto deadline = Clock::now() + CLEANUP_GRACE;
    while (cleanup_task_ && Clock::now() < deadline)
        io.run_one_for(deadline - Clock::now());
    // Whatever still runs then gets 200 ms before it is ended.
    shell_.end_tasks(std::chrono::milliseconds(200));

    // handover_ is set only by action_opencode.
    if (handover_) {
        bool done = false;
        // The handover runs on the same io_context after the interface has quit. Its completion
        // sets done, and the loop runs one handler at a time until then.
        asio::co_spawn(io, hand_over_terminal(*handover_),
                       [&done](std::exception_ptr) { done = true; });
        // A stopped io_context would return from run_one at once; restart lets it run again.
        if (io.stopped()) io.restart();
        while (!done)
            io.run_one();
    }
}

// The interface is gone and the terminal restored: the program has it until it ends.
asio::awaitable<void> IntelligentTerminal::hand_over_terminal(std::filesystem::path program) {
    auto runner = options_.runner ? options_.runner : std::make_shared<runtime::ProcessRunner>();
    runtime::Command command;
    // The program gets "." as its only argument, i.e. the current directory.
    command.argv = {program.string(), "."};
    try {
        // The exit status is only logged, and a failure to start is logged too; neither reaches
        // the caller.
        const int status = co_await runner->run_on_terminal(std::move(command));
        logger_->info("OpenCode 已退出，退出码: {}", status);
    } catch (const std::exception& e) {
        log::log_exception(logger_, "启动 OpenCode 失败", e);
    }
}

// ---- the chat client ------------------------------------------------------------------------

std::shared_ptr<backend::LLMClientBase> IntelligentTerminal::get_llm_client() {
    // clients_.get makes the client on first use. A framework client gets the chosen agent only
    // when it differs from its current one. The MCP handler is installed on every call.
    auto client = clients_.get();
    const std::string& agent = current_agent_.first;
    if (auto* tessal = ChatClientAccess::framework(client))
        if (!agent.empty() && agent != tessal->current_agent_id()) tessal->set_current_agent(agent);
    mcp_->install_handler(client);
    return client;
}

void IntelligentTerminal::refresh_llm_client() {
    // Unlike get_llm_client, the agent is set unconditionally. The user info is fetched in a plain
    // shell task, not one of own_tasks_, so Ctrl+C does not cancel it.
    auto client = clients_.renew();
    if (auto* tessal = ChatClientAccess::framework(client)) {
        if (!current_agent_.first.empty()) tessal->set_current_agent(current_agent_.first);
        mcp_->install_handler(client);
        shell_.tasks().start(ensure_tessal_user_info(client));
    }
}

asio::awaitable<void>
IntelligentTerminal::ensure_tessal_user_info(std::shared_ptr<backend::LLMClientBase> client) {
    auto* tessal = ChatClientAccess::framework(client);
    // Clients other than the framework's have no user info to load.
    if (!tessal) co_return;
    std::exception_ptr error;
    try {
        // A failed load only logs a warning; the stored key is kept.
        if (!co_await tessal->ensure_user_info_loaded()) {
            logger_->warn("加载用户信息失败");
            co_return;
        }
        const std::string token = tessal->get_personal_token();
        // Three cases: no token from the server leaves the config alone, a different token
        // overwrites the stored key, and an equal one needs no write. So the config is written
        // only when the token changed.
        if (token.empty()) {
            logger_->info("服务器未返回 personalToken，跳过同步");
        } else if (token != config_manager_.get_zelto_key()) {
            logger_->info("检测到 personalToken 变更，正在同步到配置...");
            config_manager_.set_zelto_key(token);
            logger_->info("PersonalToken 已同步到配置文件");
        } else {
            logger_->info("PersonalToken 与配置一致，无需同步");
        }
    } catch (...) {
        error = std::current_exception();
    }
    if (error && !runtime::is_cancellation(error))
        log::log_exception(logger_, "加载用户信息或同步 personalToken 时发生错误", error);
}

// ---- tasks ----------------------------------------------------------------------------------

void IntelligentTerminal::start_task(asio::awaitable<void> task, bool request) {
    // The id is shared through a pointer because the completion is built before start() returns
    // it.
    auto id = std::make_shared<runtime::TaskSet::TaskId>();
    *id = shell_.start(std::move(task), [this, alive = alive_, request,
                                         id](const runtime::TaskResult&) {
        // Once the destructor has run, a late completion returns before touching any member.
        if (!*alive) return;
        own_tasks_.erase(*id);
        // Only requests own processing_ and the busy line; an interrupt task ends without clearing
        // them.
        if (!request) return;
        processing_ = false;
        busy_.stop();
    });
    // A task that ended at once has already gone through its completion.
    if (shell_.tasks().running(*id)) own_tasks_.insert(*id);
}

void IntelligentTerminal::display_error_in_ui(const std::exception_ptr& error) {
    // After exit(), nothing more is appended to the output.
    if (exited_) return;
    // A failure while formatting or appending is logged, not thrown out of this error path.
    try {
        append_plain("❌ " + format_error_message(error));
        stream_.scroll_to_end_now();
    } catch (const std::exception& e) {
        log::log_exception(logger_, "无法在UI中显示错误信息", e);
    }
}

// A line typed with a blank in front stays out of the history, as in shells.
void IntelligentTerminal::remember(const std::string& typed, const std::string& line) {
    if (!typed.empty() && typed.front() == ' ') return;
    // When add does not take the line, the file is not written either.
    if (!history_.add(line)) return;
    try {
        // Another chat screen may be adding to the same file.
        ui::append_history(options_.history_file, line);
    } catch (const platform::LinkRefused& e) {
        log::log_exception(logger_, "保存输入历史失败", e);
        // std::exchange lets the notice appear once per screen; later refusals are only logged.
        if (!std::exchange(history_refused_, true))
            append_plain(_("{path} is a symbolic link that is not yours or leads to a file that "
                           "is not yours: the input history is read from it but not saved.",
                           {{"path", ui::sanitize_for_terminal(options_.history_file.string())}}));
    } catch (const std::exception& e) {
        log::log_exception(logger_, "保存输入历史失败", e);
    }
}

void IntelligentTerminal::append_plain(std::string text, bool command_line) {
    // command_line marks the user's own echoed line; handle_input passes true for it.
    output_->append(
        std::make_shared<OutputLine>(std::move(text), shell_.stylesheet(), command_line));
    shell_.request_redraw();
}

void IntelligentTerminal::focus_current_input_widget() {
    layout_->focus_input();
}

void IntelligentTerminal::replace_input_area(Component widget) {
    layout_->replace_input_area(std::move(widget));
    focus_current_input_widget();
    shell_.request_redraw();
}

void IntelligentTerminal::restore_input_line() {
    layout_->restore_input_line();
    focus_current_input_widget();
    shell_.request_redraw();
}

// ---- input and keys -------------------------------------------------------------------------

bool IntelligentTerminal::handle_key(const Event& event) {
    // Suggested-command keys are checked first, so they win over the same key below.
    if (handle_command_key(event)) return true;
    if (event == ui::CTRL_Q) {
        action_request_quit();
    } else if (event == ui::CTRL_C) {
        action_cancel();
    } else if (event == ui::CTRL_S) {
        action_settings();
    } else if (event == ui::CTRL_R) {
        action_reset_conversation();
    } else if (event == ui::CTRL_T) {
        action_choose_agent();
    } else if (event == Event::Tab && shell_.on_main_screen()) {
        // A widget in the input line's place moves its own focus first.
        const bool taken = mcp_->widget_shown() && layout_->input_focused() &&
                           layout_->input_area()->OnEvent(event);
        if (!taken) action_toggle_focus();
    } else {
        return false;
    }
    return true;
}

void IntelligentTerminal::handle_input(const std::string& value) {
    // Lines submitted while a dialog is on top are ignored.
    if (!shell_.on_main_screen()) return;
    const std::string line(platform::trim(value));
    // A line of only blanks is dropped without touching the history or the output.
    if (line.empty()) return;
    if (processing_) {
        // The typed line stays where it is for when the running one has finished.
        shell_.toast(_("Still running: wait for it, or press Ctrl+C to cancel it."));
        return;
    }
    // The first question removes the logo; action_reset_conversation sets has_conversation_ back
    // to false.
    if (!has_conversation_) {
        output_->remove(logo_.get());
        has_conversation_ = true;
    }
    remember(value, line); // before clear(): `value` may be the input's own text
    input_->clear();
    append_plain("> " + line, true);
    output_->return_to_end(); // whoever asks wants to see the answer
    // processing_ is set before the task starts, so a second Enter is refused even before the task
    // runs; the request's completion clears it.
    processing_ = true;
    busy_.start(busy_label(line));
    start_task(process_command_task(line), true);
}

std::string IntelligentTerminal::busy_label(const std::string& line) {
    // An empty line, as start_answer passes, skips the command check. Otherwise the label names
    // the model: the configured one on the OpenAI backend, else the agent's shown name, else a
    // generic wait.
    if (!line.empty() && services::runs_as_command(line, options_.commands))
        return _("Running: {command}", {{"command", line}});
    std::string model;
    if (config_manager_.get_backend() == config::Backend::OPENAI)
        model = config_manager_.get_model();
    else if (!current_agent_.first.empty())
        model = current_agent_.second;
    if (model.empty()) return _("Waiting for the answer");
    return _("Asking {model}", {{"model", model}});
}

asio::awaitable<void> IntelligentTerminal::process_command_task(std::string line) {
    std::exception_ptr error;
    // The block count is taken before streaming, so label_command_output can find exactly the
    // blocks this line added.
    const std::size_t first_block = output_->blocks().size();
    const bool command = services::runs_as_command(line, options_.commands);
    try {
        const StreamOutcome outcome = co_await handle_command_stream(line);
        if (command) label_command_output(first_block, line);
        // A user who cancelled knows why nothing came; the network is not at fault.
        if (!outcome.received_any_content && outcome.end != StreamEnd::cancelled && !exited_)
            append_plain(_("No response received, please check network connection or try "
                           "again later"));
    } catch (...) {
        error = std::current_exception();
    }
    // A cancellation is only logged; any other error is also shown in the output.
    if (error && runtime::is_cancellation(error)) {
        logger_->info("Command processing cancelled");
    } else if (error) {
        log::log_exception(logger_, "Command processing error occurred", error);
        display_error_in_ui(error);
    }
    if (!exited_) focus_current_input_widget();
}

// The plain blocks a command wrote are copied with the command line above their text.
void IntelligentTerminal::label_command_output(std::size_t first_block, const std::string& line) {
    // Example: "  ! ls -la " trims to "! ls -la", loses the "!" and trims again, so the heading is
    // "$ ls -la" and a newline.
    std::string_view command = platform::trim(line);
    if (command.starts_with('!')) command = platform::trim(command.substr(1));
    const auto& blocks = output_->blocks();
    // Only OutputLine blocks get the heading; other blocks the command produced are left
    // unchanged.
    for (std::size_t i = first_block; i < blocks.size(); ++i)
        if (auto* plain = dynamic_cast<OutputLine*>(blocks[i].get()))
            plain->set_copy_heading("$ " + std::string(command) + "\n");
}

asio::awaitable<StreamOutcome> IntelligentTerminal::handle_command_stream(std::string line) {
    auto client = get_llm_client();
    if (auto* tessal = ChatClientAccess::framework(client))
        tessal->stream_processor().reset_status_tracking();
    // A copy of the options, so context and lend_terminal are filled in for this call only.
    services::CommandOptions commands = options_.commands;
    // With the setting on, output shown by earlier commands goes along with this request.
    if (config_manager_.get_share_command_output()) commands.context = command_context_;
    // Unless the options supply one, a job that needs the terminal borrows it from the shell.
    if (!commands.lend_terminal)
        commands.lend_terminal = [this](std::function<asio::awaitable<void>()> job) {
            return shell_.lend_terminal(std::move(job));
        };
    // The producer captures locals by reference; it is valid only while render is awaited in this
    // frame, which keeps them alive.
    StreamProducer produce = [&line, &client, &commands](services::OutputSink sink) {
        return services::process_command(line, *client, std::move(sink), commands);
    };
    const StreamOutcome outcome = co_await stream_.render(produce);
    // A timeout also tells the user; a cancellation is only logged, since the user asked for it.
    if (outcome.end == StreamEnd::timed_out) {
        logger_->warn("Command stream timed out");
        if (!exited_) append_plain(_("Request timeout, please try again later"));
    } else if (outcome.end == StreamEnd::cancelled) {
        logger_->info("Command stream was cancelled");
    }
    co_return outcome;
}

// Where command lines run and who answers come first: a narrow header cuts the version.
std::string IntelligentTerminal::header_subtitle() const {
    // Example: with a start directory and an agent named "A" on the KELVANE backend, the line
    // reads the shortened path, " · Agent: A · ", then the subtitle.
    std::string line;
    if (const auto& directory = options_.commands.directory)
        line = services::shortened_path(directory->current, directory->home) + " · ";
    if (!current_agent_.first.empty() && config_manager_.get_backend() == config::Backend::KELVANE)
        line += _("Agent: {name}", {{"name", current_agent_.second}}) + " · ";
    return line + subtitle_;
}

void IntelligentTerminal::action_request_quit() {
    // A second Ctrl+Q while the dialog is open does nothing.
    if (exit_dialog_open_) return;
    shell_.start(confirm_quit());
}

asio::awaitable<void> IntelligentTerminal::confirm_quit() {
    exit_dialog_open_ = true;
    // Closed's destructor clears the flag on every way out of the coroutine, including
    // cancellation, so the dialog can be asked for again.
    struct Closed {
        bool& open;
        ~Closed() { open = false; }
    } closed{exit_dialog_open_};
    const std::optional<bool> confirmed = co_await shell_.show<bool>(
        [this](Dismiss<bool> done) { return dialogs::ExitDialog(done, shell_.stylesheet()); });
    // A dialog dismissed without a value counts as no.
    if (confirmed.value_or(false)) exit();
}

void IntelligentTerminal::action_settings() {
    if (!shell_.on_main_screen()) return;
    shell_.start(open_settings());
}

void IntelligentTerminal::action_choose_agent() {
    if (!shell_.on_main_screen()) return;
    // Making the client can throw; the error is then shown and no dialog opens.
    std::shared_ptr<backend::LLMClientBase> client;
    try {
        client = get_llm_client();
    } catch (const std::exception& e) {
        log::log_exception(logger_, "获取 LLM 客户端失败", e);
        display_error_in_ui(std::current_exception());
        return;
    }
    // Agents exist only on the framework's client; other clients get a dialog saying that backend
    // is needed.
    if (!ChatClientAccess::framework(client)) {
        shell_.start(show_backend_required());
        return;
    }
    shell_.start(show_agent_selection());
}

asio::awaitable<void> IntelligentTerminal::show_backend_required() {
    co_await shell_.show<std::monostate>([this](Dismiss<std::monostate> done) {
        return dialogs::BackendRequiredDialog(done, shell_.stylesheet());
    });
}

void IntelligentTerminal::action_reset_conversation() {
    if (!shell_.on_main_screen()) return;
    // The client's conversation, the shared command context and any pending MCP widget are dropped
    // before the output is cleared, so nothing of the old conversation stays.
    if (const auto& client = clients_.current()) client->reset_conversation();
    command_context_->clear();
    // A question of the conversation just dropped can no longer be answered.
    if (mcp_->widget_shown()) mcp_->restore_normal_input();
    output_->clear();
    // The stream view is told the output was cleared, and its MCP state is reset, before the logo
    // is put back.
    stream_.output_cleared();
    stream_.reset_mcp_state();
    has_conversation_ = false;
    output_->append(logo_);
    shell_.request_redraw();
}

// What Ctrl+C does now, in the order action_cancel() decides it.
IntelligentTerminal::CtrlC IntelligentTerminal::ctrl_c_action() {
    // A running request wins: with text typed and an answer running, Ctrl+C cancels the answer and
    // the text stays.
    if (processing_) return CtrlC::cancel;
    if (input_focused() && layout_->input_area() == input_ && !input_->value().empty())
        return CtrlC::clear;
    return CtrlC::copy;
}

std::vector<ui::KeyBinding> IntelligentTerminal::current_bindings() {
    // Index 4 is ^c, whose description is set below. The insertion at 5 comes after it, so index 4
    // stays valid.
    std::vector<ui::KeyBinding> bindings = {{"^q", _("Quit"), "", true},
                                            {"^s", _("Settings")},
                                            {"^r", _("Reset")},
                                            {"^t", _("Agent")},
                                            {"^c", "", "", true},
                                            {"^z", _("使用 OpenCode 智能体"), "OpenCode"},
                                            {"tab", _("Focus"), "", true}};
    if (const std::size_t commands = suggested_command_count()) {
        // Example: one command gives "^e", and twelve give "^e/M-1…9", since the Alt keys stop at
        // 9.
        const std::string keys =
            commands == 1 ? "^e" : "^e/M-1…" + std::to_string(std::min<std::size_t>(commands, 9));
        // Before ^z: on a narrow footer it is the one to keep while an answer suggests one.
        bindings.insert(bindings.begin() + 5, {keys, _("Edit a suggested command"), _("Command")});
    }
    switch (ctrl_c_action()) {
    case CtrlC::cancel:
        bindings[4].description = _("Cancel");
        break;
    case CtrlC::clear:
        bindings[4].description = _("Clear the line");
        break;
    case CtrlC::copy:
        bindings[4].description = _("Copy");
        break;
    }
    return bindings;
}

void IntelligentTerminal::action_cancel() {
    if (ctrl_c_action() == CtrlC::clear) {
        input_->clear();
        shell_.request_redraw();
        return;
    }
    if (processing_) {
        logger_->info("用户请求取消当前操作");
        // Pending stream output is voided before the tasks are cancelled.
        stream_.void_pending("cancel");
        // A copy is walked, because cancelling can run completions that erase from own_tasks_.
        const std::set<runtime::TaskSet::TaskId> cancelled = own_tasks_;
        for (auto id : cancelled) {
            logger_->debug("已取消后台任务");
            shell_.tasks().cancel(id);
        }
        // The interrupt task is not a request, so it leaves processing_ alone; the cancelled
        // request's completion clears it.
        if (const auto& client = clients_.current()) start_task(cancel_llm_request(client), false);
        // "[Cancelled]" appears only when a task of this screen was actually cancelled.
        if (!cancelled.empty()) {
            append_plain(_("[Cancelled]"));
            stream_.scroll_to_end_now();
        }
        return;
    }
    // Copying needs the main screen, focus on the output, and a focused block that is an
    // OutputBlock.
    auto* focused = shell_.on_main_screen() && !input_focused()
                        ? dynamic_cast<OutputBlock*>(output_->focused_block())
                        : nullptr;
    if (!focused) {
        logger_->debug("当前没有正在进行的操作可以取消，且当前组件不支持复制");
        return;
    }
    try {
        auto copy = options_.copy_to_clipboard ? options_.copy_to_clipboard
                                               : [env = shell_.env()](std::string_view text) {
                                                     copy_to_clipboard(text, env);
                                                 };
        // The terminal gets the text; whether it accepted it cannot be known from here.
        if (focused->action_copy(copy)) shell_.toast(_("Sent to the terminal's clipboard"));
    } catch (const std::exception& e) {
        log::log_exception(logger_, "执行复制操作失败", e);
    }
}

asio::awaitable<void>
IntelligentTerminal::cancel_llm_request(std::shared_ptr<backend::LLMClientBase> client) {
    co_await logged(client->interrupt(), logger_, "LLM 请求已取消", "取消 LLM 请求时出错");
}

void IntelligentTerminal::action_toggle_focus() {
    if (layout_->input_focused())
        layout_->focus_output();
    else
        focus_current_input_widget();
    shell_.request_redraw();
}

void IntelligentTerminal::action_opencode() {
    if (!shell_.on_main_screen()) return;
    // A missing PATH is passed as an empty one.
    const std::string path = shell_.env()("PATH").value_or("");
    auto program = services::find_executable("opencode", path);
    if (!program) {
        logger_->debug("OpenCode 未安装，命令未执行");
        shell_.toast(_("OpenCode is not installed (no \"opencode\" on PATH)."));
        return;
    }
    // run() carries out the handover after the interface has ended.
    handover_ = *program;
    exit();
}

void IntelligentTerminal::exit() {
    // The terminate handler, Ctrl+Q, Ctrl+Z and run() all call this; only the first call acts.
    if (exited_) return;
    stream_.stop();
    // exited_ is set before the tasks are cancelled, so completions and error paths that check it
    // append nothing.
    exited_ = true;
    shell_.tasks().cancel_all();
    if (const auto& client = clients_.current()) {
        // Started after cancel_all so it is not cancelled with the rest; run() waits for its
        // completion to reset cleanup_task_.
        cleanup_task_ = shell_.tasks().start(
            cleanup_llm_client(client),
            [this](runtime::TaskSet::TaskId, const runtime::TaskResult& result) {
                cleanup_task_.reset();
                if (result.outcome == runtime::TaskOutcome::Failed)
                    log::log_exception(logger_, "LLM client cleanup error", result.error);
            });
    }
    shell_.quit();
}

asio::awaitable<void>
IntelligentTerminal::cleanup_llm_client(std::shared_ptr<backend::LLMClientBase> client) {
    // A cancelled close passes silently; any other failure is logged.
    co_await logged(client->close(), logger_, "LLM 客户端已安全关闭", "关闭 LLM 客户端时出错");
}

} // namespace zelto::app
