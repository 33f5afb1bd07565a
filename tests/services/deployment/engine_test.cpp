// The whole deployment run on a scratch root, with a recording command runner, a fake
// framework server and a clock that never waits for real.
#include "deployment_bench.hpp"
#include "i18n/manager.hpp"
#include "platform/files.hpp"
#include "platform/toml.hpp"
#include "services/deployment/readiness.hpp"
#include "services/deployment/service.hpp"

#include <boost/system/system_error.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace zelto::services::deployment {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fakes::FakeReply;
using testing::DeploymentBench;
using testing::deployment_config;
using testing::index_of;
using Lines = std::vector<std::string>;

// The opening line of each of the nine steps, in order. Entry i belongs to step i+1, so
// OPENING_LINES[step] is the line of the step after it.
const Lines OPENING_LINES = {
    "正在检查系统环境...",
    "正在配置 update-VRAK 软件源...",
    "正在执行系统环境检查...",
    "正在安装后端依赖组件...",
    "正在检查 opencode-ai 安装状态...",
    "正在更新配置文件...",
    "正在初始化配置和启动服务...",
    "正在检查 Kelvane 服务状态...",
    "正在初始化 Agent 和 MCP 服务...",
};

class DeploymentRun : public ::testing::Test {
protected:
    // The expected log lines are in the zh_CN texts, so the locale is set before each test.
    void SetUp() override { i18n::set_locale("zh_CN"); }

    bool deploy(DeploymentService& service) {
        return bench.drive(service.deploy(deployment_config(), bench.recorder()));
    }
    // The run's commands as lines, with the scratch root shown as "/".
    Lines commands() const {
        Lines lines;
        // Every occurrence of the scratch root is erased, so paths read as absolute system paths.
        const std::string root = (bench.dir.path() / "root").string();
        for (auto line : bench.runner.lines()) {
            for (auto at = line.find(root); at != std::string::npos; at = line.find(root))
                line.erase(at, root.size());
            lines.push_back(line);
        }
        return lines;
    }
    // Finds the recorded command at the same index as its line. A line that never ran gives -1,
    // which as a size is out of range, so at() throws.
    const fakes::RanCommand& ran(const std::string& line) const {
        const auto all = commands();
        return bench.runner.ran().at(index_of(all, line));
    }

    DeploymentBench bench;
};

