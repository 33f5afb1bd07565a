/*
 * Runs a fake server as a whole process. The command line is parsed into Arguments, SIGINT and
 * SIGTERM are blocked and routed to a signalfd, the scenario file is read, and the caller's
 * StartServer builds the server from it. When asked, each request is appended to a log file as one
 * JSON line. The port is printed, the program waits for a signal or the end of standard input,
 * then stops the server. A bad command line, an unreadable scenario or log, or a refused start
 * returns 2.
 */
#include "fakes/fake_program.hpp"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/signalfd.h>
#include <unistd.h>

namespace zelto::fakes {

namespace {

struct Arguments {
    bool watch_stdin = true;
    std::string log_file;
    std::string scenario_file;
    // Stays 0 when --port is absent, which StartServer takes as a request for a free port.
    int port = 0;
};

// Returns nothing on an unknown option, an option missing its value, a second positional argument
// or a bad port. For example, `--log` as the last argument falls through to the final else.
std::optional<Arguments> parse_arguments(int argc, char** argv) {
    Arguments arguments;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--no-stdin") {
            arguments.watch_stdin = false;
        } else if (argument == "--log" && i + 1 < argc) {
            arguments.log_file = argv[++i];
        } else if (argument == "--port" && i + 1 < argc) {
            const std::string port = argv[++i];
            const auto [end, error] =
                std::from_chars(port.data(), port.data() + port.size(), arguments.port);
            // from_chars must consume the whole text, so "80x" stops at 'x' and is refused. The
            // range check then rejects 0 and 65536.
            if (error != std::errc{} || end != port.data() + port.size() || arguments.port < 1 ||
                arguments.port > 65535)
                return std::nullopt;
        } else if (!argument.starts_with("-") && arguments.scenario_file.empty()) {
            arguments.scenario_file = argument;
        } else {
            return std::nullopt;
        }
    }
    return arguments;
}

nlohmann::json read_scenario(const std::string& file) {
    // With no scenario file, the server is started from an empty object.
    if (file.empty()) return nlohmann::json::object();
    std::ifstream in(file);
    if (!in) throw std::invalid_argument("cannot read " + file);
    // A parse error throws, and run_fake_server_program turns that into status 2.
    return nlohmann::json::parse(in);
}

// Returns when a signal arrives or, when watched, standard input ends.
void wait_for_end(int signal_fd, bool watch_stdin) {
    for (;;) {
        // The array is rebuilt on each pass so that no stale revents remain. With a count of 1,
        // poll ignores the stdin entry.
        pollfd fds[2] = {{signal_fd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        if (::poll(fds, watch_stdin ? 2 : 1, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[0].revents != 0) return;
        if (fds[1].revents != 0) {
            char buffer[4096];
            const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            // A read of 0 is end of input and ends the wait, as does any error other than EINTR.
            // Data that is read is discarded.
            if (n <= 0 && !(n < 0 && errno == EINTR)) return;
        }
    }
}

} // namespace

int run_fake_server_program(int argc, char** argv, const StartServer& start) {
    const auto arguments = parse_arguments(argc, argv);
    if (!arguments) {
        std::cerr << "usage: " << argv[0]
                  << " [--no-stdin] [--log FILE] [--port N] [SCENARIO.json]\n";
        return 2;
    }

    // Blocked before any thread starts, so that only the signalfd below sees them.
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGINT);
    sigaddset(&ending, SIGTERM);
    ::sigprocmask(SIG_BLOCK, &ending, nullptr);
    const int signal_fd = ::signalfd(-1, &ending, SFD_CLOEXEC);

    try {
        const nlohmann::json scenario = read_scenario(arguments->scenario_file);
        // Declared before the server, which writes to them until it stops.
        std::ofstream log;
        std::mutex log_mutex;
        // Declared after the log and its mutex so that it is destroyed first. A start that throws
        // is reported like any other exception.
        const std::unique_ptr<ProgramServer> server = start(scenario, arguments->port);

        if (!arguments->log_file.empty()) {
            log.open(arguments->log_file, std::ios::app);
            if (!log) throw std::invalid_argument("cannot write " + arguments->log_file);
            // Runs on server threads, so the mutex keeps concurrent lines whole. dump(-1) keeps
            // each request on one line, and the replace handler substitutes invalid UTF-8 instead
            // of throwing.
            server->log_requests([&](const nlohmann::json& request) {
                std::lock_guard lock(log_mutex);
                log << request.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
                    << std::endl;
            });
        }

        // Printed only after the log has opened, so a log failure never shows a port. std::endl
        // flushes the line for the parent reading the pipe.
        std::cout << server->port() << std::endl;
        wait_for_end(signal_fd, arguments->watch_stdin);
        server->stop();
    } catch (const std::exception& e) {
        std::cerr << argv[0] << ": " << e.what() << "\n";
        return 2;
    }
    return 0;
}

} // namespace zelto::fakes
