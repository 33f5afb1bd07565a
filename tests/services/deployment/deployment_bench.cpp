/*
 * Builds the scratch machine used by the deployment tests. The constructor lays out the installer
 * tree and a framework listener under a temporary root, scripts the fake command runner with a
 * healthy machine's answers, and makes the fake server's user an administrator. env() hands the
 * engine that runner, root, server URL and the pause-recording clock, while recorder() collects
 * what the engine reports. drive() runs one coroutine on the bench's io_context and advances the
 * fake clock only when nothing else is ready, so timed waits end at once while their lengths are
 * kept in PauseClock::pauses.
 */
#include "deployment_bench.hpp"

#include "support/async.hpp"
#include "support/scratch_machine.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>

namespace zelto::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fakes::FakeReply;

namespace {

// Wraps the fake clock's alarm and logs each pause before passing the call through.
class RecordingAlarm : public runtime::Clock::Alarm {
public:
    RecordingAlarm(std::unique_ptr<Alarm> inner, PauseClock& clock)
        : inner_(std::move(inner))
        , clock_(clock) {}
    void set(runtime::Clock::TimePoint at) override {
        // The pause is measured from the clock's current time when the alarm is set, so an alarm
        // set 2 s ahead records 2000ms.
        clock_.pauses.push_back(
            std::chrono::duration_cast<std::chrono::milliseconds>(at - clock_.now()));
        inner_->set(at);
    }
    void cancel() override { inner_->cancel(); }

private:
    std::unique_ptr<Alarm> inner_;
    PauseClock& clock_;
};

// Each argument list gets a queue of replies, and the last reply keeps repeating. kelvane
// therefore answers inactive on its first is-active call and active from the second call on.
void answer_as_healthy_machine(fakes::FakeCommandRunner& runner, DeploymentBench::Answers answers) {
    const auto inactive = FakeReply().exits(3).prints("inactive\n");
    DeploymentBench::Answers healthy = {
        {{"systemctl", "is-active", "qz-runtime"}, {inactive}},
        {{"systemctl", "is-active", "qz-rag"}, {inactive}},
        {{"systemctl", "is-active", "kelvane"}, {inactive, FakeReply().prints("active\n")}},
        {{"systemctl", "is-active", "mcp-files"}, {inactive}},
        {{"dnf", "repolist", "-v", "--enabled"},
         {FakeReply().prints("Repo-baseurl : http://repo.example/OS/\n")}},
        {{"systemctl", "status", "mcp-files"},
         {FakeReply().prints("● mcp-files.service\n   Active: active (running) since now\n")}},
        {{"systemctl", "list-unit-files", "kelvane.service"},
         {FakeReply().prints("UNIT FILE STATE\nkelvane.service enabled\n")}},
    };
    // A caller's entry replaces the whole reply list for that command; it is not appended.
    for (auto& [argv, replies] : answers)
        healthy[argv] = std::move(replies);
    // Commands with no scripted answer get a default FakeReply().
    runner.otherwise(FakeReply());
    for (auto& [argv, replies] : healthy)
        for (auto& reply : replies)
            runner.on(argv, std::move(reply));
}

} // namespace

// Every alarm made through PauseClock is wrapped, so no pause escapes the record.
std::unique_ptr<runtime::Clock::Alarm> PauseClock::make_alarm(std::function<void()> on_time) {
    return std::make_unique<RecordingAlarm>(inner_.make_alarm(std::move(on_time)), *this);
}

// The installer files are written first, and the listener is then written into the same root with
// the fake server's port.
DeploymentBench::DeploymentBench(Answers answers) {
    write_installer_tree(dir.path() / "root");
    write_framework_listener(dir.path() / "root", server.port());
    answer_as_healthy_machine(runner, std::move(answers));
    server.set_admin(true);
}

fs::path DeploymentBench::at(const std::string& absolute) const {
    return below(dir.path() / "root", absolute);
}

