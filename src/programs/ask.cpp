/*
 * Implements `zelto ask`: reads optional piped input, builds the question, creates the backend
 * client and an answer output, then runs one Conversation on a private io_context until it ends or
 * a signal cancels it. Chunks from the client flow through Conversation::take into the
 * AnswerOutput; tool steps the framework waits on are recorded by AskToolSteps and answered once
 * the stream ends, each answer sent back with send_mcp_response. On a terminal a paint coroutine
 * redraws every frame; it and the signal wait are cancelled when the conversation ends, then the
 * client is closed under a time limit and the exit status chosen.
 */
#include "programs/ask.hpp"

#include "app/shell/error_text.hpp"
#include "backend/factory.hpp"
#include "backend/tessal/client.hpp"
#include "backend/tessal/mcp_tags.hpp"
#include "config/manager.hpp"
#include "i18n/manager.hpp"
#include "log/manager.hpp"
#include "platform/text.hpp"
#include "programs/ask_output.hpp"
#include "programs/ask_tool_steps.hpp"
#include "programs/run_to_end.hpp"
#include "services/ask_question.hpp"
#include "ui/sanitize.hpp"
#include "ui/stylesheet.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <csignal>
#include <iostream>
#include <sys/ioctl.h>
#include <unistd.h>

namespace zelto::programs {

namespace asio = boost::asio;
using i18n::_;

namespace {

constexpr auto FRAME = std::chrono::milliseconds(33); // at most 30 redraws a second
constexpr auto CLOSE_LIMIT = std::chrono::seconds(2);

// One line on standard error: controls and line breaks of the error's text cannot break it.
void say_error(const std::string& text) {
    // Line breaks become spaces before sanitizing, so a multi-line error still prints as one line.
    std::string line = ui::sanitize_for_terminal(platform::replace_all(text, "\n", " "));
    std::cerr << line << std::endl;
}

std::string joined(const std::vector<std::string>& words) {
    std::string text;
    for (const auto& word : words)
        text += (text.empty() ? "" : " ") + word;
    return text;
}

bool is_configured(const config::ConfigManager& store) {
    // OpenAI needs both a base URL and a model; any other backend needs only the zelto URL.
    if (store.get_backend() == config::Backend::OPENAI)
        return !store.get_base_url().empty() && !store.get_model().empty();
    return !store.get_zelto_url().empty();
}

// The terminal's size when the answer is drawn there, nothing when its text is written.
std::optional<winsize> drawing_size(bool plain) {
    winsize size{};
    // A plain request, a stdout that is no terminal, a failed size query or a zero width all mean
    // the pipe output.
    if (plain || ::isatty(STDOUT_FILENO) != 1 || ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 ||
        size.ws_col == 0)
        return std::nullopt;
    return size;
}

// One question and its answer, with the tool steps the framework asks about on the way.
class Conversation {
public:
    Conversation(backend::LLMClientBase& client, AskToolSteps& steps, AnswerOutput& output)
        : client_(client)
        , steps_(steps)
        , output_(output) {}

    asio::awaitable<void> run(std::string question) {
        // The sink captures `this`, so the Conversation must outlive every chunk; it lives in
        // ask's frame until the loop has ended.
        const backend::ChunkSink sink = [this](backend::Chunk chunk) {
            return take(std::move(chunk));
        };
        co_await client_.get_llm_response(std::move(question), sink);
        // Null for other backends: a step's answer can only be sent through the framework client.
        auto* framework = dynamic_cast<backend::tessal::TessalChatClient*>(&client_);
        // Sending an answer streams through the same sink, so a step recorded meanwhile is taken
        // on the next pass; the loop stops when none is left.
        while (auto step = steps_.take()) {
            // Settling first puts the terminal question below everything shown so far.
            output_.settle();
            auto answer = co_await answer_waiting_step(*step, co_await asio::this_coro::executor,
                                                       std::cerr);
            if (framework) co_await framework->send_mcp_response(std::move(answer), sink);
        }
        output_.finish();
    }

    bool answered() const { return answered_; }

private:
    asio::awaitable<void> take(backend::Chunk chunk) {
        switch (chunk.kind) {
        case backend::ChunkKind::answer:
            // Whitespace-only pieces do not count as an answer; once true, answered_ stays true.
            answered_ = answered_ || !platform::trim(chunk.text).empty();
            output_.append(chunk.text);
            break;
        case backend::ChunkKind::progress:
            show_progress(chunk.text);
            break;
        case backend::ChunkKind::stats:
            break;
        case backend::ChunkKind::notice:
            output_.settle();
            say_error(chunk.text);
            break;
        }
        co_return;
    }

    // Tool progress goes to standard error, below what the answer has shown so far, as plain
    // text. A waiting step is left out: its question (or its refusal) follows.
    void show_progress(const std::string& text) {
        namespace T = backend::tessal::MCPMessageTemplates;
        // A waiting step's progress line is skipped because the question or refusal for it
        // follows.
        if (text.find(T::waiting_start_indicator()) != std::string::npos ||
            text.find(T::waiting_param_indicator()) != std::string::npos)
            return;
        // Only the text part of the tagged message is kept, with Markdown bold and code marks
        // removed and line breaks flattened.
        std::string line(platform::trim(backend::tessal::extract_mcp_tag(text).second));
        line = platform::replace_all(std::move(line), "**", "");
        line = platform::replace_all(std::move(line), "`", "");
        line = platform::replace_all(std::move(line), "\n", " ");
        if (line.empty()) return;
        output_.settle();
        std::cerr << ui::sanitize_for_terminal(line) << std::endl;
    }

