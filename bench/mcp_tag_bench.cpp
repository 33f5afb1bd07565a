// Cost of finding MCP tags in one chunk of the framework's stream or one line of command
// output. Every chunk goes through this scan on the UI thread, so a hostile megabyte must not
// freeze the screen. Target: a 1 MB chunk of repeated unclosed "[MCP:" in <= 50 ms.
//
//   mcp_tag_bench [Google Benchmark flags]
#include "backend/tessal/mcp_tags.hpp"

#include <benchmark/benchmark.h>
#include <string>

namespace {
using zelto::backend::tessal::extract_mcp_tag;

std::string repeated(std::string_view piece, std::size_t bytes) {
    std::string out;
    out.reserve(bytes + piece.size());
    while (out.size() < bytes)
        out += piece;
    return out;
}

void run(benchmark::State& state, const std::string& chunk) {
    for (auto _ : state)
        benchmark::DoNotOptimize(extract_mcp_tag(chunk));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * chunk.size()));
}

// Every "[MCP:" opens a candidate tag that never closes.
void UnclosedTags(benchmark::State& state) {
    run(state, repeated("[MCP:", 1'000'000));
}

// Candidates that each reach a bar but never the closing bracket.
void TagsWithoutClosingBracket(benchmark::State& state) {
    run(state, repeated("[MCP:", 1'000'000) + "a|" + repeated("[REPLACE:", 500'000));
}

// Real progress lines, a tag each, as a busy agent streams them.
void ManyWellFormedTags(benchmark::State& state) {
    run(state, repeated("[MCP:step-1|read_file]\n📥 工具 `read_file` 正在执行...\n", 1'000'000));
}

} // namespace

BENCHMARK(UnclosedTags)->Unit(benchmark::kMillisecond);
BENCHMARK(TagsWithoutClosingBracket)->Unit(benchmark::kMillisecond);
BENCHMARK(ManyWellFormedTags)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