// One full run on the healthy bench, checking the state, the log, every command, the files written
// and the models registered.
TEST_F(DeploymentRun, SucceedsWithEveryStepInOrderAndSudoWhereNeeded) {
    DeploymentService service(bench.env());
    ASSERT_TRUE(deploy(service));

    const auto& state = service.state();
    EXPECT_TRUE(state.is_completed);
    EXPECT_FALSE(state.is_running || state.is_failed);
    EXPECT_EQ(state.total_steps, 9);
    EXPECT_EQ(state.current_step, 9);
    // Each opening line must appear after the previous one; a missing line gives -1 and fails.
    long previous = -1;
    for (const auto& line : OPENING_LINES) {
        const long at = index_of(state.output_log, line);
        EXPECT_GT(at, previous) << line;
        previous = at;
    }
    EXPECT_EQ(state.output_log.back(), "✓ 全局配置模板创建成功，其他用户可正常使用");
    // Because the recorder keeps each new newest line, equality shows no line was logged without a
    // notification.
    EXPECT_EQ(bench.seen, state.output_log) << "every line reached the screen";

    const std::string scripts = "/usr/lib/zelto-assistant/scripts";
    // The exact command sequence. The status probes run without sudo, and the third is-active
    // kelvane call is the first to answer active. Only the scripts, daemon-reload, stop and start
    // go through sudo -n.
    EXPECT_EQ(commands(), (Lines{
                              "systemctl is-active qz-runtime",
                              "systemctl is-active qz-rag",
                              "systemctl is-active kelvane",
                              "sudo -n true",
                              "dnf repolist -v --enabled",
                              "sudo -n bash check_env.sh",
                              "sudo -n bash install_TarnixOmbrel.sh",
                              "which opencode",
                              "sudo -n bash init_config.sh",
                              "systemctl is-active kelvane",
                              "systemctl show kelvane --property=MainPID --property=User",
                              "sudo -n systemctl daemon-reload",
                              "systemctl is-active mcp-files",
                              "bash /usr/lib/kelvane/mcp_center/run.sh",
                              "systemctl status mcp-files",
                              "systemctl list-unit-files kelvane.service",
                              "systemctl is-active kelvane",
                              "sudo -n systemctl stop kelvane",
                              "systemctl list-unit-files kelvane.service",
                              "sudo -n systemctl start kelvane",
                          }));
    // check_env.sh runs in its own directory with stderr merged into its output.
    const auto& check_env = ran("sudo -n bash check_env.sh").command;
    EXPECT_EQ(check_env.cwd, bench.installer() / "1-check-env");
    EXPECT_TRUE(check_env.merge_stderr);

    // The files, all written by the process itself.
    EXPECT_EQ(platform::read_file(bench.at("/etc/yum.repos.d/Tarnix-VRAK-update.repo")),
              "[update-VRAK]\nname=update-VRAK\n"
              "baseurl=http://repo.example/Tarnix/VRAK/update/main/x86_64/\n"
              "metadata_expire=1h\nenabled=1\ngpgcheck=1\ngpgkey=http://repo.example/KEY\n");
    const auto template_file = bench.installer() / "resources" / "config.toml";
    EXPECT_EQ(platform::read_file(template_file.string() + ".backup"),
              "[fastapi]\ndomain = \"0.0.0.0\"\nport = 8002\n\n[deploy]\nmode = \"local\"\n");
    auto written_template = toml::parse(platform::read_file(template_file));
    EXPECT_EQ(written_template["fastapi"]["domain"].value<std::string>(), "127.0.0.1");
    EXPECT_EQ(written_template["deploy"]["mode"].value<std::string>(), "local");
    EXPECT_EQ(platform::read_file(bench.at("/etc/systemd/system/mcp-files.service")), "[Unit]\n");

    // The written MCP config carries autoInstall false and no auto_install key, and its author
    // comes from the environment's user_name.
    auto mcp = nlohmann::ordered_json::parse(platform::read_file(
        bench.data_dir() / "semantics" / "mcp" / "template" / "files_mcp" / "config.json"));
    EXPECT_EQ(mcp["mcpServers"]["files_mcp"]["autoInstall"], false);
    EXPECT_FALSE(mcp["mcpServers"]["files_mcp"].contains("auto_install"));
    EXPECT_EQ(mcp["author"], "alice");
    EXPECT_EQ(mcp["name"], "文件");

    auto user = nlohmann::json::parse(platform::read_file(bench.config_paths().user_file));
    // default_app holds the id of the agent written, 36 characters in the hyphenated UUID text
    // form.
    const std::string app_id = user["zelto"]["default_app"];
    ASSERT_EQ(app_id.size(), 36u);
    const std::string metadata =
        platform::read_file(bench.data_dir() / "semantics" / "app" / app_id / "metadata.yaml");
    EXPECT_NE(metadata.find("name: \"运维助手\""), std::string::npos) << metadata;
    EXPECT_NE(metadata.find("- \"files_mcp\"\n"), std::string::npos) << metadata;
    EXPECT_NE(metadata.find("- \"remote_mcp\"\n"), std::string::npos) << metadata;
    // Only one app directory is written, for the agent that had MCP services.
    EXPECT_EQ(std::distance(fs::directory_iterator(bench.data_dir() / "semantics" / "app"),
                            fs::directory_iterator()),
              1)
        << "the agent without MCP services is not written";
    EXPECT_NE(index_of(state.output_log, "  [red]Nothing 没有可用的 MCP 服务[/red]"), -1);

    EXPECT_EQ(user["zelto"]["base_url"], bench.server.base_url());
    EXPECT_EQ(user["zelto"]["llm_chat"], "qwen");
    EXPECT_EQ(user["openai"]["base_url"], "http://llm.example/v1");
    EXPECT_EQ(user["openai"]["api_key"], "sk-llm") << "the user's own file keeps the key";
    // Every user can read the machine-wide template: no secret goes into it.
    const auto global_file = bench.config_paths().global_template;
    auto global = nlohmann::json::parse(platform::read_file(global_file));
    EXPECT_EQ(global["zelto"]["api_key"], "");
    EXPECT_EQ(global["openai"]["api_key"], "");
    EXPECT_EQ(global["openai"]["base_url"], "http://llm.example/v1");
    // The machine-wide template is written with mode 0644.
    EXPECT_EQ(testing::mode_of(global_file), fs::perms(0644));

    // The models on the framework server.
    auto models = bench.server.models();
    // The chat model is registered first and the embedding model second, as "default-embedding".
    ASSERT_EQ(models.size(), 2u);
    EXPECT_EQ(models[0]["id"], "qwen");
    EXPECT_EQ(models[1]["id"], "default-embedding");
    EXPECT_EQ(models[1]["provider"], "tei");
    EXPECT_EQ(bench.server.global_setting()["functionLLM"], "qwen");
    EXPECT_EQ(bench.server.global_setting()["embeddingLLM"], "default-embedding");
}

