#include "services/command_processor.hpp"

#include "backend/cut_text.hpp"
#include "backend/tessal/mcp_tags.hpp"
#include "i18n/manager.hpp"
#include "log/manager.hpp"
#include "platform/terminal_text.hpp"
#include "platform/text.hpp"
#include "platform/utf8.hpp"
#include "runtime/command_runner.hpp"
#include "runtime/foreground.hpp"
#include "runtime/process.hpp"
#include "runtime/task_set.hpp"
#include "services/input_kind.hpp"
#include "services/interactive_programs.hpp"

#include <algorithm>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <cctype>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <fmt/format.h>
#include <memory>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <vector>

namespace zelto::services {

using i18n::_;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view BLANKS = " \t\n\v\f\r";
// Output goes to the screen in pieces of many lines: one hand-over per line would make a
// command's speed that of the screen.
constexpr std::size_t OUTPUT_PIECE = 64 * 1024;
// How often a running command is checked for having stopped: a stop is announced by nothing
// we could wait for.
constexpr auto STOP_POLL = std::chrono::milliseconds(100);

log::Logger logger() {
    return log::get_logger("tool.command_processor");
}

std::optional<std::string_view> first_word(std::string_view text) {
    auto begin = text.find_first_not_of(BLANKS);
    if (begin == std::string_view::npos) return std::nullopt;
    auto end = text.find_first_of(BLANKS, begin);
    return text.substr(begin, end == std::string_view::npos ? end : end - begin);
}

// The system's default search path stands in for an unset PATH, as the shell does.
std::string current_search_path() {
    if (const char* path = std::getenv("PATH")) return path;
    std::string fallback(::confstr(_CS_PATH, nullptr, 0), '\0');
    if (fallback.empty()) return "/bin:/usr/bin";
    ::confstr(_CS_PATH, fallback.data(), fallback.size());
    fallback.pop_back(); // the terminating NUL
    return fallback;
}

// Where a command line runs: the working directory when there is one, else ours.
fs::path run_directory(const CommandOptions& options) {
    return options.directory ? options.directory->current : fs::path();
}

// Directories carry execute bits too, so the type is checked as well.
bool is_executable_file(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

// Child output is untrusted bytes; the renderer wants valid UTF-8 with bare LF line ends.
// Lines from stderr carry the error mark, which no output may carry by itself.
std::string decode_output(std::string_view raw, bool from_stderr) {
    const std::string text = platform::to_valid_utf8(raw);
    std::string out;
    out.reserve(text.size() + (from_stderr ? 16 : 0));
    bool line_start = true;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == platform::ERROR_LINE_MARK) continue;
        if (c == '\r') {
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
            c = '\n';
        }
        if (from_stderr && line_start) out += platform::ERROR_LINE_MARK;
        out += c;
        line_start = c == '\n';
    }
    return out;
}

std::string success_line(int status) {
    return _("\n[命令完成] 退出码: {returncode}", {{"returncode", std::to_string(status)}});
}

std::string failure_line(int status) {
    return _("[命令失败] 退出码: {returncode}", {{"returncode", std::to_string(status)}});
}

std::string directory_line(const std::string& directory) {
    return _("Working directory: {directory}", {{"directory", platform::sanitize_for_terminal(directory)}}) +
           "\n";
}

// A failed line that reads like a sentence was perhaps meant for the model: say how to ask.
std::string failure_status_line(const std::string& command, int status) {
    std::string line = failure_line(status);
    if (reads_as_prose(command).value_or(0) > 0)
        line += "  " + _("(A question? `?` in front asks the model.)");
    return line;
}

std::string analysis_heading() {
    return "**" + _("Automatic analysis of the failed command") + "**\n\n";
}

// The standard error of a failed command, as much as an analysis needs: its start says what
// failed first, its end what failed last.
constexpr std::size_t ANALYSED_STDERR_HEAD = 2 * 1024;
constexpr std::size_t ANALYSED_STDERR_TAIL = 8 * 1024;

std::string failure_prompt(const std::string& command, int status, const std::string& stderr_text) {
    return _("命令 '{command}' 以非零状态 {returncode} 退出。\n标准错误输出如下：\n{stderr_text}\n"
             "请分析原因并提供解决建议。",
             {{"command", command},
              {"returncode", std::to_string(status)},
              {"stderr_text",
               backend::cut_for_model(stderr_text, ANALYSED_STDERR_HEAD, ANALYSED_STDERR_TAIL)}});
}

