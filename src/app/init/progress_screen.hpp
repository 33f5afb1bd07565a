#pragma once

// A deployment run: the current step, a progress bar and the run's log, which follows new
// lines until the user scrolls up. Buttons by the run's state: "取消部署" while it runs,
// "重试" and "重新配置" after a failure or cancellation, "完成" after success. Each run starts
// from the dependency check with an empty log; what a run did is never undone.

#include "app/init/init_context.hpp"
#include "app/shell/screen_tasks.hpp"
#include "services/deployment/service.hpp"
#include "ui/button.hpp"

#include <ftxui/component/component_base.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zelto::app::init {

class DeploymentProgressScreen : public ftxui::ComponentBase,
                                 public std::enable_shared_from_this<DeploymentProgressScreen> {
public:
    enum class Phase { Running, Succeeded, Failed };

    // Starts the first run at once.
    static std::shared_ptr<DeploymentProgressScreen>
    make(InitContext& context, services::deployment::DeploymentConfig config, Dismiss<bool> done);
    DeploymentProgressScreen(InitContext& context, services::deployment::DeploymentConfig config,
                             Dismiss<bool> done);

    Phase phase() const { return phase_; }
    const std::string& step_text() const { return step_text_; }
    const std::vector<std::string>& log_lines() const { return lines_; }

    void retry();
    void cancel();

    ftxui::Element Render() override;
    bool Focusable() const override { return true; }

private:
    void start_run();
    void on_progress(const services::deployment::DeploymentState& state);
    void on_run_ended(const runtime::TaskResult& result, runtime::TaskSet::TaskId id);
    void write(std::string line);
    void set_phase(Phase phase);
    static asio::awaitable<void> run(std::shared_ptr<DeploymentProgressScreen> self);

    InitContext& context_;
    services::deployment::DeploymentConfig config_;
    Dismiss<bool> done_;
    ScreenTasks tasks_;
    log::Logger logger_;
    std::unique_ptr<services::deployment::DeploymentService> service_;
    std::optional<runtime::TaskSet::TaskId> run_task_;
    bool cancelled_ = false;
    bool retry_pending_ = false;
    std::string last_line_;
    std::vector<std::string> lines_;
    std::string step_text_;
    int current_step_ = 0;
    int total_steps_ = 0;
    Phase phase_ = Phase::Running;

    ftxui::Component header_;
    ftxui::Component log_view_;
    std::shared_ptr<ui::Button> finish_;
    std::shared_ptr<ui::Button> retry_;
    std::shared_ptr<ui::Button> reconfigure_;
    std::shared_ptr<ui::Button> cancel_;
};

} // namespace zelto::app::init
