// Figures of the terminal application at 200x50, in a pseudo-terminal, against the fake
// OpenAI-compatible server:
//   start to first frame (median of 20 starts; target <= 50 ms) and idle RSS (<= 20 MB);
//   a 200 KB Markdown answer in 4,000 chunks sent as fast as possible: time until it is fully
//   on screen, CPU used, draws per second while it streams (<= 30) and key-to-screen latency
//   during the stream (<= 50 ms);
//   20,000 lines of history: one draw, measured in-process (<= 10 ms), and the program's RSS
//   (<= 80 MB).
//
//   terminal_bench ZELTO_BINARY
#include "app/chat/chat_screen.hpp"
#include "fakes/fake_openai.hpp"
#include "pty_app.hpp"
#include "smoke.hpp"

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ftxui/component/event.hpp>
#include <ftxui/dom/node.hpp>
#include <ftxui/screen/screen.hpp>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace {

using zelto::bench::Clock;
using zelto::bench::PtyApp;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr unsigned short WIDTH = 200;
constexpr unsigned short HEIGHT = 50;
constexpr const char* END_MARK = "END-OF-ANSWER-7731";

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

using Home = zelto::bench::BenchHome;

// About 200 KB of mixed Markdown, cut into 4,000 chunks; the last one carries END_MARK.
std::vector<std::string> markdown_answer() {
    std::string text;
    const size_t bytes = zelto::bench::full_or_smoke<size_t>(200'000, 20'000);
    for (int section = 0; text.size() < bytes - 100; ++section) {
        text += "## Section " + std::to_string(section) + "\n\n";
        text += "Some **bold** and `code` and *italic* words explain the disk usage of "
                "/var/log on this server in a little more detail.\n\n";
        text += "- first item\n- second item with a [link](https://example.com/a)\n"
                "  - nested item\n\n";
        text += "```bash\ndu -sh /var/log/* | sort -h | tail -n " + std::to_string(section) +
                "\n```\n\n";
        text += "| path | size |\n|---|---|\n| /var/log/syslog | 12M |\n| /var/log/kern | 3M |\n\n";
    }
    text.resize(bytes - 40);
    text += "\n\nThe end: " + std::string(END_MARK) + "\n";
    std::vector<std::string> chunks;
    const size_t size = (text.size() + 3999) / 4000;
    for (size_t at = 0; at < text.size(); at += size)
        chunks.push_back(text.substr(at, size));
    return chunks;
}

void start_up(const std::string& binary, const Home& home) {
    std::vector<double> first_frame;
    long idle_rss = 0;
    for (int run = 0; run < zelto::bench::full_or_smoke(20, 2); ++run) {
        const auto started = Clock::now();
        PtyApp app({binary}, WIDTH, HEIGHT, home.env());
        if (!app.wait_for("^q", 5s)) {
            zelto::bench::failed("start: no frame");
            return;
        }
        first_frame.push_back(ms(Clock::now() - started));
        if (run == 0) {
            app.drain(1s);
            idle_rss = app.rss_kb();
        }
    }
    std::printf("start to first frame: median %.1f ms (min %.1f, max %.1f) over 20 starts\n",
                median(first_frame), *std::min_element(first_frame.begin(), first_frame.end()),
                *std::max_element(first_frame.begin(), first_frame.end()));
    std::printf("idle RSS: %.1f MB\n", idle_rss / 1024.0);
}

