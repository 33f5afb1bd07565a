// Cost of the Markdown view in the output area, on one core:
//
//  1. a 200 KB answer (headings, lists, code blocks, tables, paragraphs, Chinese) streamed as
//     4,000 chunks, with the bottom 200x50 rows laid out and drawn into a screen after each
//     chunk. Target: <= 2 s CPU in total.
//  2. 20,000 rows of history: the first layout at a new width, then one draw of the 50 rows
//     in view. Target: <= 10 ms per draw.
//
//   markdown_bench [--show]   (--show prints the start of the answer as rendered)
#include "thread_cpu.hpp"
#include "ui/markdown.hpp"
#include "smoke.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ftxui/dom/elements.hpp>
#include <ftxui/screen/screen.hpp>
#include <string>
#include <sys/resource.h>

namespace {
using zelto::ui::MarkdownDocument;

// Adds whole sections until the size reaches `bytes`, so the answer can overshoot by up to one
// section.
std::string make_answer(std::size_t bytes) {
    std::string out;
    for (int section = 1; out.size() < bytes; ++section) {
        out += "## Section " + std::to_string(section) + ": checking the service\n\n";
        out += "The service `nginx` failed to start because port **80** is already in use by "
               "another process. *Check* the listeners first, then stop the conflicting one. "
               "See [the manual](https://nginx.org/en/docs/) for details.\n\n";
        // Wide characters take two columns each, so these lines test width handling in the layout.
        out += "服务启动失败的原因是端口已被占用。请先检查监听的进程，然后停止冲突的服务，"
               "最后重新启动并确认状态正常。\n\n";
        out += "1. List the listeners:\n   - `ss -tlnp`\n   - `lsof -i :80`\n"
               "2. Stop the other service\n3. Restart nginx and check its status\n\n";
        out += "```bash\n#!/bin/sh\nset -eu\nfor port in 80 443; do\n"
               "    if ss -tln | grep -q \":$port \"; then\n"
               "        echo \"port $port busy\"\n    fi\ndone\n"
               "systemctl restart nginx\nsystemctl status nginx --no-pager\n```\n\n";
        // The second row sets column alignment to right, left and centre.
        out += "| Port | Process | 状态 |\n|-----:|:--------|:----:|\n"
               "| 80 | apache2 | 占用 |\n| 443 | nginx | 空闲 |\n| 8080 | java | 占用 |\n\n";
        out += "> **Note:** restarting drops open connections.\n\n";
    }
    return out;
}

// Lays out only rows first to first+height at `width` and then renders them, so both layout and
// drawing cost are timed.
void draw_rows(MarkdownDocument& document, int width, int first, int height,
               ftxui::Screen& screen) {
    auto rows = document.render_rows(width, first, height);
    ftxui::Render(screen, ftxui::vbox(std::move(rows)));
}

} // namespace

int main(int argc, char** argv) {
    const int width = 200;
    const int height = 50;
    const std::string answer = make_answer(zelto::bench::full_or_smoke<std::size_t>(200 * 1024, 20 * 1024));

    if (argc > 1 && std::strcmp(argv[1], "--show") == 0) {
        MarkdownDocument document(answer);
        // The preview is 72 columns wide and shows only the first 50 rows.
        auto screen =
            ftxui::Screen::Create(ftxui::Dimension::Fixed(72), ftxui::Dimension::Fixed(height));
        draw_rows(document, 72, 0, height, screen);
        std::printf("%s\n", screen.ToString().c_str());
        return 0;
    }

    // 1. Streaming.
    const std::size_t chunks = 4000;
    auto screen =
        ftxui::Screen::Create(ftxui::Dimension::Fixed(width), ftxui::Dimension::Fixed(height));
    MarkdownDocument streamed;
    double start = zelto::bench::thread_cpu_seconds();
    for (std::size_t k = 0; k < chunks; ++k) {
        // The proportional split gives chunks that differ by at most one byte. The boundaries can
        // fall anywhere, even inside a multi-byte character or a Markdown marker.
        std::size_t at = answer.size() * k / chunks;
        std::size_t end = answer.size() * (k + 1) / chunks;
        streamed.append(std::string_view(answer).substr(at, end - at));
        int total = streamed.line_count(width);
        // max keeps the first row at 0 while the document is still shorter than the view.
        draw_rows(streamed, width, std::max(0, total - height), height, screen);
    }
    double stream_cpu = zelto::bench::thread_cpu_seconds() - start;
    std::printf("stream: %zu bytes in %zu chunks, %d rows, %zu segments: %.3f s CPU "
                "(%.1f us per chunk; target <= 2 s)\n",
                answer.size(), chunks, streamed.line_count(width), streamed.segment_count(),
                stream_cpu, stream_cpu / static_cast<double>(chunks) * 1e6);

    // 2. History of 20,000 rows.
    std::string history_source = answer;
    MarkdownDocument history(history_source);
    // history_source is kept in step with the appended document, so that `fresh` can be built from
    // the same text.
    while (history.line_count(width) < zelto::bench::full_or_smoke(20000, 2000)) {
        history.append(answer);
        history_source += answer;
    }
    // A new document built from the whole text, so the timed layout below is a first layout with
    // nothing computed before.
    MarkdownDocument fresh(history_source);
    start = zelto::bench::thread_cpu_seconds();
    int rows = fresh.line_count(width);
    double layout_cpu = zelto::bench::thread_cpu_seconds() - start;
    const int draws = zelto::bench::full_or_smoke(200, 5);
    start = zelto::bench::thread_cpu_seconds();
    for (int k = 0; k < draws; ++k) {
        // Even draws show the bottom of the history, and odd draws jump through it. With 20,000
        // rows and 200 draws, k=1 starts at row 100 and k=199 at row 19,900.
        int first = (k % 2 == 0) ? rows - height : (rows / draws) * k;
        draw_rows(fresh, width, first, height, screen);
    }
    double draw_cpu = (zelto::bench::thread_cpu_seconds() - start) / draws;
    start = zelto::bench::thread_cpu_seconds();
    // A width of 163, which forces the whole history to be laid out again.
    int narrower = fresh.line_count(width - 37);
    double relayout_cpu = zelto::bench::thread_cpu_seconds() - start;
    std::printf("history: %d rows (%zu KB): first layout %.1f ms, one draw of %dx%d rows "
                "%.3f ms (target <= 10 ms), layout at a new width (%d rows) %.1f ms\n",
                rows, history_source.size() / 1024, layout_cpu * 1e3, width, height, draw_cpu * 1e3,
                narrower, relayout_cpu * 1e3);
    // Returns 0 whatever the timings; the targets are only printed.
    return 0;
}
