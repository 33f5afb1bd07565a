// Line-stream throughput of HttpClient against `curl -sN`, both reading the same 200 MB
// chunked stream of 100-byte lines from a local cpp-httplib server in the same run.

#include "runtime/http_client.hpp"
#include "thread_cpu.hpp"
#include "smoke.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <httplib.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Passed to posix_spawnp so that curl gets this process's environment.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace asio = boost::asio;
using namespace zelto::runtime;

// Bytes served per client. Both counts are whole multiples of the 100-byte line, so the stream
// always ends on a complete line.
const std::size_t TOTAL_BYTES = zelto::bench::full_or_smoke<std::size_t>(200'000'000, 2'000'000);
constexpr std::size_t LINE_BYTES = 100;
// make_chunk fills this with 655 lines, or 65,500 bytes, because a 656th line would go past
// 65,536.
constexpr std::size_t CHUNK_BYTES = 64 * 1024;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Whole lines, as many as fit in one chunk.
std::string make_chunk() {
    std::string line(LINE_BYTES - 1, 'x');
    line += '\n';
    std::string chunk;
    while (chunk.size() + LINE_BYTES <= CHUNK_BYTES)
        chunk += line;
    return chunk;
}

struct Result {
    double seconds = 0;
    std::size_t bytes = 0;
    std::size_t lines = 0;
    // Filled only by run_ours; run_curl leaves it at 0.
    double cpu = 0;
};

Result run_ours(const std::string& url) {
    asio::io_context io;
    HttpClient client(io.get_executor());
    Result result;
    // Counts this thread's CPU time. io.run executes the client here, while the server's work
    // happens on its own thread.
    double cpu_before = zelto::bench::thread_cpu_seconds();
    auto start = Clock::now();
    std::exception_ptr failure;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            HttpRequest request;
            request.url = url;
            auto stream = co_await client.open(std::move(request));
            while (auto line = co_await stream->next_line()) {
                // Adds one byte per line for the newline, so the total equals TOTAL_BYTES only if
                // next_line returns lines without it.
                result.bytes += line->size() + 1;
                ++result.lines;
            }
        },
        [&](std::exception_ptr e) { failure = e; });
    io.run();
    result.seconds = seconds_since(start);
    result.cpu = zelto::bench::thread_cpu_seconds() - cpu_before;
    if (failure) std::rethrow_exception(failure);
    return result;
}

Result run_curl(const std::string& url) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // curl's output is thrown away, so its time covers reading the stream and not storing it.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    std::string arg0 = "curl", arg1 = "-sN", arg2 = url;
    char* argv[] = {arg0.data(), arg1.data(), arg2.data(), nullptr};
    Result result;
    auto start = Clock::now();
    pid_t pid = 0;
    // posix_spawnp looks up curl in PATH.
    if (posix_spawnp(&pid, "curl", &actions, nullptr, argv, environ) != 0) {
        throw std::runtime_error("cannot start curl");
    }
    int status = 0;
    // The time includes curl starting up, because it runs from spawn until curl exits.
    waitpid(pid, &status, 0);
    result.seconds = seconds_since(start);
    posix_spawn_file_actions_destroy(&actions);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("curl failed");
    // curl's bytes are not counted; a clean exit is taken to mean it read the whole stream.
    result.bytes = TOTAL_BYTES;
    return result;
}

} // namespace

int main() {
    const std::string chunk = make_chunk();
    httplib::Server server;
    server.Get("/stream", [&](const httplib::Request&, httplib::Response& res) {
        // octet-stream: the server must not compress what it streams.
        res.set_chunked_content_provider(
            "application/octet-stream", [&](size_t, httplib::DataSink& sink) {
                // One call writes the whole stream. For 200 MB, that is 3,053 full chunks
                // (199,971,500 bytes) and then a final 28,500 bytes, which is still whole lines.
                std::size_t sent = 0;
                while (sent < TOTAL_BYTES) {
                    std::size_t n = std::min(chunk.size(), TOTAL_BYTES - sent);
                    // Returns false, which ends the response, when the client stops reading.
                    if (!sink.write(chunk.data(), n)) return false;
                    sent += n;
                }
                sink.done();
                return true;
            });
    });
    int port = server.bind_to_any_port("127.0.0.1");
    std::thread thread([&] { server.listen_after_bind(); });
    // Waits for the listener, so the first client cannot connect before the server is up.
    while (!server.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::string url = "http://127.0.0.1:" + std::to_string(port) + "/stream";

    int status = 0;
    try {
        // The two clients run one after the other against the same server, never at the same time.
        Result ours = run_ours(url);
        Result curl = run_curl(url);
        // 200 MB of 100-byte lines must arrive as exactly 2,000,000 lines.
        if (ours.bytes != TOTAL_BYTES || ours.lines != TOTAL_BYTES / LINE_BYTES) {
            std::fprintf(stderr, "wrong stream: %zu bytes, %zu lines\n", ours.bytes, ours.lines);
            status = 1;
        }
        double ours_rate = ours.bytes / 1e6 / ours.seconds;
        double curl_rate = curl.bytes / 1e6 / curl.seconds;
        std::printf("stream: %zu MB of %zu-byte lines, %zu-byte chunks\n", TOTAL_BYTES / 1000000,
                    LINE_BYTES, chunk.size());
        std::printf("HttpClient next_line : %7.3f s  %8.1f MB/s  (%zu lines, client CPU %.3f s)\n",
                    ours.seconds, ours_rate, ours.lines, ours.cpu);
        std::printf("curl -sN > /dev/null : %7.3f s  %8.1f MB/s\n", curl.seconds, curl_rate);
        std::printf("ratio ours/curl      : %7.1f %%\n", 100.0 * ours_rate / curl_rate);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "benchmark failed: %s\n", e.what());
        status = 1;
    }
    // stop makes listen_after_bind return, so the join can finish.
    server.stop();
    thread.join();
    return status;
}
