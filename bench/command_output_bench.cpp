// Long command output in the terminal application at 120x40, in a pseudo-terminal: the time
// from Enter to the status line, the CPU the program used and its peak RSS, for
//   seq 1 2000000          (targets: under 3 s, under 100 MB)
//   yes | head -c 200M     (100 million short lines)
//   yes | head -c 1G       (memory stays bounded: under 300 MB)
//   50 MB of standard error on one line (linear time: about as fast as with line breaks)
// a 50 MB answer of the model (target: under 300 MB), and, after all, whether the program
// still answers a key at once.
//
//   command_output_bench ZELTO_BINARY
#include "fakes/fake_openai.hpp"
#include "pty_app.hpp"
#include "smoke.hpp"

#include <cstdio>
#include <string>

namespace {

using zelto::bench::Clock;
using zelto::bench::PtyApp;
using namespace std::chrono_literals;

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// The end of the output is a mark that the echo of the command line does not hold. It goes
// to the stream the command writes, after its output: the other stream may be shown first.
void run_command(PtyApp& app, const std::string& command, int mark, bool to_stderr = false) {
    const auto cpu_before = app.cpu_time();
    const size_t from = app.output_size();
    const auto started = Clock::now();
    app.write_key(command + "; { echo; echo end-$((" + std::to_string(mark) + " + 1)); }" +
                  (to_stderr ? " >&2\r" : "\r"));
    if (!app.wait_for("end-" + std::to_string(mark + 1), 120s, from)) {
        zelto::bench::failed((command + ": no status line within 120 s").c_str());
        return;
    }
    const auto took = Clock::now() - started;
    std::printf("%-24s %6.2f s to the status line, CPU %6.2f s, RSS now %6.1f MB, peak %6.1f MB\n",
                command.c_str(), seconds(took), seconds(app.cpu_time() - cpu_before),
                app.rss_kb() / 1024.0, app.peak_rss_kb() / 1024.0);
    app.drain(300ms);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: command_output_bench ZELTO_BINARY\n");
        return 2;
    }
    zelto::fakes::FakeOpenAIServer server;
    zelto::bench::BenchHome home(server.base_url());
    PtyApp app({argv[1]}, 120, 40, home.env());
    if (!app.wait_for("^q", 5s)) {
        zelto::bench::failed("start: no frame");
        return 1;
    }
    app.drain(500ms);
    std::printf("idle: RSS %.1f MB\n", app.rss_kb() / 1024.0);
    const bool small = zelto::bench::smoke();
    run_command(app, small ? "seq 1 2000" : "seq 1 2000000", 100);
    run_command(app, small ? "yes | head -c 200K" : "yes | head -c 200M", 200);
    run_command(app, small ? "yes | head -c 1M" : "yes | head -c 1G", 300);
    run_command(app, small ? "head -c 50K /dev/zero | tr '\\0' x >&2"
                           : "head -c 50M /dev/zero | tr '\\0' x >&2",
                400, true);

    // 50 MB of Markdown paragraphs in 10,000 chunks; its last line carries the mark.
    {
        std::vector<std::string> chunks;
        const std::string paragraph =
            "Some **bold** text and `code` about the disk usage of /var/log, line after line.\n\n";
        std::string chunk;
        while (chunk.size() < 5000)
            chunk += paragraph;
        for (int i = 0; i < zelto::bench::full_or_smoke(10000, 20); ++i)
            chunks.push_back(chunk);
        chunks.push_back("The answer ends here: answer-end-77\n");
        server.reply_stream(chunks);
        const auto cpu_before = app.cpu_time();
        const size_t from = app.output_size();
        const auto started = Clock::now();
        app.write_key("summarise the logs\r");
        const bool done = app.wait_for("answer-end-77", 300s, from);
        if (!done) zelto::bench::failed("a long answer: its end never showed");
        std::printf("%-24s %6.2f s to its end%s, CPU %6.2f s, RSS now %6.1f MB, peak %6.1f MB\n",
                    "a 50 MB answer", seconds(Clock::now() - started), done ? "" : " (NOT reached)",
                    seconds(app.cpu_time() - cpu_before), app.rss_kb() / 1024.0,
                    app.peak_rss_kb() / 1024.0);
        app.drain(300ms);
    }

    const size_t from = app.output_size();
    const auto pressed = Clock::now();
    app.write_key("w");
    const bool shown = app.wait_for("w", 2s, from);
    if (!shown) zelto::bench::failed("a key after both: not shown");
    std::printf("a key after both: %s in %.1f ms\n", shown ? "shown" : "NOT shown",
                seconds(Clock::now() - pressed) * 1000);
    return zelto::bench::exit_status();
}
