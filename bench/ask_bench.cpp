// `zelto ask` against a local OpenAI-compatible stand-in (cpp-httplib):
//   - start to the request leaving, against `zelto version` start to end (target: <= 2x);
//   - a 1 MiB answer piped out: every byte arrives, peak RSS <= 20 MiB;
//   - 50 MiB on standard input: cut to 256 KiB before it is sent, peak RSS <= 20 MiB.
// Usage: ask_bench path/to/zelto

#include "smoke.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Declared for posix_spawn, so each child gets this process's environment, including the HOME that
// main sets with setenv.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using zelto::bench::failed;
using zelto::bench::full_or_smoke;

// Each round spawns two processes, one `version` and one `ask`, so the full count makes 200 timed
// spawns plus one warm-up.
const int RUNS = full_or_smoke(100, 3);
// At 512 content bytes per event, 1 MiB of answer is 2048 events, and 64 KiB is 128.
const std::size_t ANSWER_BYTES = full_or_smoke<std::size_t>(1 << 20, 64 << 10);
// The input file is written in 100-byte lines, so these sizes are rounded up to a multiple of 100
// bytes.
const std::size_t INPUT_BYTES = full_or_smoke<std::size_t>(50u << 20, 4u << 20);
// Content bytes per server-sent event; the last event of an answer carries whatever remains.
constexpr std::size_t DELTA_BYTES = 512;

// The stand-in: records when each chat request arrived and streams `answer_bytes` of answer.
struct Server {
    httplib::Server http;
    int port = 0;
    std::thread thread;
    // Steady-clock ticks of the latest request's arrival. It is written on the server thread and
    // read on the main thread, which rebuilds a time_point from it. Each request overwrites it, so
    // it only ever holds the last one.
    std::atomic<Clock::rep> arrived{0};
    // Body size of the latest chat request, overwritten by each one.
    std::atomic<std::size_t> body_bytes{0};
    // The provider reads this on every call, so a change made in main applies to the next request.
    // The default of 2 gives one event holding "xx".
    std::size_t answer_bytes = 2;

    Server() {
        http.Post("/v1/chat/completions", [this](const httplib::Request& request,
                                                  httplib::Response& response) {
            // Taken when the handler runs, before any answer is streamed, so it marks the
            // request's arrival and not the end of the reply.
            arrived = Clock::now().time_since_epoch().count();
            body_bytes = request.body.size();
            // cpp-httplib calls this provider again and again until it ends the stream. The
            // mutable `sent` belongs to this one response. With answer_bytes 2, the first call
            // writes "xx", and the second writes [DONE] and finishes.
            response.set_chunked_content_provider(
                "text/event-stream", [this, sent = std::size_t(0)](
                                         std::size_t, httplib::DataSink& sink) mutable {
                    if (sent >= answer_bytes) {
                        const std::string done = "data: [DONE]\n\n";
                        sink.write(done.data(), done.size());
                        sink.done();
                        return true;
                    }
                    // For 1000 answer bytes, this gives events of 512 and then 488 bytes.
                    const std::size_t size = std::min(DELTA_BYTES, answer_bytes - sent);
                    const std::string event =
                        R"(data: {"choices":[{"delta":{"content":")" + std::string(size, 'x') +
                        "\"}}]}\n\n";
                    sent += size;
                    // Returning the write's result ends the stream early if the client has gone
                    // away.
                    return sink.write(event.data(), event.size());
                });
        });
        // Binds to a free loopback port; main writes this port into the configuration's base_url.
        port = http.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { http.listen_after_bind(); });
        // Waits until the listener is up, so the first request cannot come before the server is
        // ready.
        while (!http.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~Server() {
        // stop makes listen_after_bind return, and only then can the thread be joined.
        http.stop();
        thread.join();
    }
};

struct Child {
    double seconds = 0; // spawn to end
    // Taken from ru_maxrss, which Linux reports in kilobytes.
    long peak_kb = 0;
    // Stays -1 when the child did not exit normally, for example when a signal killed it.
    int status = -1;
    std::size_t out_bytes = 0;
    // Taken just before posix_spawn. main measures the request's arrival from this point.
    Clock::time_point started;
};

