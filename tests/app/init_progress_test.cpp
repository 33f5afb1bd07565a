// The progress screen running the real deployment engine on the bench's scratch machine.
#include "app/init/deployment_app.hpp"
#include "app/init/progress_screen.hpp"
#include "init_fixture.hpp"
#include "ui/keys.hpp"

#include <algorithm>

namespace zelto::app::init {
namespace {

using fakes::FakeReply;
using Phase = DeploymentProgressScreen::Phase;

deployment::DeploymentConfig models() {
    // Only the LLM endpoint, key and model are set; the rest of the config keeps its defaults.
    deployment::DeploymentConfig config;
    config.llm.endpoint = "http://llm.example/v1";
    config.llm.api_key = "sk-llm";
    config.llm.model = "qwen";
    return config;
}

class ProgressTest : public InitFixture {
protected:
    void open_screen() {
        // The screen is kept so tests can read its phase, step text and log lines while it runs.
        open<bool>([this](Dismiss<bool> done) {
            screen = DeploymentProgressScreen::make(context, models(), std::move(done));
            return screen;
        });
    }
    bool run_to_end() {
        // The run ends once the phase leaves Running; the result is false only when run_until hits
        // its deadline.
        return run_until([this] { return screen->phase() != Phase::Running; });
    }
    long count(const std::string& line) const {
        const auto& lines = screen->log_lines();
        return std::count(lines.begin(), lines.end(), line);
    }
    long index(const std::string& line) const {
        // A line that is absent gives -1, which the tests use to check that a line is gone.
        return testing::index_of(screen->log_lines(), line);
    }

    std::shared_ptr<DeploymentProgressScreen> screen;
};

TEST_F(ProgressTest, ASuccessfulRunEndsWithFinishAndColouredResultLines) {
    std::vector<std::string> steps;
    open_screen();
    EXPECT_TRUE(context.run->running);
    // The step text is sampled on every pass of the loop and appended only when it changes, so
    // steps keeps each step text that was shown, in order.
    ASSERT_TRUE(run_until([&] {
        if (steps.empty() || steps.back() != screen->step_text())
            steps.push_back(screen->step_text());
        return screen->phase() != Phase::Running;
    }));
    ASSERT_EQ(screen->phase(), Phase::Succeeded) << ::testing::PrintToString(screen->log_lines());
    EXPECT_FALSE(context.run->running);
    EXPECT_EQ(screen->step_text(), "部署完成！");
    EXPECT_EQ(screen->log_lines().back(), "[bold green]部署成功完成！[/bold green]");
    EXPECT_NE(std::find(steps.begin(), steps.end(), "步骤 9/9: 初始化 Agent 服务"), steps.end())
        << ::testing::PrintToString(steps);
    // Result lines of the engine come in their colour, each once.
    const auto& lines = screen->log_lines();
    const auto green = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.starts_with("[green]✓");
    });
    EXPECT_GT(green, 3);
    const std::string text = shown(100, 30);
    EXPECT_NE(text.find("100%"), std::string::npos) << text;
    // Markup tags are not drawn as they are; only the text inside them is.
    EXPECT_EQ(text.find("[bold green]"), std::string::npos) << text;
    EXPECT_NE(text.find("部署成功完成！"), std::string::npos) << text;
    // The server's files and the template are in the scratch tree.
    EXPECT_TRUE(std::filesystem::exists(bench.config_paths().global_template));
    // Focus starts on the finish button, so Enter quits once and leaves the final message in
    // context.outcome.
    key(Event::Return);
    EXPECT_EQ(quits, 1) << "the focus is on 完成";
    EXPECT_EQ(context.outcome, "部署成功完成！");
}

TEST_F(ProgressTest, AFailedStepIsShownInRedAndRetryStartsAfresh) {
    // The script is registered twice: the first run exits with 1, and the retry's run gets the
    // plain reply.
    bench.runner.on({"sudo", "-n", "bash", "check_env.sh"}, FakeReply().exits(1));
    bench.runner.on({"sudo", "-n", "bash", "check_env.sh"}, FakeReply());
    open_screen();
    ASSERT_TRUE(run_to_end());
    ASSERT_EQ(screen->phase(), Phase::Failed);
    const long failure = index("[bold red]部署失败，请查看上面的错误信息[/bold red]");
    const long red = index("[red]✗ 环境检查脚本执行失败，返回码: 1[/red]");
    ASSERT_NE(red, -1) << ::testing::PrintToString(screen->log_lines());
    // The red line of the failed step comes before the bold failure summary.
    EXPECT_LT(red, failure);
    EXPECT_EQ(screen->step_text(), "部署失败");

    // retry clears the log and returns the phase to Running at once, before any turn of the loop.
    screen->retry();
    EXPECT_EQ(screen->phase(), Phase::Running);
    EXPECT_EQ(index("[bold red]部署失败，请查看上面的错误信息[/bold red]"), -1) << "a cleared log";
    ASSERT_TRUE(run_to_end());
    EXPECT_EQ(screen->phase(), Phase::Succeeded) << ::testing::PrintToString(screen->log_lines());
    EXPECT_EQ(index("[red]✗ 环境检查脚本执行失败，返回码: 1[/red]"), -1);
}

