#pragma once

// A scratch machine for the deployment engine: a system root with the installer's files,
// the distribution's repository and the MCP centre; a recording command runner that answers
// as a healthy machine would; a fake framework server; and a clock that records every pause
// and moves only when the loop is idle.

#include "fakes/fake_command_runner.hpp"
#include "fakes/fake_tessal.hpp"
#include "services/deployment/context.hpp"
#include "support/fake_clock.hpp"
#include "support/temp_dir.hpp"

#include <boost/asio/io_context.hpp>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace zelto::testing {

// The fake clock, recording how long each pause asked for.
class PauseClock : public runtime::Clock {
public:
    TimePoint now() const override { return inner_.now(); }
    std::unique_ptr<Alarm> make_alarm(std::function<void()> on_time) override;
    void advance(std::chrono::steady_clock::duration step) { inner_.advance(step); }
    std::size_t pending() const { return inner_.pending(); }

    std::vector<std::chrono::milliseconds> pauses;

private:
    FakeClock inner_;
};

class DeploymentBench {
public:
    // Answers to commands, in turn (the last one stays), by argument list.
    using Answers = std::map<std::vector<std::string>, std::vector<fakes::FakeReply>>;

    // `answers` replace the healthy machine's for their commands. By default the "kelvane"
    // unit is inactive before the run and active from its readiness check on.
    explicit DeploymentBench(Answers answers = {});

    // The environment of the engine on this bench.
    services::deployment::DeploymentEnvironment env();
    // Records every state the engine reports: the newest line of each call.
    services::deployment::ProgressCallback recorder();

    // Runs `task` on the loop; when the loop is idle and a pause waits, the clock jumps.
    // `cancel_when` is polled between turns and, once true, cancels the task.
    template <typename T>
    T drive(boost::asio::awaitable<T> task, std::function<bool()> cancel_when = {});

    std::filesystem::path at(const std::string& absolute) const;
    std::filesystem::path installer() const { return at("/usr/lib/zelto-assistant/scripts"); }
    std::filesystem::path mcp_center() const { return at("/usr/lib/kelvane/mcp_center"); }
    std::filesystem::path data_dir() const { return at("/var/lib/kelvane"); }
    config::ConfigPaths config_paths() const;

    // Lines the engine logged, in order, as the screen saw them.
    std::vector<std::string> seen;
    // The number of progress notifications.
    int notifications = 0;

    boost::asio::io_context io;
    fakes::FakeCommandRunner runner;
    PauseClock clock;
    TempDir dir;
    fakes::FakeTessalServer server;
};

// A run's settings: a chat model and an embedding model on endpoints that need not answer.
inline services::deployment::DeploymentConfig deployment_config() {
    services::deployment::DeploymentConfig config;
    config.llm.endpoint = "http://llm.example/v1";
    config.llm.api_key = "sk-llm";
    config.llm.model = "qwen";
    config.embedding.endpoint = "http://embed.example";
    config.embedding.type = "corvel";
    return config;
}

// Index of the first line of `lines` equal to `line`, or -1.
long index_of(const std::vector<std::string>& lines, const std::string& line);

} // namespace zelto::testing
