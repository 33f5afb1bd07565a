// Parse-and-deliver cost of the OpenAI-compatible client: a streamed completion of
// 20-byte deltas from the fake server, read through get_llm_response into a sink.
// Target: client CPU <= 1 s per 50 MB of stream. Each 20-byte delta travels in about
// 190 bytes of server-sent event, so 5 MB of answer text is about 50 MB of stream.
//
//   openai_stream_bench [answer text MB, default 5]
#include "backend/openai.hpp"
#include "fakes/fake_openai.hpp"
#include "runtime/http_client.hpp"
#include "thread_cpu.hpp"
#include "smoke.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>

namespace {
namespace asio = boost::asio;
using namespace zelto;

// The size of the stream the client reads, measured by fetching the same reply raw.
asio::awaitable<void> measure_stream(std::string url, std::size_t* bytes) {
    runtime::HttpClient http(co_await asio::this_coro::executor);
    runtime::HttpRequest request;
    request.method = "POST";
    request.url = std::move(url);
    request.headers = {{"Content-Type", "application/json"}};
    request.body = R"({"model":"bench","messages":[],"stream":true})";
    auto response = co_await http.request(std::move(request));
    *bytes = response.body.size();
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
    const double megabytes = argc > 1 ? std::atof(argv[1]) : zelto::bench::full_or_smoke(5.0, 0.2);
    const auto content_bytes = static_cast<std::size_t>(megabytes * 1'000'000);
    fakes::FakeOpenAIServer server;
    server.push(fakes::CHAT_PATH, fakes::Reply::bulk(content_bytes, 20));
    server.push(fakes::CHAT_PATH, fakes::Reply::bulk(content_bytes, 20));
    asio::io_context io;
    std::size_t stream_bytes = 0;
    asio::co_spawn(io, measure_stream(server.base_url() + "/chat/completions", &stream_bytes),
                   [](std::exception_ptr error) {
                       if (error) std::rethrow_exception(error);
                   });
    io.run();
    io.restart();
    backend::OpenAIClient client(io.get_executor(), server.base_url(), "bench", "", true);
    std::size_t bytes = 0;
    std::size_t chunks = 0;
    const double cpu_before = zelto::bench::thread_cpu_seconds();
    const auto started = std::chrono::steady_clock::now();
    asio::co_spawn(io, consume(&client, &bytes, &chunks), [](std::exception_ptr error) {
        if (error) std::rethrow_exception(error);
    });
    io.run();
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const double cpu = zelto::bench::thread_cpu_seconds() - cpu_before;
    const double stream_mb = static_cast<double>(stream_bytes) / 1e6;
    std::printf("streamed completion: %.1f MB of stream carrying %.1f MB of answer text in %zu "
                "deltas\n",
                stream_mb, bytes / 1e6, chunks);
    std::printf("wall %.2f s (%.1f MB/s of stream), client CPU %.2f s = %.2f s per 50 MB of "
                "stream (target <= 1 s)\n",
                wall, stream_mb / wall, cpu, cpu * 50 / stream_mb);
    return bytes == content_bytes ? 0 : 1;
}
