#pragma once

// The terminal program in tmux with a temporary HOME, against a fake server started for the
// test: the fixture and the helpers that read its screen.
#include "fakes/fake_program_test.hpp"
#include "support/temp_dir.hpp"
#include "support/tmux.hpp"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace zelto::e2e {

using namespace std::chrono_literals;
using fakes::programtest::Program;
using nlohmann::json;
using testing::shell_quote;
using testing::TmuxSession;

// What the program shows while it waits for a line (the input's placeholder).
inline const std::string READY = "Enter command or question...";
inline const std::string FINISHED = "[Command finished] Exit code: 0";

// The top rows of the logo's words, as the three drawings place them.
inline const std::string ZELTO_TOP = "███████╗███████╗██╗     ████████╗ ██████╗";
inline const std::string ASSISTANT_TOP =
    "█████╗ ███████╗███████╗██╗███████╗████████╗ █████╗ ███╗   ██╗████████╗";
inline const std::string LONG_TOP = ZELTO_TOP + "     " + ASSISTANT_TOP;

inline std::string trim(const std::string& text) {
    const auto begin = text.find_first_not_of(' ');
    if (begin == std::string::npos) return "";
    return text.substr(begin, text.find_last_not_of(' ') - begin + 1);
}

// The screen's rows without surrounding blanks (the output area's gutter included).
inline std::vector<std::string> rows_of(const std::string& screen) {
    std::vector<std::string> rows;
    std::istringstream lines(screen);
    for (std::string line; std::getline(lines, line);)
        rows.push_back(trim(line));
    return rows;
}

// The first row containing `needle`, or -1.
inline int row_with(const std::vector<std::string>& rows, const std::string& needle) {
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].find(needle) != std::string::npos) return static_cast<int>(i);
    return -1;
}

// The first row that is exactly `text` once trimmed, or -1.
inline int row_equal(const std::vector<std::string>& rows, const std::string& text) {
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i] == text) return static_cast<int>(i);
    return -1;
}

inline bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// Whether a process whose command line matches the extended regular expression runs.
inline bool process_running(const std::string& pattern) {
    return std::system(("pgrep -f " + shell_quote(pattern) + " > /dev/null").c_str()) == 0;
}

// The last switch of a DEC private mode ("?1049") in raw terminal output: 'h' (set), 'l'
// (reset), or 0 when it is never switched.
inline char last_mode_switch(const std::string& bytes, const std::string& mode) {
    const std::string prefix = "\x1b[" + mode;
    char last = 0;
    for (auto pos = bytes.find(prefix); pos != std::string::npos;
         pos = bytes.find(prefix, pos + 1)) {
        const auto end = pos + prefix.size();
        if (end < bytes.size() && (bytes[end] == 'h' || bytes[end] == 'l')) last = bytes[end];
    }
    return last;
}

// A HOME with a configuration pointing at a fake server started for the test, and the
// program in tmux, recorded by script(1) so that a test can read every byte it wrote.
class TerminalE2ETest : public ::testing::Test {
protected:
    std::filesystem::path home() const { return dir_ / "home"; }
    std::filesystem::path work_dir() const { return dir_ / "work"; }
    std::filesystem::path typescript_file() const { return dir_ / "typescript"; }

    // The fake OpenAI-compatible server answers; the configuration selects it.
    void use_openai(const json& scenario = json::object()) {
        start_server(FAKE_OPENAI_SERVER, scenario);
        write_config("openai");
    }

    // The fake framework server answers, and only to the token the configuration holds (or
    // to the scenario's own "token", for a test that types one in; "" lets any request in).
    // It listens on `port` when one is given, else on a free one.
    void use_framework(json scenario, int port = 0) {
        if (!scenario.contains("token")) scenario["token"] = FRAMEWORK_TOKEN;
        start_server(FAKE_TESSAL_SERVER, scenario, port);
        write_config("zelto");
    }

    ~TerminalE2ETest() override { end_program(); }

    // Starts the program, replacing any earlier session, and waits for `ready`. `before` and
    // `after` are shell commands run around it inside the recording.
    void launch(int width = 100, int height = 30, const std::string& before = ":",
                const std::string& after = ":", const std::string& ready = READY) {
        launch_command("", width, height, before, after, ready);
    }

    // As launch(), with `arguments` (shell words) after the program's name.
    void launch_command(const std::string& arguments, int width, int height,
                        const std::string& before, const std::string& after,
                        const std::string& ready) {
        end_program();
        const std::string start = "echo $$ > " + shell_quote(pid_file().string()) +
                                  "; HOME=" + shell_quote(home().string()) + " exec " +
                                  shell_quote(ZELTO_BINARY) + " " + arguments;
        const std::string inner =
            before + "; sh -c " + shell_quote(start) + "; s=$?; " + after + "; exit $s";
        session_ = std::make_unique<TmuxSession>("cd " + shell_quote(work_dir().string()) +
                                                     " && script -qefc " + shell_quote(inner) +
                                                     " " + shell_quote(typescript_file().string()),
                                                 width, height);
        ASSERT_TRUE(session_->wait_for(ready, 10s)) << session_->capture();
    }

