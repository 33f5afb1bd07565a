/*
 * Runs the chat terminal: a main screen of header, scrollable output, input line and footer at the
 * bottom of a screen stack, with application keys caught before the top screen. A submitted line
 * is echoed, then processed as a background task, and processing_ blocks further submissions until
 * that task's done callback clears it. The chat client is made on first use and can be rebuilt,
 * keeping an OpenAIClient's conversation history. exit() marks the application exited, cancels the
 * tasks, starts the client's close as a last task and quits the loop. run() then waits a grace
 * period for that close, shuts the task set down and, if a handover program was chosen, runs it on
 * the terminal.
 */
#include "app/tui.hpp"

#include "app/clipboard.hpp"
#include "app/dialogs/common.hpp"
#include "app/error_text.hpp"
#include "app/tui_header.hpp"
#include "backend/factory.hpp"
#include "backend/openai.hpp"
#include "backend/tessal/client.hpp"
#include "i18n/manager.hpp"
#include "log/manager.hpp"
#include "platform/text.hpp"
#include "ui/footer.hpp"
#include "ui/viewport.hpp"
#include "platform/version.hpp"

#include <ftxui/component/component.hpp>
#include <ftxui/component/event.hpp>
#include <ftxui/dom/elements.hpp>
#include <spawn.h>
#include <sys/wait.h>

// Declared so that posix_spawn can hand this process's environment to the child unchanged.
extern char** environ;

namespace zelto::app {

using namespace ftxui;
using i18n::_;

namespace {

const Event CTRL_C = Event::Special("\x03");
const Event CTRL_Q = Event::Special("\x11");
const Event CTRL_R = Event::Special("\x12");
const Event CTRL_S = Event::Special("\x13");
const Event CTRL_T = Event::Special("\x14");

// How long run() keeps turning the io_context after the loop ends so the client's close task can
// finish; a close that completes after 300 ms ends the wait at 300 ms.
constexpr std::chrono::milliseconds CLEANUP_GRACE{2000};

// Rethrows to reach the exception's type: a std::exception goes through log_exception, and
// anything else is logged with only the message and "unknown error".
void log_error(const log::Logger& logger, std::string_view message,
               const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        log::log_exception(logger, message, e);
    } catch (...) {
        logger->error("{}: unknown error", message);
    }
}

// Awaits `operation`, then logs `done`, or `failed` with the error; a cancellation is no error.
asio::awaitable<void> logged(asio::awaitable<void> operation, log::Logger logger,
                             std::string_view done, std::string_view failed) {
    // The error is held and inspected after the try so that a cancellation logs neither the done
    // nor the failed text: a cancelled close or interrupt stays silent.
    std::exception_ptr error;
    try {
        co_await std::move(operation);
        logger->info("{}", done);
    } catch (...) {
        error = std::current_exception();
    }
    if (error && !runtime::is_cancellation(error)) log_error(logger, failed, error);
}

std::shared_ptr<const ui::Stylesheet> load_stylesheet(const TerminalOptions& options) {
    // Colours are reduced for the terminal as they are made: decide before loading.
    ui::use_colour_support(options.env);
    if (options.stylesheet) return options.stylesheet;
    return std::make_shared<ui::Stylesheet>(
        ui::Stylesheet::load(ui::Stylesheet::installed_path()));
}

// Runs the program with "." as its only argument and blocks until it exits; waitpid is retried
// only when a signal interrupts it. A failed spawn returns at once, and the exit status is not
// used.
void spawn_and_wait(const std::filesystem::path& program) {
    const std::string path = program.string();
    std::string dot = ".";
    // The argv array is null-terminated, and its entries point into path and dot, which both
    // outlive the posix_spawn call.
    char* argv[] = {const_cast<char*>(path.c_str()), dot.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ) != 0) return;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

} // namespace

// The screen under every dialog: header, output area, input area and footer. The focus is
// on the input line or on the output area.
class IntelligentTerminal::MainScreen : public ComponentBase {
public:
    // The header's titles lambda reads title_ and subtitle_ each time it renders, so the header
    // follows any change to them without being rebuilt.
    explicit MainScreen(IntelligentTerminal& app)
        : app_(app)
        , header_(QZHeader({.id = "",
                            .classes = {},
                            .titles = [&app]() -> std::optional<HeaderText> {
                                return HeaderText{app.title_, app.subtitle_};
                            },
                            .stylesheet = app.sheet_}))
        , output_style_(app.sheet_->lookup("output-container"))
        , input_area_style_(app.sheet_->lookup("input-container", {"normal-mode"}))
        , footer_look_{app.sheet_->lookup({}, {"footer"}), app.sheet_->lookup({}, {"footer-key"}),
                       app.sheet_->lookup({}, {"footer-description"})}
        , bindings_{{"^q", _("Quit")},   {"^s", _("Settings")}, {"^r", _("Reset")},
                    {"^t", _("Agent")},  {"^c", _("Cancel")},   {"^z", _("使用 OpenCode 智能体")},
                    {"tab", _("Focus")}} {
        Add(app.output_);
        Add(app.input_);
    }

