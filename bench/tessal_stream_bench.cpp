// Parse-and-process cost of the framework's chat stream: a server-sent event stream built in
// memory (answer deltas, MCP step events with flows and metadata, heartbeats) is cut into
// lines and fed through TessalStreamReader, which runs from_line and the processor. One core.
// Target: >= 100 MB/s.
//
//   tessal_stream_bench [stream MB, default 100]
#include "backend/tessal/stream.hpp"
#include "i18n/manager.hpp"
#include "thread_cpu.hpp"
#include "smoke.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <string>
#include <sys/resource.h>

namespace {
using namespace zelto::backend::tessal;

// The mix of a busy agent answer: mostly short deltas, a tool step now and then.
std::string make_stream(std::size_t bytes) {
    const char* conversation = "0b6f3c1e-8d2a-4c5b-9f7e-1a2b3c4d5e6f";
    const char* deltas[] = {
        "The files ",      "are listed ",        "below:\\n\\n",    "- `config.json` ",
        "(1.2 KB)\\n",     "正在检查系统日志，", "发现 3 个错误。", "\\u4e2d\\u6587 ",
        "say \\\"hi\\\" ", "**bold** ",
    };
    const char* tools[] = {"ls", "read_file", "systemctl_status", "查询磁盘"};
    const char* steps[] = {"init", "input", "output"};
    std::string out;
    out.reserve(bytes + 1024);
    unsigned seed = 12345;
    auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7fff; };
    std::size_t step_no = 0;
    while (out.size() < bytes) {
        unsigned pick = next() % 100;
        if (pick < 80) {
            out += fmt::format(
                R"(data: {{"event": "text.add", "id": "e{}", "conversationId": "{}", "content": {{"text": "{}"}}}})",
                seed, conversation, deltas[next() % std::size(deltas)]);
        } else if (pick < 95) {
            const char* tool = tools[step_no % std::size(tools)];
            const char* step = steps[next() % std::size(steps)];
            out += fmt::format(
                R"(data: {{"event": "step.{}", "id": "e{}", "conversationId": "{}", "flow": {{"stepName": "{}", "stepId": "s{}", "stepStatus": "running", "executorStatus": "running"}}, "content": {{"params": {{"path": "/var/log"}}}}, "metadata": {{"inputTokens": {}, "outputTokens": {}, "timeCost": {}}}}})",
                step, seed, conversation, tool, step_no, next() % 5000, next() % 900,
                (next() % 10000) / 1000.0);
            if (std::strcmp(step, "output") == 0) ++step_no;
        } else if (pick < 99) {
            out += R"(data: {"event": "heartbeat"})";
        } else {
            out += fmt::format(
                R"(data: {{"event": "executor.stop", "conversationId": "{}", "flow": {{"stepName": "FINAL"}}, "metadata": {{"inputTokens": 1200, "outputTokens": 350, "timeCost": 2.5}}}})",
                conversation);
        }
        out += "\n\n";
    }
    out += "data: [DONE]\n";
    return out;
}

} // namespace

int main(int argc, char** argv) {
    // Warnings would go to this run's log file: keep it out of the user's home.
    char home[] = "/tmp/tessal-stream-bench-XXXXXX";
    if (mkdtemp(home)) setenv("HOME", home, 1);
    zelto::i18n::set_locale("zh_CN");

    const double megabytes = argc > 1 ? std::atof(argv[1]) : zelto::bench::full_or_smoke(100.0, 1.0);
    const std::string stream = make_stream(static_cast<std::size_t>(megabytes * 1'000'000));

    TessalStreamProcessor processor;
    TessalStreamReader reader(processor);
    std::size_t lines = 0;
    std::size_t chunk_bytes = 0;
    std::size_t chunks = 0;
    auto take = [&](const std::optional<std::string>& chunk) {
        if (!chunk) return;
        chunk_bytes += chunk->size();
        ++chunks;
    };
    const double cpu_before = zelto::bench::thread_cpu_seconds();
    const auto started = std::chrono::steady_clock::now();
    const char* p = stream.data();
    const char* end = p + stream.size();
    while (p < end) {
        const char* eol = static_cast<const char*>(std::memchr(p, '\n', end - p));
        if (!eol) eol = end;
        ++lines;
        TessalLineResult step = reader.feed_line(std::string_view(p, eol - p));
        p = eol + 1;
        const TessalStreamOutput& out = step.output;
        take(out.stop_message);
        take(out.status);
        take(out.stats);
        take(out.text);
        if (out.stop) break;
    }
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const double cpu = zelto::bench::thread_cpu_seconds() - cpu_before;
    const double mb = static_cast<double>(stream.size()) / 1e6;
    std::printf("stream: %.1f MB in %zu lines, %zu events -> %zu chunks (%.1f MB)\n", mb, lines,
                reader.event_count(), chunks, static_cast<double>(chunk_bytes) / 1e6);
    std::printf("from_line + processor: wall %.3f s, CPU %.3f s = %.0f MB/s on one core "
                "(target >= 100 MB/s)\n",
                wall, cpu, mb / cpu);
    // The figure is reported against its target, not enforced: a loaded machine would fail it
    // for no fault of the code. Only a stream that never ended is a failure.
    if (!reader.stopped()) zelto::bench::failed("the stream never reached its end");
    return zelto::bench::exit_status();
}