    TmuxSession& session() { return *session_; }
    std::string screen() const { return session_->capture(); }
    std::vector<std::string> rows() const { return rows_of(screen()); }

    // Types the line and presses Enter until its echo shows: a request that was just
    // cancelled or refused may still be winding up, and a user would press Enter again.
    void submit(const std::string& line) {
        session_->send_text(line);
        for (int attempt = 0; attempt < 10; ++attempt) {
            session_->send_keys({"Enter"});
            // The start of the echo: a long one wraps.
            if (session_->wait_for("> " + line.substr(0, 40), 500ms)) return;
        }
        ADD_FAILURE() << "the line was not taken: " << line << "\n" << screen();
    }

    // Every byte the program has written to the terminal so far.
    std::string written() const { return testing::read_text(typescript_file()); }

    // The requests the fake server received, in order, each as its --log line.
    std::vector<json> requests() const {
        if (!std::filesystem::exists(dir_ / "requests.jsonl")) return {};
        return fakes::programtest::read_log(dir_ / "requests.jsonl");
    }

    // The requests to `path`; for the chat path only the questions, not the connection checks
    // (which ask for no stream).
    std::vector<json> requests_to(const std::string& path) const {
        std::vector<json> found;
        for (const auto& request : requests())
            if (request["path"] == path && !is_connection_check(request)) found.push_back(request);
        return found;
    }

    static bool is_connection_check(const json& request) {
        return request["path"] == "/v1/chat/completions" &&
               !(request["json"].is_object() && request["json"].value("stream", false));
    }

    static constexpr const char* FRAMEWORK_TOKEN = "e2e-token";

    std::filesystem::path config_file() const {
        return home() / ".config" / "zelto" / "config.json";
    }
    json read_config() const { return json::parse(testing::read_text(config_file())); }
    // Changes the configuration written by use_openai() or use_framework() before launch().
    void edit_config(const std::function<void(json&)>& change) {
        json config = read_config();
        change(config);
        testing::write_text(config_file(), config.dump(4));
    }
    // "http://127.0.0.1:PORT" of the fake server.
    std::string server_url() const { return "http://127.0.0.1:" + port_; }

private:
    std::filesystem::path pid_file() const { return dir_ / "pid"; }

    // Ends the program before its tmux session: script(1) outlives the session's hang-up
    // and would keep the program running.
    void end_program() {
        if (!session_) return;
        const std::string text = testing::read_text(pid_file());
        if (const pid_t pid = std::atoi(text.c_str()); pid > 0 && ::kill(pid, SIGTERM) == 0) {
            if (!eventually([pid] { return ::kill(pid, 0) != 0; }, 5s)) ::kill(pid, SIGKILL);
        }
        std::filesystem::remove(pid_file());
        session_.reset();
    }

    void start_server(const char* program, const json& scenario, int port = 0) {
        server_.reset();
        std::filesystem::remove(dir_ / "requests.jsonl"); // an earlier server's
        testing::write_text(dir_ / "scenario.json", scenario.dump());
        std::vector<std::string> arguments{"--log", (dir_ / "requests.jsonl").string()};
        if (port != 0) arguments.insert(arguments.end(), {"--port", std::to_string(port)});
        arguments.push_back((dir_ / "scenario.json").string());
        server_ = std::make_unique<Program>(program, arguments);
        const auto listening = server_->first_line(5s);
        ASSERT_TRUE(listening.has_value()) << server_->all_stderr();
        port_ = *listening;
    }

    // A complete configuration: the program has nothing to add or repair at start.
    void write_config(const std::string& backend) {
        const std::string url = "http://127.0.0.1:" + port_;
        const json config = {
            {"backend", backend},
            {"openai", {{"base_url", url + "/v1"}, {"model", "fake-model"}, {"api_key", "sk-e2e"}}},
            {"zelto",
             {{"base_url", url},
              {"api_key", FRAMEWORK_TOKEN},
              {"default_app", ""},
              {"llm_chat", "fake-chat-model"}}},
            {"log_level", "DEBUG"},
            {"locale", "en_US"}};
        testing::write_text(home() / ".config" / "zelto" / "config.json", config.dump(4));
        std::filesystem::create_directories(work_dir());
    }

    testing::TempDir dir_;
    std::unique_ptr<Program> server_;
    std::string port_;
    // Declared last: the program ends before its server does.
    std::unique_ptr<TmuxSession> session_;
};

} // namespace zelto::e2e
