// Parse-and-deliver cost of the OpenAI-compatible client: a streamed completion of
// 20-byte deltas from the fake server, read through get_llm_response into a sink.
// Target: client CPU <= 1 s per 50 MB.
//
//   openai_stream_bench [content MB, default 50]
#include "backend/openai.hpp"
#include "fakes/fake_openai.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>

namespace {
namespace asio = boost::asio;
using namespace zelto;

double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

asio::awaitable<void> consume(backend::OpenAIClient* client, std::size_t* bytes,
                              std::size_t* chunks) {
    co_await client->get_llm_response("go", [=](std::string chunk) -> asio::awaitable<void> {
        *bytes += chunk.size();
        ++*chunks;
        co_return;
    });
}

} // namespace

int main(int argc, char** argv) {
    const double megabytes = argc > 1 ? std::atof(argv[1]) : 50;
    const auto content_bytes = static_cast<std::size_t>(megabytes * 1'000'000);
    fakes::FakeOpenAIServer server;
    server.push(fakes::CHAT_PATH, fakes::Reply::bulk(content_bytes, 20));
    asio::io_context io;
    backend::OpenAIClient client(io.get_executor(), server.base_url(), "bench", "", true);
    std::size_t bytes = 0;
    std::size_t chunks = 0;
    const double cpu_before = cpu_seconds();
    const auto started = std::chrono::steady_clock::now();
    asio::co_spawn(io, consume(&client, &bytes, &chunks), [](std::exception_ptr error) {
        if (error) std::rethrow_exception(error);
    });
    io.run();
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const double cpu = cpu_seconds() - cpu_before;
    std::printf("streamed completion: %.1f MB of answer text in %zu deltas\n", bytes / 1e6, chunks);
    std::printf("wall %.2f s (%.1f MB/s of text), client CPU %.2f s = %.2f s per 50 MB "
                "(target <= 1 s)\n",
                wall, bytes / 1e6 / wall, cpu, cpu * 50e6 / static_cast<double>(bytes));
    return bytes == content_bytes ? 0 : 1;
}
