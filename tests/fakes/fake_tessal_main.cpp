// fake_tessal_server: the fake framework server as a process, for end-to-end tests that start
// the real binary and point it at "http://127.0.0.1:PORT".
//
//   fake_tessal_server [--no-stdin] [--log FILE] [SCENARIO.json]
//
// The first line of standard output is the port, flushed as soon as the server listens.
// The server runs until SIGTERM or SIGINT, or until standard input reaches its end (so a
// parent that dies takes it along); --no-stdin ignores standard input. --log appends every
// request, as it arrives, to FILE as one JSON object per line: method, path, target, query,
// headers, body and json (the parsed body or null).
//
// A scenario is one JSON object; every key is optional:
//
//   {
//     "token": "t1",               every request but the login needs "Bearer t1" (or a
//                                  token the login handed out)
//     "login_token": "t2",         what GET /api/auth/login hands out; null: an answer
//                                  without "token" (default "fake-login-token")
//     "login_user": "alice",       the only X-Remote-User the login accepts (default: any)
//     "user_requires_login": true, GET /api/user answers 401 until a login succeeded
//     "user": {"userId": "u1", "userName": "Alice", "isAdmin": true, "autoExecute": false},
//     "admin": true,               sets "isAdmin" of the user record
//     "page_size": 16,             catalogue page size
//     "agents": [ENTRY, ...],      the agent catalogue, served page by page
//     "mcp_services": [ENTRY, ...],
//     "models": [CONFIG, ...],     the model store, each a PUT /api/llm body ("id" optional)
//     "chat": [REPLY, ...],        replies to POST /api/chat, one per request
//     "mcp_continuations": [REPLY, ...],   replies to chat requests with an empty
//                                  "question" (MCP answers), taken before "chat"
//     "replies": {"/api/stop": [REPLY, ...], "/any/path": [REPLY, ...]},
//     "defaults": {"/api/app": REPLY}      answers once a path's list is used up
//   }
//
// An ENTRY is the object served as it is (invalid ones included), or a text: a valid,
// published agent or a ready, inactive service whose id and name are that text.
//
// Without replies the built-in framework answers: a chat gets "Hello", " from", " fake" as
// text events and [DONE]; catalogues, user, login and models come from the state above.
//
// A REPLY has exactly one of these keys, which sets its kind:
//
//   "events": [ITEM, ...]            a chat stream (status 200, text/event-stream)
//   "result": ANY                    {"code": 200, "message": "success", "result": ANY}
//   "failure": "message"             {"code": S, "message": ..., "result": null} with status
//                                    S = "status" (default 500)
//   "json": ANY                      that JSON as the body
//   "body": "text"                   that text as the body ("content_type" default text/plain)
//   "hang_up": true                  close the connection without answering
//
// and any of these settings:
//
//   "status": 200, "content_type": "...", "headers": {"Name": "value"},
//   "response_delay_ms": 0           pause before the response starts
//   streams only:
//   "conversation_id": "c1"          the id every event carries; null: none. Default: the
//                                    request's "conversationId", or a new "fake-conv-N"
//   "pace_ms": 0                     pause before every sent item after the first
//
// An ITEM is an object with one key:
//
//   {"text": "Hi"}                   text.add event
//   {"answer": ["Hi", " there"]}     one text.add event per piece
//   {"event": ANY}                   that JSON as one event ("data: ..."); objects get the
//                                    conversation id unless they carry one
//   {"mcp_step": {"name": "ls", "id": "s1", "metadata": {...}}}
//                                    step.init, step.input, step.output (with metadata)
//   {"mcp_step_after_answer": {"name": "ls", "id": "s1", "metadata": {...}}}
//                                    step.input, step.output
//   {"step": {"type": "step.cancel", "name": "ls", "id": "s1", "step_status": "...",
//             "executor_status": "...", "content": {...}, "metadata": {...}}}
//   {"waiting_for_start": {"name": "rm", "id": "s2", "risk": "high", "reason": "..."}}
//   {"waiting_for_param": {"name": "cp", "id": "s3", "message": "...",
//                          "params": {"dest": null}}}
//   {"final_stats": {"inputTokens": 1200, "outputTokens": 350, "timeCost": 2.5}}
//                                    executor.stop of the step FINAL
//   {"done": true}, {"error": true}, {"sensitive": true}, {"heartbeat": true}
//                                    data: [DONE] / [ERROR] / [SENSITIVE] /
//                                    {"event": "heartbeat"}
//   {"data": "raw payload"}          "data: raw payload" and a blank line
//   {"verbatim": "bytes"}            sent exactly as given
//   {"pause_ms": 50}                 silence
//   {"stall": true}                  nothing more until the client hangs up
//   {"until_stop": true}             nothing until a POST /api/stop succeeds, then go on
//   {"drop": true}                   close the connection mid-body
//
// Example: a confirmation, then the continuation after the user's answer.
//   {"agents": ["writer"],
//    "chat": [{"events": [{"waiting_for_start": {"name": "rm", "id": "s1"}},
//                         {"done": true}]}],
//    "mcp_continuations": [{"events": [{"mcp_step_after_answer": {"name": "rm", "id": "s1"}},
//                                      {"text": "Removed."}, {"done": true}]}]}

#include "fakes/fake_tessal_scenario.hpp"

#include <cerrno>
#include <csignal>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

using zelto::fakes::FakeTessalServer;

struct Arguments {
    bool watch_stdin = true;
    std::string log_file;
    std::string scenario_file;
};

std::optional<Arguments> parse_arguments(int argc, char** argv) {
    Arguments arguments;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--no-stdin") {
            arguments.watch_stdin = false;
        } else if (argument == "--log" && i + 1 < argc) {
            arguments.log_file = argv[++i];
        } else if (!argument.starts_with("-") && arguments.scenario_file.empty()) {
            arguments.scenario_file = argument;
        } else {
            return std::nullopt;
        }
    }
    return arguments;
}

nlohmann::json read_scenario(const std::string& file) {
    if (file.empty()) return nlohmann::json::object();
    std::ifstream in(file);
    if (!in) throw std::invalid_argument("cannot read " + file);
    return nlohmann::json::parse(in);
}

// Returns when a signal arrives or, when watched, standard input ends.
void wait_for_end(int signal_fd, bool watch_stdin) {
    for (;;) {
        pollfd fds[2] = {{signal_fd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        if (::poll(fds, watch_stdin ? 2 : 1, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[0].revents != 0) return;
        if (fds[1].revents != 0) {
            char buffer[4096];
            const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (n <= 0 && !(n < 0 && errno == EINTR)) return;
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    const auto arguments = parse_arguments(argc, argv);
    if (!arguments) {
        std::cerr << "usage: " << argv[0] << " [--no-stdin] [--log FILE] [SCENARIO.json]\n";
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
        FakeTessalServer server;
        zelto::fakes::apply_tessal_scenario(server, scenario);

        if (!arguments->log_file.empty()) {
            log.open(arguments->log_file, std::ios::app);
            if (!log) throw std::invalid_argument("cannot write " + arguments->log_file);
            server.on_request([&](const zelto::fakes::TessalRequest& request) {
                std::lock_guard lock(log_mutex);
                log << zelto::fakes::tessal_request_to_json(request).dump(
                           -1, ' ', false, nlohmann::json::error_handler_t::replace)
                    << std::endl;
            });
        }

        std::cout << server.port() << std::endl;
        wait_for_end(signal_fd, arguments->watch_stdin);
        server.stop();
    } catch (const std::exception& e) {
        std::cerr << argv[0] << ": " << e.what() << "\n";
        return 2;
    }
    return 0;
}
