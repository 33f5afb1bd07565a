// fake_openai_server: the fake OpenAI-compatible server as a process, for end-to-end tests
// that start the real binary and point it at "http://127.0.0.1:PORT/v1".
//
//   fake_openai_server [--no-stdin] [--log FILE] [SCENARIO.json]
//
// The first line of standard output is the port, flushed as soon as the server listens.
// The server runs until SIGTERM or SIGINT, or until standard input reaches its end (so a
// parent that dies takes it along); --no-stdin ignores standard input. --log appends every
// request, as it arrives, to FILE as one JSON object per line: method, path, target, headers,
// body and json (the parsed body or null).
//
// A scenario is one JSON object; every key is optional:
//
//   {
//     "prefix": "/openai",          serve every path under this prefix
//     "api_key": "sk-test",         answer 401 to requests without "Bearer sk-test"
//     "models": ["m1", "m2"],       the model list (default ["fake-model"])
//     "chat": [REPLY, ...],         replies to POST /v1/chat/completions, one per request
//     "embeddings": [REPLY, ...],   replies to POST /v1/embeddings
//     "embed": [REPLY, ...],        replies to POST /embed
//     "replies": {"/v1/models": [REPLY, ...], "/any/path": [REPLY, ...]},
//     "defaults": {"/v1/chat/completions": REPLY}    answers once a path's list is used up
//   }
//
// Without a reply, a path answers as the library's built-in default does: "Hello from fake"
// for chat (streamed when asked), the model list, one 8-number vector per embedding input.
//
// A REPLY has exactly one of these keys, which sets its kind:
//
//   "deltas": ["Hel", "lo"]          streamed answer, one content chunk per delta
//   "events": [EVENT, ...]           streamed answer from single events
//   "bulk_bytes": 52428800           streamed answer of that many content bytes, in deltas of
//                                    "delta_bytes" (default 20), generated while sending
//   "content": "text"                plain chat completion
//   "tool_call": {"name": "f", "arguments": "{}"}   plain chat completion with a tool call
//   "error": "message"               OpenAI error body; "status" defaults to 500 here,
//                                    "error_type" to "invalid_request_error",
//                                    "error_code" to null
//   "json": ANY                      that JSON as the body
//   "body": "text"                   that text as the body ("content_type" default text/plain)
//   "models": ["a", "b"]             a model-list body
//   "embedding_dimension": 8         OpenAI embeddings body, "count" vectors (default 1)
//   "tei_dimension": 8               /embed body: "count" arrays of numbers (default 1)
//   "hang_up": true                  close the connection without answering
//
// and any of these settings:
//
//   "status": 200, "content_type": "...", "headers": {"Name": "value"},
//   "response_delay_ms": 0           pause before the response starts
//   streams only:
//   "delay_ms": 0                    pause before every event after the first, and the end
//   "first_delay_ms": 0              pause between the headers and the first event
//   "role_chunk": false              begin with a role-only chunk
//   "finish_chunk": false            end with an empty delta carrying finish_reason "stop"
//   "end": "done"                    done: "data: [DONE]"; cut: end the body without it;
//                                    drop: close the connection mid-body; stall: send
//                                    nothing more until the client hangs up
//
// An EVENT is an object with one key: {"content": "x"}, {"role": "assistant"},
// {"reasoning": "x"}, {"tool_call": {"name": "f", "arguments": "{}"}}, {"usage": true},
// {"finish": "stop"}, {"data": "raw payload"} (sent as "data: raw payload"),
// {"verbatim": "bytes sent as they are"}, {"done": true}.
//
// Example:
//   {"models": ["m1"], "api_key": "sk-1",
//    "chat": [{"deltas": ["Hi", " there"], "delay_ms": 10},
//             {"status": 401, "error": "bad key"}]}

#include "fakes/fake_openai_scenario.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

using zelto::fakes::FakeOpenAIServer;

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
        FakeOpenAIServer server(zelto::fakes::scenario_options(scenario));
        zelto::fakes::apply_scenario(server, scenario);

        if (!arguments->log_file.empty()) {
            log.open(arguments->log_file, std::ios::app);
            if (!log) throw std::invalid_argument("cannot write " + arguments->log_file);
            server.on_request([&](const zelto::fakes::RecordedRequest& request) {
                std::lock_guard lock(log_mutex);
                log << zelto::fakes::request_to_json(request).dump(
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