// Each case breaks one thing and names the step that must fail and, when it is not empty, a log
// line. After the run, current_step must be that step, error_message must stay empty, and the next
// step's opening line must be absent.
TEST_F(DeploymentRun, EachStepsFailureEndsTheRunWithItsLine) {
    const std::string scripts = "/usr/lib/zelto-assistant/scripts";
    struct Case {
        int step;
        std::function<void(DeploymentBench&)> break_it;
        std::string line;
        DeploymentBench::Answers answers = {};
    };
    const std::vector<Case> cases = {
        {1, [](auto& b) { fs::remove(b.at("/etc/os-release")); }, "✗ 错误: 仅支持 Tarnix 操作系统"},
        {1, [](auto& b) { fs::remove(b.installer() / "deploy"); },
         "✗ 错误: zelto-assistant-installer 包未安装或资源缺失"},
        {1,
         [](auto& b) {
             // sudo -n true has no healthy answer, so this exit 1 is its only reply.
             b.runner.on({"sudo", "-n", "true"}, FakeReply().exits(1));
         },
         "✗ 错误: 需要管理员权限"},
        {2,
         [](auto& b) { fs::create_directories(b.at("/etc/yum.repos.d/Tarnix-VRAK-update.repo")); },
         ""},
        {3,
         [](auto& b) {
             b.runner.on({"sudo", "-n", "bash", "check_env.sh"}, FakeReply().exits(2));
         },
         "✗ 环境检查脚本执行失败，返回码: 2"},
        {4,
         [](auto& b) {
             fs::remove(b.installer() / "2-install-dependency" / "install_TarnixOmbrel.sh");
         },
         ""},
        {6,
         [](auto& b) {
             // A directory at the backup path makes the backup fail; the next case gives the
             // template a TOML syntax error.
             fs::create_directories(b.installer() / "resources" / "config.toml.backup");
         },
         ""},
        {6,
         [](auto& b) { testing::write_text(b.installer() / "resources" / "config.toml", "[x\n"); },
         ""},
        {7,
         [](auto& b) {
             b.runner.on({"sudo", "-n", "bash", "init_config.sh"}, FakeReply().exits(1));
         },
         "✗ 配置初始化脚本执行失败，返回码: 1"},
        {8,
         [](auto&) {},
         "✗ 后端服务检查失败",
         {{{"systemctl", "is-active", "kelvane"}, {FakeReply().exits(3).prints("activating\n")}}}},
        {9,
         [](auto& b) {
             // An extra MCP centre entry that names files_mcp again makes step 9 fail.
             testing::write_text(b.mcp_center() / "mcp_config" / "again" / "config.json",
                                 R"({"mcpServers": {"files_mcp": {}}})");
         },
         "✗ Agent 初始化失败"},
    };
    for (const auto& c : cases) {
        // A fresh bench for each case, since every breakage changes files or answers.
        DeploymentBench bench(c.answers);
        c.break_it(bench);
        DeploymentService service(bench.env());
        EXPECT_FALSE(bench.drive(service.deploy(deployment_config(), bench.recorder())));
        const auto& state = service.state();
        EXPECT_TRUE(state.is_failed && !state.is_running && !state.is_completed);
        EXPECT_EQ(state.current_step, c.step) << c.line;
        EXPECT_TRUE(state.error_message.empty()) << "a step failure is no unexpected error";
        if (!c.line.empty()) {
            EXPECT_NE(index_of(state.output_log, c.line), -1) << c.line;
        }
        // Step 9 is the last step, so there is no next opening line to check.
        if (c.step < 9) {
            EXPECT_EQ(index_of(state.output_log, OPENING_LINES[c.step]), -1) << c.line;
        }
    }
}

