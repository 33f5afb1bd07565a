#pragma once

// A full-screen program on the slave side of a pseudo-terminal, for benchmarks: keys are
// written to it and its output is drained continuously so that it never blocks on a full
// terminal. Frames are counted by the cursor-home sequence each one starts with.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace zelto::bench {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A temporary HOME whose configuration points the program at `base_url`.
struct BenchHome {
    std::filesystem::path path;
    explicit BenchHome(const std::string& base_url) {
        namespace fs = std::filesystem;
        std::string pattern = (fs::temp_directory_path() / "zelto-bench-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
        fs::create_directories(path / ".config" / "zelto");
        nlohmann::json config = {
            {"backend", "openai"},
            {"openai", {{"base_url", base_url}, {"model", "fake-model"}, {"api_key", "sk-bench"}}},
            {"locale", "en_US"},
            {"log_level", "WARNING"}};
        std::ofstream(path / ".config" / "zelto" / "config.json") << config.dump(2);
    }
    ~BenchHome() { std::filesystem::remove_all(path); }
    BenchHome(const BenchHome&) = delete;
    BenchHome& operator=(const BenchHome&) = delete;
    std::vector<std::pair<std::string, std::string>> env() const {
        return {{"HOME", path.string()}, {"COLORTERM", "truecolor"}};
    }
};

// The demo application on the slave side of a pseudo-terminal; its output is drained
// continuously so that it never blocks on a full terminal.
class PtyApp {
public:
    explicit PtyApp(const std::vector<std::string>& args, unsigned short width = 100,
                    unsigned short height = 30,
                    const std::vector<std::pair<std::string, std::string>>& env = {}) {
        winsize size{height, width, 0, 0};
        pid_ = forkpty(&master_, nullptr, nullptr, &size);
        if (pid_ == 0) {
            setenv("TERM", "xterm-256color", 1);
            for (const auto& [name, value] : env)
                setenv(name.c_str(), value.c_str(), 1);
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

    // Reads output for up to `timeout`; true once the output since `from` (an output_size()
    // taken earlier) holds `needle`.
    bool wait_for(const std::string& needle, Clock::duration timeout, size_t from = 0) {
        auto deadline = Clock::now() + timeout;
        while (Clock::now() < deadline) {
            if (holds(needle, from)) return true;
            drain(1ms);
        }
        return holds(needle, from);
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
            count_frames(std::string_view(buffer, static_cast<size_t>(n)));
            output_.append(buffer, static_cast<size_t>(n));
            // Keep memory flat: only recent output matters to the searches.
            if (output_.size() > (64u << 20)) {
                const size_t dropped = output_.size() - (8u << 20);
                output_.erase(0, dropped);
                offset_ += dropped;
            }
        }
    }

    size_t output_size() const { return offset_ + output_.size(); }

    // When each frame started to arrive.
    const std::vector<Clock::time_point>& frames() const { return frames_; }

    // Resident memory of the program, in kB: now, and the most it has had.
    long rss_kb() const { return status_kb("VmRSS:"); }
    long peak_rss_kb() const { return status_kb("VmHWM:"); }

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
    long status_kb(const std::string& field) const {
        std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
        std::string key;
        while (in >> key)
            if (key == field) {
                long kb = 0;
                in >> kb;
                return kb;
            }
        return 0;
    }

    bool holds(const std::string& needle, size_t from) const {
        const size_t start = from > offset_ ? from - offset_ : 0;
        return output_.find(needle, start) != std::string::npos;
    }

    // A frame starts with ESC [ H; the sequence may be split between reads.
    void count_frames(std::string_view bytes) {
        static constexpr std::string_view HOME = "\x1B[H";
        std::string joined = frame_tail_ + std::string(bytes);
        for (size_t at = joined.find(HOME); at != std::string::npos;
             at = joined.find(HOME, at + HOME.size()))
            frames_.push_back(Clock::now());
        frame_tail_ = joined.size() >= 2 ? joined.substr(joined.size() - 2) : joined;
        if (frame_tail_.find(HOME) != std::string::npos) frame_tail_.clear();
    }

    pid_t pid_ = -1;
    int master_ = -1;
    std::string output_;
    size_t offset_ = 0; // bytes dropped from the front of output_
    std::string frame_tail_;
    std::vector<Clock::time_point> frames_;
};

} // namespace zelto::bench