std::string terminal_notice(const std::string& command) {
    return "\n" +
           _("zelto: \"{command}\" needs the terminal. The assistant comes back when it ends.",
             {{"command", platform::sanitize_for_terminal(command)}}) +
           "\n";
}

std::string terminal_loan_line() {
    return _("[The command needed the terminal and had it until it ended]") + "\n";
}

std::string stopped_line(int signal) {
    return _("[The command was stopped by signal {signal}; Ctrl+C ends it]",
             {{"signal", std::to_string(signal)}}) +
           "\n";
}

std::string no_terminal_line() {
    return _("[The command needs a terminal and there is none; it was ended]") + "\n";
}

std::string start_failure_prompt(const std::string& command) {
    return _("无法启动命令 '{command}'，请分析可能原因并给出解决建议。", {{"command", command}});
}

asio::awaitable<void> forward_model_chunk(const OutputSink& sink, backend::Chunk chunk) {
    const OutputKind kind = output_kind(chunk.kind);
    co_await sink(std::move(chunk.text), kind);
}

// One submitted line. Lives in the frame of process_command, so its members outlive every
// coroutine it starts.
class CommandProcessor {
public:
    CommandProcessor(backend::LLMClientBase& client, const OutputSink& sink,
                     const CommandOptions& options)
        : client_(client)
        , sink_(sink)
        , options_(options) {}

    asio::awaitable<void> run(std::string text) {
        // A typed line may carry a password (env MYSQL_PWD=…, curl -H 'Authorization: …'):
        // only its first word and length are logged.
        log_->debug("开始处理命令: {} ({} 字节)", first_word(text).value_or(""), text.size());
        const std::string search_path = options_.search_path.value_or(current_search_path());
        ClassifiedInput input = classify_input(text, search_path, run_directory(options_));
        if (input.kind == InputKind::empty) {
            co_await sink_(_("请输入有效命令或问题。"), true);
            co_return;
        }
        text = std::move(input.text);
        if (input.kind == InputKind::question) {
            log_->debug("向 LLM 发送问题 ({} 字节)", text.size());
            std::string prompt = co_await _with_context(text, input.prefixed);
            try {
                co_await _ask_model(std::move(prompt));
            } catch (...) {
                if (runtime::is_cancellation(std::current_exception()))
                    log_->info("LLM 响应被用户中断");
                throw;
            }
            co_return;
        }
        log_->info("检测到系统命令: {}", first_word(text).value_or(""));
        if (options_.directory) {
            if (auto words = plain_cd_arguments(text)) {
                co_await _change_directory(*words);
                co_return;
            }
        }
        if (const auto part = unsafe_part(text)) {
            log_->warn("命令被安全检查阻止: {}", text);
            // Say what made it unsafe, as code so that it is shown as typed.
            const std::string message = _("检测到不安全命令，已阻止执行。") + "\n\n" +
                                        _("It contains `{part}`.", {{"part", std::string(*part)}});
            co_await sink_(message, true);
            co_return;
        }
        try {
            if (options_.lend_terminal && needs_terminal(text))
                co_await _run_on_terminal(text);
            else
                co_await _stream_system_command(text);
        } catch (...) {
            if (runtime::is_cancellation(std::current_exception()))
                log_->info("命令执行被用户中断");
            throw;
        }
    }

private:
    asio::awaitable<void> _change_directory(const std::vector<std::string>& words) {
        WorkingDirectory& directory = *options_.directory;
        const DirectoryChange change = change_directory(directory, words);
        if (!change.changed) {
            log_->info("切换目录失败: {}", change.error);
            co_await sink_(decode_output(change.error + "\n", true), false);
            co_return;
        }
        log_->info("工作目录: {}", directory.current.string());
        co_await sink_(directory_line(shortened_path(directory.current, directory.home)), false);
    }

    // The question with what the commands since the last one showed, unless it was asked
    // with "?" in front; the question block says what went along.
    asio::awaitable<std::string> _with_context(const std::string& question, bool prefixed) {
        CommandContext* context = options_.context.get();
        if (!context || context->empty()) co_return question;
        if (prefixed) {
            context->clear();
            co_return question;
        }
        co_await sink_(attached_line(context->lines()), false);
        co_return question_with_context(context->take_preface(), question);
    }