// Here opencode is missing, npm is not found and the nodejs install fails. The step only warns,
// and the run reaches the configuration step.
TEST_F(DeploymentRun, TheCodingToolStepNeverFailsTheRun) {
    bench.runner.on({"which", "opencode"}, FakeReply().exits(1));
    bench.runner.on({"which", "npm"}, FakeReply::not_found());
    bench.runner.on({"dnf", "install", "-y", "nodejs", "npm"},
                    FakeReply().exits(1).prints("Error: no match\n"));
    DeploymentService service(bench.env());
    ASSERT_TRUE(deploy(service));
    const auto& log = service.state().output_log;
    EXPECT_NE(index_of(log, "nodejs：Error: no match"), -1);
    EXPECT_LT(index_of(log, "⚠ nodejs 安装失败，跳过 opencode-ai 安装"),
              index_of(log, "正在更新配置文件..."));
}

TEST_F(DeploymentRun, NpmConfigurationIsLeftAloneWhenItsRegistryAnswers) {
    // The first which opencode reports it missing and the second finds it after the install.
    bench.runner.on({"which", "opencode"}, FakeReply().exits(1));
    bench.runner.on({"which", "opencode"}, FakeReply());
    bench.runner.on({"npm", "config", "get", "registry"},
                    FakeReply().prints("https://127.0.0.1:4873/\n"));
    // npm WARN and notice lines are dropped from the log, while other output lines get an "npm："
    // prefix.
    bench.runner.on({"npm", "install", "-g", "opencode-ai"},
                    FakeReply().prints("npm WARN deprecated x\nnpm notice y\nadded 3 packages\n"));
    DeploymentService service(bench.env());
    ASSERT_TRUE(deploy(service));
    const auto all = commands();
    EXPECT_NE(index_of(all, "npm ping --registry https://127.0.0.1:4873/"), -1);
    for (const auto& line : all)
        EXPECT_EQ(line.find("npm config set"), std::string::npos) << line;
    const auto& log = service.state().output_log;
    EXPECT_NE(index_of(log, "npm：added 3 packages"), -1);
    for (const auto& line : log)
        EXPECT_EQ(line.find("npm WARN"), std::string::npos);
    EXPECT_NE(index_of(log, "✓ opencode-ai 安装完成"), -1);
    // The registry ping is given a 10 s limit.
    EXPECT_EQ(ran("npm ping --registry https://127.0.0.1:4873/").command.time_limit, 10000ms);
}

// The machine-wide list gives four entries. The one with non-text fields is skipped, the plain
// http entry is never tried, "first" fails to set, and "third" is set and reported.
TEST_F(DeploymentRun, MirrorsComeOnlyFromTheMachineWideList) {
    testing::write_text(bench.config_paths().global_template,
                        R"({"npm_mirrors": [{"name": 7, "url": ["x"]},
                                            {"name": "first", "url": "https://one.test/"},
                                            {"name": "plain", "url": "http://two.test/"},
                                            {"name": "third", "url": "https://three.test/"}]})");
    bench.runner.on({"which", "opencode"}, FakeReply().exits(1));
    bench.runner.on({"npm", "config", "get", "registry"},
                    FakeReply().prints("https://127.0.0.1:4873/\n"));
    bench.runner.on({"npm", "ping", "--registry", "https://127.0.0.1:4873/"}, FakeReply().exits(1));
    bench.runner.on({"npm", "config", "set", "registry", "https://one.test/"},
                    FakeReply().exits(1));
    DeploymentService service(bench.env());
    ASSERT_TRUE(deploy(service));
    Lines set;
    for (const auto& line : commands())
        if (line.starts_with("npm config set")) set.push_back(line);
    EXPECT_EQ(set, (Lines{"npm config set registry https://one.test/",
                          "npm config set registry https://three.test/"}));
    EXPECT_NE(index_of(service.state().output_log, "✓ 已配置 npm 镜像源: third"), -1);
    // Rewriting the template at the end keeps the list.
    auto global = nlohmann::json::parse(platform::read_file(bench.config_paths().global_template));
    // The final rewrite of the template keeps all four mirror entries next to the new settings.
    EXPECT_EQ(global["npm_mirrors"].size(), 4u);
    EXPECT_EQ(global["openai"]["base_url"], "http://llm.example/v1");
}

