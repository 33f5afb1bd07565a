// Agent and MCP registration with its systemd operations, on the scratch root.
#include "deployment_bench.hpp"
#include "i18n/manager.hpp"
#include "platform/files.hpp"
#include "services/deployment/agent_manager.hpp"

#include <gtest/gtest.h>

namespace zelto::services::deployment {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fakes::FakeReply;
using testing::DeploymentBench;
using testing::index_of;
using Lines = std::vector<std::string>;

// Each test runs AgentManager::initialize_agents against a DeploymentBench, then inspects the
// fixture's DeploymentState, the commands recorded by bench->runner and the pauses taken on
// bench->clock.
class Registration : public ::testing::Test {
protected:
    // Expected log lines are written in Chinese, so every test needs the zh_CN locale.
    void SetUp() override { i18n::set_locale("zh_CN"); }

    AgentInitStatus run() {
        const auto env = bench->env();
        AgentManager agents(env);
        // The status comes from passing initialize_agents' result through bench->drive, with
        // bench->recorder() given to the manager.
        return bench->drive(agents.initialize_agents(state, bench->recorder()));
    }
    // A bench whose answers to `answers`' commands are those.
    void rebench(DeploymentBench::Answers answers) {
        // This discards the previous bench and its files, so it must come before any run or path
        // lookup. `state` is not reset, so output_log keeps growing across runs.
        bench = std::make_unique<DeploymentBench>(std::move(answers));
    }
    long count(const std::string& command) const {
        const auto lines = bench->runner.lines();
        // Only whole recorded command lines that match exactly are counted.
        return std::count(lines.begin(), lines.end(), command);
    }
    // The written agents' metadata, one text each.
    Lines agents_written() const {
        Lines texts;
        // Each entry under data_dir/semantics/app contributes its metadata.yaml. The result is
        // empty when that directory does not exist.
        const fs::path dir = bench->data_dir() / "semantics" / "app";
        if (fs::exists(dir))
            for (const auto& entry : fs::directory_iterator(dir))
                texts.push_back(platform::read_file(entry.path() / "metadata.yaml"));
        return texts;
    }