    asio::awaitable<void> _ask_model(std::string prompt) {
        const OutputSink& sink = sink_;
        co_await client_.get_llm_response(std::move(prompt), [&sink](backend::Chunk chunk) {
            return forward_model_chunk(sink, std::move(chunk));
        });
    }

    asio::awaitable<void> _stream_system_command(const std::string& text) {
        auto child = _create_subprocess(co_await asio::this_coro::executor, text);
        if (!child) {
            co_await _handle_subprocess_creation_error(text);
            co_return;
        }
        // The clean-up awaits, which a handler cannot: keep the cancellation for afterwards.
        std::exception_ptr cancellation;
        try {
            co_await _execute_and_stream_output(*child, text);
        } catch (...) {
            if (!runtime::is_cancellation(std::current_exception())) throw;
            cancellation = std::current_exception();
        }
        if (cancellation) {
            co_await asio::this_coro::reset_cancellation_state();
            co_await _handle_process_interruption(*child);
            std::rethrow_exception(cancellation);
        }
    }

    std::unique_ptr<runtime::ChildProcess> _create_subprocess(asio::any_io_executor executor,
                                                              const std::string& text) {
        auto options = runtime::shell_command(text);
        options.argv.front() = options_.shell;
        if (options_.directory) options.cwd = options_.directory->current;
        try {
            return runtime::ChildProcess::start(std::move(executor), std::move(options));
        } catch (const std::system_error& e) {
            log::log_exception(log_, "创建子进程失败", e);
            return nullptr;
        }
    }

    asio::awaitable<void> _handle_subprocess_creation_error(const std::string& text) {
        co_await sink_(_("[命令启动失败] 无法创建子进程"), false);
        co_await _ask_model(start_failure_prompt(text));
    }

    asio::awaitable<void> _execute_and_stream_output(runtime::ChildProcess& child,
                                                     const std::string& text) {
        if (options_.context) options_.context->start(text);
        co_await _stream_output(child, text);
        co_await _watch_stops(child, text); // it may still run after closing its output
        int status = co_await child.wait();
        if (options_.context) options_.context->finish(status);
        if (status == 0) {
            co_await sink_(success_line(status), false);
            co_return;
        }
        co_await _handle_command_failure(child, text, status);
    }

    // A command in the background that touches the terminal (a password prompt, a `read`)
    // is stopped by the system, and with it its whole process group: its output goes quiet.
    // So each quiet spell is a moment to look.
    asio::awaitable<void> _stream_output(runtime::ChildProcess& child, const std::string& text) {
        while (auto piece = co_await child.read_output(OUTPUT_PIECE, STOP_POLL)) {
            if (!piece->text.empty()) {
                if (options_.context) options_.context->output(piece->text);
                co_await sink_(decode_output(piece->text, piece->from_stderr), false);
            } else {
                co_await _handle_stop(child, text);
            }
        }
    }

    asio::awaitable<void> _watch_stops(runtime::ChildProcess& child, const std::string& text) {
        asio::steady_timer timer(co_await asio::this_coro::executor);
        while (!child.exit_status()) {
            co_await _handle_stop(child, text);
            timer.expires_after(STOP_POLL);
            co_await timer.async_wait(asio::use_awaitable);
        }
    }

    // Like a shell, we give a command that stopped for the terminal the terminal until it
    // ends; a command stopped otherwise stays stopped, and says so.
    asio::awaitable<void> _handle_stop(runtime::ChildProcess& child, const std::string& text) {
        const std::optional<int> stop = child.take_stop();
        if (!stop) co_return;
        log_->info("命令已停止(signal={})", *stop);
        if (*stop == SIGTTIN || *stop == SIGTTOU)
            co_await _lend_terminal_to(child, text);
        else
            co_await sink_(stopped_line(*stop), false);
    }

    asio::awaitable<void> _lend_terminal_to(runtime::ChildProcess& child, const std::string& text) {
        co_await sink_(terminal_loan_line(), false);
        std::optional<int> stop;
        bool no_terminal = false;
        const std::string notice = terminal_notice(text);
        std::function<asio::awaitable<void>()> job = [&child, &notice, &stop, &no_terminal] {
            return foreground_job(child, notice, stop, no_terminal);
        };
        if (options_.lend_terminal)
            co_await options_.lend_terminal(job);
        else
            co_await job();
        if (no_terminal) {
            co_await sink_(no_terminal_line(), false);
            co_await child.terminate(options_.term_grace, options_.kill_grace);
        } else if (stop) {
            co_await sink_(stopped_line(*stop), false);
        }
    }

