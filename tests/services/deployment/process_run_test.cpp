// The engine as the program runs it: real child processes through the process runner, the
// steady clock, ZELTO_SYSTEM_ROOT pointing at a scratch tree, and stand-in sudo, dnf,
// systemctl and npm first on PATH. Only the framework server is the fake one.
#include "deployment_bench.hpp"
#include "i18n/manager.hpp"
#include "platform/files.hpp"
#include "runtime/command_runner.hpp"
#include "runtime/clock.hpp"
#include "services/deployment/service.hpp"
#include "support/async.hpp"
#include "support/scratch_machine.hpp"

#include <cstdlib>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace zelto::services::deployment {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    // Reads the old value before setenv overwrites it, so the destructor can put it back; the
    // final argument 1 makes setenv replace any value already set.
    ScopedEnv(const char* name, const std::string& value)
        : name_(name) {
        // The pointer from getenv may not stay valid once setenv changes the same variable, so the
        // old value is copied into a string at this point.
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    // Restores the saved value, or removes the variable if it had none, so later tests see the
    // environment as it was. Within one test, objects are destroyed in reverse order, so PATH is
    // restored before ZELTO_SYSTEM_ROOT.
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; every caller here passes a
    // string literal.
    const char* name_;
    std::optional<std::string> old_;
};

// A full deployment against the scratch root must succeed. Afterwards the test checks the log, the
// files written under the root, the registered model and the exact commands the scripts in bin
// recorded.
TEST(DeploymentProcessRun, DeploysIntoAScratchRootWithStandInTools) {
    // The expected log lines below are in this locale's wording, so changing it breaks those
    // assertions.
    i18n::set_locale("zh_CN");
    testing::DeploymentBench bench; // the scratch tree and the fake framework server
    const fs::path bin = bench.dir.path() / "bin";
    // Writes scripts into bin that shadow the system tools once bin is first on PATH. They append
    // each call to the calls file in the same directory, which is read at the end of the test.
    testing::write_stand_in_tools(bin, bench.dir.path() / "units");
    testing::write_scripts_that_start_units(bench.dir.path() / "root");

    // Both variables must be set before make_environment runs, because the environment reads its
    // root from ZELTO_SYSTEM_ROOT; the assertion after the service is built checks this.
    ScopedEnv root("ZELTO_SYSTEM_ROOT", (bench.dir.path() / "root").string());
    // Prepending bin makes sudo, dnf, systemctl and npm resolve to the scripts written above,
    // ahead of the real tools.
    ScopedEnv path("PATH", bin.string() + ":" + std::getenv("PATH"));
    runtime::ProcessRunner runner(1s);
    auto clock = runtime::make_steady_clock(bench.io.get_executor());
    auto env = make_environment(bench.io.get_executor(), runner, clock);
    // Model registration goes to the bench's server, so its models() list can be checked
    // afterwards.
    env.framework_url = bench.server.base_url();
    DeploymentService service(env);
    // Stops the test before any step runs if the root did not come from ZELTO_SYSTEM_ROOT, so
    // nothing is written outside the scratch tree.
    ASSERT_EQ(service.environment().root, bench.dir.path() / "root");

    DeploymentConfig config;
    config.llm.endpoint = "http://llm.example/v1";
    config.llm.model = "qwen";
    // Drives the io_context until deploy finishes, with 60 seconds as the bound. The result is
    // true only if every step succeeded.
    const bool deployed = testing::run_on(bench.io, service.deploy(config, bench.recorder()), 60s);
    const auto& log = service.state().output_log;
    // Joins the log into one string so that any failing assertion prints the whole run.
    std::string shown;
    for (const auto& line : log)
        shown += line + "\n";
    ASSERT_TRUE(deployed) << shown;

    EXPECT_NE(testing::index_of(log, "[green]配置完成[/]"), -1) << shown;
    EXPECT_NE(testing::index_of(log, "npm：added 1 package"), -1) << shown;
    // The update repository is derived from the VRAK section in the scratch tree. "update/" is
    // inserted after "/VRAK/", and gpgcheck=1 with a gpgkey line appears because a key is present.
    EXPECT_EQ(platform::read_file(bench.at("/etc/yum.repos.d/Tarnix-VRAK-update.repo")),
              "[update-VRAK]\nname=update-VRAK\n"
              "baseurl=http://repo.example/Tarnix/VRAK/update/main/x86_64/\n"
              "metadata_expire=1h\nenabled=1\ngpgcheck=1\ngpgkey=http://repo.example/KEY\n");
    const fs::path config_toml = bench.installer() / "resources" / "config.toml";
    EXPECT_NE(platform::read_file(config_toml).find("127.0.0.1"), std::string::npos);
    EXPECT_TRUE(fs::exists(config_toml.string() + ".backup"));
    EXPECT_TRUE(fs::exists(bench.at("/etc/systemd/system/mcp-files.service")));
    EXPECT_TRUE(fs::exists(bench.at("/etc/zelto-assistant/config-template.json")));
    // Exactly one model reached the server, from the single LLM in the config.
    EXPECT_EQ(bench.server.models().size(), 1u);

    const std::string calls = platform::read_file(bin / "calls");
    // Every sudo call carries -n, so a missing credential makes the call fail instead of prompting
    // for a password.
    EXPECT_NE(calls.find("sudo -n bash check_env.sh\n"), std::string::npos) << calls;
    EXPECT_NE(calls.find("sudo -n systemctl stop kelvane\n"), std::string::npos) << calls;
    EXPECT_NE(calls.find("npm install -g opencode-ai\n"), std::string::npos) << calls;
    // The calls file must show no "npm config set" at all; only the install command is expected.
    EXPECT_EQ(calls.find("npm config set"), std::string::npos) << calls;
}