config::ConfigPaths DeploymentBench::config_paths() const {
    return {dir.path() / "home" / ".config" / "zelto" / "config.json",
            at("/etc/zelto-assistant/config-template.json")};
}

services::deployment::DeploymentEnvironment DeploymentBench::env() {
    return services::deployment::DeploymentEnvironment{
        .executor = io.get_executor(),
        .runner = runner,
        // Owned by the bench.
        .clock = std::shared_ptr<runtime::Clock>(std::shared_ptr<void>(), &clock),
        .root = dir.path() / "root",
        .config_paths = config_paths(),
        .framework_url = server.base_url(),
        .platform_text = "Linux 6.1 x86_64",
        .user_name = "alice"};
}

services::deployment::ProgressCallback DeploymentBench::recorder() {
    // Every call is counted. The newest log line is appended only when it differs from the last
    // one kept, so repeated notifications about the same line are recorded once.
    return [this](const services::deployment::DeploymentState& state) {
        ++notifications;
        if (!state.output_log.empty() && (seen.empty() || seen.back() != state.output_log.back()))
            seen.push_back(state.output_log.back());
    };
}

template <typename T>
T DeploymentBench::drive(boost::asio::awaitable<T> task, std::function<bool()> cancel_when) {
    using Result = std::conditional_t<std::is_void_v<T>, bool, T>;
    std::optional<Result> result;
    std::exception_ptr error;
    bool done = false;
    boost::asio::cancellation_signal cancel;
    // The completion handler is bound to the cancellation slot, so cancel.emit reaches the
    // coroutine. It writes into locals of this call, and the loop below runs until done is set or
    // throws.
    boost::asio::co_spawn(io, std::move(task),
                          boost::asio::bind_cancellation_slot(
                              cancel.slot(), [&](std::exception_ptr e, auto... value) {
                                  done = true;
                                  error = e;
                                  if constexpr (sizeof...(value) > 0)
                                      if (!e) result.emplace(std::move(value)...);
                              }));
    // restart is needed because an earlier drive may have left the io_context stopped after
    // running out of work.
    io.restart();
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    bool cancelled = false;
    while (!done && std::chrono::steady_clock::now() < deadline) {
        // poll runs only the handlers that are ready. When none ran, a pending alarm makes the
        // clock jump 100ms; otherwise the loop waits up to 5ms for real I/O such as the fake
        // server. A 20 s real-time limit stops the whole loop.
        if (io.poll() == 0) {
            if (clock.pending() > 0)
                clock.advance(100ms);
            else
                io.run_one_for(5ms);
        }
        // cancel_when is checked after each turn, and terminal cancellation is emitted at most
        // once.
        if (!cancelled && !done && cancel_when && cancel_when()) {
            cancelled = true;
            cancel.emit(boost::asio::cancellation_type::terminal);
        }
    }
    if (!done) throw std::runtime_error("still running after the time limit");
    if (error) std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>) return std::move(*result);
}

// The template is defined in this file, so each result type the tests use is instantiated
// explicitly.
template bool DeploymentBench::drive(boost::asio::awaitable<bool>, std::function<bool()>);
template void DeploymentBench::drive(boost::asio::awaitable<void>, std::function<bool()>);
template services::deployment::AgentInitStatus
    DeploymentBench::drive(boost::asio::awaitable<services::deployment::AgentInitStatus>,
                           std::function<bool()>);
template std::pair<bool, std::vector<std::string>>
    DeploymentBench::drive(boost::asio::awaitable<std::pair<bool, std::vector<std::string>>>,
                           std::function<bool()>);

// Returns the position of the first equal line as a signed value, so a missing line gives -1.
long index_of(const std::vector<std::string>& lines, const std::string& line) {
    auto found = std::find(lines.begin(), lines.end(), line);
    return found == lines.end() ? -1 : static_cast<long>(found - lines.begin());
}

} // namespace zelto::testing
