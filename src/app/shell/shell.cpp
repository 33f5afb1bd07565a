#include "app/shell/shell.hpp"

#include "app/shell/error_text.hpp"
#include "log/manager.hpp"
#include "ui/ui_loop.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <csignal>
#include <ftxui/component/component.hpp>
#include <ftxui/component/event.hpp>
#include <termios.h>
#include <unistd.h>

namespace zelto::app {

namespace {

std::shared_ptr<const ui::Stylesheet> load_stylesheet(const ShellOptions& options) {
    // Colours are reduced for the terminal as they are made: decide before loading.
    ui::use_colour_support(options.env);
    if (options.stylesheet) return options.stylesheet;
    return std::make_shared<ui::Stylesheet>(ui::Stylesheet::load(ui::Stylesheet::installed_path()));
}

} // namespace

Shell::Shell(asio::io_context& io, ShellOptions options)
    : io_(io)
    , env_(options.env)
    , sheet_(load_stylesheet(options))
    , logger_(log::get_logger(options.logger_name))
    , tasks_(io.get_executor())
    , toasts_(
          io.get_executor(), [this] { request_redraw(); }, sheet_->lookup({}, {"toast"}),
          sheet_->lookup({}, {"toast-error"}))
    , show_error_([this](const std::exception_ptr& error) { toast(format_error_message(error)); }) {
}

Shell::~Shell() {
    // Tasks refer to the screens and to this shell; left to the io_context, their frames
    // would be destroyed after both.
    end_tasks();
    owners_.clear();
}

bool Shell::end_tasks(std::chrono::milliseconds grace) {
    if (tasks_.empty()) return true;
    const bool ended = tasks_.shutdown(io_, grace);
    if (!ended)
        logger_->error("{} task(s) did not end within {} ms of being cancelled", tasks_.size(),
                       grace.count());
    return ended;
}

void Shell::set_main_screen(ftxui::Component screen) {
    stack_ = std::make_shared<ui::ScreenStack>(std::move(screen));
    // The main screen places the toasts itself; over a pushed screen they go over everything.
    auto shown = ftxui::Renderer(stack_, [this] {
        ftxui::Element screens = stack_->Render();
        return stack_->depth() > 1 ? toasts_.over(std::move(screens)) : screens;
    });
    root_ = ftxui::CatchEvent(shown,
                              [this](const ftxui::Event& event) { return keys_ && keys_(event); });
}

void Shell::run() {
    ui::UiLoop loop(io_, root_);
    if (on_suspend_) loop.set_suspend_handler(on_suspend_);
    if (on_terminate_) loop.set_terminate_handler(on_terminate_);
    loop_ = &loop;
    struct Forget {
        ui::UiLoop*& loop;
        ~Forget() { loop = nullptr; }
    } forget{loop_};
    loop.run();
}

asio::awaitable<void> Shell::lend_terminal(std::function<asio::awaitable<void>()> job) {
    ui::UiLoop* loop = loop_;
    const bool lend = loop != nullptr && loop->running();
    if (lend) loop->release_terminal();
    // The modes the program on the terminal starts from, to give back should it be ended.
    termios modes{};
    const bool have_modes = lend && ::tcgetattr(STDIN_FILENO, &modes) == 0;
    // While the terminal is lent, SIGTERM and SIGHUP still end this program properly: the
    // program on the terminal is ended first (cancelling the job ends it) and the terminal
    // given back as it was, instead of leaving it running in the foreground of a raw
    // terminal with the cursor hidden.
    asio::signal_set ending(io_, SIGTERM, SIGHUP);
    auto executor = co_await asio::this_coro::executor;
    auto [order, job_error, signal_error, signal_number] =
        co_await asio::experimental::make_parallel_group(
            asio::co_spawn(executor, job(), asio::deferred), ending.async_wait(asio::deferred))
            .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    if (order[0] == 1 && !signal_error) {
        logger_->warn("收到信号 {}，结束终端上的程序后退出", signal_number);
        if (have_modes) ::tcsetattr(STDIN_FILENO, TCSADRAIN, &modes);
        // What a full-screen program may have left on: the alternate screen, a hidden cursor.
        constexpr std::string_view RESET = "\x1b[?1049l\x1b[?25h";
        [[maybe_unused]] auto written = ::write(STDOUT_FILENO, RESET.data(), RESET.size());
        if (on_terminate_)
            on_terminate_();
        else
            quit();
        throw boost::system::system_error(asio::error::operation_aborted);
    }
    if (lend && loop_ == loop) loop->reclaim_terminal();
    if (job_error) std::rethrow_exception(job_error);
}

void Shell::quit() {
    if (loop_) loop_->quit();
}

bool Shell::running() const {
    return loop_ != nullptr && loop_->running();
}

void Shell::request_redraw() {
    if (loop_) loop_->request_redraw();
}

runtime::TaskSet::TaskId Shell::start(asio::awaitable<void> task,
                                      std::function<void(const runtime::TaskResult&)> on_done) {
    return tasks_.start(
        std::move(task), [this, on_done = std::move(on_done)](runtime::TaskSet::TaskId,
                                                              const runtime::TaskResult& result) {
            if (result.outcome == runtime::TaskOutcome::Failed) {
                log::log_exception(logger_, "Task execution error occurred", result.error);
                if (show_error_) show_error_(result.error);
            }
            if (on_done) on_done(result);
            request_redraw();
        });
}

void Shell::open(ftxui::Component screen, std::shared_ptr<void> owner, ui::Placement placement) {
    owners_[screen.get()] = std::move(owner);
    stack_->push(std::move(screen), placement);
    request_redraw();
}

void Shell::close(const ftxui::Component& screen) {
    stack_->remove(screen);
    owners_.erase(screen.get());
    request_redraw();
}

} // namespace zelto::app
