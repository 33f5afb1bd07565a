#include "services/command_processor.hpp"

#include "backend/tessal/mcp_helpers.hpp"
#include "i18n/manager.hpp"
#include "log/manager.hpp"
#include "platform/utf8.hpp"
#include "runtime/process.hpp"
#include "runtime/task_set.hpp"
#include "services/input_kind.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>
#include <cstdlib>
#include <exception>
#include <fmt/format.h>
#include <memory>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace zelto::services {

using i18n::_;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view BLANKS = " \t\n\v\f\r";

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

// Directories carry execute bits too, so the type is checked as well.
bool is_executable_file(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

// Child output is untrusted bytes; the renderer wants valid UTF-8 with bare LF line ends.
std::string decode_output_line(std::string_view raw) {
    std::string text = platform::to_valid_utf8(raw);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r') {
            out += text[i];
            continue;
        }
        out += '\n';
        if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    }
    return out;
}

// Message building stays out of the coroutines: GCC 12 miscompiles braced lists of string
// literals inside coroutine bodies.
std::string success_line(int status) {
    return _("\n[命令完成] 退出码: {returncode}", {{"returncode", std::to_string(status)}});
}

std::string failure_line(int status) {
    return _("[命令失败] 退出码: {returncode}", {{"returncode", std::to_string(status)}});
}

std::string failure_prompt(const std::string& command, int status, const std::string& stderr_text) {
    return _("命令 '{command}' 以非零状态 {returncode} 退出。\n标准错误输出如下：\n{stderr_text}\n"
             "请分析原因并提供解决建议。",
             {{"command", command},
              {"returncode", std::to_string(status)},
              {"stderr_text", stderr_text}});
}

std::string start_failure_prompt(const std::string& command) {
    return _("无法启动命令 '{command}'，请分析可能原因并给出解决建议。", {{"command", command}});
}

// MCP progress texts travel in the model's stream but are shown as plain text.
asio::awaitable<void> forward_model_chunk(const OutputSink& sink, std::string chunk) {
    bool progress = backend::tessal::is_mcp_message(chunk);
    co_await sink(std::move(chunk), !progress);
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
        log_->debug("开始处理命令: {}", text);
        const std::string search_path = options_.search_path.value_or(current_search_path());
        ClassifiedInput input = classify_input(text, search_path);
        if (input.kind == InputKind::empty) {
            co_await sink_(_("请输入有效命令或问题。"), true);
            co_return;
        }
        text = std::move(input.text);
        if (input.kind == InputKind::question) {
            log_->debug("向 LLM 发送问题: {}", text);
            try {
                co_await _ask_model(text);
            } catch (...) {
                if (runtime::is_cancellation(std::current_exception()))
                    log_->info("LLM 响应被用户中断");
                throw;
            }
            co_return;
        }
        log_->info("检测到系统命令: {}", first_word(text).value_or(""));
        if (const auto part = unsafe_part(text)) {
            log_->warn("命令被安全检查阻止: {}", text);
            // Say what made it unsafe, as code so that it is shown as typed.
            const std::string message =
                _("检测到不安全命令，已阻止执行。") + "\n\n" +
                _("It contains `{part}`.", {{"part", std::string(*part)}});
            co_await sink_(message, true);
            co_return;
        }
        try {
            co_await _stream_system_command(text);
        } catch (...) {
            if (runtime::is_cancellation(std::current_exception()))
                log_->info("命令执行被用户中断");
            throw;
        }
    }

private:
    asio::awaitable<void> _ask_model(std::string prompt) {
        const OutputSink& sink = sink_;
        co_await client_.get_llm_response(std::move(prompt), [&sink](std::string chunk) {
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
        while (auto line = co_await child.read_line())
            co_await sink_(decode_output_line(*line), false);
        int status = co_await child.wait();
        if (status == 0) {
            co_await sink_(success_line(status), false);
            co_return;
        }
        co_await _handle_command_failure(child, text, status);
    }

    asio::awaitable<void> _handle_command_failure(runtime::ChildProcess& child,
                                                  const std::string& text, int status) {
        std::string stderr_text = co_await _read_stderr(child);
        co_await sink_(failure_line(status), false);
        log_->info("命令执行失败(returncode={})，向 LLM 请求建议", status);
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

std::optional<std::string_view> unsafe_part(std::string_view text) {
    for (auto entry : BLACKLIST)
        if (text.find(entry) != std::string_view::npos) return entry;
    return std::nullopt;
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
