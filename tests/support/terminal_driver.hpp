#pragma once

// Drives the terminal application in-process: keys in from inside the loop, as the UI loop
// delivers them, screen rows out. A test names the chat client the application gets.

#include "app/chat/chat_screen.hpp"
#include "support/env.hpp"
#include "support/screen.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <ftxui/component/event.hpp>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zelto::testing {

namespace asio = boost::asio;
using app::IntelligentTerminal;
using app::Shell;
using app::ShellOptions;
using app::TerminalOptions;

struct TerminalDriver : ::testing::Test {
    asio::io_context io;
    std::vector<std::string> copied;
    std::map<std::string, std::string> env_vars{{"PATH", "/usr/bin:/bin"}};
    std::unique_ptr<Shell> shell;
    std::unique_ptr<IntelligentTerminal> app;

    static std::unique_ptr<Shell> make_shell(asio::io_context& io,
                                             const std::map<std::string, std::string>& vars) {
        return std::make_unique<Shell>(
            io, ShellOptions{.env = env_of(vars),
                             .stylesheet =
                                 std::make_shared<ui::Stylesheet>(ui::Stylesheet::defaults())});
    }

    // A new application with `options`, given the driver's search path and clipboard.
    IntelligentTerminal& start_with(TerminalOptions options) {
        app.reset();
        shell = make_shell(io, env_vars);
        options.commands.search_path = env_vars["PATH"];
        options.copy_to_clipboard = [this](std::string_view text) { copied.emplace_back(text); };
        app = std::make_unique<IntelligentTerminal>(*shell, std::move(options));
        return *app;
    }

    // Keys reach the screens from inside the loop, as the UI loop delivers them.
    void key(const ftxui::Event& event) {
        bool delivered = false;
        asio::post(io, [&] {
            app->root()->OnEvent(event);
            delivered = true;
        });
        if (io.stopped()) io.restart();
        while (!delivered)
            io.run_one();
    }
    void type(const std::string& text) {
        for (char c : text)
            key(ftxui::Event::Character(c));
    }
    void submit(const std::string& line) {
        type(line);
        key(ftxui::Event::Return);
    }
    // Runs the loop until `done` holds; fails the test after `limit`.
    template <class Predicate>
    void run_until(Predicate done,
                   std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            // A loop that ran out of work stops until restarted.
            if (io.stopped()) io.restart();
            io.run_one_for(std::chrono::milliseconds(5));
        }
        ASSERT_TRUE(done()) << "timed out; screen:\n" << screen();
    }
    // Runs the loop for a while, whatever happens.
    void run_for(std::chrono::milliseconds duration) {
        if (io.stopped()) io.restart();
        io.run_for(duration);
    }
    void finish_request() {
        run_until([&] { return !app->processing(); });
    }
    std::string screen(int width = 100, int height = 40) {
        std::string all;
        for (const auto& row : rows_of(draw(app->root()->Render(), width, height)))
            all += row + "\n";
        return all;
    }
    bool shows(const std::string& text) { return screen().find(text) != std::string::npos; }
    // The order in which texts appear on screen.
    bool shows_in_order(const std::vector<std::string>& texts) {
        const std::string all = screen();
        std::size_t at = 0;
        for (const auto& text : texts) {
            at = all.find(text, at);
            if (at == std::string::npos) return false;
            at += text.size();
        }
        return true;
    }
};

} // namespace zelto::testing
