// Figures of a full-screen application on the UI loop, run in a pseudo-terminal:
//   idle CPU of an open application over 10 s (target <= 0.5 % of one core), and
//   key-to-screen latency while 10 MB/s of text stream into the loop (target <= 30 ms median).
#include "pty_app.hpp"
#include "smoke.hpp"

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {
using zelto::bench::Clock;
using zelto::bench::PtyApp;
using namespace std::chrono_literals;

// Samples per-thread CPU before and after a quiet drain of 10 s (1 s in a smoke run) and splits
// the difference between the loop thread and the rest, as a share of wall time.
void measure_idle_cpu(const std::string& demo) {
    PtyApp app({demo});
    if (!app.wait_for("ui-demo ready", 5s)) {
        zelto::bench::failed("idle: the application did not start");
        return;
    }
    // Lets start-up work settle, so that it is not counted as idle CPU.
    app.drain(1s);
    auto before = app.cpu_time_by_thread();
    auto started = Clock::now();
    app.drain(zelto::bench::full_or_smoke<std::chrono::milliseconds>(10s, 1s));
    auto after = app.cpu_time_by_thread();
    double wall = std::chrono::duration<double>(Clock::now() - started).count();
    double loop_cpu = 0;
    double other_cpu = 0;
    // On Linux the main thread's id equals the process id, so that thread is counted as the loop
    // thread.
    for (const auto& [thread, on_cpu] : after) {
        double seconds = std::chrono::duration<double>(on_cpu - before[thread]).count();
        (thread == app.pid() ? loop_cpu : other_cpu) += seconds;
    }
    std::printf("idle CPU over %.1f s: %.3f %% of one core (target <= 0.5 %%): loop thread "
                "%.3f %%, other threads %.3f %%\n",
                wall, 100.0 * (loop_cpu + other_cpu) / wall, 100.0 * loop_cpu / wall,
                100.0 * other_cpu / wall);
}

// Presses "k" 60 times (5 in a smoke run) while the demo streams `mbps` MB/s, and times each press
// until "KEY i" shows.
void measure_key_latency(const std::string& demo, double mbps) {
    PtyApp app({demo, "--stream-mbps", std::to_string(mbps)});
    if (!app.wait_for("ui-demo ready", 5s)) {
        zelto::bench::failed("latency: the application did not start");
        return;
    }
    app.drain(500ms);
    auto cpu_before = app.cpu_time();
    auto started = Clock::now();
    std::vector<double> latencies_ms;
    for (int i = 1; i <= zelto::bench::full_or_smoke(60, 5); ++i) {
        size_t from = app.output_size();
        auto pressed = Clock::now();
        app.write_key("k");
        // The search starts at the output size taken before the key, so an earlier frame cannot
        // match.
        if (!app.wait_for("KEY " + std::to_string(i), 2s, from)) {
            std::printf("latency: key %d never reached the screen\n", i);
            return;
        }
        latencies_ms.push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - pressed).count());
        // Spaces the presses out so that each is measured on its own and not queued behind the
        // last.
        app.drain(30ms);
    }
    double cpu = std::chrono::duration<double>(app.cpu_time() - cpu_before).count();
    double wall = std::chrono::duration<double>(Clock::now() - started).count();
    // Sorted for the index picks. With 60 keys the median is index 30 and p95 is index 57; with 5
    // keys they are indices 2 and 4.
    std::sort(latencies_ms.begin(), latencies_ms.end());
    std::printf("key-to-screen under a %.0f MB/s stream: median %.1f ms, p95 %.1f ms, max %.1f ms "
                "(target <= 30 ms median); application CPU %.0f %%\n",
                mbps, latencies_ms[latencies_ms.size() / 2],
                latencies_ms[latencies_ms.size() * 95 / 100], latencies_ms.back(),
                100.0 * cpu / wall);
}

} // namespace

int main(int argc, char** argv) {
    // Uses the demo path given on the command line, else the UI_DEMO built in.
    std::string demo = argc > 1 ? argv[1] : UI_DEMO;
    measure_idle_cpu(demo);
    measure_key_latency(demo, 10);
    return zelto::bench::exit_status();
}