    // The active child follows input_focused_, so action_toggle_focus alone decides where keys go;
    // OnEvent below offers an event only to that child, never to the other.
    Component ActiveChild() override {
        return app_.input_focused_ ? Component(app_.input_) : Component(app_.output_);
    }
    bool Focusable() const override { return true; }

    bool OnEvent(Event event) override {
        Component focused = ActiveChild();
        return focused->OnEvent(std::move(event));
    }

    // The toasts are layered over the output area, which flexes to take all the height the header,
    // input area and footer leave; the footer is laid out for whatever width it is given.
    Element Render() override {
        return vbox({
            header_->Render(),
            app_.toasts_.over(output_style_.apply(app_.output_->Render())) | flex,
            input_area_style_.apply(app_.input_->Render()),
            ui::width_adaptive(
                [this](int width) { return ui::render_footer(bindings_, footer_look_, width); },
                0),
        });
    }

private:
    IntelligentTerminal& app_;
    Component header_;
    ui::Style output_style_;
    ui::Style input_area_style_;
    ui::FooterLook footer_look_;
    std::vector<ui::KeyBinding> bindings_;
};

// sheet_ is loaded from options_, the moved-in copy; the toasts' redraw callback only reaches the
// screen while ui_loop_ is set.
IntelligentTerminal::IntelligentTerminal(asio::io_context& io, TerminalOptions options)
    : io_(io)
    , options_(std::move(options))
    , sheet_(load_stylesheet(options_))
    , title_(_("Zelto Assistant"))
    , subtitle_(_("Intelligent CLI Assistant {version}", {{"version", VERSION}}))
    , logger_(log::get_logger("app.tui"))
    , background_tasks_(io.get_executor())
    , scroll_timer_(io)
    , toasts_(io.get_executor(), [this] { request_redraw(); }, sheet_->lookup({}, {"toast"})) {
    const std::string& default_app = config_manager_.get_default_app();
    // With no default app the agent id is empty and its name is NO_AGENT_NAME; with a default app
    // of "x", both id and name are "x".
    current_agent_ = default_app.empty()
                         ? std::pair<std::string, std::string>{"", std::string(NO_AGENT_NAME)}
                         : std::pair<std::string, std::string>{default_app, default_app};

    output_ = std::make_shared<ui::ScrollView>();
    input_ = std::make_shared<ui::InputLine>(ui::InputLineOptions{
        .id = "command-input",
        .placeholder = _("Enter command or question..."),
        .on_submit = [this](const std::string& value) { handle_input(value); },
        .style = sheet_->lookup("command-input"),
    });
    // The logo is the first output block; the first submitted line removes it, and a conversation
    // reset puts it back.
    logo_ = std::make_shared<LogoBlock>(ui::supports_true_colour(options_.env), *sheet_);
    output_->append(logo_);
    stack_ = std::make_shared<ui::ScreenStack>(std::make_shared<MainScreen>(*this));
    // Application keys first, then the top screen.
    root_ = CatchEvent(stack_, [this](const Event& event) { return handle_key(event); });
}

IntelligentTerminal::~IntelligentTerminal() = default;