// The install script never finishes. Once it is the last command run, cancel_deployment is called;
// the callback itself always returns false, so the bench's own signal is not used. The run must
// end with operation_aborted, the command must be recorded as cancelled, and no line may be logged
// after the cancel.
TEST_F(DeploymentRun, CancellingARunningScriptEndsItAndTheRunWithoutAnotherLine) {
    bench.runner.on({"sudo", "-n", "bash", "install_TarnixOmbrel.sh"}, FakeReply::hang());
    DeploymentService service(bench.env());
    auto script_started = [&] {
        auto lines = bench.runner.lines();
        return !lines.empty() && lines.back() == "sudo -n bash install_TarnixOmbrel.sh";
    };
    std::size_t lines_at_cancel = 0;
    bool cancelled = false;
    try {
        bench.drive(service.deploy(deployment_config(), bench.recorder()), [&] {
            if (!cancelled && script_started()) {
                lines_at_cancel = service.state().output_log.size();
                service.cancel_deployment();
                cancelled = true;
            }
            return false;
        });
        FAIL() << "the run went on";
    } catch (const boost::system::system_error& e) {
        EXPECT_EQ(e.code(), boost::asio::error::operation_aborted);
    }
    EXPECT_EQ(bench.runner.ran().back().end, fakes::RanCommand::End::Cancelled);
    EXPECT_EQ(service.state().output_log.size(), lines_at_cancel);
}

TEST_F(DeploymentRun, ARetryAfterAFailureStartsAfreshAndSucceeds) {
    // The first check_env.sh fails and its second reply succeeds.
    bench.runner.on({"sudo", "-n", "bash", "check_env.sh"}, FakeReply().exits(1));
    bench.runner.on({"sudo", "-n", "bash", "check_env.sh"}, FakeReply());
    DeploymentService service(bench.env());
    EXPECT_FALSE(deploy(service));
    ASSERT_TRUE(deploy(service));
    const auto& state = service.state();
    EXPECT_TRUE(state.is_completed && !state.is_failed);
    // The second run's log starts again from the first opening line, and the first run's failure
    // line is gone.
    EXPECT_EQ(state.output_log.front(), "正在检查系统环境...");
    EXPECT_EQ(index_of(state.output_log, "✗ 环境检查脚本执行失败，返回码: 1"), -1);
}

TEST_F(DeploymentRun, ScriptOutputIsShownLineByLineAndASilentScriptKeepsTheScreenCurrent) {
    bench.runner.on(
        {"sudo", "-n", "bash", "check_env.sh"},
        FakeReply().prints("\x1b[32mOK\x1b[0m line\n\n   \nsecond\xff line\n").takes(2300ms));
    DeploymentService service(bench.env());
    int before = 0;
    bench.drive(service.deploy(deployment_config(), [&](const DeploymentState& state) {
        if (state.current_step == 3) ++before;
    }));
    const auto& log = service.state().output_log;
    // The colour escape becomes markup, blank lines are dropped, and the invalid byte is removed
    // from "second line".
    const long at = index_of(log, "[green]OK[/] line");
    ASSERT_NE(at, -1);
    EXPECT_EQ(log[at + 1], "second line");
    EXPECT_EQ(log[at + 2], "✓ 环境检查脚本执行成功");
    // Opening line, two output lines, the result, and the beats in between.
    EXPECT_GE(before, 4 + 2);
}

// kelvane is activating twice, then active, so 2000ms pauses fall between unit checks. After that,
// /api/user answers 503 twice, giving two 5000ms pauses before the backend is ready.
TEST(Readiness, WaitsThroughActivatingOnTheClock) {
    i18n::set_locale("zh_CN");
    auto activating = FakeReply().exits(3).prints("activating\n");
    DeploymentBench bench({{{"systemctl", "is-active", "kelvane"},
                            {activating, activating, FakeReply().prints("active\n")}}});
    bench.server.push("/api/user", fakes::tessal::failure(503, "starting"));
    bench.server.push("/api/user", fakes::tessal::failure(503, "starting"));
    DeploymentState state;
    Progress progress(state, bench.recorder());
    const auto env = bench.env();
    EXPECT_TRUE(bench.drive(check_framework_service_health(env, progress)));
    EXPECT_EQ(bench.clock.pauses,
              (std::vector<std::chrono::milliseconds>{2000ms, 2000ms, 5000ms, 5000ms}));
    EXPECT_EQ(state.output_log,
              (Lines{"检查 kelvane 服务状态 (1/5)...", "Framework 服务状态: activating",
                     "等待 2.0 秒后重试...", "检查 kelvane 服务状态 (2/5)...",
                     "Framework 服务状态: activating", "等待 2.0 秒后重试...",
                     "检查 kelvane 服务状态 (3/5)...", "✓ Framework 服务状态正常",
                     "等待后端服务就绪", "✓ 后端服务已就绪"}));
}

