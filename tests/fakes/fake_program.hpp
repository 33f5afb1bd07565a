#pragma once

// The process side shared by the fake server programs (fake_openai_server,
// fake_tessal_server):
//
//   PROGRAM [--no-stdin] [--log FILE] [--port N] [SCENARIO.json]
//
// The first line of standard output is the port, flushed as soon as the server listens: N
// when given (the program fails when it is taken), else a free one.
// The server runs until SIGTERM or SIGINT, or until standard input reaches its end (so a
// parent that dies takes it along); --no-stdin ignores standard input. --log appends every
// request, as it arrives, to FILE as one JSON object per line. A bad command line, an
// unreadable or refused scenario or an unwritable log ends the program with status 2 and a
// message on standard error, before any port is printed.

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <utility>

namespace zelto::fakes {

// What the program loop needs of a fake server.
class ProgramServer {
public:
    virtual ~ProgramServer() = default;
    virtual int port() const = 0;
    // Calls `log` on the server's threads with every request, as JSON, as it is recorded.
    virtual void log_requests(std::function<void(const nlohmann::json&)> log) = 0;
    virtual void stop() = 0;
};

// Builds the server a scenario describes, listening on `port` (0: a free one); throws
// std::invalid_argument when the scenario is refused.
using StartServer =
    std::function<std::unique_ptr<ProgramServer>(const nlohmann::json& scenario, int port)>;

// The whole program: returns main's exit status.
int run_fake_server_program(int argc, char** argv, const StartServer& start);

// A fake server (FakeOpenAIServer, FakeTessalServer) as a ProgramServer; `to_json` turns its
// recorded requests into log lines.
template <class Server, class Request>
std::unique_ptr<ProgramServer> program_server(std::unique_ptr<Server> server,
                                              nlohmann::json (*to_json)(const Request&)) {
    class Adapter final : public ProgramServer {
    public:
        Adapter(std::unique_ptr<Server> server, nlohmann::json (*to_json)(const Request&))
            : server_(std::move(server))
            , to_json_(to_json) {}
        int port() const override { return server_->port(); }
        void log_requests(std::function<void(const nlohmann::json&)> log) override {
            server_->on_request([log = std::move(log), to_json = to_json_](const Request& request) {
                log(to_json(request));
            });
        }
        void stop() override { server_->stop(); }

    private:
        std::unique_ptr<Server> server_;
        nlohmann::json (*to_json_)(const Request&);
    };
    return std::make_unique<Adapter>(std::move(server), to_json);
}

} // namespace zelto::fakes