// With `chunk_delay` the server pauses between chunks, so that the draw rate and the key
// latency are measured over a stream of some seconds; without it the stream lasts a moment.
void stream_and_history(const std::string& binary, std::chrono::milliseconds chunk_delay) {
    zelto::fakes::FakeOpenAIServer server;
    Home home(server.base_url());
    PtyApp app({binary}, WIDTH, HEIGHT, home.env());
    if (!app.wait_for("^q", 5s)) {
        zelto::bench::failed("stream: no frame");
        return;
    }
    // The start-up check asks the server first: the scripted answer is for the question, so it
    // is queued only once the check has had its reply.
    if (!server.wait_for_requests(1, 5s)) {
        zelto::bench::failed("stream: the start-up check never reached the server");
        return;
    }
    app.drain(300ms);
    zelto::fakes::StreamOptions options;
    options.delay = chunk_delay;
    server.reply_stream(markdown_answer(), options);

    const auto cpu_before = app.cpu_time();
    const size_t frames_before = app.frames().size();
    const size_t from = app.output_size();
    const auto submitted = Clock::now();
    app.write_key("explain\r");

    // Keys typed every 100 ms while the answer streams; each must show in the input line.
    std::vector<double> key_latency;
    std::string typed;
    const std::string keys(200, 'q');
    bool done = false;
    for (char key : keys) {
        if ((done = app.wait_for(END_MARK, 100ms, from))) break;
        const size_t before_key = app.output_size();
        const auto pressed = Clock::now();
        typed += key;
        app.write_key(std::string(1, key));
        if (app.wait_for(typed, 2s, before_key)) key_latency.push_back(ms(Clock::now() - pressed));
    }
    if (!done && !app.wait_for(END_MARK, 30s, from)) {
        zelto::bench::failed("stream: the end of the answer never showed");
        return;
    }
    const auto shown = Clock::now();
    app.drain(500ms);
    const auto cpu = app.cpu_time() - cpu_before;

    // Draws per second: the most frames in any one-second window of the stream.
    const auto& frames = app.frames();
    size_t most = 0;
    for (size_t i = frames_before; i < frames.size(); ++i) {
        size_t j = i;
        while (j < frames.size() && frames[j] - frames[i] < 1s)
            ++j;
        most = std::max(most, j - i);
    }
    std::printf("200 KB answer in 4000 chunks, %d ms apart: on screen %.0f ms after submitting,"
                " CPU %.2f s, %zu draws in all, at most %zu draws in one second\n",
                static_cast<int>(chunk_delay.count()), ms(shown - submitted), std::chrono::duration<double>(cpu).count(),
                frames.size() - frames_before, most);
    std::printf("key to screen during the stream: median %.1f ms, max %.1f ms (%zu keys)\n",
                median(key_latency),
                key_latency.empty() ? 0.0
                                    : *std::max_element(key_latency.begin(), key_latency.end()),
                key_latency.size());

    if (chunk_delay.count() > 0) return;

    // 20,000 more lines of history from a command.
    app.write_key(zelto::bench::smoke() ? "\x15seq 1 200\r" : "\x15seq 1 20000\r");
    if (!app.wait_for("Exit code: 0", 20s, from)) {
        zelto::bench::failed("history: the command did not finish");
        return;
    }
    app.drain(500ms);
    std::vector<double> latency;
    for (int i = 0; i < 10; ++i) {
        const size_t before_key = app.output_size();
        const auto pressed = Clock::now();
        const std::string value(static_cast<size_t>(i + 1), 'w');
        app.write_key("w");
        if (app.wait_for(value, 2s, before_key)) latency.push_back(ms(Clock::now() - pressed));
        app.drain(50ms);
    }
    std::printf("with the answer and 20,000 lines of history: RSS %.1f MB, key to screen median"
                " %.1f ms\n",
                app.rss_kb() / 1024.0, median(latency));
}

// One draw of the application with 20,000 lines of command output in its output area.
void draw_with_history() {
    boost::asio::io_context io;
    zelto::app::Shell shell(io);
    zelto::app::IntelligentTerminal terminal(shell);
    terminal.handle_input(zelto::bench::smoke() ? "seq 1 200" : "seq 1 20000");
    while (terminal.processing())
        io.run_one_for(10ms);
    std::vector<double> draws;
    for (int i = 0; i < zelto::bench::full_or_smoke(200, 5); ++i) {
        const auto started = Clock::now();
        auto screen = ftxui::Screen::Create(ftxui::Dimension::Fixed(WIDTH),
                                            ftxui::Dimension::Fixed(HEIGHT));
        ftxui::Render(screen, terminal.root()->Render());
        const std::string frame = screen.ToString();
        draws.push_back(ms(Clock::now() - started));
        // Scroll a little between draws, as a reader would.
        terminal.root()->OnEvent(ftxui::Event::Tab);
        terminal.root()->OnEvent(i % 2 ? ftxui::Event::PageUp : ftxui::Event::ArrowDown);
        terminal.root()->OnEvent(ftxui::Event::Tab);
    }
    // The first draw also wraps every line of the history once for the width.
    const double first = draws.front();
    draws.erase(draws.begin());
    std::printf("one draw at %dx%d with 20,000 lines of history (in-process): first %.2f ms,"
                " then median %.2f ms, max %.2f ms\n",
                WIDTH, HEIGHT, first, median(draws), *std::max_element(draws.begin(), draws.end()));
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: terminal_bench ZELTO_BINARY\n");
        return 2;
    }
    const std::string binary = argv[1];
    {
        zelto::fakes::FakeOpenAIServer server;
        Home home(server.base_url());
        start_up(binary, home);
    }
    stream_and_history(binary, 0ms);
    if (!zelto::bench::smoke()) stream_and_history(binary, 1ms);
    draw_with_history();
    return zelto::bench::exit_status();
}
