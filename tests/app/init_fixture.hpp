/*
 * Every helper drives the one bench io_context, and the screens do nothing until the loop runs.
 * open<T> starts a coroutine that shows a full-screen screen and stores how it closed in
 * closed_with. key, type and erase post events into the loop and then turn it. advance moves the
 * delay clock given to the context, while run_until moves the bench's own clock whenever the loop
 * goes idle. InitContext gets its paths and environment from the bench, counts quits, and routes
 * the three model checks to ScriptedModelChecks.
 */
#pragma once

// The screens of `zelto init` on a shell over the deployment bench's loop: scripted endpoint
// checks, a clock for the delayed validations moved by hand, and the bench's scratch machine
// behind every deployment service the screens make.

#include "../services/deployment/deployment_bench.hpp"
#include "app/init/init_context.hpp"
#include "i18n/manager.hpp"
#include "support/fake_clock.hpp"
#include "support/screen.hpp"
#include "support/true_colour_shell.hpp"

#include <boost/asio/post.hpp>
#include <ftxui/component/component.hpp>
#include <ftxui/component/event.hpp>
#include <gtest/gtest.h>

namespace zelto::app::init {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using ftxui::Event;

// Canned answers for the three checks. Each call is recorded first, as the url and key or as a
// copy of the config, and then the stored result is returned, so tests can both steer outcomes and
// count calls.
struct ScriptedModelChecks {
    std::vector<std::pair<std::string, std::string>> framework_calls;
    services::ConnectionResult framework{true, "连接成功"};
    std::vector<deployment::DeploymentConfig> llm_calls;
    services::ValidationResult llm{true, "LLM 可用", {{"supports_function_call", true}}};
    std::vector<deployment::DeploymentConfig> embedding_calls;
    services::ValidationResult embedding{true, "Embedding 可用", {{"dimension", 1024}}};
    std::string detected_embedding_type = "openai";

    // A coroutine copies its parameters into its frame, so self, url and key stay valid across
    // suspension even after the calling lambda is gone. The ScriptedModelChecks they point to must
    // still outlive every check in flight.
    static asio::awaitable<services::ConnectionResult>
    check_framework(ScriptedModelChecks* self, std::string url, std::string key) {
        self->framework_calls.emplace_back(url, key);
        co_return self->framework;
    }
    static asio::awaitable<services::ValidationResult>
    check_llm(ScriptedModelChecks* self, deployment::DeploymentConfig* config) {
        // The config is copied at the moment of the call, so later edits by the screen leave the
        // record unchanged.
        self->llm_calls.push_back(*config);
        co_return self->llm;
    }
    static asio::awaitable<services::ValidationResult>
    check_embedding(ScriptedModelChecks* self, deployment::DeploymentConfig* config) {
        self->embedding_calls.push_back(*config);
        // The detected type is written back into the caller's config only when the embedding check
        // succeeds.
        if (self->embedding.success) config->embedding.type = self->detected_embedding_type;
        co_return self->embedding;
    }
};

class InitFixture : public ::testing::Test {
protected:
    InitFixture() {
        // The locale is set before any screen is built, so the texts the tests search for appear
        // in it.
        i18n::set_locale("zh_CN");
        shell.set_main_screen(ftxui::Renderer([] { return ftxui::text("main"); }));
        context.config_paths = bench.config_paths();
        context.clock = delays;
        // The environment is read through a lambda on each use, so later changes to the bench's
        // environment are seen.
        context.environment = [this] { return bench.env(); };
        // Quitting only bumps a counter, so a test can check whether a screen asked to quit and
        // how often.
        context.quit = [this] { ++quits; };
        context.checks.framework = [this](std::string url, std::string key) {
            return ScriptedModelChecks::check_framework(&checks, url, key);
        };
        context.check_llm = [this](deployment::DeploymentConfig& config) {
            return ScriptedModelChecks::check_llm(&checks, &config);
        };
        context.check_embedding = [this](deployment::DeploymentConfig& config) {
            return ScriptedModelChecks::check_embedding(&checks, &config);
        };
    }

    // Shows the screen `make` builds, as the screen under it would.
    template <class T, class Make> void open(Make make) {
        shell.start(show<T>(&shell, std::move(make), &closed_with));
        turn();
    }
    template <class T, class Make>
    static asio::awaitable<void> show(Shell* shell, Make make, std::optional<bool>* closed) {
        const auto result = co_await shell->show<T>(std::move(make), ui::Placement::Full);
        // For a bool screen, a dismissal without a value counts as false; any other T always
        // records false.
        if constexpr (std::is_same_v<T, bool>)
            *closed = result.value_or(false);
        else
            *closed = false;
    }

    void turn() {
        // Restart comes first because an earlier poll or run leaves the context stopped once it
        // runs out of work.
        bench.io.restart();
        bench.io.poll();
    }
    void advance(std::chrono::milliseconds step) {
        // The first turn lets pending work reach its timers; after the clock moves, the second
        // turn runs the handlers those timers released.
        turn();
        delays->advance(step);
        turn();
    }
    // Runs the loop, moving the bench's clock whenever it is idle, until `done` holds.
    bool run_until(const std::function<bool()>& done) {
        // The wall-clock deadline makes a stuck run return false instead of hanging the test.
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        bench.io.restart();
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            // When nothing is ready, waiting timers on the bench clock are moved on by 100ms.
            // Without any, the loop blocks up to 5ms for work that arrives from outside the loop.
            if (bench.io.poll() == 0) {
                if (bench.clock.pending() > 0)
                    bench.clock.advance(100ms);
                else
                    bench.io.run_one_for(5ms);
            }
        }
        return true;
    }
    void key(const Event& event) {
        asio::post(bench.io, [this, event] { shell.root()->OnEvent(event); });
        turn();
    }
    void type(const std::string& text) {
        for (char c : text)
            key(Event::Character(c));
    }
    void erase(int count) {
        for (int i = 0; i < count; ++i)
            key(Event::Backspace);
    }
    std::string shown(int width = 100, int height = 40) {
        std::string all;
        for (const auto& row :
             testing::rows_of(testing::draw(shell.root()->Render(), width, height)))
            all += row + "\n";
        return all;
    }
    bool shows(const std::string& text, int width = 100, int height = 40) {
        return shown(width, height).find(text) != std::string::npos;
    }

    // Members are built in order and destroyed in reverse. The bench comes first, so the shell
    // built on bench.io and the context built on the shell never outlive it.
    testing::DeploymentBench bench;
    Shell shell{bench.io, testing::true_colour_shell_options()};
    std::shared_ptr<testing::FakeClock> delays = std::make_shared<testing::FakeClock>();
    ScriptedModelChecks checks;
    InitContext context{shell};
    int quits = 0;
    std::optional<bool> closed_with;
};

} // namespace zelto::app::init
