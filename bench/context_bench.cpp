// A long OpenAI-compatible session: 2,000 turns against the fake server with the default
// context budget. Targets: every request stays under the budget, resident memory flat from
// the 100th turn to the last, no turn slower than the first by more than 2x.
#include "backend/openai.hpp"
#include "config/model.hpp"
#include "fakes/fake_openai.hpp"
#include "smoke.hpp"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {
namespace asio = boost::asio;
using namespace zelto;
using Clock = std::chrono::steady_clock;

// The same client serves every turn, so the conversation history grows across all of them.
const int TURNS = bench::full_or_smoke(2000, 150);
constexpr std::size_t QUESTION_CHARS = 300;
constexpr std::size_t ANSWER_CHARS = 1200;

// Resident memory now, in MiB.
double resident_mib() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    // The second field of statm is resident pages; this assumes 4096-byte pages.
    return static_cast<double>(resident) * 4096 / (1024 * 1024);
}

// The sink throws every chunk away, so only the client's own work and memory are measured.
asio::awaitable<void> ask(backend::OpenAIClient* client, std::string question) {
    co_await client->get_llm_response(std::move(question),
                                      [](backend::Chunk) -> asio::awaitable<void> { co_return; });
}

} // namespace

int main() {
    fakes::FakeOpenAIServer server;
    // Twelve pieces of 100 'a's, streamed as the 1200-character answer to every turn.
    const std::vector<std::string> answer(ANSWER_CHARS / 100, std::string(100, 'a'));
    server.set_default(fakes::CHAT_PATH, fakes::Reply::streamed(answer));
    asio::io_context io;
    backend::OpenAIClient client(io.get_executor(), server.base_url(), "bench", "sk-bench", true);

    std::vector<double> turn_ms;
    std::size_t largest_request = 0;
    double resident_early = 0;
    for (int turn = 0; turn < TURNS; ++turn) {
        // The turn number at the front makes every question different.
        const std::string question = std::to_string(turn) + std::string(QUESTION_CHARS, 'q');
        const auto start = Clock::now();
        bool failed = false;
        asio::co_spawn(io, ask(&client, question), [&](std::exception_ptr error) { failed = !!error; });
        // Runs until this turn's coroutine finishes. restart is needed so that run works again on
        // the next turn.
        io.run();
        io.restart();
        turn_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (failed) {
            bench::failed("a turn failed");
            break;
        }
        // Only this turn's requests are here, because the list is cleared after each turn.
        for (const auto& request : server.requests_to(fakes::CHAT_PATH))
            largest_request = std::max(largest_request, request.body.size());
        server.clear_requests();
        // Index 99 is the 100th turn, which is the starting point for the flat-memory comparison.
        if (turn == 99) resident_early = resident_mib();
    }
    const double resident_end = resident_mib();
    const double first = turn_ms.front();
    // Leaves out the first turn, which is the reference the others are compared with. This needs
    // at least two turns.
    const double slowest = *std::max_element(turn_ms.begin() + 1, turn_ms.end());
    std::vector<double> sorted(turn_ms.begin() + 1, turn_ms.end());
    std::sort(sorted.begin(), sorted.end());
    std::printf("%d turns, budget %zu characters\n", TURNS, config::DEFAULT_MAX_CONTEXT_CHARS);
    std::printf("largest request body      %zu bytes (with JSON framing)\n", largest_request);
    std::printf("resident memory           %.1f MiB at turn 100, %.1f MiB at the end\n",
                resident_early, resident_end);
    std::printf("turn time                 first %.2f ms, median %.2f ms, slowest %.2f ms\n",
                first, sorted[sorted.size() / 2], slowest);
    // JSON framing adds about 40 bytes a message.
    if (largest_request > config::DEFAULT_MAX_CONTEXT_CHARS + 200 * 40)
        bench::failed("a request went over the budget");
    return bench::exit_status();
}