    static asio::awaitable<void> foreground_job(runtime::ChildProcess& child,
                                                const std::string& notice, std::optional<int>& stop,
                                                bool& no_terminal) {
        try {
            stop = co_await runtime::run_in_foreground(child, notice);
        } catch (const std::system_error& e) {
            logger()->warn("命令需要终端，但无法获得终端: {}", e.what());
            no_terminal = true;
        }
    }

    // Programs that draw on the whole terminal run on it, not on pipes.
    asio::awaitable<void> _run_on_terminal(const std::string& text) {
        runtime::ProcessRunner runner(options_.term_grace);
        runtime::Command command;
        command.argv = {options_.shell, "-c", text};
        if (options_.directory) command.cwd = options_.directory->current;
        int status = 0;
        bool started = true;
        std::function<asio::awaitable<void>()> job = [&runner, &command, &status, &started] {
            return terminal_job(runner, command, status, started);
        };
        co_await options_.lend_terminal(job);
        if (!started) {
            co_await _handle_subprocess_creation_error(text);
            co_return;
        }
        log_->info("终端程序已退出，退出码: {}", status);
        if (options_.context) {
            options_.context->start(text);
            options_.context->finish(status, true);
        }
        if (status == 0)
            co_await sink_(success_line(status), false);
        else
            co_await sink_(failure_line(status), false);
    }

    static asio::awaitable<void> terminal_job(runtime::ProcessRunner& runner,
                                              runtime::Command& command, int& status,
                                              bool& started) {
        try {
            status = co_await runner.run_on_terminal(command);
        } catch (const std::system_error& e) {
            log::log_exception(logger(), "创建子进程失败", e);
            started = false;
        }
    }

    // Only a command that said what went wrong is analysed: a status alone (grep finding
    // nothing, test being false) is an answer, not an error.
    asio::awaitable<void> _handle_command_failure(runtime::ChildProcess& child,
                                                  const std::string& text, int status) {
        std::string stderr_text = co_await _read_stderr(child);
        co_await sink_(failure_status_line(text, status), false);
        if (platform::trim(stderr_text).empty()) {
            log_->info("命令执行失败(returncode={})，无错误输出，不请求分析", status);
            co_return;
        }
        log_->info("命令执行失败(returncode={})，向 LLM 请求建议", status);
        co_await sink_(analysis_heading(), true);
        co_await _ask_model(failure_prompt(text, status, stderr_text));
    }

    // A cancellation is not rethrown here: the next await of the cancelled task throws it.
    asio::awaitable<std::string> _read_stderr(runtime::ChildProcess& child) {
        try {
            co_return platform::to_valid_utf8(co_await child.stderr_text());
        } catch (const boost::system::system_error&) {
        } catch (const std::system_error&) {
        }
        co_return _("读取 stderr 失败");
    }

    asio::awaitable<void> _handle_process_interruption(runtime::ChildProcess& child) {
        log_->info("命令执行被中断，正在终止子进程");
        if (child.exit_status()) co_return;
        // terminate() escalates to SIGKILL by itself; this timer logs the escalation at the
        // moment it happens rather than after the fact.
        auto escalated = std::make_shared<bool>(false);
        asio::steady_timer watch(co_await asio::this_coro::executor, options_.term_grace);
        watch.async_wait([escalated, log = log_](const boost::system::error_code& error) {
            if (error) return;
            *escalated = true;
            log->warn("子进程未在5秒内终止，强制杀死");
        });
        auto status = co_await child.terminate(options_.term_grace, options_.kill_grace);
        watch.cancel();
        if (!status) {
            log::log_exception(
                log_, "无法强制终止子进程",
                std::runtime_error(fmt::format("process {} still running {} ms after SIGKILL",
                                               child.pid(), options_.kill_grace.count())));
        } else if (!*escalated) {
            log_->info("子进程已正常终止");
        }
    }

    backend::LLMClientBase& client_;
    const OutputSink& sink_;
    const CommandOptions& options_;
    log::Logger log_ = logger();
};

} // namespace

