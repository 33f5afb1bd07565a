// A small full-screen application on the UI loop, for the terminal
// smoke test and the UI benchmarks.
//
//   ui_demo [--apps N] [--stream-mbps X]
//
// Shows "ui-demo ready (app K)", counts Ctrl+C, Ctrl+S and Ctrl+Z, shows "KEY n" for the
// n-th press of k and the last paste with line breaks as |, quits on Ctrl+Q. With --apps N, N
// applications run one after another. With --stream-mbps X, a task appends X MB/s of text to the
// screen.
#include "runtime/task_set.hpp"
#include "ui/ui_loop.hpp"

#include <algorithm>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdlib>
#include <deque>
#include <ftxui/component/component.hpp>
#include <ftxui/component/event.hpp>
#include <ftxui/dom/elements.hpp>
#include <string>

namespace {
namespace asio = boost::asio;
using namespace zelto::runtime;
using namespace zelto::ui;
using namespace std::chrono_literals;

struct DemoState {
    int app = 1;
    int ctrl_c = 0;
    int ctrl_s = 0;
    int ctrl_z = 0;
    int keys = 0;
    std::string pasted;
    long long streamed_bytes = 0;
    std::deque<std::string> tail; // last lines of the stream
};

// Appends `mbps` megabytes per second of 100-byte lines, in 1 ms steps.
asio::awaitable<void> stream_text(DemoState* state, UiLoop* ui, double mbps) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    const auto per_step = static_cast<long long>(mbps * 1'000'000 / 1000);
    const std::string line(99, 'x');
    long long n = 0;
    for (;;) {
        timer.expires_after(1ms);
        co_await timer.async_wait(asio::use_awaitable);
        for (long long sent = 0; sent < per_step; sent += 100) {
            state->tail.push_back(std::to_string(++n) + " " + line);
            if (state->tail.size() > 10) state->tail.pop_front();
        }
        state->streamed_bytes += per_step;
        ui->request_redraw();
    }
}

void run_app(asio::io_context& io, int app, double stream_mbps) {
    DemoState state;
    state.app = app;
    auto view = ftxui::Renderer([&] {
        ftxui::Elements lines = {
            ftxui::text("ui-demo ready (app " + std::to_string(state.app) + ")"),
            ftxui::text("Ctrl+C " + std::to_string(state.ctrl_c) + " Ctrl+S " +
                        std::to_string(state.ctrl_s) + " Ctrl+Z " + std::to_string(state.ctrl_z)),
            ftxui::text("KEY " + std::to_string(state.keys)),
            ftxui::text("PASTE [" + state.pasted + "]"),
        };
        for (const auto& line : state.tail)
            lines.push_back(ftxui::text(line));
        return ftxui::vbox(std::move(lines));
    });
    UiLoop* ui_loop = nullptr;
    auto root = view | ftxui::CatchEvent([&](const ftxui::Event& event) {
                    if (auto text = pasted_text(event)) {
                        state.pasted = *text;
                        std::replace(state.pasted.begin(), state.pasted.end(), '\n', '|');
                    } else if (event == ftxui::Event::Special("\x03"))
                        ++state.ctrl_c;
                    else if (event == ftxui::Event::Special("\x13"))
                        ++state.ctrl_s;
                    else if (event == ftxui::Event::Character('k'))
                        ++state.keys;
                    else if (event == ftxui::Event::Special("\x11"))
                        ui_loop->quit();
                    else
                        return false;
                    ui_loop->request_redraw();
                    return true;
                });
    UiLoop ui(io, root);
    ui_loop = &ui;
    ui.set_suspend_handler([&] { ++state.ctrl_z; });
    TaskSet tasks(io.get_executor());
    if (stream_mbps > 0) tasks.start(stream_text(&state, &ui, stream_mbps));
    ui.run();
    tasks.shutdown(io);
}

} // namespace

int main(int argc, char** argv) {
    int apps = 1;
    double stream_mbps = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string option = argv[i];
        if (option == "--apps") apps = std::atoi(argv[i + 1]);
        if (option == "--stream-mbps") stream_mbps = std::atof(argv[i + 1]);
    }
    asio::io_context io;
    for (int app = 1; app <= apps; ++app)
        run_app(io, app, stream_mbps);
    return 0;
}