    std::unique_ptr<DeploymentBench> bench = std::make_unique<DeploymentBench>();
    DeploymentState state;
};

// Exit code 3 with "activating" keeps being re-checked: 7 status calls with 6 pauses of 5000 ms
// between them, matching the logged 30-second timeout. After the failed check, kelvane is never
// stopped.
TEST_F(Registration, AUnitStillActivatingIsCheckedSevenTimesThenTimesOut) {
    rebench({{{"systemctl", "status", "mcp-files"},
              {FakeReply().exits(3).prints("Active: activating (start)\n")}}});
    EXPECT_EQ(run(), AgentInitStatus::FAILED);
    EXPECT_EQ(count("systemctl status mcp-files"), 7);
    EXPECT_EQ(std::count(bench->clock.pauses.begin(), bench->clock.pauses.end(), 5000ms), 6);
    EXPECT_NE(index_of(state.output_log, "    [red]mcp-files 启动超时 (30秒)[/red]"), -1);
    EXPECT_NE(index_of(state.output_log, "    [dim]mcp-files 重新检查状态... (第 6 次)[/dim]"), -1);
    EXPECT_EQ(state.output_log.back(), "[red]关键服务状态异常: mcp-files，停止初始化[/red]");
    EXPECT_EQ(count("sudo -n systemctl stop kelvane"), 0) << "nothing after a failed verification";
}

// Across these cases, a unit counts as running only with exit code 0 and an "Active: active
// (running)" line. The word "failed" appearing later does not matter.
TEST_F(Registration, StatusJudgements) {
    const struct {
        int exit_code;
        const char* output;
        bool running;
    } cases[] = {
        {0, "Active: active (running) ... 1 failed attempt earlier", true},
        {3, "Active: active (running)", false},
        {3, "Active: failed (Result: exit-code)", false},
        {0, "Process: 12 ExecStart (code=exited, status=1)", false},
        {0, "Active: inactive (dead)", false},
    };
    for (const auto& c : cases) {
        rebench({{{"systemctl", "status", "mcp-files"},
                  {FakeReply().exits(c.exit_code).prints(c.output)}}});
        // Every other step keeps the bench defaults, so overall success follows this one status
        // judgement.
        EXPECT_EQ(run() == AgentInitStatus::SUCCESS, c.running) << c.output;
    }
}

// With no unit files and no files config, the metadata lists "files" and "remote_mcp" as they are,
// and no command mentions the mcp-files unit.
TEST_F(Registration, WithoutLocalMcpServersEveryMcpPathIsItsOwnIdentifier) {
    fs::remove_all(bench->mcp_center() / "service");
    fs::remove_all(bench->mcp_center() / "mcp_config" / "files");
    EXPECT_EQ(run(), AgentInitStatus::SUCCESS);
    const auto written = agents_written();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_NE(written[0].find("mcp_service:\n- \"files\"\n- \"remote_mcp\"\n"), std::string::npos)
        << written[0];
    for (const auto& line : bench->runner.lines())
        EXPECT_EQ(line.find("mcp-files"), std::string::npos) << line;
}

// Two config directories that declare the same mcpServers key fail the whole registration before
// any agent metadata is written.
TEST_F(Registration, DuplicateServerKeysFailTheRegistration) {
    testing::write_text(bench->mcp_center() / "mcp_config" / "zz" / "config.json",
                        R"({"mcpServers": {"files_mcp": {}}})");
    testing::write_text(bench->mcp_center() / "mcp_config" / "aa" / "config.json",
                        R"({"mcpServers": {"files_mcp": {}}})");
    EXPECT_EQ(run(), AgentInitStatus::FAILED);
    const std::string duplicate =
        "[red]检测到重复的 mcpServers 内部键名: files_mcp。多个 MCP 配置不能共用同一个键名，"
        "否则会发生覆盖。请修改 /usr/lib/kelvane/mcp_center/mcp_config 下对应配置，使其键名唯一。"
        "[/red]";
    EXPECT_NE(index_of(state.output_log, duplicate), -1);
    EXPECT_EQ(state.output_log.back(), "[red]智能体初始化失败[/red]");
    EXPECT_TRUE(agents_written().empty());
}

// A unit name beginning with '-' and a server key containing ".." are skipped with a warning. The
// evil config is reported as a write failure, yet the run still succeeds, and nothing is created
// at semantics/etc.
TEST_F(Registration, NamesThatWouldLeaveTheirDirectoryAreRefused) {
    testing::write_text(bench->mcp_center() / "service" / "-x.service", "");
    testing::write_text(bench->mcp_center() / "mcp_config" / "evil" / "config.json",
                        R"({"mcpServers": {"../../../etc": {}}})");
    EXPECT_EQ(run(), AgentInitStatus::SUCCESS);
    EXPECT_NE(index_of(state.output_log, "[yellow]忽略不安全的名称: -x.service[/yellow]"), -1);
    EXPECT_NE(index_of(state.output_log, "[yellow]忽略不安全的名称: ../../../etc[/yellow]"), -1);
    EXPECT_NE(index_of(state.output_log, "  [red]evil 写入失败[/red]"), -1);
    for (const auto& line : bench->runner.lines())
        EXPECT_EQ(line.find("/-x.service"), std::string::npos) << line;
    EXPECT_FALSE(fs::exists(bench->data_dir() / "semantics" / "etc"));
}

// When list-unit-files exits 1, kelvane is treated as absent, so its stop and start are skipped.
// Removing the only unit file skips install, verification and daemon-reload, but run.sh still runs
// once.
TEST_F(Registration, AnEmptyUnitDirectoryAndAMissingFrameworkUnitAreSkipped) {
    rebench({{{"systemctl", "list-unit-files", "kelvane.service"},
              {FakeReply().exits(1).prints("0 unit files listed.\n")}}});
    fs::remove(bench->mcp_center() / "service" / "mcp-files.service");
    EXPECT_EQ(run(), AgentInitStatus::SUCCESS);
    const auto& log = state.output_log;
    EXPECT_NE(index_of(log, "[yellow]未找到服务配置文件，跳过服务文件安装[/yellow]"), -1);
    EXPECT_NE(index_of(log, "[yellow]未找到服务配置文件，跳过服务验证[/yellow]"), -1);
    EXPECT_NE(index_of(log, "[yellow]kelvane 服务不存在，跳过停止操作[/yellow]"), -1);
    EXPECT_NE(index_of(log, "[yellow]kelvane 服务不存在，跳过启动操作[/yellow]"), -1);
    EXPECT_EQ(count("bash " + (bench->mcp_center() / "run.sh").string()), 1);
    EXPECT_EQ(count("sudo -n systemctl daemon-reload"), 0);
}

// data_dir comes from [deploy] data_dir in /etc/kelvane/config.toml under the bench root.
// Malformed TOML or a missing file falls back to bench->data_dir().
TEST_F(Registration, TheDataDirectoryComesFromTheFrameworkConfiguration) {
    testing::write_text(bench->at("/etc/kelvane/config.toml"), "[deploy]\ndata_dir = \"/srv/k\"\n");
    const auto env = bench->env();
    EXPECT_EQ(AgentManager(env).data_dir(), bench->at("/srv/k"));
    testing::write_text(bench->at("/etc/kelvane/config.toml"), "[deploy\n");
    EXPECT_EQ(AgentManager(env).data_dir(), bench->data_dir());
    fs::remove(bench->at("/etc/kelvane/config.toml"));
    EXPECT_EQ(AgentManager(env).data_dir(), bench->data_dir());
}

} // namespace
} // namespace zelto::services::deployment