void IntelligentTerminal::run() {
    // ui_loop_ points at this stack object only while run() runs, and is cleared on both the
    // normal and the throwing path, so request_redraw and exit() become no-ops afterwards.
    ui::UiLoop loop(io_, root_);
    ui_loop_ = &loop;
    // Ctrl+Z does not stop the process here: it goes to action_opencode, which may hand the
    // terminal over to another program.
    loop.set_suspend_handler([this] { action_opencode(); });
    loop.set_terminate_handler([this] { exit(); });
    focus_current_input_widget();
    try {
        loop.run();
    } catch (...) {
        ui_loop_ = nullptr;
        throw;
    }
    ui_loop_ = nullptr;
    // The terminal went away without exit(): clean up all the same.
    exit();

    // Give the client's clean-up its moment, then end whatever is left.
    const auto deadline = Clock::now() + CLEANUP_GRACE;
    // cleanup_task_ is reset by the close task's done callback, so this turns the io_context until
    // then or until CLEANUP_GRACE has passed from now.
    while (cleanup_task_ && Clock::now() < deadline)
        io_.run_one_for(deadline - Clock::now());
    // Whatever is still running gets 200 ms after cancellation.
    background_tasks_.shutdown(io_, std::chrono::milliseconds(200));

    // The handover program runs after the loop has ended, so it gets the terminal as the program
    // found it; options_.run_on_terminal replaces spawn_and_wait when set.
    if (handover_) {
        auto run_program = options_.run_on_terminal ? options_.run_on_terminal : spawn_and_wait;
        run_program(*handover_);
    }
}

bool IntelligentTerminal::ui_running() const {
    // False after exit(), even while the loop is still finishing.
    return ui_loop_ != nullptr && ui_loop_->running() && !exited_;
}

void IntelligentTerminal::request_redraw() {
    if (ui_loop_) ui_loop_->request_redraw();
}

void IntelligentTerminal::report_markdown_render_duration(Seconds duration) {
    renderer_.report_markdown_render_duration(duration);
}

// ---- the chat client ------------------------------------------------------------------------

std::shared_ptr<backend::LLMClientBase> IntelligentTerminal::make_client() {
    if (options_.make_client) return options_.make_client(config_manager_, io_.get_executor());
    return backend::BackendFactory::create_client(config_manager_, io_.get_executor());
}

// The client is made on first use. The current agent is pushed to a TessalChatClient only when
// non-empty and different from its current one, so repeated calls leave it as it is.
std::shared_ptr<backend::LLMClientBase> IntelligentTerminal::get_llm_client() {
    const std::string& agent = current_agent_.first;
    if (!llm_client_) llm_client_ = make_client();
    if (auto* tessal = dynamic_cast<backend::tessal::TessalChatClient*>(llm_client_.get()))
        if (!agent.empty() && agent != tessal->current_agent_id()) tessal->set_current_agent(agent);
    return llm_client_;
}

void IntelligentTerminal::refresh_llm_client() {
    // The agent is copied before llm_client_ is replaced. The old OpenAIClient's history is
    // restored only if the new client is one as well; switching to another backend drops it.
    const std::string agent = current_agent_.first;
    std::optional<decltype(backend::OpenAIClient::conversation_history)> history;
    if (auto* openai = dynamic_cast<backend::OpenAIClient*>(llm_client_.get()))
        history = openai->conversation_history;
    llm_client_ = make_client();
    if (auto* openai = dynamic_cast<backend::OpenAIClient*>(llm_client_.get()); openai && history)
        openai->conversation_history = std::move(*history);
    if (auto* tessal = dynamic_cast<backend::tessal::TessalChatClient*>(llm_client_.get())) {
        if (!agent.empty()) tessal->set_current_agent(agent);
        // A TessalChatClient also loads its user info in the background, which
        // ensure_tessal_user_info relies on for its cast.
        background_tasks_.start(ensure_tessal_user_info(llm_client_));
    }
}