// Runs `argv` with standard input from `input_fd` (or /dev/null) and counts what it writes.
Child run(const std::vector<std::string>& arguments, int input_fd = -1) {
    int out[2];
    if (::pipe(out) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input_fd >= 0)
        posix_spawn_file_actions_adddup2(&actions, input_fd, STDIN_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // The child writes its standard output into the pipe and closes its own copy of the read end.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    // Copied because posix_spawn takes non-const char* arguments.
    std::vector<std::string> words = arguments;
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    Child child;
    child.started = Clock::now();
    pid_t pid = 0;
    // posix_spawn does not search PATH, so argv[0] must be a path to the program.
    if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) std::abort();
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    char block[65536];
    // Output is counted, not stored, so the benchmark's own memory stays the same whatever the
    // answer size.
    for (ssize_t got; (got = ::read(out[0], block, sizeof block)) > 0;)
        child.out_bytes += static_cast<std::size_t>(got);
    ::close(out[0]);
    rusage usage{};
    int status = 0;
    ::wait4(pid, &status, 0, &usage);
    child.seconds = std::chrono::duration<double>(Clock::now() - child.started).count();
    child.peak_kb = usage.ru_maxrss;
    child.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return child;
}

// Takes the vector by value and sorts the copy. For an even count it picks the upper of the two
// middle values.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A file of `bytes` lines of text, for standard input.
int input_file(const std::filesystem::path& path, std::size_t bytes) {
    {
        // The scope closes the stream, which flushes it, before the file is opened again for
        // reading.
        std::ofstream out(path, std::ios::binary);
        const std::string line(99, 'y');
        // Writes whole lines, so 4 MiB (4,194,304 bytes) becomes 41,944 lines, or 4,194,400 bytes.
        // 50 MiB divides exactly into 524,288 lines.
        for (std::size_t written = 0; written < bytes; written += 100)
            out << line << '\n';
    }
    // The returned descriptor starts at offset 0 and becomes the child's standard input in run.
    return ::open(path.c_str(), O_RDONLY);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: ask_bench path/to/zelto\n");
        return 2;
    }
    const std::string zelto = argv[1];
    // The process id makes the directory name unique, so parallel runs do not share a
    // configuration.
    const auto home = std::filesystem::temp_directory_path() /
                      ("zelto-ask-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(home / ".config" / "zelto");
    ::setenv("HOME", home.c_str(), 1);
    // The server must start before the configuration is written, because the configuration holds
    // its port.
    Server server;
    {
        std::ofstream config(home / ".config" / "zelto" / "config.json");
        config << R"({"backend": "openai", "openai": {"base_url": "http://127.0.0.1:)"
               << server.port << R"(/v1", "model": "bench", "api_key": "sk-bench"},)"
               << R"( "log_level": "INFO", "locale": "en_US"})";
    }
    run({zelto, "version"}); // the first start completes the configuration

    std::vector<double> version, request;
    for (int i = 0; i < RUNS; ++i) {
        // Alternating the two commands means both sets of timings see the same machine load.
        version.push_back(run({zelto, "version"}).seconds);
        const Child asked = run({zelto, "ask", "--plain", "hi"});
        // Read after the `ask` child has been reaped, so it holds the arrival of that child's
        // request.
        const auto arrived = Clock::time_point(Clock::duration(server.arrived.load()));
        request.push_back(std::chrono::duration<double>(arrived - asked.started).count());
        if (asked.status != 0) failed("zelto ask failed");
    }
    const double version_ms = median(version) * 1000;
    const double request_ms = median(request) * 1000;
    std::printf("zelto version start to end   median %6.2f ms\n", version_ms);
    std::printf("zelto ask start to request   median %6.2f ms  (%.2fx; target <= 2x)\n",
                request_ms, request_ms / version_ms);

    // Without --plain, exactly ANSWER_BYTES of output must reach the pipe for the check below to
    // pass.
    server.answer_bytes = ANSWER_BYTES;
    const Child answer = run({zelto, "ask", "big"});
    std::printf("%zu KiB answer to a pipe     %zu bytes arrived, peak RSS %.1f MiB (target <= 20)\n",
                ANSWER_BYTES >> 10, answer.out_bytes, answer.peak_kb / 1024.0);
    if (answer.status != 0 || answer.out_bytes != ANSWER_BYTES) failed("the answer did not arrive whole");

    // Back to a short answer, so this run's memory comes from reading standard input and not from
    // printing.
    server.answer_bytes = 2;
    const int input = input_file(home / "input", INPUT_BYTES);
    const Child piped = run({zelto, "ask", "why?"}, input);
    ::close(input);
    std::printf("%zu MiB on standard input    request body %.1f KiB, peak RSS %.1f MiB (target <= 20)\n",
                INPUT_BYTES >> 20, server.body_bytes / 1024.0, piped.peak_kb / 1024.0);
    // 300 KiB leaves room above the 256 KiB cut for the JSON framing of the request.
    if (piped.status != 0 || server.body_bytes > 300 * 1024) failed("the input was not cut");

    std::filesystem::remove_all(home);
    // Nonzero if any failed() call was made earlier.
    return zelto::bench::exit_status();
}