// The single "failed" reply repeats, so the unit is checked five times with a 2000ms pause between
// checks.
TEST(Readiness, AUnitThatNeverComesUpIsCheckedFiveTimesWithFourPauses) {
    i18n::set_locale("zh_CN");
    DeploymentBench bench(
        {{{"systemctl", "is-active", "kelvane"}, {FakeReply().exits(3).prints("failed\n")}}});
    DeploymentState state;
    Progress progress(state, {});
    const auto env = bench.env();
    EXPECT_FALSE(bench.drive(check_framework_service_health(env, progress)));
    EXPECT_EQ(bench.clock.pauses, std::vector<std::chrono::milliseconds>(4, 2000ms));
    EXPECT_EQ(state.output_log.back(), "✗ Framework 服务状态检查超时失败");
}

// When the server user is not an administrator, model registration is skipped with a warning and
// the run still succeeds.
TEST_F(DeploymentRun, ANonAdministratorRegistersNothingAndTheRunGoesOn) {
    bench.server.set_admin(false);
    DeploymentService service(bench.env());
    ASSERT_TRUE(deploy(service));
    EXPECT_NE(index_of(service.state().output_log, "⚠ 当前用户非管理员，跳过模型注册"), -1);
    EXPECT_TRUE(bench.server.models().empty());
}

// A 400 from /api/llm puts a warning right after the connected line, registers no model and sends
// no setting request, yet the run succeeds.
TEST_F(DeploymentRun, ARefusedModelEndsTheRegistrationButNotTheRun) {
    bench.server.push("/api/llm", fakes::tessal::failure(400, "bad model"));
    DeploymentService service(bench.env());
    ASSERT_TRUE(deploy(service));
    const auto& log = service.state().output_log;
    const long connected = index_of(log, "✓ 已连接 Tessal 后端服务（管理员权限）");
    ASSERT_NE(connected, -1);
    EXPECT_TRUE(log.at(connected + 1).starts_with("⚠ 注册模型时发生错误: ")) << log[connected + 1];
    EXPECT_TRUE(bench.server.models().empty());
    EXPECT_EQ(bench.server.requests_to("/api/llm/setting").size(), 0u);
}

// With the installer tree removed, the dependency check installs the package through sudo dnf. Of
// the twelve output lines, only the last five go into the messages, while the screen sees the
// lines with a prefix.
TEST_F(DeploymentRun, TheInstallerPackageFailureShowsTheLastFiveLines) {
    fs::remove_all(bench.installer());
    std::string output;
    for (int i = 1; i <= 12; ++i)
        output += "line " + std::to_string(i) + "\n";
    bench.runner.on({"sudo", "-n", "dnf", "install", "-y", "zelto-assistant-installer"},
                    FakeReply().exits(1).prints(output));
    DeploymentService service(bench.env());
    auto [ok, messages] = bench.drive(service.check_and_install_dependencies(bench.recorder()));
    EXPECT_FALSE(ok);
    EXPECT_EQ(messages, (Lines{"安装 zelto-assistant-installer 失败", "安装输出:", "line 8",
                               "line 9", "line 10", "line 11", "line 12"}));
    EXPECT_NE(index_of(bench.seen, "安装: line 12"), -1);
}

// On a ready machine only the sudo check runs, and without a callback nothing reaches the
// recorder.
TEST_F(DeploymentRun, TheDependencyCheckPassesOnAReadyMachine) {
    DeploymentService service(bench.env());
    auto [ok, messages] = bench.drive(service.check_and_install_dependencies());
    EXPECT_TRUE(ok);
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(bench.runner.lines(), Lines{"sudo -n true"});
    EXPECT_TRUE(bench.seen.empty()) << "without a callback nothing is reported";
}

} // namespace
} // namespace zelto::services::deployment
