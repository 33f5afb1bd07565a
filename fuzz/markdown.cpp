// The Markdown view of an answer streamed in chunks, at widths 1 to 200: every row fits the
// width, holds nothing a terminal would interpret, and is valid UTF-8; the drawn screen has
// nothing right of the width; and the rows are those of the whole answer parsed at once.

#include "ui/markdown.hpp"

#include "fuzz_setup.hpp"

#include <ftxui/dom/elements.hpp>
#include <ftxui/screen/screen.hpp>
#include <string>
#include <vector>

using zelto::fuzz::require;

namespace {

constexpr int MAX_DRAWN_ROWS = 40;
constexpr int MARGIN = 4; // columns drawn right of the width, which must stay blank

void check_rows(zelto::ui::MarkdownDocument& document, int width) {
    const int count = document.line_count(width);
    for (int row = 0; row < count; ++row) {
        const auto& line = document.line(width, row);
        require(line.width() <= width, "a row is wider than the width");
        require(zelto::fuzz::is_terminal_safe(line.text()), "a row holds a control or bad UTF-8");
    }

    const int drawn = std::min(count, MAX_DRAWN_ROWS);
    if (drawn == 0) return;
    auto screen = ftxui::Screen(width + MARGIN, drawn);
    ftxui::Render(screen, ftxui::vbox(document.render_rows(width, 0, drawn)));
    for (int y = 0; y < drawn; ++y)
        for (int x = width; x < width + MARGIN; ++x) {
            const std::string& cell = screen.PixelAt(x, y).character;
            require(cell.empty() || cell == " ", "the drawn row reaches past the width");
        }
}

std::vector<std::string> rows_of(zelto::ui::MarkdownDocument& document, int width) {
    std::vector<std::string> rows;
    for (int row = 0, count = document.line_count(width); row < count; ++row)
        rows.push_back(document.line(width, row).text());
    return rows;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const int width = input.ConsumeIntegralInRange(1, 200);
    const int second_width = input.ConsumeIntegralInRange(1, 200);
    const auto lengths = zelto::fuzz::consume_chunk_lengths(input, 8, 64);
    const std::string source = input.ConsumeRemainingBytesAsString();

    zelto::ui::MarkdownDocument streamed;
    for (std::string_view chunk : zelto::fuzz::cut(source, lengths)) {
        streamed.append(chunk);
        streamed.line_count(width); // drawn after each chunk, as the terminal does
    }
    check_rows(streamed, width);
    check_rows(streamed, second_width);

    zelto::ui::MarkdownDocument whole(source);
    require(rows_of(streamed, width) == rows_of(whole, width),
            "the streamed answer differs from the answer parsed at once");
    return 0;
}