// ---- the guard against unsafe commands -----------------------------------------------------

namespace {

// A word of a command line with its quotes and escapes taken off, or an operator that starts
// a new command (";", "&&", "||", "|", "&", "(", "$(", "`", a line break) or ends one (")").
struct ShellToken {
    std::string text;
    bool starts_command = false;
    bool ends_group = false;
};

// Splits a command line as the shell would for finding its command words. Quoting is
// followed; a command substitution counts inside double quotes too. It need not be exact
// for lines the shell would refuse: it only has to find every word that can run a program.
std::vector<ShellToken> shell_tokens(std::string_view line) {
    std::vector<ShellToken> tokens;
    std::string word;
    bool in_word = false;
    // Open double quotes and command substitutions, innermost last.
    std::vector<char> open;
    auto flush = [&] {
        if (in_word) tokens.push_back({std::move(word), false, false});
        word.clear();
        in_word = false;
    };
    auto op = [&](std::string text, bool starts) {
        flush();
        tokens.push_back({std::move(text), starts, !starts});
    };
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        const char next = i + 1 < line.size() ? line[i + 1] : '\0';
        const bool quoted = !open.empty() && open.back() == '"';
        if (c == '\\' && i + 1 < line.size()) {
            word += line[++i];
            in_word = true;
        } else if (c == '$' && next == '(') {
            open.push_back('(');
            op("$(", true);
            ++i;
        } else if (c == '`') {
            if (!open.empty() && open.back() == '`') {
                open.pop_back();
                op("`", false);
            } else {
                open.push_back('`');
                op("`", true);
            }
        } else if (quoted) {
            if (c == '"')
                open.pop_back();
            else
                word += c;
            in_word = true;
        } else if (c == '"') {
            open.push_back('"');
            in_word = true;
        } else if (c == '\'') {
            const std::size_t end = line.find('\'', i + 1);
            const std::size_t stop = end == std::string_view::npos ? line.size() : end;
            word.append(line.substr(i + 1, stop - i - 1));
            in_word = true;
            i = stop;
        } else if (c == ' ' || c == '\t') {
            flush();
        } else if (c == ';' || c == '\n' || c == '\r') {
            op(std::string(1, c), true);
        } else if (c == '&' && ((in_word && (word.back() == '>' || word.back() == '<')) ||
                                next == '>')) {
            word += c; // "2>&1", "&>file": a redirection, not a background job
            in_word = true;
        } else if (c == '&' || c == '|') {
            if (next == c) ++i;
            op(std::string(next == c ? 2 : 1, c), true);
        } else if (c == '(') {
            open.push_back('(');
            op("(", true);
        } else if (c == ')') {
            if (!open.empty() && open.back() == '(') open.pop_back();
            op(")", false);
        } else if ((c == '<' || c == '>') && !in_word) {
            // A redirection's target is no command: glue it to the operator.
            word += c;
            in_word = true;
        } else {
            word += c;
            in_word = true;
        }
    }
    flush();
    return tokens;
}

// Programs that run the program named after them (after their own options).
constexpr std::string_view WRAPPERS[] = {"sudo",  "env",    "xargs",   "nohup",  "nice",
                                         "exec",  "command", "builtin", "time",   "doas",
                                         "timeout", "stdbuf", "setsid",  "ionice", "chroot"};
// Shells whose "-c" argument is a command line of its own.
constexpr std::string_view SHELLS[] = {"sh", "bash", "dash", "zsh", "ksh", "ash", "busybox"};
// Words of the shell's grammar after which a command follows.
constexpr std::string_view KEYWORDS[] = {"if", "then", "else", "elif", "do", "while",
                                         "until", "{", "!", "}"};

template <std::size_t N>
bool one_of(std::string_view word, const std::string_view (&list)[N]) {
    return std::find(std::begin(list), std::end(list), word) != std::end(list);
}

