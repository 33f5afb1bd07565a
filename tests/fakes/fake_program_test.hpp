#pragma once

// Test helpers for the fake server programs (fake_program.hpp): the program as a child
// process, and the checks every such program must pass.

#include "support/temp_dir.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace zelto::fakes::programtest {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A fake server program as a child process with pipes on its standard streams.
class Program {
public:
    Program(const std::string& executable, const std::vector<std::string>& arguments) {
        int in[2], out[2], err[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 ||
            ::pipe2(err, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
        std::vector<std::string> all = {executable};
        all.insert(all.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (auto& argument : all)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        const int failed = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        ::close(err[1]);
        stdin_ = in[1];
        stdout_ = out[0];
        stderr_ = err[0];
        if (failed != 0) throw std::runtime_error("posix_spawn");
    }

    ~Program() {
        if (pid_ > 0 && !exit_status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        for (int fd : {stdin_, stdout_, stderr_}) {
            if (fd >= 0) ::close(fd);
        }
    }

    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // The first line of standard output, or nothing when none comes in time.
    std::optional<std::string> first_line(std::chrono::milliseconds timeout) {
        std::string line;
        const auto deadline = Clock::now() + timeout;
        while (Clock::now() < deadline) {
            pollfd fd{stdout_, POLLIN, 0};
            if (::poll(&fd, 1, 50) <= 0) continue;
            char c;
            if (::read(stdout_, &c, 1) != 1) return std::nullopt;
            if (c == '\n') return line;
            line += c;
        }
        return std::nullopt;
    }

    std::string all_stderr() {
        std::string text;
        char buffer[512];
        ssize_t n;
        while ((n = ::read(stderr_, buffer, sizeof buffer)) > 0)
            text.append(buffer, n);
        return text;
    }

    void close_stdin() {
        ::close(stdin_);
        stdin_ = -1;
    }

    void signal(int number) { ::kill(pid_, number); }

    // The exit status, or nothing when the program is still running after `timeout`.
    std::optional<int> exit_status(std::chrono::milliseconds timeout) {
        const auto deadline = Clock::now() + timeout;
        while (!exit_status_) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            } else if (Clock::now() >= deadline) {
                return std::nullopt;
            } else {
                std::this_thread::sleep_for(10ms);
            }
        }
        return exit_status_;
    }

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
    int stderr_ = -1;
    std::optional<int> exit_status_;
};

// The lines of a --log file, each parsed.
inline std::vector<nlohmann::json> read_log(const std::filesystem::path& file) {
    std::vector<nlohmann::json> logged;
    std::istringstream lines(zelto::testing::read_text(file));
    for (std::string line; std::getline(lines, line);)
        logged.push_back(nlohmann::json::parse(line));
    return logged;
}

// The program serves until SIGTERM, SIGINT or the end of standard input (unless --no-stdin),
// then exits with 0.
inline void expect_ends_on_signals_and_end_of_input(const std::string& executable) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        bool close_stdin;
        int signal;
    };
    const std::vector<Case> cases = {
        {"SIGTERM", {}, false, SIGTERM},
        {"SIGINT", {}, false, SIGINT},
        {"end of input", {}, true, 0},
        {"end of input ignored with --no-stdin", {"--no-stdin"}, true, SIGTERM},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Program program(executable, c.arguments);
        ASSERT_TRUE(program.first_line(5s).has_value());
        if (c.close_stdin) program.close_stdin();
        if (c.signal != 0) {
            // Still serving until the signal comes.
            EXPECT_FALSE(program.exit_status(100ms).has_value());
            program.signal(c.signal);
        }
        EXPECT_EQ(program.exit_status(3s), 0);
    }
}

// --port N listens on N and prints it; a port already taken ends the program with status 2.
inline void expect_listens_on_the_port_given(const std::string& executable) {
    std::string port;
    {
        Program first(executable, {});
        const auto line = first.first_line(5s);
        ASSERT_TRUE(line.has_value());
        port = *line;
        Program second(executable, {"--port", port});
        EXPECT_EQ(second.exit_status(3s), 2);
        EXPECT_NE(second.all_stderr().find("listen on"), std::string::npos)
            << second.all_stderr();
    }
    Program again(executable, {"--port", port});
    EXPECT_EQ(again.first_line(5s), port) << again.all_stderr();
}

struct RefusedCase {
    std::vector<std::string> arguments;
    // Part of what the program must write to standard error.
    std::string message;
};

// Each of `cases`, and each command line every such program refuses (a scenario that is not
// JSON or not there, an unknown option, an unwritable log), ends the program with status 2
// and the message, without a port.
inline void expect_refused(const std::string& executable, std::vector<RefusedCase> cases) {
    zelto::testing::TempDir dir;
    zelto::testing::write_text(dir / "broken.json", R"({"chat": [)");
    cases.insert(cases.end(),
                 {
                     {{(dir / "broken.json").string()}, "parse"},
                     {{(dir / "missing.json").string()}, "missing.json"},
                     {{"--frobnicate"}, "usage"},
                     {{"--port", "0"}, "usage"},
                     {{"--port", "80x"}, "usage"},
                     {{"--port", "65536"}, "usage"},
                     {{"--log", (dir / "no-such-dir" / "log.jsonl").string()}, "cannot write"},
                 });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.front());
        Program program(executable, c.arguments);
        EXPECT_EQ(program.exit_status(3s), 2);
        EXPECT_FALSE(program.first_line(100ms).has_value());
        EXPECT_NE(program.all_stderr().find(c.message), std::string::npos);
    }
}

} // namespace zelto::fakes::programtest