// If sudo's cached credentials have expired, the environment check step must fail quickly, and
// sudo's own error text must reach the log.
TEST(DeploymentProcessRun, ExpiredSudoCredentialsFailTheStepAtOnceWithSudosOwnWords) {
    i18n::set_locale("zh_CN");
    testing::DeploymentBench bench;
    const fs::path bin = bench.dir.path() / "bin";
    testing::write_stand_in_tools(bin, bench.dir.path() / "units");
    // Credentials that expired during the run: asked without -n, this sudo would wait for a
    // password on the terminal, which stops a child behind the screen for good.
    testing::write_program(bin / "sudo",
                           "if [ \"$2\" = bash ]; then\n"
                           "  [ \"$1\" = -n ] || { read -r password < /dev/tty; exit 0; }\n"
                           "  echo 'sudo: a password is required' >&2; exit 1\n"
                           "fi\n[ \"$1\" = -n ] && shift\nexec \"$@\"\n");

    ScopedEnv root("ZELTO_SYSTEM_ROOT", (bench.dir.path() / "root").string());
    ScopedEnv path("PATH", bin.string() + ":" + std::getenv("PATH"));
    runtime::ProcessRunner runner(1s);
    auto env = make_environment(bench.io.get_executor(), runner,
                                runtime::make_steady_clock(bench.io.get_executor()));
    env.framework_url = bench.server.base_url();
    DeploymentService service(env);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(testing::run_on(bench.io, service.deploy(DeploymentConfig{}, bench.recorder()),
                                 60s));
    // Finishing well under the 60-second bound shows the step failed at once and did not hang on
    // the terminal read.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    const auto& log = service.state().output_log;
    // The run stops at step 3, the environment check, and goes no further.
    EXPECT_EQ(service.state().current_step, 3);
    // sudo's stderr line is copied into the log unchanged, followed by the step's failure line
    // with return code 1.
    EXPECT_NE(testing::index_of(log, "sudo: a password is required"), -1);
    EXPECT_NE(testing::index_of(log, "✗ 环境检查脚本执行失败，返回码: 1"), -1);
}

} // namespace
} // namespace zelto::services::deployment