asio::awaitable<void>
IntelligentTerminal::ensure_tessal_user_info(std::shared_ptr<backend::LLMClientBase> client) {
    // static_cast is sound only because refresh_llm_client starts this task after its dynamic_cast
    // to this type succeeded.
    auto& tessal = static_cast<backend::tessal::TessalChatClient&>(*client);
    std::exception_ptr error;
    try {
        if (!co_await tessal.ensure_user_info_loaded()) {
            logger_->warn("加载用户信息失败");
            co_return;
        }
        // Three cases: an empty token is not synced, a token differing from the configured key is
        // written to the config, and an equal one causes no write.
        const std::string token = tessal.get_personal_token();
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
        log_error(logger_, "加载用户信息或同步 personalToken 时发生错误", error);
}

// ---- tasks ----------------------------------------------------------------------------------

void IntelligentTerminal::start_task(asio::awaitable<void> task, bool request) {
    // request is true only for a submitted line's task; its completion clears processing_. The
    // interrupt task passes false, so input stays blocked until the cancelled command task itself
    // completes.
    background_tasks_.start(std::move(task),
                            [this, request](runtime::TaskSet::TaskId,
                                            const runtime::TaskResult& result) {
                                task_done(result, request);
                            });
}

void IntelligentTerminal::task_done(const runtime::TaskResult& result, bool request) {
    if (result.outcome == runtime::TaskOutcome::Failed) {
        log_error(logger_, "Task execution error occurred", result.error);
        display_error_in_ui(result.error);
    }
    if (request) processing_ = false;
    request_redraw();
}

void IntelligentTerminal::display_error_in_ui(const std::exception_ptr& error) {
    // After exit() nothing is appended. A failure to append is logged, not rethrown, since this
    // runs inside task completion callbacks.
    if (exited_) return;
    try {
        append_plain("❌ " + format_error_message(error));
        scroll_to_end_now();
    } catch (const std::exception& e) {
        log::log_exception(logger_, "无法在UI中显示错误信息", e);
    }
}

void IntelligentTerminal::append_plain(std::string text, bool command_line) {
    output_->append(std::make_shared<OutputLine>(std::move(text), *sheet_, command_line));
    request_redraw();
}

void IntelligentTerminal::scroll_to_end_now() {
    output_->scroll_to_end();
    request_redraw();
}

void IntelligentTerminal::focus_current_input_widget() {
    input_focused_ = true;
}

// ---- input and keys -------------------------------------------------------------------------

bool IntelligentTerminal::handle_key(const Event& event) {
    // Returning true keeps the key from the top screen. Tab is taken only on the main interface,
    // so a pushed dialog still receives Tab.
    if (event == CTRL_Q) {
        action_request_quit();
    } else if (event == CTRL_C) {
        action_cancel();
    } else if (event == CTRL_S) {
        action_settings();
    } else if (event == CTRL_R) {
        action_reset_conversation();
    } else if (event == CTRL_T) {
        action_choose_agent();
    } else if (event == Event::Tab && is_in_main_interface()) {
        action_toggle_focus();
    } else {
        return false;
    }
    return true;
}

void IntelligentTerminal::handle_input(const std::string& value) {
    // The value is trimmed first, so "  hi " is sent as "hi"; an empty line, or any line while a
    // command is processing, is dropped.
    if (!is_in_main_interface()) return;
    const std::string line(platform::trim(value));
    if (line.empty() || processing_) return;
    if (!has_conversation_) {
        output_->remove(logo_.get());
        has_conversation_ = true;
    }
    input_->clear();
    // The echoed line is marked as a command line for OutputLine.
    append_plain("> " + line, true);
    scroll_to_end_now();
    processing_ = true;
    start_task(process_command_task(line), true);
}

// Errors are handled here rather than left to the task: a cancellation is only logged at info
// level, and other errors are logged and shown. The task therefore completes without a failure,
// and task_done shows nothing twice.
asio::awaitable<void> IntelligentTerminal::process_command_task(std::string line) {
    std::exception_ptr error;
    try {
        const bool received = co_await handle_command_stream(line);
        if (!received && !exited_)
            append_plain(_("No response received, please check network connection or try "
                           "again later"));
    } catch (...) {
        error = std::current_exception();
    }
    if (error && runtime::is_cancellation(error)) {
        logger_->info("Command processing cancelled");
    } else if (error) {
        log_error(logger_, "Command processing error occurred", error);
        display_error_in_ui(error);
    }
    if (!exited_) focus_current_input_widget();
}

void IntelligentTerminal::action_request_quit() {
    // Pressing Ctrl+Q while the exit dialog is on top opens no second one; confirming calls
    // exit(), dismissing pops it.
    if (dialogs::is_exit_dialog(stack_->top())) return;
    stack_->push(dialogs::ExitDialog([this] { exit(); }, [this] { stack_->pop(); }, *sheet_));
    request_redraw();
}

void IntelligentTerminal::action_settings() {
    if (!is_in_main_interface()) return;
    toasts_.show(_("{feature} is not available in this version yet.",
                   {{"feature", _("Settings")}}));
}

void IntelligentTerminal::action_choose_agent() {
    if (!is_in_main_interface()) return;
    std::shared_ptr<backend::LLMClientBase> client;
    // Making the client can throw; the error is shown in the output, and no dialog or toast
    // follows.
    try {
        client = get_llm_client();
    } catch (const std::exception& e) {
        log::log_exception(logger_, "获取 LLM 客户端失败", e);
        display_error_in_ui(std::current_exception());
        return;
    }
    if (!dynamic_cast<backend::tessal::TessalChatClient*>(client.get())) {
        stack_->push(dialogs::BackendRequiredDialog([this] { stack_->pop(); }, *sheet_));
        request_redraw();
        return;
    }
    toasts_.show(_("{feature} is not available in this version yet.", {{"feature", _("Agent")}}));
}

void IntelligentTerminal::action_reset_conversation() {
    if (!is_in_main_interface()) return;
    // The client's conversation is reset before the output, blocks and renderer state are cleared;
    // the logo is re-added so the screen looks as it did at start.
    if (llm_client_) llm_client_->reset_conversation();
    output_->clear();
    blocks_.clear();
    renderer_.output_cleared();
    reset_mcp_state();
    has_conversation_ = false;
    output_->append(logo_);
    request_redraw();
}

void IntelligentTerminal::action_cancel() {
    // With a command processing, Ctrl+C cancels: the task count is read before cancel_all, so
    // "[Cancelled]" appears only if something was running, and the interrupt task starts after
    // cancel_all so it is not cancelled with the others.
    if (processing_) {
        logger_->info("用户请求取消当前操作");
        renderer_.bump_render_generation("cancel");
        cancel_pending_output_renders();
        const std::size_t cancelled = background_tasks_.size();
        for (std::size_t i = 0; i < cancelled; ++i)
            logger_->debug("已取消后台任务");
        background_tasks_.cancel_all();
        if (llm_client_) start_task(cancel_llm_request(llm_client_), false);
        if (cancelled > 0) {
            append_plain(_("[Cancelled]"));
            scroll_to_end_now();
        }
        return;
    }
    // Otherwise Ctrl+C copies the focused output block, but only when the output area has focus on
    // the main interface; the copy function comes from the options, or is the default clipboard
    // copy using the environment lookup.
    auto* focused = is_in_main_interface() && !input_focused_
                        ? dynamic_cast<OutputBlock*>(output_->focused_block())
                        : nullptr;
    if (!focused) {
        logger_->debug("当前没有正在进行的操作可以取消，且当前组件不支持复制");
        return;
    }
    try {
        auto copy = options_.copy_to_clipboard
                        ? options_.copy_to_clipboard
                        : [env = options_.env](std::string_view text) { copy_to_clipboard(text, env); };
        if (focused->action_copy(copy)) toasts_.show(_("Copied to the clipboard"));
    } catch (const std::exception& e) {
        log::log_exception(logger_, "执行复制操作失败", e);
    }
}

asio::awaitable<void>
IntelligentTerminal::cancel_llm_request(std::shared_ptr<backend::LLMClientBase> client) {
    co_await logged(client->interrupt(), logger_, "LLM 请求已取消", "取消 LLM 请求时出错");
}

void IntelligentTerminal::action_toggle_focus() {
    if (input_focused_)
        input_focused_ = false;
    else
        focus_current_input_widget();
    request_redraw();
}

// The program is looked up on the PATH from the environment lookup; when found it is stored as the
// handover and run() runs it after the loop ends. When it is not found nothing happens.
void IntelligentTerminal::action_opencode() {
    if (!is_in_main_interface()) return;
    const std::string path = options_.env("PATH").value_or("");
    auto program = services::find_executable("opencode", path);
    if (!program) {
        logger_->debug("OpenCode 未安装，命令未执行");
        return;
    }
    handover_ = *program;
    exit();
}

void IntelligentTerminal::exit() {
    // exited_ makes repeated calls no-ops. It is set before tasks are cancelled so their
    // completions see it, and cancel_all comes before the close task starts so that task is not
    // cancelled with the rest.
    if (exited_) return;
    renderer_.bump_render_generation("exit");
    exited_ = true;
    background_tasks_.cancel_all();
    if (llm_client_) {
        cleanup_task_ = background_tasks_.start(
            cleanup_llm_client(llm_client_),
            [this](runtime::TaskSet::TaskId, const runtime::TaskResult& result) {
                cleanup_task_.reset();
                if (result.outcome == runtime::TaskOutcome::Failed)
                    log_error(logger_, "LLM client cleanup error", result.error);
            });
    }
    // Without a loop, exit() only marks the application exited and starts the close task.
    if (ui_loop_) ui_loop_->quit();
}

asio::awaitable<void>
IntelligentTerminal::cleanup_llm_client(std::shared_ptr<backend::LLMClientBase> client) {
    co_await logged(client->close(), logger_, "LLM 客户端已安全关闭", "关闭 LLM 客户端时出错");
}

} // namespace zelto::app
