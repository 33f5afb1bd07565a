// Figures of a full-screen application on the UI loop, run in a pseudo-terminal:
//   idle CPU of an open application over 10 s (target <= 0.5 % of one core), and
//   key-to-screen latency while 10 MB/s of text stream into the loop (target <= 30 ms median).
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The demo application on the slave side of a pseudo-terminal; its output is drained
// continuously so that it never blocks on a full terminal.
class PtyApp {
public:
    explicit PtyApp(const std::vector<std::string>& args) {
        winsize size{30, 100, 0, 0};
        pid_ = forkpty(&master_, nullptr, nullptr, &size);
        if (pid_ == 0) {
            setenv("TERM", "xterm-256color", 1);
            std::vector<char*> argv;
            for (const auto& arg : args)
                argv.push_back(const_cast<char*>(arg.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
    }
    ~PtyApp() {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        close(master_);
    }

    void write_key(const std::string& key) { (void)!::write(master_, key.data(), key.size()); }

    // Reads output for up to `timeout`; true once the output since `from` holds `needle`.
    bool wait_for(const std::string& needle, Clock::duration timeout, size_t from = 0) {
        auto deadline = Clock::now() + timeout;
        while (Clock::now() < deadline) {
            if (output_.find(needle, from) != std::string::npos) return true;
            drain(5ms);
        }
        return output_.find(needle, from) != std::string::npos;
    }

    void drain(Clock::duration duration) {
        auto deadline = Clock::now() + duration;
        char buffer[65536];
        while (Clock::now() < deadline) {
            pollfd fd{master_, POLLIN, 0};
            int left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())
                    .count());
            if (::poll(&fd, 1, std::max(left, 0)) <= 0) continue;
            ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n <= 0) return;
            output_.append(buffer, static_cast<size_t>(n));
            // Keep memory flat: only recent output matters to the searches.
            if (output_.size() > (8u << 20)) output_.erase(0, output_.size() - (1u << 20));
        }
    }

    size_t output_size() const { return output_.size(); }

    // CPU time of all the application's threads, from the scheduler's own accounting.
    std::chrono::nanoseconds cpu_time() const {
        long long total = 0;
        for (const auto& [thread, on_cpu] : cpu_time_by_thread())
            total += on_cpu.count();
        return std::chrono::nanoseconds(total);
    }

    // The loop's own thread is the process's main thread.
    std::map<int, std::chrono::nanoseconds> cpu_time_by_thread() const {
        std::map<int, std::chrono::nanoseconds> threads;
        for (const auto& task :
             std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/task")) {
            std::ifstream in(task.path() / "schedstat");
            long long on_cpu = 0;
            in >> on_cpu;
            threads[std::stoi(task.path().filename().string())] = std::chrono::nanoseconds(on_cpu);
        }
        return threads;
    }

    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int master_ = -1;
    std::string output_;
};

void measure_idle_cpu(const std::string& demo) {
    PtyApp app({demo});
    if (!app.wait_for("ui-demo ready", 5s)) {
        std::puts("idle: the application did not start");
        return;
    }
    app.drain(1s);
    auto before = app.cpu_time_by_thread();
    auto started = Clock::now();
    app.drain(10s);
    auto after = app.cpu_time_by_thread();
    double wall = std::chrono::duration<double>(Clock::now() - started).count();
    double loop_cpu = 0;
    double other_cpu = 0;
    for (const auto& [thread, on_cpu] : after) {
        double seconds = std::chrono::duration<double>(on_cpu - before[thread]).count();
        (thread == app.pid() ? loop_cpu : other_cpu) += seconds;
    }
    std::printf("idle CPU over %.1f s: %.3f %% of one core (target <= 0.5 %%): loop thread "
                "%.3f %%, other threads %.3f %%\n",
                wall, 100.0 * (loop_cpu + other_cpu) / wall, 100.0 * loop_cpu / wall,
                100.0 * other_cpu / wall);
}

void measure_key_latency(const std::string& demo, double mbps) {
    PtyApp app({demo, "--stream-mbps", std::to_string(mbps)});
    if (!app.wait_for("ui-demo ready", 5s)) {
        std::puts("latency: the application did not start");
        return;
    }
    app.drain(500ms);
    auto cpu_before = app.cpu_time();
    auto started = Clock::now();
    std::vector<double> latencies_ms;
    for (int i = 1; i <= 60; ++i) {
        size_t from = app.output_size();
        auto pressed = Clock::now();
        app.write_key("k");
        if (!app.wait_for("KEY " + std::to_string(i), 2s, from)) {
            std::printf("latency: key %d never reached the screen\n", i);
            return;
        }
        latencies_ms.push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - pressed).count());
        app.drain(30ms);
    }
    double cpu = std::chrono::duration<double>(app.cpu_time() - cpu_before).count();
    double wall = std::chrono::duration<double>(Clock::now() - started).count();
    std::sort(latencies_ms.begin(), latencies_ms.end());
    std::printf("key-to-screen under a %.0f MB/s stream: median %.1f ms, p95 %.1f ms, max %.1f ms "
                "(target <= 30 ms median); application CPU %.0f %%\n",
                mbps, latencies_ms[latencies_ms.size() / 2],
                latencies_ms[latencies_ms.size() * 95 / 100], latencies_ms.back(),
                100.0 * cpu / wall);
}

} // namespace

int main(int argc, char** argv) {
    std::string demo = argc > 1 ? argv[1] : UI_DEMO;
    measure_idle_cpu(demo);
    measure_key_latency(demo, 10);
    return 0;
}