    backend::LLMClientBase& client_;
    AskToolSteps& steps_;
    AnswerOutput& output_;
    bool answered_ = false;
};

// Redraws the terminal output while the answer arrives.
asio::awaitable<void> paint(AnswerOutput& output) {
    // The loop never ends by itself: the stop_painting cancellation makes the wait throw, ending
    // this detached coroutine.
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (;;) {
        // 33 ms per frame gives at most 30 redraws a second.
        timer.expires_after(FRAME);
        co_await timer.async_wait(asio::use_awaitable);
        output.draw();
    }
}

} // namespace

int ask(config::ConfigManager& store, const AskOptions& options) {
    // A reader that goes away (`| head -1`) shows as EPIPE on the next write, not as a signal.
    ::signal(SIGPIPE, SIG_IGN);
    std::optional<platform::HeadTail> piped;
    try {
        // Standard input is read only when it is not a terminal and --no-stdin was not given.
        if (!options.no_stdin && ::isatty(STDIN_FILENO) != 1)
            piped = services::read_piped_input(STDIN_FILENO);
    } catch (const std::exception& e) {
        say_error(_("Error: {error}", {{"error", e.what()}}));
        return ASK_FAILED;
    }
    std::string question = services::compose_question(joined(options.words), piped);
    if (question.empty()) {
        say_error(_("Nothing to ask: give a question, or pipe text into `zelto ask`."));
        return ASK_FAILED;
    }
    if (!is_configured(store)) {
        say_error(_("Zelto Assistant is not set up yet: run `zelto` to open the settings."));
        return ASK_FAILED;
    }
    log::setup_logging(store.get_log_level());
    log::disable_console_output();
    auto logger = log::get_logger("ask");

    asio::io_context io;
    auto client = backend::BackendFactory::create_client(store, io.get_executor());
    AskToolSteps steps;
    if (auto* framework = dynamic_cast<backend::tessal::TessalChatClient*>(client.get())) {
        // --agent overrides the configured default agent for this request only.
        framework->set_current_agent(options.agent.value_or(store.get_default_app()));
        framework->set_mcp_handler(&steps);
    } else if (options.agent) {
        say_error(_("--agent applies to the Kelvane backend only; it was ignored."));
    }
    const std::optional<winsize> size = drawing_size(options.plain);
    std::unique_ptr<AnswerOutput> output;
    if (size) {
        ui::use_colour_support();
        output = make_terminal_output(STDOUT_FILENO, size->ws_col, size->ws_row);
    } else {
        output = make_pipe_output(STDOUT_FILENO);
    }
    Conversation conversation(*client, steps, *output);

    asio::cancellation_signal stop;
    // Zero means no signal arrived.
    int stopped_by = 0; // the signal that ended the request
    asio::signal_set signals(io, SIGINT, SIGTERM, SIGHUP);
    signals.async_wait([&](const boost::system::error_code& error, int signal) {
        // Reached with an error when signals.cancel() runs after the conversation ended.
        if (error) return;
        stopped_by = signal;
        // Terminal cancellation reaches the conversation through the slot bound below.
        stop.emit(asio::cancellation_type::terminal);
    });
    asio::cancellation_signal stop_painting;
    if (size)
        asio::co_spawn(io, paint(*output),
                       asio::bind_cancellation_slot(stop_painting.slot(), asio::detached));

    std::exception_ptr error;
    bool ended = false;
    // The completion handler records the outcome and ends the loop below.
    asio::co_spawn(io, conversation.run(std::move(question)),
                   asio::bind_cancellation_slot(stop.slot(), [&](std::exception_ptr e) {
                       error = e;
                       ended = true;
                   }));
    // run_one instead of run: the paint coroutine never finishes, so run() would not return; the
    // loop stops as soon as the conversation has ended.
    while (!ended && io.run_one() > 0) {
    }
    signals.cancel();
    // Both must stop before close runs, so that run_to_end is not held up by them.
    stop_painting.emit(asio::cancellation_type::terminal);
    // Closing asks the framework to stop the conversation; a server that does not answer
    // must not hold up the exit.
    try {
        // The close gets at most two seconds.
        run_to_end(io, client->close(), CLOSE_LIMIT);
    } catch (const std::exception& e) {
        log::log_exception(logger, "关闭客户端失败", e);
    }
    // Checked before `error`, which a cancelled request is expected to carry; SIGINT (2) gives
    // 130, SIGTERM (15) gives 143.
    if (stopped_by != 0) return 128 + stopped_by; // as a shell reports it: 130 after Ctrl+C
    if (error) {
        try {
            std::rethrow_exception(error);
        } catch (const OutputClosed&) {
            return 0; // the reader has what it wanted
        } catch (...) {
            log::log_exception(logger, "提问失败", std::current_exception());
            say_error(_("Error: {error} (run `zelto` to open the settings)",
                        {{"error", app::format_error_message(std::current_exception())}}));
            return ASK_FAILED;
        }
    }
    // Without a failure, an answer with no non-blank text is still a failure.
    if (!conversation.answered()) {
        say_error(_("The model sent no answer."));
        return ASK_FAILED;
    }
    return 0;
}

} // namespace zelto::programs