TEST_F(ProgressTest, CancellingEndsTheScriptOnceAndRetryStartsFromTheCheck) {
    // The first install run hangs, so the run can be cancelled partway through the script; the
    // retry's run gets the plain reply.
    bench.runner.on({"sudo", "-n", "bash", "install_TarnixOmbrel.sh"}, FakeReply::hang());
    bench.runner.on({"sudo", "-n", "bash", "install_TarnixOmbrel.sh"}, FakeReply());
    open_screen();
    ASSERT_TRUE(run_until([this] {
        const auto lines = bench.runner.lines();
        return !lines.empty() && lines.back() == "sudo -n bash install_TarnixOmbrel.sh";
    }));
    // cancel marks the run failed and clears running at once. The following turn lets the hanging
    // command end, and it is recorded as cancelled.
    screen->cancel();
    EXPECT_EQ(screen->phase(), Phase::Failed);
    EXPECT_FALSE(context.run->running);
    turn();
    EXPECT_EQ(bench.runner.ran().back().end, fakes::RanCommand::End::Cancelled);
    EXPECT_EQ(count("部署已被用户取消"), 1);
    // Only the user-cancel line is logged, exactly once; the other cancel text never appears.
    EXPECT_EQ(count("部署被取消"), 0);
    EXPECT_EQ(screen->step_text(), "部署已取消");
    EXPECT_EQ(quits, 0);

    screen->retry();
    turn();
    EXPECT_EQ(screen->phase(), Phase::Running);
    EXPECT_EQ(count("部署已被用户取消"), 0) << "a cleared log";
    ASSERT_TRUE(run_to_end());
    EXPECT_EQ(screen->phase(), Phase::Succeeded) << ::testing::PrintToString(screen->log_lines());
}

TEST_F(ProgressTest, CtrlQAsksFirstWhileARunGoesOnAndQuittingEndsTheScript) {
    bench.runner.on({"sudo", "-n", "bash", "install_TarnixOmbrel.sh"}, FakeReply::hang());
    DeploymentApp app(context);
    // The app is mounted before the screen opens, so Ctrl+Q goes through the app while the run
    // goes on.
    app.mount();
    open_screen();
    ASSERT_TRUE(run_until([this] {
        const auto lines = bench.runner.lines();
        return !lines.empty() && lines.back() == "sudo -n bash install_TarnixOmbrel.sh";
    }));
    const auto depth = shell.screens().depth();
    key(ui::CTRL_Q);
    // The first Ctrl+Q only pushes a question; Escape pops it and the run goes on.
    ASSERT_EQ(shell.screens().depth(), depth + 1) << "a question first";
    key(Event::Escape);
    EXPECT_EQ(shell.screens().depth(), depth);
    EXPECT_EQ(screen->phase(), Phase::Running);

    key(ui::CTRL_Q);
    // Tab and Return confirm quitting, which fails the run and cancels the script. interrupted()
    // still stays false.
    key(Event::Tab);
    key(Event::Return);
    EXPECT_EQ(screen->phase(), Phase::Failed);
    turn();
    EXPECT_EQ(bench.runner.ran().back().end, fakes::RanCommand::End::Cancelled);
    EXPECT_FALSE(app.interrupted());
}

TEST_F(ProgressTest, TheDependencyCheckStopsTheRunWithItsReasons) {
    // A Debian os-release is written into the scratch tree. The dependency check stops the run on
    // it with a red reason, before any command holding "bash" runs.
    testing::write_text(bench.at("/etc/os-release"), "NAME=\"Debian\"\nID=debian\n");
    open_screen();
    ASSERT_TRUE(run_to_end());
    EXPECT_EQ(screen->phase(), Phase::Failed);
    EXPECT_EQ(screen->step_text(), "环境检查失败");
    ASSERT_FALSE(screen->log_lines().empty());
    EXPECT_TRUE(screen->log_lines().back().starts_with("[red]✗ ")) << screen->log_lines().back();
    EXPECT_TRUE(std::none_of(
        bench.runner.lines().begin(), bench.runner.lines().end(),
        [](const std::string& line) { return line.find("bash") != std::string::npos; }))
        << "no installer script ran";
}

} // namespace
} // namespace zelto::app::init
