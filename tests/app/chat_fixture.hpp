/*
 * Builds the chat screen for tests out of fakes that record how they were used. ScriptedClient
 * replays its chunks into the sink for each prompt, then may throw or block on a long timer, and
 * counts interrupts, resets and closes; PassingChecks answers the endpoint checks with a result a
 * test can flip and counts the calls. TerminalFixture puts both, a FakeClock and a history file in
 * a temp dir into TerminalOptions, then start() starts the screen and calls on_mount. After
 * driving keys, tests read client and checks to see what reached them.
 */
#pragma once

// The chat screen in-process with a scripted chat client, start-up checks that pass and a
// fake clock: keys and submitted lines in, screen rows out.

#include "app/chat/chat_screen.hpp"
#include "support/fake_clock.hpp"
#include "support/temp_dir.hpp"
#include "support/terminal_driver.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace zelto::app::testing_chat {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Answers every prompt with `chunks`, then fails with `error` or waits forever when asked.
class ScriptedClient : public backend::LLMClientBase {
public:
    // Sent in order for every prompt; a test sets them before submitting.
    std::vector<backend::Chunk> chunks;
    std::exception_ptr error;
    bool hang = false;
    std::vector<std::string> prompts;
    int interrupts = 0;
    int resets = 0;
    int closes = 0;

    asio::awaitable<void> get_llm_response(std::string prompt, backend::ChunkSink sink) override {
        prompts.push_back(prompt);
        for (const auto& chunk : chunks)
            co_await sink(chunk);
        if (error) std::rethrow_exception(error);
        if (hang) {
            // A one-hour timer, longer than any test runs, holds the request open.
            asio::steady_timer forever(co_await asio::this_coro::executor, 1h);
            co_await forever.async_wait(asio::use_awaitable);
        }
    }
    asio::awaitable<void> interrupt() override {
        ++interrupts;
        co_return;
    }
    asio::awaitable<std::vector<backend::ModelInfo>> get_available_models() override {
        co_return std::vector<backend::ModelInfo>{};
    }
    void reset_conversation() override { ++resets; }
    asio::awaitable<void> close() override {
        ++closes;
        co_return;
    }
};

// Start-up and settings checks that pass unless told otherwise, counted.
struct PassingChecks {
    bool valid = true;
    int calls = 0;

    // A static coroutine holds the pointer in its own frame; a capturing lambda coroutine would
    // read its captures from a lambda object that may be gone by the time it resumes.
    static asio::awaitable<services::ValidationResult> answer(PassingChecks* self) {
        ++self->calls;
        co_return services::ValidationResult{self->valid, self->valid ? "ok" : "refused"};
    }
    static asio::awaitable<services::ConnectionResult> connection(PassingChecks* self) {
        ++self->calls;
        co_return services::ConnectionResult{self->valid, self->valid ? "ok" : "refused"};
    }
    // The lambdas ignore their arguments and capture this, so the PassingChecks must outlive the
    // options built from it.
    EndpointChecks seam() {
        return {.chat_model = [this](std::string, std::string, std::string,
                                     std::chrono::milliseconds) { return answer(this); },
                .framework = [this](std::string, std::string) { return connection(this); }};
    }
};

struct TerminalFixture : testing::TerminalDriver {
    PassingChecks checks;
    std::shared_ptr<testing::FakeClock> clock = std::make_shared<testing::FakeClock>();
    std::shared_ptr<ScriptedClient> client = std::make_shared<ScriptedClient>();
    testing::TempDir state;

    IntelligentTerminal& start() {
        TerminalOptions options;
        // Every client the screen asks for is this one shared instance, so a test sees all its
        // prompts and counts.
        options.make_client = [this](config::ConfigManager&, asio::any_io_executor) {
            return client;
        };
        options.checks = checks.seam();
        options.clock = clock;
        options.history_file = state / "history";
        // The scripted client stands for an OpenAI-compatible one.
        config::ConfigManager().set_backend(config::Backend::OPENAI);
        start_with(std::move(options));
        app->on_mount();
        return *app;
    }
};

} // namespace zelto::app::testing_chat