// "FOO=bar": a variable set for the command that follows.
bool is_assignment(std::string_view word) {
    const std::size_t eq = word.find('=');
    if (eq == 0 || eq == std::string_view::npos) return false;
    return std::all_of(word.begin(), word.begin() + static_cast<std::ptrdiff_t>(eq),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

// The guarded name a command word runs: "/usr/sbin/reboot" runs reboot, "mkfs.ext4" mkfs.
std::optional<std::string_view> guarded_name(std::string_view word) {
    const std::size_t slash = word.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? word : word.substr(slash + 1);
    for (auto entry : BLACKLIST)
        if (name == entry ||
            (name.size() > entry.size() && name.starts_with(entry) && name[entry.size()] == '.'))
            return entry;
    return std::nullopt;
}

std::string_view base_name(std::string_view word) {
    const std::size_t slash = word.rfind('/');
    return slash == std::string_view::npos ? word : word.substr(slash + 1);
}

std::optional<std::string_view> unsafe_in(std::string_view line, int depth);

// Looks at the words of one command line; recursion for "sh -c" and "eval" is bounded.
std::optional<std::string_view> unsafe_in_tokens(const std::vector<ShellToken>& tokens,
                                                 int depth) {
    bool command_next = true;
    bool after_wrapper = false;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const ShellToken& token = tokens[i];
        if (token.starts_command) {
            command_next = true;
            after_wrapper = false;
            continue;
        }
        if (token.ends_group) {
            command_next = false;
            continue;
        }
        const std::string_view word = token.text;
        if (!command_next) {
            // find's -exec and -ok run the word after them.
            if (word == "-exec" || word == "-execdir" || word == "-ok" || word == "-okdir")
                command_next = true;
            continue;
        }
        if (word.empty() || is_assignment(word) || one_of(word, KEYWORDS)) continue;
        if (word.front() == '<' || word.front() == '>') {
            // "> file": the word after a bare redirection is its target.
            if (word.find_first_not_of("<>&|") == std::string_view::npos) ++i;
            continue;
        }
        if (after_wrapper && (word.front() == '-' ||
                              std::isdigit(static_cast<unsigned char>(word.front()))))
            continue; // a wrapper's option or time limit
        if (auto entry = guarded_name(word)) return entry;
        const std::string_view name = base_name(word);
        if (one_of(name, WRAPPERS)) {
            after_wrapper = true;
            continue;
        }
        if (name == "eval" && depth < 4) {
            std::string rest;
            for (std::size_t j = i + 1; j < tokens.size() && !tokens[j].starts_command; ++j)
                rest += tokens[j].text + " ";
            if (auto entry = unsafe_in(rest, depth + 1)) return entry;
        }
        if (one_of(name, SHELLS) && depth < 4) {
            for (std::size_t j = i + 1; j + 1 < tokens.size() && !tokens[j].starts_command; ++j) {
                const std::string_view option = tokens[j].text;
                if (option.size() > 1 && option.front() == '-' && option[1] != '-' &&
                    option.find('c') != std::string_view::npos) {
                    if (auto entry = unsafe_in(tokens[j + 1].text, depth + 1)) return entry;
                    break;
                }
            }
        }
        command_next = false;
        after_wrapper = false;
    }
    return std::nullopt;
}

std::optional<std::string_view> unsafe_in(std::string_view line, int depth) {
    return unsafe_in_tokens(shell_tokens(line), depth);
}

} // namespace

std::optional<std::string_view> unsafe_part(std::string_view text) {
    return unsafe_in(text, 0);
}

bool runs_as_command(std::string_view text, const CommandOptions& options) {
    const std::string search_path = options.search_path.value_or(current_search_path());
    return classify_input(text, search_path, run_directory(options)).kind == InputKind::command;
}

bool is_command_safe(std::string_view text) {
    return !unsafe_part(text);
}

std::optional<fs::path> find_executable(std::string_view word, std::string_view search_path) {
    if (word.empty()) return std::nullopt;
    if (word.find('/') != std::string_view::npos) {
        fs::path path(word);
        if (is_executable_file(path)) return path;
        return std::nullopt;
    }
    if (search_path.empty()) return std::nullopt;
    std::size_t start = 0;
    for (;;) {
        auto end = search_path.find(':', start);
        auto dir = search_path.substr(start, end == std::string_view::npos ? end : end - start);
        fs::path candidate = dir.empty() ? fs::path(word) : fs::path(dir) / word;
        if (is_executable_file(candidate)) return candidate;
        if (end == std::string_view::npos) return std::nullopt;
        start = end + 1;
    }
}

asio::awaitable<void> process_command(std::string text, backend::LLMClientBase& client,
                                      OutputSink sink, CommandOptions options) {
    CommandProcessor processor(client, sink, options);
    co_await processor.run(std::move(text));
}

} // namespace zelto::services
